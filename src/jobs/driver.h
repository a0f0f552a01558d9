#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "model/conversion_options.h"
#include "model/job_record.h"
#include "model/progress_sink.h"

namespace jobs {

// Takes one source from work folder to finished files; returns the output paths in
// volume order (with format "MOBI" on the desktop, the EPUBs to build MOBIs from).
// With a record, what the job did goes into it (for a receipt), also when it fails.
std::vector<std::filesystem::path> makeBook(model::ConversionOptions& opt, const std::filesystem::path& source,
                                            model::ProgressSink* sink, const std::string& job_progress = "",
                                            model::JobRecord* record = nullptr);

// Joins several sources into one folder whose chapters are the sources; returns it.
std::filesystem::path makeFusion(const model::ConversionOptions& opt, const std::vector<std::filesystem::path>& sources);

// The path of the file to write for `source` (see the naming and collision rules).
// Creates the folder that `wanted` names when it is missing. When the planned name is held
// by another file, `takenName` (if given) receives that file's name.
std::filesystem::path getOutputFilename(const model::ConversionOptions& opt, const std::string& source,
                                        const std::optional<std::string>& wanted, const std::string& extension,
                                        const std::string& volumeSuffix, std::string* takenName = nullptr);
// The same name before collisions are looked at, with nothing created: what a run means
// to write, known before it starts.
std::filesystem::path plannedOutputFilename(const model::ConversionOptions& opt, const std::string& source,
                                            bool sourceIsDir, const std::optional<std::string>& wanted,
                                            const std::string& extension, const std::string& volumeSuffix);
// Refuses, before any page work, a book that could not be written where it goes: a folder
// that takes no new file, or a disk with less free space than the source's size.
void checkOutputPlace(const model::ConversionOptions& opt, const std::string& source);

// The extension a book of `extension` gets: ".kepub.epub" for a Kobo EPUB unless `noKepub`.
std::string bookExtension(const model::ConversionOptions& opt, const std::string& extension);

// Writes the files below `folder` into a ZIP without compression; with `isEpub` the
// member "mimetype" comes first. Returns `zipPath`.
std::filesystem::path makeZIP(const std::filesystem::path& zipPath, const std::filesystem::path& folder,
                              const std::string& job_progress, bool isEpub, std::stop_token stop = {});

// KindleGen is required for command-line MOBI jobs; the failure carries the lines to print.
class ToolCheckFailed : public std::runtime_error {
public:
    explicit ToolCheckFailed(std::vector<std::string> lines)
        : std::runtime_error(lines.empty() ? "" : lines.front()), lines_(std::move(lines)) {}
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};
void checkTools(const model::ConversionOptions& opt);

// Joins the labelled double-page spreads listed in `spreads` (positions in the
// naturally sorted, flattened pages folder); returns the files that replaced page i.
void joinSpreads(const std::filesystem::path& pagesFolder, const std::vector<long long>& spreads);

// The size most pages of a KFX book have when fitted to the screen.
std::optional<std::pair<int, int>> kfxResolution(const std::filesystem::path& pagesFolder, std::pair<int, int> screen);

// The volume title: "Title [03/12]" with more than 9 volumes, "Title [3/5]" with 2 to 9.
std::string volumeTitle(const std::string& baseTitle, int number, int count);

}  // namespace jobs
