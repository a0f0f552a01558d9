/*
 * Two natural orders for names. The first builds one ICU root collator per thread with numeric
 * collation and tertiary strength, turns each name into a byte sort key, and compares or sorts by
 * that key, with the raw name breaking ties. The second splits lower-cased names into alternating
 * text and digit runs and compares them run by run, with digit runs compared by value.
 */
#include "platform/natural_sort.h"

#include <algorithm>
#include <memory>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace platform {

namespace {

std::unique_ptr<icu::Collator> makeCollator() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    // A null collator makes osSortKey fall back to the raw name, so sorting still works, in plain
    // byte order.
    if (U_FAILURE(status) || !c) return nullptr;
    // Numeric collation puts "file9" before "file10".
    c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    c->setStrength(icu::Collator::TERTIARY);
    return c;
}

icu::Collator* collator() {
    // Collators are not safe to share between threads; each thread keeps its own.
    thread_local std::unique_ptr<icu::Collator> c = makeCollator();
    return c.get();
}

struct Run {
    bool digits;
    std::string text;
};

std::vector<Run> splitRuns(const std::string& s) {
    std::vector<Run> runs;
    // Both run lists always start with a text run, and runs alternate, so run i has the same kind
    // in both lists. For example, "10a" gives ["", "10", "a"] and "b" gives ["b"], and their first
    // runs compare "" with "b".
    runs.push_back({false, ""});  // a leading text run, possibly empty, keeps runs aligned
    for (char ch : s) {
        bool d = ch >= '0' && ch <= '9';
        if (runs.back().digits != d) runs.push_back({d, ""});
        runs.back().text.push_back(d ? ch : static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    }
    return runs;
}

int compareNumbers(const std::string& a, const std::string& b) {
    // Leading zeros are skipped, and an all-zero run becomes empty, so "007" equals "7" and "000"
    // equals "0".
    size_t ia = a.find_first_not_of('0'), ib = b.find_first_not_of('0');
    std::string_view va = ia == std::string::npos ? std::string_view() : std::string_view(a).substr(ia);
    std::string_view vb = ib == std::string::npos ? std::string_view() : std::string_view(b).substr(ib);
    // More significant digits means a larger number ("10" beats "9", 2 against 1). Equal lengths
    // compare digit by digit.
    if (va.size() != vb.size()) return va.size() < vb.size() ? -1 : 1;
    int c = va.compare(vb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::string osSortKey(const std::string& name) {
    icu::Collator* c = collator();
    if (!c) return name;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(name);
    // The first call, with no buffer, only returns the key length needed.
    int32_t len = c->getSortKey(u, nullptr, 0);
    std::string key(static_cast<size_t>(len), '\0');
    c->getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), len);
    // ICU keys end in a zero byte, which is dropped here.
    if (!key.empty() && key.back() == '\0') key.pop_back();
    return key;
}

bool osSortLess(const std::string& a, const std::string& b) {
    std::string ka = osSortKey(a), kb = osSortKey(b);
    // std::string compares its chars as unsigned bytes, which is the order ICU keys are built for.
    if (ka != kb) return ka < kb;
    return a < b;
}

void osSort(std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    for (auto& n : names) keyed.emplace_back(osSortKey(n), std::move(n));
    // The pairs sort by key, then by name, which is the same order as osSortLess, with each key
    // computed once.
    std::sort(keyed.begin(), keyed.end());
    for (size_t i = 0; i < keyed.size(); ++i) names[i] = std::move(keyed[i].second);
}

bool walkSortLess(const std::string& a, const std::string& b) {
    auto ra = splitRuns(a), rb = splitRuns(b);
    size_t n = std::min(ra.size(), rb.size());
    for (size_t i = 0; i < n; ++i) {
        int c = ra[i].digits ? compareNumbers(ra[i].text, rb[i].text) : ra[i].text.compare(rb[i].text);
        if (c != 0) return c < 0;
    }
    // When all shared runs are equal, the name with fewer runs comes first: "page" before "page2".
    return ra.size() < rb.size();
}

}  // namespace platform
