#include "imaging/rainbow.h"

namespace rainbow_artifacts {

// Placeholder until the eraser lands.
pix::Image erase_rainbow_artifacts(const pix::Image& img, bool) { return img; }

}  // namespace rainbow_artifacts
