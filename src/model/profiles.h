#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace model {

using Palette = std::vector<std::uint8_t>;  // R, G, B per colour

extern const Palette Palette4;
extern const Palette Palette15;
extern const Palette Palette16;

// One device profile row.
struct ProfileRow {
    std::string label;
    std::pair<int, int> resolution;  // width, height; (0, 0) for OTHER
    Palette palette;
    double gamma = 1.0;

    int width() const { return resolution.first; }
    int height() const { return resolution.second; }
    bool operator==(const ProfileRow&) const = default;
};

// The profile table. Lookups are thread-safe; the only change is the "Custom" row
// that the option checker stores.
namespace ProfileData {

// Every code of the table, in table order ("Custom" last when present).
std::vector<std::string> codes();
// The built-in codes only (the 41 of the help text), in table order.
std::vector<std::string> builtinCodes();
std::optional<ProfileRow> lookup(const std::string& code);
bool contains(const std::string& code);
void setCustom(const ProfileRow& row);

bool inProfilesKindle(const std::string& code);
bool inProfilesKindlePDOC(const std::string& code);
bool inProfilesKindleEBOK(const std::string& code);
bool inProfilesKobo(const std::string& code);
bool inProfilesRemarkable(const std::string& code);

}  // namespace ProfileData

}  // namespace model
