#include "app/c2e_cli.h"

#include <iostream>
#include <optional>

#include "jobs/driver.h"
#include "jobs/options.h"
#include "jobs/receipt.h"
#include "jobs/run_checks.h"
#include "model/console.h"
#include "model/errors.h"
#include "app/terminal_progress.h"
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
    try {
        jobs::checkRun(raw);
    } catch (const jobs::UsageError& e) {
        std::cerr << jobs::Parser::usage() << "\nozm-c2e: error: " << e.what() << std::endl;
        return 2;
    }

    std::vector<fs::path> sources(raw.input.begin(), raw.input.end());
    if (sources.empty()) {
        std::cout << "No matching files found." << std::endl;
        return 1;
    }

    // The receipt is written when the run ends, whichever way it ends.
    std::optional<jobs::Receipt> receipt;
    if (raw.receipt) receipt.emplace("ozm-c2e", args);
    auto writeReceipt = [&](const std::string& status, const std::string& message) {
        if (!receipt) return true;
        receipt->endJob(status, message);
        try {
            receipt->write(*raw.receipt, status, message);
            return true;
        } catch (const std::exception& e) {
            std::cerr << "The receipt " << *raw.receipt << " could not be written: " << e.what() << std::endl;
            return false;
        }
    };
    // Without a terminal on standard error (or with --no-progress) the job gets no sink,
    // exactly as before the line existed.
    ProgressOnTerminal progress(!raw.no_progress, stop);
    auto clearLine = [&] {
        if (TerminalProgress* line = progress.sink()) line->finish();
    };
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
        for (std::size_t i = 0; i < sources.size(); ++i) {
            std::string source = sources[i].string();
            while (source.size() > 1 && source.back() == '\\') source.pop_back();
            while (source.size() > 1 && source.back() == '/') source.pop_back();
            model::ConversionOptions copy = raw;
            if (raw.filefusion && !copy.output) copy.output = fusionParent;
            model::ConversionOptions opt = jobs::checkOptions(copy);
            opt.stop = stop;
            model::print("Working on " + source + "...");
            if (TerminalProgress* line = progress.sink())
                line->startJob(sources.size() > 1 ? "[" + std::to_string(i + 1) + "/" + std::to_string(sources.size()) + "] "
                                                  : "");
            model::JobRecord* record = receipt ? &receipt->beginJob(source, opt) : nullptr;
            jobs::makeBook(opt, source, progress.sink(), "", record);
            if (receipt) receipt->endJob("success");
            clearLine();
        }
    } catch (const jobs::ToolCheckFailed& e) {
        clearLine();
        std::string message;
        for (const auto& line : e.lines()) {
            std::cout << line << std::endl;
            message += (message.empty() ? "" : "\n") + line;
        }
        writeReceipt("failed", message);
        return 1;
    } catch (const model::Interrupted& e) {
        clearLine();
        std::cerr << e.what() << std::endl;
        writeReceipt("interrupted", e.what());
        return 1;
    } catch (const std::exception& e) {
        clearLine();
        std::cerr << e.what() << std::endl;
        writeReceipt("failed", e.what());
        return 1;
    }
    return writeReceipt("success", {}) ? 0 : 1;
}

}  // namespace app
