/*
 * Builds the report sentences about a run's books from job records and caught exceptions. Each
 * function only assembles text, except writtenLines, which looks at the disk so that only book
 * files that exist are listed.
 */
#include "jobs/run_report.h"

#include <filesystem>

#include "model/errors.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace jobs {

std::string namingSource(const std::string& source, const std::string& sentence) {
    const std::string name = fs::path(source).filename().string();
    // "/in/Broken.cbz" with "Broken.cbz is damaged" is returned as it is, while "cannot read page"
    // becomes "/in/Broken.cbz: cannot read page". A source ending in a separator has an empty name
    // and is always prefixed.
    if (!name.empty() && sentence.find(name) != std::string::npos) return sentence;
    return source + ": " + sentence;
}

std::string withTrace(const std::string& sentence, const std::exception& e) {
    const auto* traced = dynamic_cast<const model::TracedError*>(&e);
    if (!traced || traced->trace().empty()) return sentence;
    return sentence + "\n" + traced->trace();
}

std::string writtenLine(const std::string& file, const std::string& takenName) {
    std::string line = "Wrote " + file;
    if (!takenName.empty()) line += " (" + takenName + " was already there, so the book took another name)";
    return line;
}

std::vector<std::string> writtenLines(const model::JobRecord& record) {
    std::vector<std::string> lines;
    for (const std::string& out : record.outputs) {
        std::error_code ec;
        // An output that is not a regular file now gets no line. Listed paths are printed absolute
        // and normalized.
        if (!fs::is_regular_file(out, ec)) continue;
        const auto taken = record.takenNames.find(out);
        lines.push_back(writtenLine(fs::absolute(out).lexically_normal().string(),
                                    taken == record.takenNames.end() ? std::string() : taken->second));
    }
    return lines;
}

std::string failedSourcesLine(const std::vector<std::string>& failed, std::size_t total) {
    // Only a total of exactly one takes the singular: "1 of 1 book".
    return std::to_string(failed.size()) + " of " + std::to_string(total) +
           (total == 1 ? " book" : " books") + " could not be made: " + platform::join(failed, ", ");
}

}  // namespace jobs
