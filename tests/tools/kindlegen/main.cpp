// Test stand-in for kindlegen. What the converter expects of the real program:
//   kindlegen -locale en                      -> a banner line with "Amazon kindlegen" and a version, status
//   0 kindlegen -dont_append_source -locale en X.epub
//                                             -> X.mobi beside the EPUB, status 0
// Scripted through the environment (all optional):
//   FF_KINDLEGEN_VERSION  version in the banner (default 2.9)
//   FF_KINDLEGEN_LAYOUT   "combo" (default: MOBI 7 part + KF8 part named by EXTH 121),
//                         "kf8" (version 8 only), "mobi7" (EXTH 121 = FFFFFFFF),
//                         "unpadded" (record 0 ends with its title: no room for new EXTH records)
//   FF_KINDLEGEN_SCRIPT   output lines (separated by line feeds) printed instead of the success line
//   FF_KINDLEGEN_STATUS   exit status of a conversion (default 0)
//   FF_KINDLEGEN_MATCH    apply SCRIPT/STATUS only to EPUB paths containing this text
//   FF_KINDLEGEN_NO_MOBI  "1": write no MOBI
//   FF_KINDLEGEN_CALLS    file to which every call's arguments are appended, one line per call
//   FF_KINDLEGEN_DELAY    seconds (may be fractional) a conversion takes before it prints anything
//   FF_KINDLEGEN_DELAY_MATCH  apply the delay only to EPUB paths containing this text
// A MOBI is written when the status is 0 or the output claims success (":I1036:"/":I1037:").
#include <zip.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tools/kindlegen/palmdb.h"

namespace fs = std::filesystem;

namespace {

std::string env(const char* name, const std::string& fallback = {}) {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

// The <dc:title> of the first package document in the EPUB, or empty.
std::string epubTitle(const fs::path& epub) {
    int err = 0;
    zip_t* z = zip_open(epub.c_str(), ZIP_RDONLY, &err);
    if (!z) return {};
    std::string title;
    for (zip_int64_t i = 0, n = zip_get_num_entries(z, 0); i < n && title.empty(); ++i) {
        std::string name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
        if (name.size() < 4 || name.substr(name.size() - 4) != ".opf") continue;
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        if (!f) continue;
        std::string opf(static_cast<size_t>(st.size), '\0');
        zip_fread(f, opf.data(), st.size);
        zip_fclose(f);
        auto open = opf.find("<dc:title");
        if (open == std::string::npos) continue;
        open = opf.find('>', open);
        auto close = opf.find("</dc:title>", open);
        if (open != std::string::npos && close != std::string::npos) title = opf.substr(open + 1, close - open - 1);
    }
    zip_close(z);
    return title;
}

std::string buildMobi(const std::string& layout, const std::string& title) {
    using palmdb::Exth;
    std::string text = "<html><body>" + title + "</body></html>";
    std::string eof = "\xe9\x8e\x0d\x0a";
    if (layout == "kf8") {
        palmdb::Record0 r0{.version = 8, .exth = {{100, "Stand-in"}, {501, "EBOK"}}, .title = title};
        return palmdb::buildPalmDb({palmdb::buildRecord0(r0), text, eof}, title);
    }
    if (layout == "unpadded") {
        palmdb::Record0 r0{.version = 6, .exth = {{501, "EBOK"}}, .title = title, .padding = 0};
        return palmdb::buildPalmDb({palmdb::buildRecord0(r0), text, eof}, title);
    }
    if (layout == "mobi7") {
        palmdb::Record0 r0{.version = 6, .exth = {{100, "Stand-in"}, {501, "EBOK"}, {121, palmdb::be32(0xFFFFFFFFu)}},
                           .title = title};
        return palmdb::buildPalmDb({palmdb::buildRecord0(r0), text, eof}, title);
    }
    // Combination file: record 3 starts the KF8 part.
    palmdb::Record0 r0{.version = 6, .exth = {{100, "Stand-in"}, {501, "EBOK"}, {121, palmdb::be32(3)}},
                       .title = title};
    palmdb::Record0 k0{.version = 8, .exth = {{100, "Stand-in"}, {501, "EBOK"}}, .title = title};
    return palmdb::buildPalmDb(
        {palmdb::buildRecord0(r0), text, "BOUNDARY", palmdb::buildRecord0(k0), text, eof}, title);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (auto calls = env("FF_KINDLEGEN_CALLS"); !calls.empty()) {
        std::ofstream log(calls, std::ios::app);
        for (auto& a : args) log << a << ' ';
        log << '\n';
    }
    std::cout << "*************************************************************\n"
              << " Stand-in Amazon kindlegen V" << env("FF_KINDLEGEN_VERSION", "2.9") << " build 0000 for tests\n"
              << "*************************************************************\n";
    if (args == std::vector<std::string>{"-locale", "en"}) return 0;
    if (args.size() != 4 || args[0] != "-dont_append_source" || args[1] != "-locale" || args[2] != "en") {
        std::cout << "Error(standin):E0000: unexpected arguments\n";
        return 2;
    }
    fs::path epub = args[3];
    std::error_code ec;
    if (!fs::is_regular_file(epub, ec)) {
        std::cout << "Error(standin):E0001: cannot read " << epub.string() << "\n";
        return 2;
    }

    bool scripted = epub.string().find(env("FF_KINDLEGEN_MATCH")) != std::string::npos;
    if (epub.string().find(env("FF_KINDLEGEN_DELAY_MATCH")) != std::string::npos &&
        !env("FF_KINDLEGEN_DELAY").empty())
        std::this_thread::sleep_for(
            std::chrono::duration<double>(std::atof(env("FF_KINDLEGEN_DELAY").c_str())));
    std::string script = scripted ? env("FF_KINDLEGEN_SCRIPT") : "";
    int status = scripted ? std::atoi(env("FF_KINDLEGEN_STATUS", "0").c_str()) : 0;
    if (script.empty()) script = "Info(prcgen):I1036: Mobi file built successfully";
    std::cout << script << "\n" << std::flush;

    bool claimsSuccess = script.find(":I1036:") != std::string::npos || script.find(":I1037:") != std::string::npos;
    if ((status == 0 || claimsSuccess) && env("FF_KINDLEGEN_NO_MOBI") != "1") {
        std::string title = epubTitle(epub);
        if (title.empty()) title = epub.stem().string();
        fs::path mobi = fs::path(epub).replace_extension(".mobi");
        std::ofstream out(mobi, std::ios::binary | std::ios::trunc);
        std::string data = buildMobi(env("FF_KINDLEGEN_LAYOUT", "combo"), title);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out) {
            std::cout << "Error(standin):E0002: cannot write " << mobi.string() << "\n";
            return 2;
        }
    }
    return status;
}
