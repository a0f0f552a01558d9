#pragma once

#include <QString>
#include <string>

namespace gui {

// The rules speak UTF-8 std::string, the widgets QString: the one conversion between them.
inline QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace gui
