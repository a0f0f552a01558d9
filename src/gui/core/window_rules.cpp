/*
 * Holds the window's stateless decisions: what a close request does during a run, whether to ask
 * before deleting originals, and which format a device gets when KindleGen is missing. Each
 * function takes flags or lists and returns a value. The format rules work on indices into the
 * list returned by formats().
 */
#include "gui/core/window_rules.h"

#include "gui/core/device_table.h"

namespace gui {

namespace {

// Enough names to recognise the books; the rest are counted.
constexpr size_t kNamedSources = 10;

// This is a linear search for the first entry with that value; it gives -1 when there is none.
int formatIndex(const std::string& value) {
    const auto& list = formats();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].value == value) return static_cast<int>(i);
    return -1;
}

}  // namespace

CloseAction closeDecision(bool runActive, bool stopRequested, bool questionOpen, bool quitPending) {
    if (!runActive) return CloseAction::Close;
    // quitPending is checked before questionOpen, so closing again while a quit stop runs only
    // waits.
    if (quitPending) return CloseAction::Wait;
    // A second close while the question is up, or a run already stopping, needs no answer.
    if (questionOpen || stopRequested) return CloseAction::StopAndQuit;
    return CloseAction::Ask;
}

DeleteConfirmation deleteConfirmation(bool deleteOn, bool confirmed,
                                      const std::vector<std::string>& sources) {
    DeleteConfirmation c;
    // With deleting off, an earlier agreement or no sources, the result is ask false with an empty
    // question.
    if (!deleteOn || confirmed || sources.empty()) return c;
    c.ask = true;
    c.question = sources.size() == 1
                     ? "This original will be deleted once its book is complete. It cannot be "
                       "recovered.\n\n"
                     : "These originals will be deleted once their books are complete. They "
                       "cannot be recovered.\n\n";
    // For example, 13 sources list the first 10 names, followed by "…and 3 more".
    for (size_t i = 0; i < sources.size() && i < kNamedSources; ++i) c.question += sources[i] + "\n";
    if (sources.size() > kNamedSources)
        c.question += "\u2026and " + std::to_string(sources.size() - kNamedSources) + " more\n";
    c.question += "\nDelete the originals after conversion?";
    return c;
}

int defaultFormatIndex(int deviceDefault, bool kindleGenMissing) {
    const auto& list = formats();
    // A device default that is negative or past the list's end is never read, and is returned
    // unchanged.
    const bool mobi = deviceDefault >= 0 && deviceDefault < static_cast<int>(list.size()) &&
                      list[static_cast<size_t>(deviceDefault)].value == "MOBI";
    if (mobi && kindleGenMissing) {
        const int azw3 = formatIndex("AZW3");
        // When the list has no AZW3 entry, the MOBI default stays.
        if (azw3 >= 0) return azw3;
    }
    return deviceDefault;
}

std::string azw3InsteadOfMobiSentence() {
    return "KindleGen was not found, so the Forge chose AZW3, a Kindle book it makes on its own.";
}

}  // namespace gui
