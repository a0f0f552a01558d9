#pragma once

#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace sources {

// The file is not a ZIP that can be read completely (damaged, a member failing its CRC
// check, an encrypted member): the caller falls back to the external programs.
class BadZipFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    BadZipFile(const std::string& what, std::string member)
        : std::runtime_error(what), damagedMember(std::move(member)) {}
    // The member whose data is damaged, when that is the reason.
    std::string damagedMember;
};

// Unpacks the ZIP `zipPath` into the existing folder `target`. Every member's CRC is
// verified before anything is written. Absolute names, ".." components, symbolic links
// and anything resolving outside the target refuse the whole archive with an
// ArchiveError carrying EXTRACTION_ERROR; members written before a refusal stay.
// "__MACOSX", ".DS_Store" and "thumbs.db" (any case) entries are skipped.
// A stop requested on `stop` ends it with platform::Cancelled.
//
// A name (or a folder in it) longer than the file system allows is shortened, keeping
// its beginning, its end and its extension; two members that would then share a name
// stop the extraction with a sentence naming both. A book whose documents refer to
// their files by name cannot have them renamed: with LongNames::refuse such a name stops the
// extraction with a sentence naming the member instead.
enum class LongNames { shorten, refuse };
void safeZipExtract(const std::filesystem::path& zipPath, const std::filesystem::path& target,
                    std::stop_token stop = {}, LongNames longNames = LongNames::shorten);

}  // namespace sources
