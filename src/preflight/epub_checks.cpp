/*
 * Pieces of the EPUB structure scan: finding the package document through container.xml, judging
 * encryption metadata, collecting resource references and visible text from reading-order pages,
 * and turning an href into an archive member name. In _resolve_href a reference passes through
 * urlPath, percentDecode, folderOf and normalizePath, in that order. _actual_name then matches the
 * result against the archive's names and allows a difference in letter case. Pages that fail to
 * parse as XML are read instead by lenientReferences and lenientVisibleText. Every finding goes
 * into the PreflightReport passed in, and nothing is kept between calls.
 */
#include "preflight/epub_checks.h"

#include <algorithm>
#include <array>

#include "platform/text.h"
#include "preflight/image_checks.h"
#include "preflight/scan_util.h"

namespace preflight {

namespace {

const std::string kContainer = "META-INF/container.xml";
const std::string kEncryption = "META-INF/encryption.xml";

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The path part of a URL reference: scheme, host, query and fragment dropped, the
// way a URL splitter reads a relative or absolute reference.
std::string urlPath(std::string_view href) {
    std::string url;
    std::size_t start = 0;
    while (start < href.size() && static_cast<unsigned char>(href[start]) <= 0x20) ++start;
    for (char c : href.substr(start))
        if (c != '\t' && c != '\r' && c != '\n') url += c;
    std::string_view rest = url;
    const auto colon = rest.find(':');
    if (colon != std::string_view::npos && colon > 0 && isAsciiLetter(rest[0]) &&
        std::all_of(rest.begin(), rest.begin() + colon, [](char c) {
            return isAsciiLetter(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.';
        }))
        rest.remove_prefix(colon + 1);
    if (rest.substr(0, 2) == "//") {
        const auto end = rest.find_first_of("/?#", 2);
        // An authority with no path after it leaves an empty path.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    rest = rest.substr(0, rest.find('#'));
    rest = rest.substr(0, rest.find('?'));
    return std::string(rest);
}

int hexValue(char c) {
    if (isAsciiDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded; escaped bytes that are not UTF-8 become U+FFFD.
std::string percentDecode(std::string_view s) {
    std::string out, run;
    for (std::size_t i = 0; i < s.size();) {
        // An escape needs two hex digits after '%'. Consecutive escapes gather in `run`, so a
        // multi-byte character spread over several escapes is checked as a whole rather than byte
        // by byte.
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            run += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 3;
            continue;
        }
        // A plain character ends the run, and the run is made valid UTF-8 before it joins the
        // output. Unescaped bytes are copied as they are.
        if (!run.empty()) out += util::sanitizeUtf8(run), run.clear();
        out += s[i++];
    }
    if (!run.empty()) out += util::sanitizeUtf8(run);
    return out;
}

// "." and ".." steps and repeated "/" removed; ".." above a relative start is kept.
std::string normalizePath(const std::string& path) {
    if (path.empty()) return ".";
    const bool absolute = path[0] == '/';
    std::vector<std::string> parts;
    for (const std::string& part : platform::split(path, "/")) {
        // Empty parts come from leading, trailing or repeated slashes.
        if (part.empty() || part == ".") continue;
        // ".." cancels the last real step. On an empty relative path, or one that already ends in
        // "..", it is kept; above an absolute root it is dropped. So "a/../../b" gives "../b", and
        // "/../b" gives "/b".
        if (part != "..")
            parts.push_back(part);
        else if (!parts.empty() && parts.back() != "..")
            parts.pop_back();
        else if (!absolute)
            parts.push_back(part);
    }
    std::string joined = platform::join(parts, "/");
    if (absolute) joined = "/" + joined;
    // A path that cancels out entirely, such as "a/..", becomes ".".
    return joined.empty() ? "." : joined;
}

std::string folderOf(const std::string& name) {
    // "OEBPS/Text/ch1.xhtml" gives "OEBPS/Text", "/ch1.xhtml" gives "/" (a head made only of
    // slashes keeps them), and a name without a slash gives empty.
    const auto slash = name.rfind('/');
    if (slash == std::string::npos) return {};
    std::string head = name.substr(0, slash + 1);
    if (head.find_first_not_of('/') != std::string::npos)
        while (!head.empty() && head.back() == '/') head.pop_back();
    return head;
}

bool isReferenceElement(std::string_view name) {
    static const std::array<std::string_view, 5> names = {"img", "embed", "image", "video", "object"};
    // The comparison is in lower case, so "IMG" matches as well.
    return std::find(names.begin(), names.end(), platform::toLower(util::localName(name))) != names.end();
}

bool isReferenceAttribute(std::string_view name) {
    static const std::array<std::string_view, 4> names = {"src", "data", "href", "poster"};
    return std::find(names.begin(), names.end(), platform::toLower(util::localName(name))) != names.end();
}

// `prefix` is lower case.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The lenient reading of a document that is not XML. For each "<" followed by a
// reference element's name, the tag's last attribute src, href, data or poster (before
// the tag's ">") whose quoted value is not empty gives one reference; the search goes
// on after that value. Candidate attributes are found once, so the work stays linear
// in the text even for a hostile run of unclosed tags.
std::vector<std::string> lenientReferences(std::string_view text) {
    struct Candidate {
        std::size_t at;  // where the attribute name starts
        std::size_t valueBegin;
        std::size_t valueEnd;
    };
    auto isQuote = [](char c) { return c == '"' || c == '\''; };
    std::vector<Candidate> candidates;
    // First pass: at each offset, the first of the four names followed by '=', a quote and a
    // non-quote character becomes a candidate. Its value runs to the next quote of either kind, or
    // to the end of the text. Offsets only rise, so the list is sorted by `at`, as the binary
    // search below requires.
    for (std::size_t k = 0; k < text.size(); ++k) {
        for (std::string_view attr : {"src", "href", "data", "poster"}) {
            const std::size_t q = k + attr.size();
            // The test q + 2 < size ensures that the quote and the value's first character both
            // exist.
            if (q + 2 < text.size() && startsWithNoCase(text.substr(k), attr) && text[q] == '=' &&
                isQuote(text[q + 1]) && !isQuote(text[q + 2])) {
                std::size_t end = q + 2;
                while (end < text.size() && !isQuote(text[end])) ++end;
                candidates.push_back({k, q + 2, end});
                break;
            }
        }
    }
    std::vector<std::string> found;
    std::size_t nextGt = 0;  // the first ">" at or after the current tag's name
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) break;
        std::size_t nameEnd = 0;
        for (std::string_view element : {"img", "image", "object", "embed", "video"})
            if (startsWithNoCase(text.substr(lt + 1), element)) {
                nameEnd = lt + 1 + element.size();
                break;
            }
        if (nameEnd == 0) {
            pos = lt + 1;
            continue;
        }
        // A ">" already found past this name is reused. A new search starts only once the tags
        // have moved beyond it. When no ">" remains, every later tag runs to the end of the text.
        if (nextGt < nameEnd) {
            nextGt = text.find('>', nameEnd);
            if (nextGt == std::string_view::npos) nextGt = text.size();
        }
        // The last candidate inside the tag, at least one character after the name.
        auto it = std::lower_bound(candidates.begin(), candidates.end(), nextGt,
                                   [](const Candidate& c, std::size_t limit) { return c.at < limit; });
        // A candidate that starts at nameEnd is refused, so "<imgsrc=" is not read as an
        // attribute. In <img alt="x" src="a.png"> the name ends after "img", the last candidate
        // before ">" is src, and "a.png" is taken; the next search starts at its closing quote.
        if (it != candidates.begin() && std::prev(it)->at > nameEnd) {
            const Candidate& c = *std::prev(it);
            found.emplace_back(text.substr(c.valueBegin, c.valueEnd - c.valueBegin));
            pos = c.valueEnd;
        } else {
            // This tag gives no reference, so the next search starts just after its '<'.
            pos = lt + 1;
        }
    }
    return found;
}

// The text with every "<" ... ">" replaced by a blank.
bool lenientVisibleText(std::string_view text) {
    std::string visible;
    visible.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '<') {
            const auto gt = text.find('>', i + 1);
            // Without a closing ">" the rest is text (and the search stays linear).
            if (gt == std::string_view::npos) {
                visible.append(text.substr(i));
                break;
            }
            // Each tag becomes one blank so that the words on either side stay apart.
            visible += ' ';
            i = gt + 1;
            continue;
        }
        visible += text[i++];
    }
    return util::hasVisibleText(visible);
}

}  // namespace

