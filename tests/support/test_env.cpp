/*
 * Sets up the test environment and file helpers. TestDir makes a scratch folder under
 * FF_TEST_SCRATCH or the system temp folder and points TMPDIR at its tmp() subfolder for its
 * lifetime. Its destructor restores or unsets the old value and removes the folder. The free
 * functions read and write files, list trees, build and read ZIPs through libzip, run commands
 * with stderr merged, and read PDF page sizes with mutool.
 */
#include "support/test_env.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <zip.h>

#include "platform/temp_dir.h"

namespace fftest {

TestDir::TestDir() {
    const char* base = std::getenv("FF_TEST_SCRATCH");
    fs::path parent = base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(parent);
    path_ = platform::makeTempDir("fftest-", parent);
    fs::create_directories(tmp());
    // The old value is saved so that the destructor can restore it exactly, including the case
    // where TMPDIR was unset.
    if (const char* old = std::getenv("TMPDIR")) {
        hadTmpdir_ = true;
        oldTmpdir_ = old;
    }
    ::setenv("TMPDIR", tmp().c_str(), 1);
}

TestDir::~TestDir() {
    if (hadTmpdir_) ::setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    else ::unsetenv("TMPDIR");
    std::error_code ec;
    // Gives the owner full rights on the root again, so removal can go ahead after a test takes
    // them away; errors are ignored.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    platform::removeTreeQuietly(path_);
}

void writeFile(const fs::path& path, const std::string& data) {
    // Missing parent folders are created first, and an existing file is truncated.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> listTree(const fs::path& root) {
    std::vector<std::string> out;
    if (!fs::exists(root)) return out;
    // Lists only regular files, with '/' separators and relative to the root, sorted so that
    // results do not depend on directory order; a missing root gives an empty list.
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> zipMembers(const fs::path& zipPath) {
    int err = 0;
    zip_t* z = zip_open(zipPath.c_str(), ZIP_RDONLY, &err);
    if (!z) throw std::runtime_error("cannot open zip " + zipPath.string());
    std::vector<std::string> names;
    zip_int64_t n = zip_get_num_entries(z, 0);
    // Names come in archive index order, exactly as stored.
    for (zip_int64_t i = 0; i < n; ++i) names.emplace_back(zip_get_name(z, static_cast<zip_uint64_t>(i), 0));
    zip_close(z);
    return names;
}

std::string zipRead(const fs::path& zipPath, const std::string& member) {
    int err = 0;
    zip_t* z = zip_open(zipPath.c_str(), ZIP_RDONLY, &err);
    if (!z) throw std::runtime_error("cannot open zip " + zipPath.string());
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(z, member.c_str(), 0, &st) != 0) {
        zip_close(z);
        throw std::runtime_error("no member " + member);
    }
    zip_file_t* f = zip_fopen(z, member.c_str(), 0);
    // The buffer is sized from the stat and then trimmed to the bytes actually read.
    std::string data(static_cast<size_t>(st.size), '\0');
    zip_int64_t got = f ? zip_fread(f, data.data(), st.size) : -1;
    if (f) zip_fclose(f);
    zip_close(z);
    if (got < 0) throw std::runtime_error("cannot read member " + member);
    data.resize(static_cast<size_t>(got));
    return data;
}

void writeZip(const fs::path& zipPath, const std::vector<std::pair<std::string, std::string>>& members) {
    int err = 0;
    zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("cannot create zip " + zipPath.string());
    for (auto& [name, data] : members) {
        // libzip takes ownership of a copy, except of an empty one, which needs none.
        void* copy = nullptr;
        if (!data.empty()) {
            copy = std::malloc(data.size());
            std::copy(data.begin(), data.end(), static_cast<char*>(copy));
        }
        zip_source_t* src = zip_source_buffer(z, copy, data.size(), copy ? 1 : 0);
        // A name ending in '/' becomes a folder entry; its empty source is freed because
        // zip_dir_add does not take it.
        if (!name.empty() && name.back() == '/') {
            zip_source_free(src);
            zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // With ZIP_FL_OVERWRITE, a later member with the same name replaces the earlier one.
        if (zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(src);
            zip_discard(z);
            throw std::runtime_error("cannot add " + name);
        }
    }
    if (zip_close(z) != 0) throw std::runtime_error("cannot write zip " + zipPath.string());
}

platform::CompletedProcess run(const std::vector<std::string>& command, const fs::path& cwd) {
    platform::SubprocessSettings s;
    // With stderr merged, error text appears in `out`.
    s.mergeStderr = true;
    if (!cwd.empty()) s.cwd = cwd;
    return platform::subprocess_run(command, s);
}

std::vector<std::string> pdfPageSizes(const fs::path& pdf) {
    auto r = run({"mutool", "pages", pdf.string()});
    if (r.status != 0) throw std::runtime_error("mutool pages failed: " + r.out);
    std::vector<std::string> sizes;
    // Only boxes at origin 0,0 with integer right and top are matched; sizes come back as "WxH" in
    // page order.
    std::regex box(R"re(<MediaBox l="0" b="0" r="(\d+)" t="(\d+)")re");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), box), end; it != end; ++it)
        sizes.push_back((*it)[1].str() + "x" + (*it)[2].str());
    return sizes;
}

fs::path testToolsDir() {
    // FF_TEST_TOOLS, when set, takes precedence over the tools folder in the source tree.
    if (const char* t = std::getenv("FF_TEST_TOOLS")) return t;
    return fs::path(FF_SOURCE_DIR) / "tests" / "tools";
}

}  // namespace fftest
