#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "preflight/report.h"

namespace preflight {

// The scans never fail on bad input: every problem becomes an issue of the report. A stop
// requested on `stop` ends a scan early with platform::Cancelled.

PreflightReport scan_source(const std::filesystem::path& source, const std::string& profile,
                            const std::string& output_format, std::stop_token stop = {});
PreflightReport scan_image_tree(const std::filesystem::path& source, const std::string& profile,
                                const std::string& output_format, std::stop_token stop = {});
PreflightReport scan_zip_images(const std::filesystem::path& source, const std::string& profile,
                                const std::string& output_format, std::stop_token stop = {});
PreflightReport scan_epub(const std::filesystem::path& source, const std::string& profile,
                          const std::string& output_format, std::stop_token stop = {});

// `scan_image_tree` in two halves around a conversion's page pipeline, which decodes
// every page in full: the scan runs every check that needs no decode at once, and takes
// the decode's verdict (verified, blank or not) from the pipeline, so a page is decoded
// once per job instead of twice. Pages are known again by file identity, so the renames
// of organising the pages do not lose them. The finished report is the one
// scan_image_tree gives for the same folder.
class ImageTreeScan {
public:
    // Runs the header checks of every page below `folder`; with `defer_decodes` false it
    // is the whole scan_image_tree.
    ImageTreeScan(const std::filesystem::path& folder, const std::string& profile,
                  const std::string& output_format, bool defer_decodes, std::stop_token stop = {});

    // Whether the checks so far found a blocking issue. The job stops before its pages
    // are processed then, with the whole report: call decode_waiting() first.
    bool blocked() const;
    // Decodes, as scan_image_tree would, every page still waiting that is where the scan
    // found it.
    void decode_waiting(std::stop_token stop = {});

    // The ticket of a waiting page, found by identity wherever it is now.
    std::optional<std::size_t> claim(const std::filesystem::path& file) const;
    // The pipeline decoded the page: its blank-test verdict (empty when not blank).
    void decoded(std::size_t ticket, const std::string& blank_reason);
    // The pipeline could not decode the page: the decoder's failure text.
    void undecodable(std::size_t ticket, const std::string& failure);

    // The report, in path order. Pages still waiting (the job stopped before them) are
    // left out of the count of checked images.
    PreflightReport finish() const;

private:
    struct Page {
        std::filesystem::path path;
        std::string location;
        PreflightReport part;
        bool waiting = false;
    };
    std::filesystem::path folder_;
    std::string profile_, output_format_;
    std::vector<Page> pages_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> identities_;
};

}  // namespace preflight
