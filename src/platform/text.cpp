/*
 * Small string helpers for ASCII case, affixes, splitting and joining, XML-safe escaping, UTF-8
 * validation and repair, hex output and timing text. isValidUtf8 and toValidUtf8 share one
 * decoder, utf8Sequence, which measures either a well-formed sequence or the ill-formed part to
 * replace, so the two always agree on what counts as valid. Each function works on bytes, takes a
 * view or a copy and keeps no state between calls.
 */
#include "platform/text.h"

#include <cstdio>

namespace platform {

std::string toLower(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

std::string toUpper(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Only the tail of `s` is lowered, so the cost follows the suffix length. The folding is
// ASCII-only, so non-ASCII letters must match exactly.
bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && toLower(s.substr(s.size() - suffix.size())) == toLower(suffix);
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

std::string trim(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    // An empty string, or one made only of these white-space characters, trims to empty.
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
    std::vector<std::string> out;
    // An empty separator would match everywhere, so the whole text comes back as one piece.
    if (sep.empty()) {
        out.emplace_back(s);
        return out;
    }
    size_t start = 0;
    for (;;) {
        size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            // The piece after the last separator is always added: split("a,,b", ",") gives "a",
            // "", "b", and an empty input gives one empty piece.
            out.emplace_back(s.substr(start));
            break;
        }
        out.emplace_back(s.substr(start, pos - start));
        start = pos + sep.size();
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string r;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) r += sep;
        r += parts[i];
    }
    return r;
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
    if (from.empty()) return s;
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // The search resumes after the inserted text, so a replacement that contains `from` is not
        // rescanned: replaceAll("aa", "a", "aa") gives "aaaa" and stops.
        pos += to.size();
    }
    return s;
}

std::string htmlEscape(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const auto byte = static_cast<unsigned char>(c);
        // Characters XML cannot hold even as references: a title or name that carries one
        // would make the whole document unreadable, so the character goes, not the book.
        if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        // Masking the third byte with 0xFE accepts both BE and BF, so both sequences named below
        // are caught by one test.
        if (byte == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE) {
            i += 2;  // U+FFFE and U+FFFF
            continue;
        }
        switch (c) {
            case '&':
                r += "&amp;";
                break;
            case '<':
                r += "&lt;";
                break;
            case '>':
                r += "&gt;";
                break;
            case '"':
                r += "&quot;";
                break;
            case '\'':
                r += "&#x27;";
                break;
            default:
                r += c;
        }
    }
    return r;
}

namespace {

// The length of the well-formed sequence at `i`, or, for an ill-formed one, the
// negated length of its maximal part (at least one byte).
int utf8Sequence(std::string_view s, size_t i) {
    // Requires i < s.size(). Only the continuation bytes are bounds-checked, in the loop below.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    int length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;   // no overlong forms
        if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        // Bytes 80 to C1 and F5 to FF cannot start a sequence, so each one is a one-byte
        // ill-formed part.
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        if (i + k >= s.size()) return -k;
        const unsigned char b = byte(i + k);
        // A bad or missing byte at position k makes the k bytes before it the ill-formed part. For
        // E2 82 41, k is 2: E2 82 become one U+FFFD, and 41 is then read again as its own
        // character.
        if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return -k;
    }
    return length;
}

}  // namespace

std::string toValidUtf8(std::string_view raw) {
    // Valid input is copied whole, so the per-sequence rebuild runs only for text that needs
    // repair.
    if (isValidUtf8(raw)) return std::string(raw);
    std::string out;
    out.reserve(raw.size() + 8);
    for (size_t i = 0; i < raw.size();) {
        const int n = utf8Sequence(raw, i);
        if (n > 0) {
            out.append(raw.substr(i, static_cast<size_t>(n)));
            i += static_cast<size_t>(n);
        } else {
            // The replacement character in UTF-8. The bad part is skipped by its length, which is
            // at least one byte, so the loop always advances.
            out += "\xEF\xBF\xBD";
            i += static_cast<size_t>(-n);
        }
    }
    return out;
}

bool isValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const int n = utf8Sequence(text, i);
        if (n < 0) return false;
        i += static_cast<size_t>(n);
    }
    return true;
}

std::string hexBytes(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // The high nibble comes first: byte 0x3A gives "3a".
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::string formatSeconds(double seconds) {
    char buf[64];
    // The format uses fixed notation with six decimals: 1.5 gives "1.500000".
    std::snprintf(buf, sizeof buf, "%.6f", seconds);
    return buf;
}

}  // namespace platform
