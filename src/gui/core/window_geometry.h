#pragma once

#include <optional>
#include <string>

// How large the main window opens, whatever the screen.
namespace gui {

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

// The size the window is designed for, and the least it needs.
inline constexpr WindowSize kPreferredWindowSize{860, 860};
inline constexpr WindowSize kMinimumWindowSize{860, 720};

// The least size on a screen whose free area is `available`: the design's minimum where
// the screen holds it, the screen's free area where it does not.
WindowSize minimumWindowSize(WindowSize available);

// The size of a first start: the preferred size, cut to the screen's free area.
WindowSize firstWindowSize(WindowSize available);

// The size to open at: the saved size when there is one, else the first start's; never
// larger than the screen's free area and never below the minimum.
WindowSize openingWindowSize(const std::optional<WindowSize>& saved, WindowSize available);

// The saved "WxH" text; nothing for "0x0" (never saved) and for text of another form.
std::optional<WindowSize> parseWindowSize(const std::string& text);
std::string windowSizeText(WindowSize size);

}  // namespace gui
