#include "preflight/scan_util.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <new>

#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

namespace preflight::util {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point (U+FFFD for an invalid
// sequence) and advances i past it.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        len = 2, cp = b0 & 0x1F;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
        len = 3, cp = b0 & 0x0F;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
        len = 4, cp = b0 & 0x07;
    else {
        ++i;
        return 0xFFFD;
    }
    if (i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

bool isUnicodeSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The first well-formedness error the XML parser reports: its first line and its
// position. The parser's context is the callback's data; `_private` points here.
struct FirstXmlError {
    std::string text;
};

void keepFirstXmlError(void* context, xmlErrorPtr error) {
    auto* first = static_cast<FirstXmlError*>(static_cast<xmlParserCtxtPtr>(context)->_private);
    if (!first || !error || error->level < XML_ERR_FATAL || !first->text.empty()) return;
    std::string message = error->message ? error->message : "";
    message = message.substr(0, message.find('\n'));
    while (!message.empty() && message.back() == ' ') message.pop_back();
    if (message.empty()) message = "the document is not well-formed";
    first->text = message + ": line " + std::to_string(error->line) + ", column " + std::to_string(error->int2);
}

// Parser options of the well-formedness check. Left out on purpose: entity substitution
// (XML_PARSE_NOENT), loading or validating against a DTD, and XML_PARSE_HUGE, whose
// absence keeps the parser's limits on depth, name and text sizes and entity expansion.
constexpr int kWellFormedOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// The parser's own handlers with everything that builds the document tree switched off:
// the check keeps only the declarations it needs to judge entity references.
xmlSAXHandler checkingHandler() {
    xmlSAXHandler sax;
    xmlSAXVersion(&sax, 2);
    sax.startElementNs = nullptr;
    sax.endElementNs = nullptr;
    sax.startElement = nullptr;
    sax.endElement = nullptr;
    sax.characters = nullptr;
    sax.ignorableWhitespace = nullptr;
    sax.cdataBlock = nullptr;
    sax.comment = nullptr;
    sax.processingInstruction = nullptr;
    sax.reference = nullptr;
    sax.serror = keepFirstXmlError;
    return sax;
}

}  // namespace

std::string failureText(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return "unknown failure";
    return text;
}

bool isWellFormedXml(std::string_view data, std::string& error) {
    // The library's global tables must be set up once before threads use it.
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    if (data.empty()) {
        error = "Document is empty: line 1, column 1";
        return false;
    }
    if (data.size() > static_cast<std::size_t>(INT_MAX)) {
        error = "the document is too large";
        return false;
    }
    xmlParserCtxtPtr context = xmlCreateMemoryParserCtxt(data.data(), static_cast<int>(data.size()));
    if (!context) throw std::bad_alloc();
    const xmlSAXHandler handler = checkingHandler();
    *context->sax = handler;
    context->userData = context;
    FirstXmlError first;
    context->_private = &first;
    xmlCtxtUseOptions(context, kWellFormedOptions);
    xmlParseDocument(context);
    const bool wellFormed = context->wellFormed != 0;
    if (context->myDoc) xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
    xmlFreeParserCtxt(context);
    if (wellFormed) return true;
    error = first.text.empty() ? "the document is not well-formed" : first.text;
    return false;
}

std::string sanitizeUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) appendUtf8(out, nextCodePoint(bytes, i));
    return out;
}

bool hasVisibleText(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();)
        if (!isUnicodeSpace(nextCodePoint(utf8, i))) return true;
    return false;
}

std::string stripAscii(std::string_view s) {
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F); };
    std::size_t b = 0, e = s.size();
    while (b < e && space(s[b])) ++b;
    while (e > b && space(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

bool parseXml(pugi::xml_document& doc, std::string_view data, std::string& error) {
    if (!isWellFormedXml(data, error)) return false;
    // parse_default leaves DOCTYPE out: its declarations (and so any entity bomb) are
    // skipped, and references to undeclared entities stay as plain text.
    const pugi::xml_parse_result result = doc.load_buffer(data.data(), data.size(), pugi::parse_default);
    if (result) return true;
    // Line and column of the failure, counted in the bytes as given.
    const auto offset = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, result.offset));
    const std::string_view before = data.substr(0, std::min(offset, data.size()));
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const auto lastBreak = before.rfind('\n');
    const auto column =
        1 + (lastBreak == std::string_view::npos ? before.size() : before.size() - lastBreak - 1);
    error = std::string(result.description()) + ": line " + std::to_string(line) + ", column " +
            std::to_string(column);
    return false;
}

std::string_view localName(std::string_view qualified) {
    const auto colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

}  // namespace preflight::util
