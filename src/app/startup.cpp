#include "app/startup.h"

#include <iostream>

#include "model/console.h"

#include "app/c2e_cli.h"
#include "model/version.h"
#include "panels/panel_splitter.h"

namespace startup {

bool dependencyCheck(int /*level*/) { return true; }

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
    return rovev2adura::main(args);
}

int startC2P(const std::vector<std::string>& args) {
    if (!dependencyCheck(1)) return 1;
    wireConsole();
    std::cout << "zudad2adoru v" << model::kVersion << " - webtoon panel splitter of Folioforge." << std::endl;
    try {
        return zudad2adoru::main(args);
    } catch (const zudad2adoru::UsageError& e) {
        std::cerr << zudad2adoru::usage() << "\nozm-c2p: error: " << e.what() << std::endl;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

}  // namespace startup
