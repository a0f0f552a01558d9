#include "app/startup.h"

#include <png.h>
#include <pthread.h>
#include <unicode/uversion.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <stop_token>
#include <thread>

#include "model/console.h"

#include "app/c2e_cli.h"
#include "app/terminal_progress.h"
#include "model/version.h"
#include "panels/panel_splitter.h"
#include "pdf/pdf_writer.h"
#include "platform/file_system.h"
#include "platform/memory.h"
#include "platform/temp_dir.h"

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

bool dependencyCheck(int level, const std::vector<std::pair<std::string, bool>>& toolkit, std::ostream& out) {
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
    for (const auto& [name, present] : toolkit)
        if (!present) missing.push_back(name);
    for (const auto& c : components)
        if (level >= c.minLevel && !c.present) missing.push_back(c.name);
    if (missing.empty()) return true;
    std::string names;
    for (size_t i = 0; i < missing.size(); ++i) names += (i ? ", " : "") + missing[i];
    out << "ERROR: " << names << " is not installed!" << std::endl;
    return false;
}

namespace {

bool isDiagnostic(const std::string& line) {
    for (const char* start : {"Warning", "WARNING", "Error", "ERROR", "Note:"})
        if (line.rfind(start, 0) == 0) return true;
    return false;
}

void wireConsole(std::ostream& out = std::cout) {
    model::setConsole([&out](const std::string& line) { out << line << std::endl; });
}

// How long a stopped job has to end on its own: its workers stop at their next page
// boundary, but a step of a large page on a busy machine can take longer than a person
// (or a service manager) waits. Past it the process ends itself, within about two seconds
// of the request, after removing what it had in the temporary folder.
constexpr long kStopGraceMilliseconds = 1000;

// The last act of a stop that the job did not finish in time: its work folders and
// half-written files go, then the process ends with the job's own words.
[[noreturn]] void endAfterStop(int sig) {
    platform::removeOwnedTempDirs();
    platform::removeUnfinishedPartials();
    if (sig > 0) {
        std::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        std::raise(sig);
    }
    static const char kText[] = "Conversion interrupted.\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kText, sizeof kText - 1);
    ::_exit(1);
}

// Ctrl-C, a closed terminal or a polite kill (SIGINT, SIGHUP, SIGTERM) stop the running job the way the
// desktop's Stop button does: the programs it started end, its temporary folders and the parts of the book it
// had written go, and it fails with "Conversion interrupted.". A second signal, or with `bounded` a job that
// has not ended within the grace time, ends the process at once (its temporary folders still go). The signals are taken by
// one thread of their own (blocked everywhere else) because a stop request is not safe in a signal handler.
std::stop_token stopOnInterruptSignals(bool bounded) {
    static std::stop_source source;
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the program was started to ignore (nohup, a background job of a
        // script) stays ignored.
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&signals, sig);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals, bounded] {
        int sig = 0;
        while (sigwait(&signals, &sig) != 0) {
        }
        source.request_stop();
        if (!bounded) {
            // The splitter's own folders beside the source are not temporary folders the
            // process may remove: only a second signal ends it before it has tidied up.
            while (sigwait(&signals, &sig) != 0) {
            }
            endAfterStop(sig);
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopGraceMilliseconds);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) endAfterStop(0);
            timespec wait{static_cast<time_t>(left.count() / 1000000000),
                          static_cast<long>(left.count() % 1000000000)};
            siginfo_t info{};
            const int second = sigtimedwait(&signals, &info, &wait);
            if (second > 0) endAfterStop(second);
            if (second < 0 && errno == EAGAIN) endAfterStop(0);
        }
    }).detach();
    return source.get_token();
}

}  // namespace

int startC2E(const std::vector<std::string>& args) {
    platform::keepPageBuffersForReuse();
    const auto given = [&](const char* option) { return std::find(args.begin(), args.end(), option) != args.end(); };
    // Standard output is kept for the JSON lines of --progress-json: what the program says
    // besides them goes to standard error.
    std::ostream& say = given("--progress-json") ? std::cerr : std::cout;
    if (!dependencyCheck(2, {}, std::cerr)) return 1;
    // Warnings and errors go to standard error, whatever else the engine says to standard output.
    model::setConsole([&say](const std::string& line) { (isDiagnostic(line) ? std::cerr : say) << line << std::endl; });
    if (!given("--version") && !given("-V"))
        say << "Folioforge engine v" << model::kVersion
            << " - written by the Folioforge developers, with thanks to everyone who reports a bad page." << std::endl;
    return main(args, stopOnInterruptSignals(true));
}

int startC2P(const std::vector<std::string>& args) {
    platform::keepPageBuffersForReuse();
    auto usageError = [](const std::string& sentence) {
        std::cerr << panels::usage() << "\nozm-c2p: error: " << sentence << std::endl;
        return 2;
    };
    panels::ParsedArguments parsed;
    try {
        parsed = panels::parseArguments(args);
    } catch (const panels::UsageError& e) {
        return usageError(e.what());
    }
    // The version alone, as scripts that ask for it expect.
    if (parsed.version && !parsed.help) {
        std::cout << panels::versionLine() << std::endl;
        return 0;
    }
    if (!dependencyCheck(1)) return 1;
    wireConsole();
    std::cout << "zudad2adoru v" << model::kVersion << " - webtoon panel splitter of Folioforge." << std::endl;
    const std::stop_token stop = stopOnInterruptSignals(false);
    ProgressOnTerminal progress(!parsed.options.noProgress, stop);
    try {
        return panels::main(args, "", progress.sink(), false, stop);
    } catch (const panels::UsageError& e) {
        if (TerminalProgress* line = progress.sink()) line->finish();
        return usageError(e.what());
    } catch (const std::exception& e) {
        if (TerminalProgress* line = progress.sink()) line->finish();
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

}  // namespace app
