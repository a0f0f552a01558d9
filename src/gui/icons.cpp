/*
 * Loads the program's icons from the Qt resource set and picks a device or format icon by family
 * name. Resource paths have the form ":/prefix/icons/file". device() falls back to the Kindle icon
 * and format() to the MOBI icon for any name they do not match, including an empty one.
 */
#include "gui/icons.h"

namespace gui {

namespace {
QIcon load(const QString& prefix, const QString& file) {
    // For example, ("Devices", "Kobo.png") gives ":/Devices/icons/Kobo.png".
    return QIcon(":/" + prefix + "/icons/" + file);
}
}  // namespace

Icons::Icons()
    : deviceKindle(load("Devices", "Kindle.png")),
      deviceKobo(load("Devices", "Kobo.png")),
      deviceRmk(load("Devices", "Rmk.png")),
      deviceOther(load("Devices", "Other.png")),
      MOBIFormat(load("Formats", "MOBI.png")),
      EPUBFormat(load("Formats", "EPUB.png")),
      CBZFormat(load("Formats", "CBZ.png")),
      KFXFormat(load("Formats", "KFX.png")),
      programIcon(load("Icon", "folio-forge.png")),
      info(load("Status", "info.png")),
      warning(load("Status", "warning.png")),
      error(load("Status", "error.png")) {}

const QIcon& Icons::device(const QString& family) const {
    if (family == "Kobo") return deviceKobo;
    if (family == "Rmk") return deviceRmk;
    if (family == "Other") return deviceOther;
    // "Kindle" and every unmatched name end here.
    return deviceKindle;
}

const QIcon& Icons::format(const QString& family) const {
    if (family == "EPUB") return EPUBFormat;
    if (family == "CBZ") return CBZFormat;
    if (family == "KFX") return KFXFormat;
    return MOBIFormat;
}

}  // namespace gui
