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

// The window manager's frame around the window (_NET_FRAME_EXTENTS on X11): title bar
// and borders, which the screen must hold too.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    bool operator==(const FrameExtents&) const = default;
};

// A rectangle of the screen: the free area, or where a window and its frame go.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// The free area that is left for the window itself once its frame is counted.
WindowSize innerArea(WindowSize available, FrameExtents frame);

// Where the window itself (without its frame) goes so that the framed window lies on the
// free area: the opening size for the area the frame leaves, and the framed window moved
// back onto the area where it sticks out. `current` is the window's own rectangle now.
ScreenRect fittedWindow(const std::optional<WindowSize>& saved, ScreenRect available, FrameExtents frame,
                        ScreenRect current);

// The saved "WxH" text; nothing for "0x0" (never saved) and for text of another form.
std::optional<WindowSize> parseWindowSize(const std::string& text);
std::string windowSizeText(WindowSize size);

}  // namespace gui
