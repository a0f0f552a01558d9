/*
 * Builds the device profile table once, on first use, and answers lookups by code under one mutex.
 * Each row pairs a code with a label, a screen size, a grey palette and gamma 1.0. A parallel
 * vector holds each row's group for the inProfiles tests. setCustom is the only writer: it
 * replaces or appends the "Custom" row.
 */
#include "model/profiles.h"

#include <algorithm>
#include <mutex>

namespace model {

namespace {

// Each level becomes one R, G, B triple with equal parts, so {0, 85, 170, 255} gives 12 bytes:
// four greys from black to white.
Palette greyRamp(const std::vector<int>& levels) {
    Palette p;
    for (int v : levels) {
        auto b = static_cast<std::uint8_t>(v);
        p.insert(p.end(), {b, b, b});
    }
    return p;
}

// The list includes `to` only when `to` lies on the step: steps(0, 221, 17) gives 14 values, and
// steps(0, 255, 17) gives 16 values ending at 255.
std::vector<int> steps(int from, int to, int step) {
    std::vector<int> v;
    for (int i = from; i <= to; i += step) v.push_back(i);
    return v;
}

struct Entry {
    std::string code;
    ProfileRow row;
};

enum Group { PDOC, Kobo, Remarkable, Other };

// entries and groups are parallel vectors, always pushed together, so index i of one belongs to
// index i of the other. The mutex guards both.
struct Table {
    std::vector<Entry> entries;
    std::vector<Group> groups;
    std::mutex mutex;
};

}  // namespace

const Palette Palette4 = greyRamp({0, 85, 170, 255});
// Fourteen greys in steps of 17 up to 221, then white, for 15 levels in all.
const Palette Palette15 = [] {
    auto v = steps(0, 221, 17);
    v.push_back(255);
    return greyRamp(v);
}();
const Palette Palette16 = greyRamp(steps(0, 255, 17));

namespace {

void fill(Table& t) {
        auto add = [&](Group g, const char* code, const char* label, int w, int h, const Palette& p) {
            t.entries.push_back({code, ProfileRow{label, {w, h}, p, 1.0}});
            t.groups.push_back(g);
        };
        add(PDOC, "K1", "Kindle 1", 600, 670, Palette4);
        add(PDOC, "K2", "Kindle 2", 600, 670, Palette15);
        add(PDOC, "KDX", "Kindle DX/DXG", 824, 1000, Palette16);
        add(PDOC, "K34", "Kindle Keyboard/Touch", 600, 800, Palette16);
        add(PDOC, "K57", "Kindle 5/7", 600, 800, Palette16);
        add(PDOC, "KPW", "Kindle Paperwhite 1/2", 758, 1024, Palette16);
        add(PDOC, "KV", "Kindle Voyage", 1072, 1448, Palette16);
        add(PDOC, "KPW34", "Kindle Paperwhite 3/4/Oasis", 1072, 1448, Palette16);
        add(PDOC, "K810", "Kindle 8/10", 600, 800, Palette16);
        add(PDOC, "KO", "Kindle Oasis 2/3", 1264, 1680, Palette16);
        add(PDOC, "K11", "Kindle 11", 1072, 1448, Palette16);
        add(PDOC, "KPW5", "Kindle Paperwhite 5/Signature Edition", 1236, 1648, Palette16);
        add(PDOC, "KPW6", "Kindle Paperwhite 6", 1272, 1696, Palette16);
        add(PDOC, "KS1860", "Kindle 1860", 1860, 1920, Palette16);
        add(PDOC, "KS1920", "Kindle 1920", 1920, 1920, Palette16);
        add(PDOC, "KS1240", "Kindle 1240", 1240, 1860, Palette16);
        add(PDOC, "KS1324", "Kindle 1324", 1324, 1986, Palette16);
        add(PDOC, "KS", "Kindle Scribe 1/2", 1860, 2480, Palette16);
        add(PDOC, "KCS", "Kindle Colorsoft", 1272, 1696, Palette16);
        add(PDOC, "KS3", "Kindle Scribe 3", 1986, 2648, Palette16);
        add(PDOC, "KSCS", "Kindle Scribe Colorsoft", 1986, 2648, Palette16);
        add(Kobo, "KoMT", "Kobo Mini/Touch", 600, 800, Palette16);
        add(Kobo, "KoG", "Kobo Glo", 768, 1024, Palette16);
        add(Kobo, "KoGHD", "Kobo Glo HD", 1072, 1448, Palette16);
        add(Kobo, "KoA", "Kobo Aura", 758, 1024, Palette16);
        add(Kobo, "KoAHD", "Kobo Aura HD", 1080, 1440, Palette16);
        add(Kobo, "KoAH2O", "Kobo Aura H2O", 1080, 1430, Palette16);
        add(Kobo, "KoAO", "Kobo Aura ONE", 1404, 1872, Palette16);
        add(Kobo, "KoN", "Kobo Nia", 758, 1024, Palette16);
        add(Kobo, "KoC", "Kobo Clara HD/Kobo Clara 2E", 1072, 1448, Palette16);
        add(Kobo, "KoCC", "Kobo Clara Colour", 1072, 1448, Palette16);
        add(Kobo, "KoL", "Kobo Libra H2O/Kobo Libra 2", 1264, 1680, Palette16);
        add(Kobo, "KoLC", "Kobo Libra Colour", 1264, 1680, Palette16);
        add(Kobo, "KoF", "Kobo Forma", 1440, 1920, Palette16);
        add(Kobo, "KoS", "Kobo Sage", 1440, 1920, Palette16);
        add(Kobo, "KoE", "Kobo Elipsa", 1404, 1872, Palette16);
        add(Remarkable, "Rmk1", "reMarkable 1", 1404, 1872, Palette16);
        add(Remarkable, "Rmk2", "reMarkable 2", 1404, 1872, Palette16);
        add(Remarkable, "RmkPP", "reMarkable Paper Pro", 1620, 2160, Palette16);
        add(Remarkable, "RmkPPMove", "reMarkable Paper Pro Move", 954, 1696, Palette16);
        add(Other, "OTHER", "Other", 0, 0, Palette16);
}

Table& table() {
    static Table t;
    static std::once_flag once;
    // call_once fills the table exactly once, even when several threads make the first call
    // together; later calls return at once.
    std::call_once(once, [] { fill(t); });
    return t;
}

bool inGroup(const std::string& code, Group g) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    for (size_t i = 0; i < t.entries.size(); ++i)
        if (t.entries[i].code == code) return t.groups[i] == g;
    return false;
}

}  // namespace

