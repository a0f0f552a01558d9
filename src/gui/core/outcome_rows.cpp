/*
 * Builds the plain sentences the window shows about a run's outcome, and works out from a written
 * book's name whether the engine had to avoid a name that was already taken. sourceStem and
 * takenName both split names with splitBookName, so the stems they compare are cut the same way,
 * with ".kepub.epub" kept whole. failureRowText strips severity words from the sentence and from
 * the rows already shown before it compares them. A line that differs only in its badge therefore
 * counts as already shown.
 */
#include "gui/core/outcome_rows.h"

#include <algorithm>
#include <cctype>

#include "jobs/run_report.h"

namespace gui {

namespace fs = std::filesystem;

namespace {

// A book's file name split into its stem and its extension, ".kepub.epub" counting as one.
std::pair<std::string, std::string> splitBookName(const std::string& name) {
    // Checked before the last dot, which would split "Book.kepub.epub" into "Book.kepub" and
    // ".epub"; a name that is only ".kepub.epub" falls through to the last-dot rule.
    static const std::string kepub = ".kepub.epub";
    if (name.size() > kepub.size() && name.compare(name.size() - kepub.size(), kepub.size(), kepub) == 0)
        return {name.substr(0, name.size() - kepub.size()), kepub};
    const auto dot = name.rfind('.');
    // A dot at the very start (".hidden") makes a name without an extension.
    if (dot == std::string::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

bool allDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string shortFileName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    const std::string name = fs::path(p).filename().string();
    return name.empty() ? p : name;
}

}  // namespace

std::string wroteSentence(const fs::path& written, const std::optional<std::string>& takenName) {
    return jobs::writtenLine(written.string(), takenName.value_or(""));
}

std::string sourceStem(const fs::path& source, bool sourceIsFolder) {
    const std::string name = shortFileName(source.string());
    return sourceIsFolder ? name : splitBookName(name).first;
}

std::optional<std::string> takenName(const fs::path& written, const std::string& sourceStem,
                                     const std::function<bool(const fs::path&)>& exists) {
    // Example: a written "Book_ozm0.cbz" with the source stem "Book" gives the stem "Book_ozm0";
    // the mark leaves "0", which is all digits, so the planned name is "Book.cbz".
    const auto [stem, extension] = splitBookName(written.filename().string());
    if (stem == sourceStem) return std::nullopt;
    const auto mark = stem.rfind("_ozm");
    // rfind takes the last mark, so "A_ozm1_ozm2" plans "A_ozm1"; mark + 4 steps past the four
    // characters of "_ozm".
    if (mark == std::string::npos || !allDigits(stem.substr(mark + 4))) return std::nullopt;
    const std::string planned = stem.substr(0, mark) + extension;
    // A stem that was only "_ozm0" would plan a bare extension, which is no name; otherwise the
    // planned file must exist beside the written one.
    if (planned == extension || !exists(written.parent_path() / planned)) return std::nullopt;
    return planned;
}

std::string deletedSentence(const fs::path& source) {
    return "Deleted the original " + source.string() + ", as asked.";
}

std::string withoutSeverityWord(const std::string& line) {
    for (const char* word : {"ERROR: ", "WARNING: ", "INFO: "}) {
        const std::string w(word);
        if (line.compare(0, w.size(), w) == 0) return line.substr(w.size());
    }
    return line;
}

std::string failureRowText(const std::string& sentence, const std::vector<std::string>& shownRows) {
    std::vector<std::string> shown;
    for (const std::string& row : shownRows) shown.push_back(withoutSeverityWord(row));
    std::string text;
    size_t start = 0;
    bool any = false;
    // The <= gives a sentence that ends in a newline one last empty pass, which the empty-line
    // check drops; a missing newline is capped to the size so the last line runs to the end.
    while (start <= sentence.size()) {
        const size_t end = std::min(sentence.find('\n', start), sentence.size());
        const std::string line = withoutSeverityWord(sentence.substr(start, end - start));
        if (!line.empty() && std::find(shown.begin(), shown.end(), line) == shown.end()) {
            if (any) text += "\n";
            text += line;
            any = true;
        }
        start = end + 1;
    }
    // A heading whose lines were all shown already says nothing by itself.
    if (!text.empty() && text.find('\n') == std::string::npos && text.back() == ':' &&
        sentence.find('\n') != std::string::npos)
        return {};
    return text;
}

std::string noSpreadsSentence(const std::string& bookName) {
    return "No two-page artwork found in " + bookName;
}

std::string spreadPairCaption(const std::string& previewName, int k, int n) {
    // "label-0012.png": the pair's first page is at position 12, counted from 0.
    std::string digits;
    const auto dash = previewName.find('-');
    if (dash != std::string::npos)
        for (size_t i = dash + 1;
             i < previewName.size() && std::isdigit(static_cast<unsigned char>(previewName[i])); ++i)
            digits += previewName[i];
    std::string text;
    if (!digits.empty()) {
        // Example: "label-0012.png" gives 12, so "Pages 13 and 14"; the digits stop at the first
        // non-digit, such as ".png".
        const long first = std::stol(digits) + 1;
        text = "Pages " + std::to_string(first) + " and " + std::to_string(first + 1) + " \u00b7 ";
    }
    return text + "pair " + std::to_string(k) + " of " + std::to_string(n);
}

std::string editorTitle(const std::vector<std::string>& files) {
    if (files.empty()) return "Metadata editor";
    // A single file is named; several are counted.
    if (files.size() == 1) return "Metadata editor \u2014 " + files.front();
    return "Metadata editor \u2014 " + std::to_string(files.size()) + " files";
}

std::string editorSavedSentence(const std::vector<std::string>& files) {
    // Unlike editorTitle, an empty list reads "0 files" here.
    if (files.size() == 1) return "Saved the book details of " + files.front();
    return "Saved the book details of " + std::to_string(files.size()) + " files";
}

}  // namespace gui
