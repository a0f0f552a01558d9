#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace fftest {

// A temporary folder (platform::makeTempDir) made by another process, which holds it
// until `end` and then dies without removing anything, as a killed job does.
class OtherProcessFolder {
public:
    explicit OtherProcessFolder(const std::string& prefix);
    ~OtherProcessFolder();
    OtherProcessFolder(const OtherProcessFolder&) = delete;
    OtherProcessFolder& operator=(const OtherProcessFolder&) = delete;

    void end();
    const std::filesystem::path& folder() const { return folder_; }

private:
    pid_t pid_ = 0;
    int holdOpen_ = -1;
    std::filesystem::path folder_;
};

// The leftover of a job that ended without removing its folder.
std::filesystem::path leftoverOfAnEndedProcess(const std::string& prefix);

}  // namespace fftest
