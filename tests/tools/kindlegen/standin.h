#pragma once

// Puts the stand-in kindlegen first on PATH (and sets its scripting variables) for the
// lifetime of a guard; everything is restored afterwards.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace standin {

inline std::filesystem::path kindlegenDir() {
    return std::filesystem::path(FF_BINARY_DIR) / "tests" / "tools" / "kindlegen" / "bin";
}

// Sets (or, with nullopt, unsets) environment variables; restores them when destroyed.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto& [name, old] : saved_) {
            if (old) ::setenv(name.c_str(), old->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// The stand-in first on PATH, every FF_KINDLEGEN_* variable cleared.
class KindleGenOnPath : public ScopedEnv {
public:
    KindleGenOnPath() {
        const char* path = std::getenv("PATH");
        set("PATH", kindlegenDir().string() + ":" + (path ? path : "/usr/bin:/bin"));
        for (const char* v : {"FF_KINDLEGEN_VERSION", "FF_KINDLEGEN_LAYOUT", "FF_KINDLEGEN_SCRIPT",
                              "FF_KINDLEGEN_STATUS", "FF_KINDLEGEN_MATCH", "FF_KINDLEGEN_NO_MOBI",
                              "FF_KINDLEGEN_CALLS", "FF_KINDLEGEN_DELAY", "FF_KINDLEGEN_DELAY_MATCH"})
            set(v, std::nullopt);
    }
};

// A PATH on which no kindlegen can be found.
class NoKindleGenOnPath : public ScopedEnv {
public:
    NoKindleGenOnPath() { set("PATH", "/nonexistent-folder"); }
};

}  // namespace standin
