// Outside text as UTF-8 (file names, command-line text, metadata), and the
// SOURCE_DATE_EPOCH reading that every book's time comes from.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>

#include "platform/misc.h"
#include "platform/text.h"
#include "support/test_env.h"

using namespace platform;

namespace {

// The expected outputs below hold one copy of this for each ill-formed part of the input.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// raw is the input bytes and text is the expected repaired output.
struct Utf8Case {
    const char* label;
    std::string raw;
    std::string text;
};

// Prints the label so failures name the case.
void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.label;
}

class OutsideText : public testing::TestWithParam<Utf8Case> {};

// One U+FFFD for each maximal ill-formed part, as Unicode recommends; valid text stays.
TEST_P(OutsideText, BecomesValidUtf8) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(toValidUtf8(c.raw), c.text);
    EXPECT_TRUE(isValidUtf8(toValidUtf8(c.raw)));
    // The input counts as valid exactly when repairing it would leave it unchanged.
    EXPECT_EQ(isValidUtf8(c.raw), c.raw == c.text);
}

// The counts differ by case: a valid start cut short at the end gives a single replacement, while
// the overlong, surrogate and out-of-range cases give one per byte.
INSTANTIATE_TEST_SUITE_P(Sequences, OutsideText,
                         testing::Values(Utf8Case{"ascii", "Book 1", "Book 1"},
                                         Utf8Case{"validMultibyte",
                                                  "Gr\xC3\xB6\xC3\x9F"
                                                  "e \xE6\xBC\xAB \xF0\x9F\x93\x96",
                                                  "Gr\xC3\xB6\xC3\x9F"
                                                  "e \xE6\xBC\xAB \xF0\x9F\x93\x96"},
                                         Utf8Case{"latin1", "Caf\xE9 cr\xE8me", "Caf" + R + " cr" + R + "me"},
                                         Utf8Case{"loneContinuation",
                                                  "a\x80"
                                                  "b",
                                                  "a" + R + "b"},
                                         Utf8Case{"truncatedAtEnd", "ab\xE6\xBC", "ab" + R},
                                         Utf8Case{"overlong", "\xC0\xAF", R + R},
                                         Utf8Case{"overlongThreeBytes", "\xE0\x80\xAF", R + R + R},
                                         Utf8Case{"surrogate", "\xED\xA0\x80", R + R + R},
                                         Utf8Case{"pastLastCodePoint", "\xF4\x90\x80\x80", R + R + R + R},
                                         Utf8Case{"invalidLeadBytes", "\xF5\xFF", R + R},
                                         // The example of the Unicode standard (table 3-8).
                                         Utf8Case{"unicodeExample",
                                                  "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                                                  "a" + R + R + R + "b" + R + "c" + R + R + "d"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(OutsideText, RawBytesAsHexadecimal) {
    // Each byte becomes two lowercase hex digits, and empty input gives an empty string.
    EXPECT_EQ(hexBytes("Caf\xE9"), "436166e9");
    EXPECT_EQ(hexBytes(""), "");
    // The explicit length 2 keeps the zero byte that a plain literal would stop at.
    EXPECT_EQ(hexBytes(std::string("\x00\xFF", 2)), "00ff");
}

struct EpochCase {
    const char* label;
    const char* value;  // nullptr: unset
    // Expected parse result: nullopt when the value is not taken as a time.
    std::optional<std::int64_t> seconds;
    // Whether sourceDateEpochProblem must report a problem.
    bool warned;
};

void PrintTo(const EpochCase& c, std::ostream* os) {
    *os << c.label;
}

class SourceDateEpoch : public testing::TestWithParam<EpochCase> {};

// Digits alone are a time; anything else is ignored with a sentence saying so, and the
// books get the clock's time, as without the variable.
TEST_P(SourceDateEpoch, IsDigitsAloneOrIgnoredWithASentence) {
    const EpochCase& c = GetParam();
    // Sets the variable for this case; nullptr means unset.
    fftest::ScopedEnv env("SOURCE_DATE_EPOCH", c.value);
    EXPECT_EQ(sourceDateEpoch(), c.seconds);
    const std::string problem = sourceDateEpochProblem();
    EXPECT_EQ(!problem.empty(), c.warned) << problem;
    if (c.warned) {
        // The warning quotes the rejected value in double quotes and ends as a sentence.
        EXPECT_NE(problem.find(std::string("\"") + c.value + "\""), std::string::npos) << problem;
        EXPECT_EQ(problem.back(), '.');
    }
    if (c.seconds) {
        EXPECT_EQ(bookTime(), *c.seconds);
    } else {
        // Without a valid value bookTime follows the clock, with a minute of slack.
        EXPECT_NEAR(static_cast<double>(bookTime()), static_cast<double>(std::time(nullptr)), 60.0);
    }
}

// An empty value counts as unset, with no warning. INT64_MAX is accepted, while a value beyond 64
// bits, a sign, a space or an exponent is rejected.
INSTANTIATE_TEST_SUITE_P(
    Values, SourceDateEpoch,
    testing::Values(EpochCase{"unset", nullptr, std::nullopt, false},
                    EpochCase{"empty", "", std::nullopt, false},
                    EpochCase{"seconds", "1700000000", 1700000000, false}, EpochCase{"zero", "0", 0, false},
                    EpochCase{"largest", "9223372036854775807", INT64_MAX, false},
                    EpochCase{"negative", "-1", std::nullopt, true},
                    EpochCase{"letters", "abc", std::nullopt, true},
                    EpochCase{"exponent", "1.7e9", std::nullopt, true},
                    EpochCase{"trailingSpace", "1700000000 ", std::nullopt, true},
                    EpochCase{"leadingSpace", " 1700000000", std::nullopt, true},
                    EpochCase{"plusSign", "+1700000000", std::nullopt, true},
                    EpochCase{"beyond64Bits", "99999999999999999999", std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.label); });

// Each format holds the book time within what it can store, and says when it had to.
TEST(SourceDateEpoch, IsClampedToWhatAFormatCanStore) {
    {
        fftest::ScopedEnv env("SOURCE_DATE_EPOCH", "253402300800");  // 10000-01-01
        // The upper bound is one second before the requested time, so the result is lowered to
        // that bound and marked clamped.
        const ClampedTime t = bookTimeWithin(0, 253402300799);
        EXPECT_TRUE(t.clamped);
        EXPECT_EQ(utcTimestamp(t.seconds), "9999-12-31T23:59:59Z");
    }
    {
        fftest::ScopedEnv env("SOURCE_DATE_EPOCH", "100");
        // 100 lies below the lower bound, so the result is raised to 315532800 and marked clamped.
        const ClampedTime t = bookTimeWithin(315532800, 4354819198);
        EXPECT_TRUE(t.clamped);
        EXPECT_EQ(t.seconds, 315532800);
    }
    {
        fftest::ScopedEnv env("SOURCE_DATE_EPOCH", "1700000000");
        // 1700000000 is below 0x7FFFFFFF, so it comes back unchanged and unflagged.
        const ClampedTime t = bookTimeWithin(0, 0x7FFFFFFF);
        EXPECT_FALSE(t.clamped);
        EXPECT_EQ(utcTimestamp(t.seconds), "2023-11-14T22:13:20Z");
    }
}

// Markup escaping: the five characters XML gives meaning to become references, and the
// characters XML cannot hold at all go, so outside text never breaks a document.
TEST(Markup, EscapesMeaningfulCharactersAndDropsThoseXmlCannotHold) {
    // Control bytes, the zero byte and the two three-byte sequences just before the final
    // replacement character are dropped; DEL, tab, newline, carriage return, valid multibyte text
    // and a cut-off sequence pass through unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Tom & Jerry <1> \"q\" 'a'", "Tom &amp; Jerry &lt;1&gt; &quot;q&quot; &#x27;a&#x27;"},
        {"Bad\x01Ti\x1Btle\x7F", "BadTitle\x7F"},
        {std::string("a\0b", 3), "ab"},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {"x\xEF\xBF\xBEy\xEF\xBF\xBFz\xEF\xBF\xBD", "xyz\xEF\xBF\xBD"},
        {"Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x96", "Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x96"},
        {"cut\xEF\xBF", "cut\xEF\xBF"},
    };
    // The input's hex form is attached to each failure, since the raw strings hold unprintable
    // bytes.
    for (const auto& [raw, escaped] : cases) EXPECT_EQ(htmlEscape(raw), escaped) << hexBytes(raw);
}

}  // namespace
