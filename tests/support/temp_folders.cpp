/*
 * Lets tests get a temporary folder made by another process. Both helpers snapshot the marked
 * folders with the prefix, run the ff-fixtures tool, and take the folder that appeared afterwards.
 * OtherProcessFolder keeps the tool running on a thread until end() fires its stop token, while
 * leftoverOfAnEndedProcess lets the tool exit by itself.
 */
#include "support/temp_folders.h"

#include <chrono>
#include <set>
#include <stdexcept>

#include "platform/cancel.h"
#include "platform/subprocess.h"
#include "platform/temp_dir.h"

namespace fftest {

namespace fs = std::filesystem;

namespace {

const char* const kFixtures = FF_BINARY_DIR "/tests/tools/ff-fixtures";

// The folders of `prefix` in the temporary folder that carry a marker.
std::set<fs::path> markedFolders(const std::string& prefix) {
    std::set<fs::path> found;
    const fs::path tmp = platform::systemTempDir();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp, ec)) {
        const std::string name = e.path().filename().string();
        // A folder counts only when the temp folder also holds its marker file
        // ".<name>.folioforge".
        if (name.rfind(prefix, 0) == 0 && fs::exists(tmp / ("." + name + ".folioforge")))
            found.insert(e.path());
    }
    return found;
}

fs::path theNewOne(const std::set<fs::path>& before, const std::set<fs::path>& after) {
    for (const auto& p : after)
        if (!before.count(p)) return p;
    // An empty path means nothing new appeared; if several appeared, the first in path order is
    // returned.
    return {};
}

}  // namespace

OtherProcessFolder::OtherProcessFolder(const std::string& prefix) {
    const auto before = markedFolders(prefix);
    // The thread blocks in subprocess_run until the stop token fires, and the Cancelled that
    // follows is the expected end.
    holder_ = std::thread([this, prefix] {
        platform::SubprocessSettings s;
        s.stop = stop_.get_token();  // SIGKILL: nothing is removed
        try {
            platform::subprocess_run({kFixtures, "temp-folder", prefix, "hold"}, s);
        } catch (const platform::Cancelled&) {
        }
    });
    // Polls every 10 ms for up to 30 s, because the other process makes its folder while running
    // concurrently.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (folder_.empty() && std::chrono::steady_clock::now() < until) {
        folder_ = theNewOne(before, markedFolders(prefix));
        if (folder_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (folder_.empty()) {
        // Stops and joins the thread before throwing, because destroying a joinable std::thread
        // calls std::terminate.
        end();
        throw std::runtime_error("the other process made no temporary folder");
    }
}

OtherProcessFolder::~OtherProcessFolder() { end(); }

void OtherProcessFolder::end() {
    stop_.request_stop();
    // After the first join holder_ is no longer joinable, so calling end again, as the destructor
    // does, is harmless.
    if (holder_.joinable()) holder_.join();
}

fs::path leftoverOfAnEndedProcess(const std::string& prefix) {
    const auto before = markedFolders(prefix);
    const auto r = platform::subprocess_run({kFixtures, "temp-folder", prefix});
    const fs::path made = theNewOne(before, markedFolders(prefix));
    if (r.status != 0 || made.empty()) throw std::runtime_error("no leftover was made: " + r.out + r.err);
    return made;
}

}  // namespace fftest
