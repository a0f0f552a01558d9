/*
 * Thin POSIX wrappers for facts about the running user: the effective uid, ownership and mode
 * checks on folders and files, the uid of a local socket peer, and changes to the process
 * environment.
 */
#include "platform/session.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

long long currentUserId() {
    return static_cast<long long>(::geteuid());
}

bool isPrivateFolder(const std::filesystem::path& folder) {
    struct stat st {};
    if (folder.empty() || !folder.is_absolute()) return false;
    // lstat does not follow a link, so a link to a private folder fails the S_ISDIR test.
    if (::lstat(folder.c_str(), &st) != 0) return false;
    // 077 masks all group and other permission bits, and any one of them set fails the test.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool makePrivateFolder(const std::filesystem::path& folder) {
    // mkdir fails on an existing name; whatever is there must then pass the same test.
    ::mkdir(folder.c_str(), 0700);
    return isPrivateFolder(folder);
}

long long peerUserId(long long descriptor) {
#if defined(SO_PEERCRED)
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // SO_PEERCRED where the platform defines it, otherwise getpeereid.
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
    return cred.uid;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(static_cast<int>(descriptor), &uid, &gid) != 0) return -1;
    return uid;
#endif
}

void makeOwnFileExecutable(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        ::chmod(file.c_str(), 0755);
}

void setEnvironment(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace platform
