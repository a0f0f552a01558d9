#pragma once

#include <string>
#include <vector>

namespace gui {

class FormModel;

// What a press of "Make my book" leads to, once leftovers are cleared from the list and
// the save folder of the press is in the form's targetDirectory.
struct RunStart {
    enum class Action {
        Refuse,         // an error row (`refusal`), and the list is left to be cleared
        FindKindleGen,  // a MOBI run without KindleGen: look for it again, then decide anew
        Start,          // take the snapshot and run
    };
    Action action = Action::Start;
    std::string refusal;
    bool clearList = false;       // a refusal that clears the list before its row
    std::string targetDirectory;  // where the books go; empty: beside each source
    bool makeTargetDirectory = false;
};

// `rows` is the number of rows in the list, `sources` the paths of its source rows.
RunStart decideRunStart(int rows, const std::vector<std::string>& sources, const FormModel& form,
                        bool kindleGen);

}  // namespace gui
