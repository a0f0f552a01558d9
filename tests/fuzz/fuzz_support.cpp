/*
 * Keeps one temporary folder per process for the targets that must go through files. It is made on
 * first use with mkdtemp under TMPDIR, or under /tmp when TMPDIR is unset or empty. It is removed
 * with its contents when the function-local static is destroyed at exit.
 */
#include "fuzz_support.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace fuzzing {

namespace {

struct Scratch {
    fs::path path;
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "ff-fuzz-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX inside the buffer itself, so pattern holds the real folder
        // name afterwards.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create the fuzzing scratch folder");
        path = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

Scratch& theScratch() {
    static Scratch s;
    return s;
}

}  // namespace

const fs::path& scratch() { return theScratch().path; }

void clearScratch() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(scratch(), ec)) fs::remove_all(e.path(), ec);
}

void writeBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace fuzzing
