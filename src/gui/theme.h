#pragma once

#include <QString>

namespace gui::branding {

// The one application-wide style sheet: a matte monochrome look, the same whatever the
// desktop's own palette (the flag is accepted so callers need not care).
QString stylesheet(bool dark);

}  // namespace gui::branding
