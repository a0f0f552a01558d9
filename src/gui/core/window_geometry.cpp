/*
 * Works out the main window's size and place from an optional saved size, the screen's free area
 * and the window manager's frame. Each size first goes through limitOf, which treats a
 * non-positive free area as the preferred size. It is then cut per axis by boundedTo.
 * openingWindowSize finally raises it to a minimum that is itself cut to the screen, so the result
 * never exceeds the limit. fittedWindow subtracts the frame through innerArea before sizing, then
 * slides the framed rectangle back onto the free area. parseWindowSize and windowSizeText read and
 * write the saved "WxH" text.
 */
#include "gui/core/window_geometry.h"

#include <algorithm>
#include <charconv>

namespace gui {

namespace {

// Each axis is clipped on its own; a narrow screen never shrinks the height.
WindowSize boundedTo(WindowSize size, WindowSize limit) {
    return {std::min(size.width, limit.width), std::min(size.height, limit.height)};
}

// A screen that reports no free area (none yet, or a virtual one) limits nothing.
WindowSize limitOf(WindowSize available) {
    // For example, a free area of {0, 900} gives the limit {860, 900}.
    return {available.width > 0 ? available.width : kPreferredWindowSize.width,
            available.height > 0 ? available.height : kPreferredWindowSize.height};
}

}  // namespace

WindowSize minimumWindowSize(WindowSize available) {
    return boundedTo(kMinimumWindowSize, limitOf(available));
}

WindowSize firstWindowSize(WindowSize available) {
    return boundedTo(kPreferredWindowSize, limitOf(available));
}

WindowSize openingWindowSize(const std::optional<WindowSize>& saved, WindowSize available) {
    const WindowSize limit = limitOf(available);
    const WindowSize least = minimumWindowSize(available);
    // Example: saved {1200, 500} on a free area of {1024, 768} gives limit {1024, 768}, least
    // {860, 720} and size {1024, 500}, so the result is {1024, 720}.
    WindowSize size = saved ? boundedTo(*saved, limit) : firstWindowSize(available);
    return {std::max(size.width, least.width), std::max(size.height, least.height)};
}

WindowSize innerArea(WindowSize available, FrameExtents frame) {
    // A non-positive area passes through untouched, so limitOf later reads it as no limit; the
    // frame is not taken off it.
    if (available.width <= 0 || available.height <= 0) return available;
    // The floor of 1 keeps the result positive when the frame is larger than the area, so limitOf
    // still treats it as a real limit.
    return {std::max(1, available.width - frame.left - frame.right),
            std::max(1, available.height - frame.top - frame.bottom)};
}

ScreenRect fittedWindow(const std::optional<WindowSize>& saved, ScreenRect available, FrameExtents frame,
                        ScreenRect current) {
    const WindowSize inner = innerArea({available.width, available.height}, frame);
    // A window already on the screen keeps its size unless the frame pushes it over.
    const WindowSize wanted = saved ? *saved : WindowSize{current.width, current.height};
    const WindowSize size = openingWindowSize(wanted, inner);
    ScreenRect placed{current.x, current.y, size.width, size.height};
    if (available.width <= 0 || available.height <= 0) return placed;
    // The framed window's edges, kept within the free area; left and top win when the
    // area is smaller than the framed window.
    const int outerWidth = size.width + frame.left + frame.right;
    const int outerHeight = size.height + frame.top + frame.bottom;
    int left = current.x - frame.left, top = current.y - frame.top;
    // Example: area {0, 0, 1920, 1080}, frame 2/2/30/2, size 860x860 at current {1500, 300}: the
    // outer size is 864x892, left goes from 1498 to 1056 and top from 270 to 188, so the window
    // lands at {1058, 218}.
    left = std::min(left, available.x + available.width - outerWidth);
    top = std::min(top, available.y + available.height - outerHeight);
    // The lower bounds come after the upper bounds, so the left and top edges stay on the area
    // when the window cannot fit.
    left = std::max(left, available.x);
    top = std::max(top, available.y);
    placed.x = left + frame.left;
    placed.y = top + frame.top;
    return placed;
}

std::optional<WindowSize> parseWindowSize(const std::string& text) {
    const auto x = text.find('x');
    if (x == std::string::npos) return std::nullopt;
    WindowSize size;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto w = std::from_chars(begin, begin + x, size.width);
    const auto h = std::from_chars(begin + x + 1, end, size.height);
    // Both halves must be read to their end: "12x", "x5", "12x5px" and "3x4x5" are all rejected,
    // as are leading blanks and a "+" sign, which from_chars does not accept.
    if (w.ec != std::errc() || w.ptr != begin + x || h.ec != std::errc() || h.ptr != end) return std::nullopt;
    // This turns away "0x0" and negative sizes such as "-5x10", which parse but are not sizes.
    if (size.width <= 0 || size.height <= 0) return std::nullopt;
    return size;
}

std::string windowSizeText(WindowSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

}  // namespace gui
