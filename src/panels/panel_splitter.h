#pragma once

#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "panels/strip_tasks.h"

namespace model {
struct ProgressSink;
}

namespace panels {

// The webtoon panel splitter's entry point, for `ozm-c2p` and for the job driver's
// webtoon step. Prints through model::print. Returns 0 after `-h`, after `-V` and after
// a successful run. Raises UsageError for arguments the parser refuses and for a
// missing input, height or width (the command line prints usage() and the error and
// exits 2), model::UserWarning for the user's mistakes and for a stop, and
// model::TracedError ("One of workers crashed. Cause: ...") when a strip could not be
// merged or split.
//
// `mayDeleteInput` is true only when the folders are a job's own work folder: such a
// folder is changed as the work goes and deleted when the run fails. A folder a user
// names on the command line is never changed while the work goes on: the run works on
// a copy, then puts the result into a new folder beside it ("<name> (pages)", printed
// as "Pages written to ..."), or with `-i` swaps it for the originals at the end. A
// failed or stopped run leaves it exactly as it was.
//
// `stop` is the job's stop token: once a stop is requested the pools stop at once and
// the run ends with "Conversion interrupted.", as with the sink's flag.
int main(const std::vector<std::string>& argv, const std::string& job_progress = "",
         model::ProgressSink* qtgui = nullptr, bool mayDeleteInput = false, std::stop_token stop = {});

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ParsedArguments {
    SplitterOptions options;
    bool help = false;
    bool version = false;
};
// Parses the `ozm-c2p` arguments; throws UsageError.
ParsedArguments parseArguments(const std::vector<std::string>& argv);

std::string usage();        // "usage: ozm-c2p [options] input [input ...]"
std::string help();         // the full help text
std::string versionLine();  // "ozm-c2p 11.0.1"

// The help's option lines in order (group, "-y, --height HEIGHT", text), which the
// manual page and the shell completions are made from.
struct HelpRow {
    std::string group;
    std::string shown;
    std::string help;
};
std::vector<HelpRow> helpRows();

}  // namespace panels
