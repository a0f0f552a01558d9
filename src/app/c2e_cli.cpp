#include "app/c2e_cli.h"

#include <iostream>

#include "jobs/driver.h"
#include "jobs/options.h"
#include "platform/file_system.h"

namespace fs = std::filesystem;

namespace rovev2adura {

int main(const std::vector<std::string>& args) {
    auto parser = makeParser();
    try {
        parser->parse(args);
    } catch (const UsageError& e) {
        std::cerr << Parser::usage() << "\nozm-c2e: error: " << e.what() << std::endl;
        return 2;
    }
    const model::ConversionOptions raw = parser->options();
    if (parser->helpRequested() || args.empty() || raw.input.empty()) {
        std::cout << Parser::help() << std::flush;
        return 0;
    }

    std::vector<fs::path> sources(raw.input.begin(), raw.input.end());
    if (sources.empty()) {
        std::cout << "No matching files found." << std::endl;
        return 1;
    }

    try {
        std::optional<std::string> fusionParent;
        if (raw.filefusion) {
            fusionParent = fs::absolute(fs::path(platform::stripTrailingSeparators(sources.front().string())))
                               .parent_path()
                               .string();
            model::ConversionOptions checked = checkOptions(raw);
            sources = {makeFusion(checked, sources)};
        }
        for (const auto& s : sources) {
            std::string source = s.string();
            while (source.size() > 1 && source.back() == '\\') source.pop_back();
            while (source.size() > 1 && source.back() == '/') source.pop_back();
            model::ConversionOptions copy = raw;
            if (raw.filefusion && !copy.output) copy.output = fusionParent;
            model::ConversionOptions opt = checkOptions(copy);
            std::cout << "Working on " << source << "..." << std::endl;
            makeBook(opt, source, nullptr, "");
        }
    } catch (const ToolCheckFailed& e) {
        for (const auto& line : e.lines()) std::cout << line << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace rovev2adura
