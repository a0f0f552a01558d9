#pragma once

#include <string>
#include <vector>

// Decisions the window takes for a person's safety: closing while a book is being made,
// and deleting the originals of a run.
namespace gui {

// What a close request of the window leads to.
enum class CloseAction {
    Close,        // nothing runs: the window closes
    Ask,          // a run is going: ask "Stop the conversion and quit?"
    StopAndQuit,  // stop the run; the window closes once it has ended
    Wait,         // a stop for quitting is under way: the window closes when it ends
};

// `runActive`: a run has not ended yet; `stopRequested`: someone asked it to stop;
// `questionOpen`: the quit question is on the screen; `quitPending`: the run is being
// stopped so that the window can close.
CloseAction closeDecision(bool runActive, bool stopRequested, bool questionOpen, bool quitPending);

// The question before the first run of a session that deletes its sources.
struct DeleteConfirmation {
    bool ask = false;
    std::string question;  // names the sources, plain text
};
// `deleteOn`: "Delete originals after conversion" is ticked; `confirmed`: the person
// agreed earlier in this session (and has not unticked it since).
DeleteConfirmation deleteConfirmation(bool deleteOn, bool confirmed, const std::vector<std::string>& sources);

// The format a device's entry offers by default: a Kindle profile whose default is the
// KindleGen-made MOBI gets the AZW3 that the Forge makes on its own when KindleGen is
// missing. Indices of the format list.
int defaultFormatIndex(int deviceDefault, bool kindleGenMissing);
// The row that says why the window chose AZW3.
std::string azw3InsteadOfMobiSentence();

}  // namespace gui
