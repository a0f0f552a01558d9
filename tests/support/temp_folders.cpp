#include "support/temp_folders.h"

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/temp_dir.h"

namespace fftest {

OtherProcessFolder::OtherProcessFolder(const std::string& prefix) {
    int path[2], hold[2];
    if (::pipe(path) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::close(path[0]);
        ::close(hold[1]);
        const std::string made = platform::makeTempDir(prefix).string();
        if (::write(path[1], made.data(), made.size()) < 0) ::_exit(2);
        ::close(path[1]);
        char c;
        while (::read(hold[0], &c, 1) > 0) {
        }
        ::_exit(0);  // no clean-up: as if it had been killed
    }
    ::close(path[1]);
    ::close(hold[0]);
    holdOpen_ = hold[1];
    char buf[4096];
    ssize_t n;
    std::string made;
    while ((n = ::read(path[0], buf, sizeof buf)) > 0) made.append(buf, static_cast<size_t>(n));
    ::close(path[0]);
    folder_ = made;
}

OtherProcessFolder::~OtherProcessFolder() { end(); }

void OtherProcessFolder::end() {
    if (pid_ <= 0) return;
    ::close(holdOpen_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
}

std::filesystem::path leftoverOfAnEndedProcess(const std::string& prefix) {
    OtherProcessFolder other(prefix);
    other.end();
    return other.folder();
}

}  // namespace fftest
