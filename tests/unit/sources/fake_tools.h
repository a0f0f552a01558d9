#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace fftest {

// Replaces the search path with a folder of stand-in programs while it lives. Each
// stand-in appends one line to a log: its name, its arguments in brackets and the
// folder it ran in after "@"; then it runs its shell snippet (exit status and output).
// Programs not named are missing.
class FakeTools {
public:
    FakeTools(const fs::path& folder, const std::map<std::string, std::string>& programs) : folder_(folder) {
        fs::create_directories(folder_);
        for (const auto& [name, body] : programs) {
            const fs::path script = folder_ / name;
            writeFile(
                script,
                "#!/bin/sh\n{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; "
                "printf ' @%s\\n' \"$(pwd)\"; } >> '" +
                    log().string() + "'\n" + body + "\n");
            fs::permissions(script, fs::perms::owner_all);
        }
        const char* old = std::getenv("PATH");
        oldPath_ = old ? old : "";
        ::setenv("PATH", folder_.c_str(), 1);
    }
    ~FakeTools() { ::setenv("PATH", oldPath_.c_str(), 1); }
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    fs::path log() const { return folder_ / "calls.log"; }
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        if (!fs::exists(log())) return lines;
        std::string text = readFile(log());
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }
    // The program names of the calls, in order.
    std::vector<std::string> programs() const {
        std::vector<std::string> names;
        for (const auto& line : calls()) names.push_back(line.substr(0, line.find(' ')));
        return names;
    }

private:
    fs::path folder_;
    std::string oldPath_;
};

}  // namespace fftest
