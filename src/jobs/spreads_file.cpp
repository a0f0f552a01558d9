/*
 * Keeps the spread positions a user marked in a JSON file beside the source. Trailing separators
 * are stripped from the source before the name is built. Reading is lenient: a missing file gives
 * nothing, and an unreadable or malformed file gives an empty list. Writing sorts the positions
 * and drops repeats.
 */
#include "jobs/spreads_file.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/file_system.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace jobs {

fs::path spreadsFileFor(const std::string& source) {
    // "Book/" and "Book" both map to "Book.json", a file beside the folder and not one inside it.
    return fs::path(platform::stripTrailingSeparators(source) + ".json");
}

std::vector<long long> parseSpreads(const std::string& text) {
    std::vector<long long> spreads;
    // The parse runs without exceptions; invalid JSON comes back as a discarded value.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return spreads;
    const auto found = json.find("spreads");
    if (found == json.end() || !found->is_array()) return spreads;
    for (const auto& v : *found)
        if (v.is_number_integer()) spreads.push_back(v.get<long long>());
    return spreads;
}

std::optional<std::vector<long long>> readSpreadsFile(const std::string& source) {
    const fs::path file = spreadsFileFor(source);
    std::error_code ec;
    // A missing file (nullopt) is kept apart from a file that is present but lists no positions
    // (an empty vector).
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    try {
        return parseSpreads(platform::readFile(file));
    } catch (const std::exception&) {
        return std::vector<long long>{};
    }
}

void writeSpreadsFile(const std::string& source, std::vector<long long> positions) {
    // For example, [4, 2, 4] is written as {"spreads": [2, 4]}.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    std::string text = "{\"spreads\": [";
    for (size_t i = 0; i < positions.size(); ++i) text += (i ? ", " : "") + std::to_string(positions[i]);
    text += "]}";
    platform::writeFileAtomically(spreadsFileFor(source), text);
}

}  // namespace jobs
