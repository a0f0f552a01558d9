#pragma once

#include <QString>
#include <vector>

namespace gui {

// One entry of the format list.
struct FormatEntry {
    QString text;
    QString icon;   // "MOBI", "EPUB", "CBZ" or "KFX"
    QString value;  // the format value handed to the converter
};

// One entry of the device list; a separator has an empty text.
struct DeviceEntry {
    QString text;
    QString code;
    bool PVOptions = false;
    bool ForceExpert = false;
    int DefaultFormat = 0;
    bool DefaultUpscale = false;
    bool ForceColor = false;

    bool isSeparator() const { return text.isEmpty(); }
};

const std::vector<FormatEntry>& formats();
// Every device entry in display order, separators included (they take an index).
const std::vector<DeviceEntry>& profiles();

// The icon family of a device entry: "Other", "Rmk", "Kobo" or "Kindle".
QString deviceIconName(const DeviceEntry& entry);

}  // namespace gui
