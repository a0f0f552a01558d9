#pragma once

#include <string>

#include "gui/core/tool_probe.h"

namespace gui {

// What the window keeps beside its controls between one action and the next.
struct Session {
    // The list holds only leftovers (welcome lines, the last run's rows): it is cleared
    // before anything new is added. True at start and after every run.
    bool needClean = true;
    // What the probe of the external programs found; `toolsKnown` once it has answered.
    ToolReport tools;
    bool toolsKnown = false;
    std::string lastPath;             // the folder file dialogs open in
    std::string defaultOutputFolder;  // the chosen save folder; empty: none
    bool archivePrograms() const { return tools.tar || tools.sevenzip; }
};

}  // namespace gui
