#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "sources/archive_tools.h"

namespace pugi {
class xml_document;
}

namespace sources {

inline const std::string EXTRACTION_ERROR =
    "The Forge could not open this archive. Try extracting it first, then drop in the folder.";

// What a missing archive program tells the user.
inline const std::string INSTALL_7ZIP =
    "The archive could not be opened. Install 7-Zip from https://www.7-zip.org and try again.";

// Why an archive could not be opened, for the sentence the user reads.
enum class ArchiveProblem {
    unknown,       // no finding beyond the failure itself
    notAnArchive,  // no archive program knows the file's kind
    damaged,       // a program found damaged data (detail: the member, or the program's words)
    outside,       // a member would land outside the folder it is unpacked into (detail: the member)
    link,          // a member is a link or another special file (detail: the member)
};

// An operating-system error whose text is the sentence alone (std::system_error would
// append the description of its code). It may carry why the archive failed.
class ArchiveError : public std::system_error {
public:
    ArchiveError(std::errc code, const std::string& sentence,
                 ArchiveProblem problem = ArchiveProblem::unknown, std::string detail = {})
        : std::system_error(std::make_error_code(code), sentence),
          sentence_(sentence),
          problem_(problem),
          detail_(std::move(detail)) {}
    const char* what() const noexcept override { return sentence_.c_str(); }
    ArchiveProblem problem() const { return problem_; }
    // The member concerned, or the archive program's own words about the damage.
    const std::string& detail() const { return detail_; }
    // True when `detail` names a member rather than quoting a program.
    bool namesMember() const { return problem_ != ArchiveProblem::damaged || detailIsMember_; }
    ArchiveError& aboutMember() {
        detailIsMember_ = true;
        return *this;
    }

private:
    std::string sentence_;
    ArchiveProblem problem_;
    std::string detail_;
    bool detailIsMember_ = false;
};

// The finished sentence for an archive that could not be opened: it names the file and
// says why, and advises extracting by hand only where that is safe (never for a member
// that would land outside the folder or a link).
std::string archiveFailureSentence(const std::filesystem::path& archive, const ArchiveError& error);

// An operation that the archive's format does not allow (RAR archives are read-only).
class NotSupported : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// One comic archive (CBZ/ZIP, CBR/RAR, CB7/7Z, TAR) or EPUB container.
class ComicArchive {
public:
    // Throws ArchiveError "File not found." when `filepath` is not an existing file.
    explicit ComicArchive(std::filesystem::path filepath);

    const std::filesystem::path& filepath() const { return filepath_; }
    // The folder holding the archive: external programs run there.
    const std::filesystem::path& dirname() const { return dirname_; }
    // The archive's file name: external programs get this name, not the full path.
    const std::string& basename() const { return basename_; }

    // The type reported by the archive lister in upper case ("ZIP", "RAR", "RAR5", "7Z",
    // ...); computed on first use and kept. Throws ArchiveError with EXTRACTION_ERROR.
    const std::string& type();

    // Unpacks the whole archive into the existing folder `targetdir` and returns it.
    // ZIP-family files go through the safe extraction, everything else (and ZIP files it
    // cannot read) through the external programs. Each attempt works in a fresh folder of
    // its own; what a successful attempt left is moved into `targetdir` only when it holds
    // nothing but folders and plain files (no link, hard link, device or pipe), else the
    // archive is refused with EXTRACTION_ERROR. Nothing of the user's is deleted. A stop
    // requested on `stop` ends the extraction (and the program running) with
    // platform::Cancelled.
    std::filesystem::path extract(const std::filesystem::path& targetdir, std::stop_token stop = {});

    // The files the archive's own index lists (member paths with "/", folders left out),
    // or nothing when no index can be read without doubt: from the ZIP central directory
    // for ZIP-family files, else from 7-Zip's listing when it reports no error.
    std::optional<std::vector<std::string>> memberIndex(std::stop_token stop = {});

    // Stores `sourcefile` at the archive's root under its own name (7-Zip only).
    // Throws NotSupported for RAR archives.
    void addFile(const std::filesystem::path& sourcefile);

    // The archive's "ComicInfo.xml" parsed, or null when its content is not well-formed XML.
    std::unique_ptr<pugi::xml_document> extractMetadata();

private:
    // The archive's name as the external programs get it.
    std::string nameForTools() const;

    std::filesystem::path filepath_;
    std::filesystem::path dirname_;
    std::string basename_;
    std::optional<std::string> type_;
};

}  // namespace sources
