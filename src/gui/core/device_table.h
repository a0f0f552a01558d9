#pragma once

#include <string>
#include <vector>

namespace gui {

// One entry of the format list.
struct FormatEntry {
    std::string text;
    std::string icon;   // "MOBI", "EPUB", "CBZ" or "KFX"
    std::string value;  // the format value handed to the converter
};

// One entry of the device list; a separator has an empty text.
struct DeviceEntry {
    std::string text;
    std::string code;
    bool PVOptions = false;
    bool ForceExpert = false;
    int DefaultFormat = 0;
    bool DefaultUpscale = false;
    bool ForceColor = false;

    bool isSeparator() const { return text.empty(); }
};

const std::vector<FormatEntry>& formats();
// Every device entry in display order, separators included (they take an index).
const std::vector<DeviceEntry>& profiles();

// The icon family of a device entry: "Other", "Rmk", "Kobo" or "Kindle".
std::string deviceIconName(const DeviceEntry& entry);

}  // namespace gui
