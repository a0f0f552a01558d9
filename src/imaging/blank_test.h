#pragma once

#include <string>
#include <utility>

#include "imaging/image.h"

// The blank-page test of the safety scans. It lives with the pixels so that the page
// pipeline, which decodes every page in full anyway, can run it on its own decode
// instead of the scan decoding the page a second time.
namespace imaging {

// The size of the blank-test copy of a w x h image: within 256 x 256, aspect ratio
// kept, at least 1 x 1.
std::pair<int, int> blankTestCopySize(int w, int h);

// The reduced JPEG scale (1, 2, 4 or 8) a scan decodes a w x h JPEG at: one that still
// leaves at least twice the blank-test copy's size, so a huge JPEG is verified (every
// coefficient is still decoded) without its full-size pixels in memory.
int blankTestJpegScale(int w, int h);

// "nearly uniform", "almost entirely white", "almost entirely black" or empty, for
// `img`, which shows a fullWidth x fullHeight image (smaller when it is a reduced decode).
std::string blankReason(const Image& img, int fullWidth, int fullHeight);

// The same verdict from a full-scale decode in `format`: a JPEG is first averaged over
// the blocks a scan's reduced decode would have averaged, so both give the same answer
// for the same file.
std::string blankReasonOfFullDecode(const Image& full, const std::string& format);

}  // namespace imaging
