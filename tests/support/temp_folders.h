#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>

namespace fftest {

// A temporary folder (platform::makeTempDir, in TMPDIR) made by another process, which
// holds it until `end` and is then killed without removing anything.
class OtherProcessFolder {
public:
    explicit OtherProcessFolder(const std::string& prefix);
    ~OtherProcessFolder();
    OtherProcessFolder(const OtherProcessFolder&) = delete;
    OtherProcessFolder& operator=(const OtherProcessFolder&) = delete;

    void end();
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::stop_source stop_;
    std::thread holder_;
    std::filesystem::path folder_;
};

// The leftover of a job that ended without removing its folder (in TMPDIR).
std::filesystem::path leftoverOfAnEndedProcess(const std::string& prefix);

}  // namespace fftest
