/*
 * Each scan returns a report that only names the source path. The profile, the output format and
 * the stop token are not read, and both checked counts stay zero.
 */
#include "preflight/scans.h"

namespace preflight {

PreflightReport scan_source(const std::filesystem::path& s, const std::string&, const std::string&) {
    return PreflightReport(s.string());
}
PreflightReport scan_image_tree(const std::filesystem::path& s, const std::string&, const std::string&) {
    return PreflightReport(s.string());
}
PreflightReport scan_zip_images(const std::filesystem::path& s, const std::string&, const std::string&) {
    return PreflightReport(s.string());
}
PreflightReport scan_epub(const std::filesystem::path& s, const std::string&, const std::string&) {
    return PreflightReport(s.string());
}

}  // namespace preflight
