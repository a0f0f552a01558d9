/*
 * Turns text typed into the editor's fields into data: a bulk Volume entry becomes one number per
 * file or an error sentence, and other text is trimmed. The parser picks a single start, a range
 * or a comma list from the separators the text holds. Every path ends with a check against the
 * file count.
 */
#include "gui/core/editor_input.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <optional>

namespace gui {

namespace {

std::string trimmed(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// A decimal integer with an optional sign, blanks around it ignored; nothing for any
// other text, and for numbers too large to be volume numbers.
std::optional<long long> number(const std::string& part) {
    std::string t = trimmed(part);
    // std::from_chars takes no leading plus, so "+5" is reduced to "5" first.
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    if (t.empty() || t == "-") return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // Fails on overflow and on trailing text, so "12a" and "99999999999999999999" both give
    // nothing.
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return value;
}

// Empty parts are kept: "1,,3" gives "1", "" and "3". An empty text gives one empty part.
std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

std::string countMismatch(std::size_t length, std::size_t count) {
    return "Volume count (" + std::to_string(length) + ") != file count (" + std::to_string(count) + ")";
}

}  // namespace

VolumeInput parseVolumeInput(const std::string& rawText, std::size_t count) {
    const std::string text = trimmed(rawText);
    VolumeInput result;
    if (text.empty()) return result;
    // A dash without a comma means a range, leading minus included. So "-5" fails as a bad range,
    // not as a negative number.
    const bool hasDash = text.find('-') != std::string::npos;
    const bool hasComma = text.find(',') != std::string::npos;
    if (hasDash && !hasComma) {
        const auto parts = splitAt(text, '-');
        std::size_t nonBlank = 0;
        for (const auto& p : parts) nonBlank += trimmed(p).empty() ? 0 : 1;
        if (parts.size() != 2 || nonBlank != 2) return {{}, "Invalid range format (use start-end)"};
        const auto start = number(parts[0]), end = number(parts[1]);
        if (!start || !end) return {{}, "Invalid range format"};
        if (*start < 0 || *end < 0) return {{}, "Volume numbers must be positive"};
        if (*start > *end) return {{}, "Invalid range: start > end"};
        // The length is checked before the list is made: "1-999999999" must not fill memory.
        const auto length = static_cast<unsigned long long>(*end - *start) + 1;
        if (length != count) return {{}, countMismatch(static_cast<std::size_t>(length), count)};
        // Reached only when the length equals count: "3-5" with three files gives 3, 4, 5.
        for (long long v = *start; v <= *end; ++v) result.volumes.push_back(v);
        return result;
    }
    if (hasComma) {
        for (const auto& part : splitAt(text, ',')) {
            // Blank parts are skipped, so "1, ,3," reads as 1 and 3. Commas alone leave the list
            // empty for the check below.
            if (trimmed(part).empty()) continue;
            const auto value = number(part);
            if (!value) return {{}, "Invalid list format"};
            result.volumes.push_back(*value);
        }
        // The sign check runs after the whole list is parsed, so "1,-2,x" reports an invalid list.
        // Zero passes.
        for (long long v : result.volumes)
            if (v < 0) return {{}, "Volume numbers must be positive"};
    } else {
        const auto start = number(text);
        if (!start) return {{}, "Invalid number"};
        if (*start < 0) return {{}, "Volume number must be positive"};
        // One number per file must stay a number: "9223372036854775807" for three files does not.
        if (*start > std::numeric_limits<long long>::max() - static_cast<long long>(count))
            return {{}, "Invalid number"};
        // Start 5 with three files gives 5, 6, 7. With no files the list stays empty and is
        // rejected below.
        for (std::size_t i = 0; i < count; ++i) result.volumes.push_back(*start + static_cast<long long>(i));
    }
    if (result.volumes.empty()) return {{}, "No valid volume numbers parsed"};
    if (result.volumes.size() != count) return {{}, countMismatch(result.volumes.size(), count)};
    return result;
}

std::string cleanData(const std::string& text) {
    return trimmed(text);
}

}  // namespace gui
