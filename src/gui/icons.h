#pragma once

#include <QIcon>

namespace gui {

// The program's own icons, loaded from the compiled-in resource set.
struct Icons {
    Icons();
    QIcon deviceKindle, deviceKobo, deviceRmk, deviceOther;
    QIcon MOBIFormat, EPUBFormat, CBZFormat, KFXFormat;
    QIcon programIcon;
    QIcon info, warning, error;

    // The icon of a device family ("Kindle", ...) or a format family ("MOBI", ...).
    const QIcon& device(const QString& family) const;
    const QIcon& format(const QString& family) const;
};

}  // namespace gui
