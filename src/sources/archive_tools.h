#pragma once

#include <string>
#include <vector>

// Command lines of the external archive programs. Every call runs in the folder that
// holds the archive and names the archive by its file name alone.
namespace sources {

#if defined(__APPLE__)
inline const std::string SEVENZIP = "7zz";
#else
inline const std::string SEVENZIP = "7z";
#endif

#if defined(__linux__)
inline const std::string TAR = "bsdtar";
#else
inline const std::string TAR = "tar";
#endif

inline const std::string UNAR = "unar";
inline const std::string UNRAR = "unrar";

// The archive programs that can be started, in the order TAR, SEVENZIP, "unar",
// "unrar". Computed on the first call (each program is started once without
// arguments) and reused for the life of the process; safe from any thread.
const std::vector<std::string>& available_archive_tools();
bool archiveToolAvailable(const std::string& program);

namespace commands {

// Listers: an encrypted archive must fail instead of asking for a password, hence the
// fixed dummy password.
std::vector<std::string> sevenZipList(const std::string& archive);
std::vector<std::string> unrarList(const std::string& archive);

// Extractors (target is the folder to fill).
std::vector<std::string> tarExtract(const std::string& archive, const std::string& target);
std::vector<std::string> sevenZipExtract(const std::string& archive, const std::string& target);
std::vector<std::string> unarExtract(const std::string& archive, const std::string& target);
std::vector<std::string> unrarExtract(const std::string& archive, const std::string& target);

// The member "ComicInfo.xml" written to standard output.
std::vector<std::string> sevenZipReadComicInfo(const std::string& archive);
// Stores `file` at the archive's root under its own name, replacing a member of that name.
std::vector<std::string> sevenZipAdd(const std::string& archive, const std::string& file);

// ZIP writer: everything in the working folder ("*"), stored without compression.
std::vector<std::string> sevenZipStoreAll(const std::string& zipPath);
// Renames a member in place, keeping its position.
std::vector<std::string> sevenZipRename(const std::string& zipPath, const std::string& from,
                                        const std::string& to);

}  // namespace commands

}  // namespace sources
