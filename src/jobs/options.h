#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/conversion_options.h"

namespace CLI {
class App;
}

namespace jobs {

// The ozm-c2e argument parser, bound to a raw options record with the defaults of the
// option table.
class Parser {
public:
    Parser();
    ~Parser();

    // Parses `args` (without the program name) into options(); throws UsageError.
    void parse(const std::vector<std::string>& args);
    const model::ConversionOptions& options() const { return *options_; }
    bool helpRequested() const { return help_; }
    bool versionRequested() const { return version_; }

    static std::string usage();  // "usage: ozm-c2e [options] input [input ...]"
    static std::string help();   // the full help text

private:
    std::unique_ptr<model::ConversionOptions> options_;
    std::unique_ptr<CLI::App> app_;
    bool help_ = false;
    bool version_ = false;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::unique_ptr<Parser> makeParser();

// One line of the help as --help shows it: its group ("MAIN"), its flags with the name
// of its value ("-p, --profile PROFILE"; "input" for the sources) and its text. The
// manual page and the shell completions are made from these rows at build time, so
// they list exactly what --help lists.
struct HelpRow {
    std::string group;
    std::string shown;
    std::string help;
};
std::vector<HelpRow> helpRows();

// Completes a raw record: resolves format and profile and every derived field.
// Throws model::UserWarning with a finished sentence for a refused combination.
model::ConversionOptions checkOptions(model::ConversionOptions options);

}  // namespace jobs