bool isSameDocumentReference(std::string_view href) {
    // ASCII white space at either end is ignored, so "  #note " counts as a same-document
    // reference.
    const std::string trimmed = util::stripAscii(href);
    return trimmed.empty() || trimmed[0] == '#';
}

std::string _resolve_href(const std::string& base_name, const std::string& href) {
    // Backslashes become slashes after decoding, so an escaped backslash also separates folders.
    // For example, base "OEBPS/Text/ch1.xhtml" with "../Images/p%201.png#x" joins to
    // "OEBPS/Text/../Images/p 1.png", which normalizes to "OEBPS/Images/p 1.png".
    std::string path = platform::replaceAll(percentDecode(urlPath(href)), "\\", "/");
    const std::string folder = folderOf(base_name);
    std::string joined;
    // A path that starts with '/' is taken from the archive root and ignores the base folder.
    if (!path.empty() && path[0] == '/')
        joined = path;
    else if (folder.empty() || folder.back() == '/')
        joined = folder + path;
    else
        joined = folder + "/" + path;
    std::string normal = normalizePath(joined);
    // Leading slashes are stripped because member names are relative: "/img.png" gives "img.png",
    // and a path that reduces to "/" gives empty.
    const auto first = normal.find_first_not_of('/');
    return first == std::string::npos ? std::string() : normal.substr(first);
}

