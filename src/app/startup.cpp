#include "app/startup.h"

#include <cstdio>
#include <iostream>
#include <png.h>
#include <unicode/uversion.h>
#include <zip.h>
#include <zlib.h>

#include "model/console.h"

#include "app/c2e_cli.h"
#include "model/version.h"
#include "panels/panel_splitter.h"
#include "pdf/pdf_writer.h"

namespace app {

namespace {

struct Component {
    std::string name;
    int minLevel;  // checked from this level up
    bool present;
};

// Version numbers as whole numbers, major * 10000 + minor * 100 + patch.
int versionNumber(const char* text) {
    int major = 0, minor = 0, patch = 0;
    std::sscanf(text ? text : "", "%d.%d.%d", &major, &minor, &patch);
    return major * 10000 + minor * 100 + patch;
}

}  // namespace

bool dependencyCheck(int level) {
    // The libraries are linked in; what can still be missing or too old at run time is
    // a shared library that the system replaced, so their run-time versions are checked.
    UVersionInfo icu;
    u_getVersion(icu);
    const std::vector<Component> components = {
        {"zlib 1.2", 1, versionNumber(zlibVersion()) >= 10200},
        {"libpng 1.6", 1, png_access_version_number() >= 10600},
        {"libzip 1.7", 1, versionNumber(zip_libzip_version()) >= 10700},
        {"MuPDF 1.21", 1, versionNumber(pdf::pdfLibraryName().substr(6).c_str()) >= 12100},
        {"ICU 67", 2, icu[0] >= 67},
    };
    std::vector<std::string> missing;
    for (const auto& c : components)
        if (level >= c.minLevel && !c.present) missing.push_back(c.name);
    if (missing.empty()) return true;
    std::string names;
    for (size_t i = 0; i < missing.size(); ++i) names += (i ? ", " : "") + missing[i];
    std::cout << "ERROR: " << names << " is not installed!" << std::endl;
    return false;
}

namespace {
void wireConsole() {
    model::setConsole([](const std::string& line) { std::cout << line << std::endl; });
}
}  // namespace

int startC2E(const std::vector<std::string>& args) {
    if (!dependencyCheck(2)) return 1;
    wireConsole();
    std::cout << "Folioforge engine v" << model::kVersion
              << " - written by the Folioforge developers, with thanks to everyone who reports a bad page."
              << std::endl;
    return main(args);
}

int startC2P(const std::vector<std::string>& args) {
    if (!dependencyCheck(1)) return 1;
    wireConsole();
    std::cout << "zudad2adoru v" << model::kVersion << " - webtoon panel splitter of Folioforge." << std::endl;
    try {
        return panels::main(args);
    } catch (const panels::UsageError& e) {
        std::cerr << panels::usage() << "\nozm-c2p: error: " << e.what() << std::endl;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

}  // namespace app
