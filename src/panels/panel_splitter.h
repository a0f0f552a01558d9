#pragma once

#include <string>
#include <vector>

namespace model {
struct ProgressSink;
}

namespace zudad2adoru {

// The webtoon panel splitter's entry point. Returns 1 after printing the help and 0
// otherwise; raises on failure. `mayDeleteInput` is true only when the folders are a
// job's own work folder: folders a user names on the command line are never deleted.
int main(const std::vector<std::string>& argv, const std::string& job_progress = "",
         model::ProgressSink* qtgui = nullptr, bool mayDeleteInput = false);

}  // namespace zudad2adoru