std::string _actual_name(const std::string& name, const std::set<std::string>& names,
                         const std::map<std::string, std::string>& lower_names, PreflightReport& report) {
    // An exact match adds nothing to the report. A case-only match adds a CASE_MISMATCH warning
    // each time it is used, and returns the one member that the lower-case map kept for that
    // spelling.
    if (names.count(name)) return name;
    auto it = lower_names.find(platform::toLower(name));
    if (it == lower_names.end()) return {};
    report.add("warning", "CASE_MISMATCH",
               "A resource reference differs in letter case and may fail on some readers.", name);
    return it->second;
}

std::string _find_opf_name(ZipReader& archive, const std::set<std::string>& names, PreflightReport& report) {
    // When container.xml exists, it decides the answer. The search for .opf members runs only when
    // it is absent.
    if (names.count(kContainer)) {
        const std::string data = archive.read(kContainer, kMaxTextReadBytes);
        pugi::xml_document doc;
        std::string error;
        if (!util::parseXml(doc, data, error)) {
            report.add("error", "BAD_CONTAINER", "container.xml is invalid: " + util::failureText(error),
                       kContainer);
            return {};
        }
        pugi::xml_node rootfile;
        // The first rootfile element the walk reaches is used, wherever it sits. Later ones are
        // ignored.
        util::forEachNode(doc, [&](pugi::xml_node node) {
            if (!rootfile && node.type() == pugi::node_element && util::localName(node.name()) == "rootfile")
                rootfile = node;
        });
        if (!rootfile) {
            report.add("error", "NO_ROOTFILE", "container.xml does not name a package document.", kContainer);
            return {};
        }
        // A missing full-path attribute reads as an empty value in pugixml.
        const std::string fullPath = rootfile.attribute("full-path").value();
        if (names.count(fullPath)) return fullPath;
        report.add("error", "MISSING_OPF", "The package document named by container.xml is missing.",
                   fullPath);
        return {};
    }
    report.add("warning", "MISSING_CONTAINER", "META-INF/container.xml is missing; attempting recovery.",
               kContainer);
    std::vector<std::string> packages;
    for (const std::string& name : names)
        if (platform::endsWithNoCase(name, ".opf")) packages.push_back(name);
    // Recovery needs exactly one .opf member, in any letter case. Finding none or several is an
    // error.
    if (packages.size() == 1) return packages.front();
    report.add("error", "MISSING_OPF", "A unique EPUB package document could not be found.",
               path_name(report.source));
    return {};
}

void _check_encryption(std::string_view data, PreflightReport& report) {
    pugi::xml_document doc;
    std::string error;
    if (!util::parseXml(doc, data, error)) {
        report.add("error", "BAD_ENCRYPTION_XML",
                   "Encryption metadata is invalid: " + util::failureText(error), kEncryption);
        return;
    }
    std::vector<std::string> algorithms;
    util::forEachNode(doc, [&](pugi::xml_node node) {
        if (node.type() == pugi::node_element && util::localName(node.name()) == "EncryptionMethod")
            algorithms.emplace_back(node.attribute("Algorithm").value());
    });
    // An encryption.xml with no EncryptionMethod at all is not font-only, so it is reported as
    // ENCRYPTED_EPUB. A single other algorithm among the font ones is also enough for the error.
    const bool onlyFonts =
        !algorithms.empty() && std::all_of(algorithms.begin(), algorithms.end(), [](auto& a) {
            return a == IDPF_FONT_OBFUSCATION || a == ADOBE_FONT_OBFUSCATION;
        });
    if (onlyFonts)
        report.add("info", "OBFUSCATED_FONTS", "The EPUB uses supported embedded-font obfuscation.",
                   kEncryption);
    else
        report.add("error", "ENCRYPTED_EPUB",
                   "Encrypted or DRM-protected EPUB content cannot be safely converted.", kEncryption);
}

PageReferences _page_references(std::string_view data, const std::string& page_name,
                                PreflightReport& report) {
    PageReferences result;
    auto keep = [&](std::string_view value) {
        // Empty values and inline "data:" URIs name no archive member, so they are skipped. The
        // prefix test is case-sensitive.
        if (!value.empty() && value.substr(0, 5) != "data:") result.references.emplace_back(value);
    };
    pugi::xml_document doc;
    std::string error;
    if (util::parseXml(doc, data, error)) {
        util::forEachNode(doc, [&](pugi::xml_node node) {
            if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
                // Once some visible text has been seen, the text test is skipped for the rest of
                // the walk.
                if (!result.visible_text && util::hasVisibleText(node.value())) result.visible_text = true;
            } else if (node.type() == pugi::node_element && isReferenceElement(node.name())) {
                for (pugi::xml_attribute attr : node.attributes())
                    if (isReferenceAttribute(attr.name())) keep(attr.value());
            }
        });
        return result;
    }
    // The fallback works on a UTF-8-repaired copy, so the references it returns are valid UTF-8.
    // The parser's error text goes into the warning.
    const std::string text = util::sanitizeUtf8(data);
    for (const std::string& reference : lenientReferences(text)) keep(reference);
    result.visible_text = lenientVisibleText(text);
    report.add("warning", "MALFORMED_PAGE",
               "A reading-order document is not valid XML: " + util::failureText(error), page_name);
    return result;
}

}  // namespace preflight
