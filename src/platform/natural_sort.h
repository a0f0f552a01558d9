#pragma once

#include <string>
#include <vector>

namespace platform {

// The order a desktop file manager shows names in: runs of digits compare by their
// numeric value, and letter case does not separate otherwise equal names. Returns a
// byte string that sorts with plain comparison. Collation of punctuation and
// non-Latin scripts follows ICU's root collation with numeric ordering.
std::string osSortKey(const std::string& name);

// Comparison by osSortKey (ties broken by the raw name, so the order is total).
bool osSortLess(const std::string& a, const std::string& b);
void osSort(std::vector<std::string>& names);

// The lower-cased name split into alternating runs of non-digits and digits, the
// digit runs compared by numeric value ("page2" before "page10").
bool walkSortLess(const std::string& a, const std::string& b);

}  // namespace platform
