#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace jobs {

// The spreads file of a source: "<source>.json" beside it, holding the positions the
// user marked as double-page spreads, e.g. {"spreads": [2, 4]}.
std::filesystem::path spreadsFileFor(const std::string& source);

// The positions listed under "spreads" in `text`; entries that are not whole numbers
// are skipped, and text that is not such a JSON object gives no positions.
std::vector<long long> parseSpreads(const std::string& text);

// The positions of the source's spreads file, or nothing when there is no such file.
// A file that cannot be read or parsed gives no positions.
std::optional<std::vector<long long>> readSpreadsFile(const std::string& source);

// Writes the source's spreads file, the positions ascending without repeats, in the
// form {"spreads": [2, 4]}; the file is replaced only once it is complete.
void writeSpreadsFile(const std::string& source, std::vector<long long> positions);

}  // namespace jobs
