#pragma once

#include <cstdlib>
#include <exception>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/subprocess.h"

namespace fftest {

namespace fs = std::filesystem;

// A private folder for one test, removed afterwards. It also points TMPDIR at a
// private "tmp" folder inside it while it lives, so that the sweep of stale work
// folders in one test never touches the work folders of another test running at the
// same time.
class TestDir {
public:
    TestDir();
    ~TestDir();
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    fs::path tmp() const { return path_ / "tmp"; }

private:
    fs::path path_;
    std::string oldTmpdir_;
    bool hadTmpdir_ = false;
};

void writeFile(const fs::path& path, const std::string& data);
std::string readFile(const fs::path& path);

// Every regular file below `root`, as sorted relative paths with "/" separators.
std::vector<std::string> listTree(const fs::path& root);

// Names of the members of a ZIP file in central-directory order.
std::vector<std::string> zipMembers(const fs::path& zip);
std::string zipRead(const fs::path& zip, const std::string& member);
// Writes a ZIP of (name, data) pairs, deflated, in the given order.
void writeZip(const fs::path& zip, const std::vector<std::pair<std::string, std::string>>& members);

// Runs a program and returns its exit status and merged output.
platform::CompletedProcess run(const std::vector<std::string>& command, const fs::path& cwd = {});

// Page sizes of a PDF in page order, as "WxH", read with MuPDF's own tool.
std::vector<std::string> pdfPageSizes(const fs::path& pdf);

// Runs `f` and returns the text of the exception it throws ("" when none).
template <class F>
std::string failure(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// The folder of the test tools (stand-ins such as the fake kindlegen).
fs::path testToolsDir();

// Sets (or, given nullptr, unsets) one environment variable for a scope and puts back
// what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace fftest