namespace ProfileData {

std::vector<std::string> codes() {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    std::vector<std::string> out;
    // The codes are copied under the lock, so the caller gets a snapshot that a later setCustom
    // cannot change.
    for (auto& e : t.entries) out.push_back(e.code);
    return out;
}

std::vector<std::string> builtinCodes() {
    auto all = codes();
    // This drops the "Custom" row once setCustom has added one; when there is none, the list is
    // left as it is.
    all.erase(std::remove(all.begin(), all.end(), "Custom"), all.end());
    return all;
}

std::optional<ProfileRow> lookup(const std::string& code) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    for (auto& e : t.entries)
        if (e.code == code) return e.row;
    return std::nullopt;
}

bool contains(const std::string& code) { return lookup(code).has_value(); }

void setCustom(const ProfileRow& row) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    // An existing Custom row is overwritten in place, and only the first call appends. So there is
    // at most one Custom row, and it stays last.
    for (auto& e : t.entries)
        if (e.code == "Custom") {
            e.row = row;
            return;
        }
    t.entries.push_back({"Custom", row});
    t.groups.push_back(Other);
}

// The EBOK group is empty: every Kindle row is a personal document.
bool inProfilesKindleEBOK(const std::string&) { return false; }
bool inProfilesKindlePDOC(const std::string& code) { return inGroup(code, PDOC); }
// The EBOK test is always false, so this is true just for PDOC rows.
bool inProfilesKindle(const std::string& code) { return inProfilesKindleEBOK(code) || inProfilesKindlePDOC(code); }
bool inProfilesKobo(const std::string& code) { return inGroup(code, Kobo); }
bool inProfilesRemarkable(const std::string& code) { return inGroup(code, Remarkable); }

}  // namespace ProfileData

}  // namespace model
