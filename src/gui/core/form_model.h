#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "gui/core/device_table.h"
#include "model/conversion_options.h"

namespace gui {

// The three check states, numbered as the settings store keeps them.
enum CheckState : int { Unchecked = 0, PartiallyChecked = 1, Checked = 2 };

// A saved value as the settings store reads it: as a whole number, as a real and as text.
struct StoredValue {
    int number = 0;
    double real = 0;
    std::string text;
};
using StoredOptions = std::map<std::string, StoredValue>;
// A value to save, in the type the store keeps it.
using SavedValue = std::variant<int, double, std::string>;

// The form of the window without its widgets: every control's value, text, enabled and
// visible state, the rules by which one choice presets or toggles others, and what the
// choices mean to the converter. The window shows this state and reports each change a
// person makes; everything else happens here.
class FormModel {
public:
    struct Control {
        int value = 0;     // check state, slider or spin box value, list index
        std::string text;  // a field's text, a label's or button's caption
        bool enabled = true;
        bool visible = true;
    };
    // A line for the window's message list: text (with the window's markup) and its kind.
    using Say = std::function<void(const std::string& message, const std::string& kind)>;

    FormModel();

    // Where the rules' hints go.
    void onMessage(Say say) { say_ = std::move(say); }

    // The state of a control of the control table; an unknown name throws std::out_of_range.
    const Control& control(std::string_view name) const;
    int value(std::string_view name) const { return control(name).value; }
    const std::string& text(std::string_view name) const { return control(name).text; }
    bool enabled(std::string_view name) const { return control(name).enabled; }
    bool visible(std::string_view name) const { return control(name).visible; }
    // Not unchecked (a partially checked box counts as on).
    bool on(std::string_view name) const { return value(name) != Unchecked; }

    // A change of a control, as a person makes it: the rules it triggers run, also
    // those of the controls they change in turn. Setting what is already there does
    // nothing. Values are kept within the control's range.
    void setCheckState(std::string_view name, int state);
    void setChecked(std::string_view name, bool checked) {
        setCheckState(name, checked ? Checked : Unchecked);
    }
    void setValue(std::string_view name, int value);
    void setText(std::string_view name, const std::string& text);
    void setEnabled(std::string_view name, bool enabled);
    void setVisible(std::string_view name, bool visible);

    // Presets and toggles.
    void modeChange(int mode);
    void changeDevice();
    void changeFormat(std::optional<int> index = std::nullopt);
    void changeGamma(int value);
    void changeCroppingPower(int value);
    void toggleAdvanced(bool opened);

    const DeviceEntry& currentDevice() const;
    const std::string& currentFormatValue() const;

    // The raw record of the chosen options and the format value of the format list.
    std::pair<model::ConversionOptions, std::string> get_options() const;
    // The ozm-c2e arguments (sources not included) that give the same raw record.
    std::vector<std::string> arguments() const;

    // Brings back a saved state: the device and format indices, then the saved options
    // (the first-run choices when there are none) in the store's key order, each
    // firing its rules as a person's change would.
    void restore(int savedDevice, int savedFormat, const std::optional<StoredOptions>& options);
    // The "options" map of the settings store for the present state.
    std::map<std::string, SavedValue> savedOptions() const;
    static StoredOptions default_gui_options();

    // A conversion starts (mode 0) or ends (mode 1 or more).
    void modeConvert(int mode);
    bool conversionAlive() const { return conversionAlive_; }
    // Asks the running conversion to stop: the button waits until the run has ended.
    void askStop();
    void scanStarted();
    void scanEnded();

    // Changes so far; a view redraws when it grows.
    std::uint64_t revision() const { return revision_; }

    // The control mode: 1 basic, 2 with the gamma row, 3 with the custom size row too.
    int currentMode = 1;
    double gammaValue = 1.0;
    double croppingPowerValue = 1.0;
    // Output folder of the current run; empty: beside each source.
    std::string targetDirectory;
    // KindleGen was looked for and not found: Kindle profiles then default to AZW3.
    bool kindleGenMissing = false;
    // The one choice that is never saved: deleting originals starts unticked.
    static constexpr std::string_view kSessionOnly = "deleteBox";

    static int spread_splitter_mode(int state);

private:
    Control& mutableControl(std::string_view name);
    void say(const std::string& message, const std::string& kind) const;
    void changed() { ++revision_; }
    void runRules(std::string_view name, int state);

    void togglegammaBox(int state);
    void togglecroppingBox(int state);
    void togglejpegqualityBox(int state);
    void togglewebtoonBox(int state);
    void togglequalityBox(int state);
    void toggleImageFormatBox(int state);
    void togglechunkSizeCheckBox(int state);
    void toggletitleEdit(const std::string& text);
    void togglefileFusionBox(int state);
    void togglemetadataTitleBox(int state);

    std::vector<Control> controls_;
    Say say_;
    bool conversionAlive_ = false;
    std::uint64_t revision_ = 0;
};

}  // namespace gui
