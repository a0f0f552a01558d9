/*
 * Holds the two fixed lists behind the format list and the device list, and the rule that picks a
 * device entry's icon family from its text. Both lists are function-local statics, built once on
 * the first call and returned by reference for the life of the program.
 */
#include "gui/core/device_table.h"

namespace gui {

const std::vector<FormatEntry>& formats() {
    // Icon and value differ where one icon serves several values: the PDF entry shows the EPUB
    // icon, and MOBI, MOBI-PASSTHROUGH and AZW3 share the MOBI icon. The value column is what the
    // converter receives.
    static const std::vector<FormatEntry> list = {
        {"Kindle manga — best fit (MOBI)", "MOBI", "MOBI"},
        {"EPUB — works almost everywhere", "EPUB", "EPUB"},
        {"CBZ — keep comic pages", "CBZ", "CBZ"},
        {"PDF — easy to share", "EPUB", "PDF"},
        {"Send to Kindle — EPUB", "KFX", "KFX"},
        {"EPUB book → older Kindle (MOBI)", "MOBI", "MOBI-PASSTHROUGH"},
        // Later entries go at the end: saved settings keep the position in this list.
        {"Kindle book, no extra tools — AZW3", "MOBI", "AZW3"},
    };
    return list;
}

const std::vector<DeviceEntry>& profiles() {
    // A default entry: its empty text makes isSeparator() true, every flag is false and
    // DefaultFormat is 0.
    static const DeviceEntry sep{};
    // Codes repeat (KPW34, K34, KoC and KoL each appear twice), so a code alone does not pick out
    // one entry; its position in the list does.
    static const std::vector<DeviceEntry> list = {
        {"Kindle Scribe Colorsoft", "KSCS", true, false, 3, false, true},
        {"Kindle Scribe 3", "KS3", true, false, 3, false, false},
        {"Kindle Colorsoft", "KCS", true, false, 0, true, true},
        {"Kindle Paperwhite 12", "KPW6", true, false, 0, true, false},
        {"Kindle Scribe 1/2", "KS", true, false, 0, false, false},
        {"Kindle Paperwhite 11", "KPW5", true, false, 0, true, false},
        {"Kindle 11", "K11", true, false, 0, true, false},
        {"Kindle Oasis 9/10", "KO", true, false, 0, true, false},
        sep,
        {"Kobo Clara 2E", "KoC", false, false, 1, true, false},
        {"Kobo Clara Colour", "KoCC", false, false, 1, true, true},
        {"Kobo Sage", "KoS", false, false, 1, true, false},
        {"Kobo Libra 2", "KoL", false, false, 1, true, false},
        {"Kobo Libra Colour", "KoLC", false, false, 1, true, true},
        {"Kobo Elipsa", "KoE", false, false, 1, true, false},
        {"Kobo Nia", "KoN", false, false, 1, true, false},
        sep,
        {"reMarkable 1", "Rmk1", false, false, 3, true, false},
        {"reMarkable 2", "Rmk2", false, false, 3, true, false},
        {"reMarkable Paper Pro", "RmkPP", false, false, 3, true, true},
        {"reMarkable Paper Pro Move", "RmkPPMove", false, false, 3, true, true},
        sep,
        {"Other", "OTHER", false, true, 1, false, false},
        sep,
        {"Kindle 1324x1986", "KS1324", true, false, 0, false, false},
        {"Kindle 1920x1920", "KS1920", true, false, 0, false, false},
        {"Kindle 1860x1920", "KS1860", true, false, 0, false, false},
        {"Kindle 1240x1860", "KS1240", true, false, 0, false, false},
        {"Kindle 8/10", "K810", true, false, 0, false, false},
        {"Kindle Oasis 8", "KPW34", true, false, 0, true, false},
        {"Kindle Paperwhite 7/10", "KPW34", true, false, 0, true, false},
        {"Kindle Voyage", "KV", true, false, 0, true, false},
        {"Kindle Paperwhite 5/6", "KPW", true, false, 0, false, false},
        {"Kindle 4/5/7", "K57", true, false, 0, false, false},
        {"Kindle Touch", "K34", false, false, 0, false, false},
        {"Kindle Keyboard", "K34", false, false, 0, false, false},
        {"Kindle DX", "KDX", false, false, 2, false, false},
        {"Kindle 2", "K2", false, false, 0, false, false},
        {"Kindle 1", "K1", false, false, 0, false, false},
        sep,
        {"Kobo Aura", "KoA", false, false, 1, false, false},
        {"Kobo Aura ONE", "KoAO", false, false, 1, true, false},
        {"Kobo Aura H2O", "KoAH2O", false, false, 1, true, false},
        {"Kobo Aura HD", "KoAHD", false, false, 1, true, false},
        {"Kobo Clara HD", "KoC", false, false, 1, true, false},
        {"Kobo Forma", "KoF", false, false, 1, true, false},
        {"Kobo Glo HD", "KoGHD", false, false, 1, false, false},
        {"Kobo Glo", "KoG", false, false, 1, false, false},
        {"Kobo Libra H2O", "KoL", false, false, 1, true, false},
        {"Kobo Mini/Touch", "KoMT", false, false, 1, false, false},
    };
    return list;
}

std::string deviceIconName(const DeviceEntry& entry) {
    // Checks run in this order on the display text and are case-sensitive: an exact "Other" first,
    // then "reM" before "Ko". So "reMarkable 2" gives "Rmk" and "Kobo Clara HD" gives "Kobo".
    if (entry.text == "Other") return "Other";
    if (entry.text.find("reM") != std::string::npos) return "Rmk";
    if (entry.text.find("Ko") != std::string::npos) return "Kobo";
    // Every other text ends here, including a separator's empty text and all the Kindle names,
    // none of which contain "reM" or "Ko".
    return "Kindle";
}

}  // namespace gui
