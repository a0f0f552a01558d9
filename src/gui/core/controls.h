#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gui {

enum class ControlKind {
    CheckBox,
    Slider,
    SpinBox,
    LineEdit,
    ComboBox,
    Label,
    Button,
    Panel,
    List,
    ProgressBar
};

// Where the window's shell puts a choice of the option grid.
enum class Placement {
    Elsewhere,  // placed by the shell's own layout
    Quick,      // the 2 by 2 grid of helpful defaults
    Advanced,   // the More choices grid, two per row in table order
};

// One named control of the window. The one table of them names each control for the
// form (its state in the form model), for the settings (the key of its saved state) and
// for people (its text, tool tip and the name a screen reader says).
struct ControlSpec {
    std::string name;  // the widget's object name
    ControlKind kind = ControlKind::Label;
    std::string text;            // the text it shows; empty: none of its own
    std::string toolTip;         // rich text
    std::string placeholder;     // what an empty line edit shows
    std::string accessibleName;  // for a control that shows no text of its own
    std::string settingsKey;     // key of its state in the saved "options" map; empty: not saved
    int minimum = 0;
    int maximum = 0;
    int initial = 0;  // check state, value or list index at creation
    bool initiallyEnabled = true;
    bool initiallyVisible = true;
    bool lockedWhileRunning = false;  // disabled while a conversion runs
    Placement placement = Placement::Elsewhere;
};

// Every control, in this order: the quick choices, the More choices grid in its display
// order (choices added later go at its end, so no earlier one moves and no saved state
// changes meaning), then the rest.
const std::vector<ControlSpec>& controlTable();

// The control of that object name, or null.
const ControlSpec* findControl(std::string_view name);

}  // namespace gui
