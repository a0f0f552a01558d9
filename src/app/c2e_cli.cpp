#include "app/c2e_cli.h"

#include <iostream>

#include "jobs/driver.h"
#include "jobs/options.h"
#include "platform/file_system.h"

namespace fs = std::filesystem;

namespace app {

int main(const std::vector<std::string>& args, std::stop_token stop) {
    auto parser = jobs::makeParser();
    try {
        parser->parse(args);
    } catch (const jobs::UsageError& e) {
        std::cerr << jobs::Parser::usage() << "\nozm-c2e: error: " << e.what() << std::endl;
        return 2;
    }
    const model::ConversionOptions raw = parser->options();
    if (parser->helpRequested() || args.empty() || raw.input.empty()) {
        std::cout << jobs::Parser::help() << std::flush;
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
            model::ConversionOptions checked = jobs::checkOptions(raw);
            checked.stop = stop;
            sources = {jobs::makeFusion(checked, sources)};
        }
        for (const auto& s : sources) {
            std::string source = s.string();
            while (source.size() > 1 && source.back() == '\\') source.pop_back();
            while (source.size() > 1 && source.back() == '/') source.pop_back();
            model::ConversionOptions copy = raw;
            if (raw.filefusion && !copy.output) copy.output = fusionParent;
            model::ConversionOptions opt = jobs::checkOptions(copy);
            opt.stop = stop;
            std::cout << "Working on " << source << "..." << std::endl;
            jobs::makeBook(opt, source, nullptr, "");
        }
    } catch (const jobs::ToolCheckFailed& e) {
        for (const auto& line : e.lines()) std::cout << line << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace app
