/*
 * Tests how one PreflightIssue renders and compares, and how PreflightReport works: add drops
 * equal issues while keeping first-seen order, ok, errors and warnings split issues by severity,
 * and summary and formatted turn the counts and issues into text.
 */
#include "preflight/report.h"

#include <gtest/gtest.h>

namespace preflight {
namespace {

// display upper-cases the severity. It appends the location in parentheses only when the location
// is non-empty, as the second case with "" shows.
TEST(PreflightIssue, DisplayShowsSeverityMessageAndLocation) {
    EXPECT_EQ((PreflightIssue{"error", "EMPTY_IMAGE", "A page image is empty.", "ch1/p3.jpg"}).display(),
              "ERROR: A page image is empty. (ch1/p3.jpg)");
    EXPECT_EQ((PreflightIssue{"info", "TEXT_EPUB", "No page images were found.", ""}).display(),
              "INFO: No page images were found.");
}

// Each inequality changes exactly one field, so equality must compare severity, code, message and
// location separately.
TEST(PreflightIssue, EqualWhenAllFourFieldsAreEqual) {
    const PreflightIssue a{"error", "X", "m", "l"};
    EXPECT_EQ(a, (PreflightIssue{"error", "X", "m", "l"}));
    EXPECT_NE(a, (PreflightIssue{"warning", "X", "m", "l"}));
    EXPECT_NE(a, (PreflightIssue{"error", "Y", "m", "l"}));
    EXPECT_NE(a, (PreflightIssue{"error", "X", "n", "l"}));
    EXPECT_NE(a, (PreflightIssue{"error", "X", "m", ""}));
}

// Four issues remain from five adds. The third add repeats the first exactly and is dropped. The
// fifth differs from the fourth only in where the message ends and the location begins, so it is
// kept.
TEST(PreflightReport, AddKeepsOneOfEqualIssuesInFirstFoundOrder) {
    PreflightReport r("book.cbz");
    r.add("error", "EMPTY_IMAGE", "A page image is empty.", "a.png");
    r.add("warning", "BLANK_IMAGE", "A page image appears blank (nearly uniform).", "b.png");
    r.add("error", "EMPTY_IMAGE", "A page image is empty.", "a.png");
    r.add("error", "EMPTY_IMAGE", "A page image is empty.", "c.png");  // another location: a new issue
    // Fields whose concatenations agree must still count as different issues.
    r.add("error", "EMPTY_IMAGE", "A page image is empty.c", ".png");
    ASSERT_EQ(r.issues.size(), 4u);
    EXPECT_EQ(r.issues[0].location, "a.png");
    EXPECT_EQ(r.issues[1].code, "BLANK_IMAGE");
    EXPECT_EQ(r.issues[2].location, "c.png");
    EXPECT_EQ(r.source, "book.cbz");
}

// The push_back of B must be seen by the next add. After A is erased, a later add of A must be
// accepted again. So deduplication follows the current contents of issues, not a record of past
// adds.
TEST(PreflightReport, AddStillDeduplicatesAfterTheListWasChangedDirectly) {
    PreflightReport r;
    r.add("error", "A", "m");
    r.issues.push_back({"error", "B", "m", ""});
    r.add("error", "B", "m");
    r.issues.erase(r.issues.begin());
    r.add("error", "A", "m");
    ASSERT_EQ(r.issues.size(), 2u);
    EXPECT_EQ(r.issues[0].code, "B");
    EXPECT_EQ(r.issues[1].code, "A");
}

// ok stays true with only warnings and info, and turns false with the first error. errors and
// warnings keep insertion order, and info issues appear in neither.
TEST(PreflightReport, ErrorsWarningsAndOk) {
    PreflightReport r;
    EXPECT_TRUE(r.ok());
    r.add("warning", "W1", "w");
    r.add("info", "I1", "i");
    EXPECT_TRUE(r.ok());
    r.add("error", "E1", "e");
    r.add("warning", "W2", "w");
    EXPECT_FALSE(r.ok());
    ASSERT_EQ(r.errors().size(), 1u);
    EXPECT_EQ(r.errors()[0].code, "E1");
    ASSERT_EQ(r.warnings().size(), 2u);
    EXPECT_EQ(r.warnings()[0].code, "W1");
    EXPECT_EQ(r.warnings()[1].code, "W2");
}

// Any error gives the "found N blocking and M possible" form, even with zero warnings. Warnings
// alone give "passed with M". Neither gives a plain "passed". Infos never change the text.
TEST(PreflightReport, SummaryCountsErrorsAndWarningsButNotInfo) {
    struct Case {
        int errors, warnings, infos, pages, images;
        std::string expected;
    };
    const Case cases[] = {
        {1, 2, 1, 0, 5,
         "Safety scan found 1 blocking and 2 possible issue(s); 0 page(s), 5 image(s) checked."},
        {1, 0, 0, 0, 0,
         "Safety scan found 1 blocking and 0 possible issue(s); 0 page(s), 0 image(s) checked."},
        {0, 3, 2, 4, 4, "Safety scan passed with 3 possible issue(s); 4 page(s), 4 image(s) checked."},
        {0, 0, 2, 12, 13, "Safety scan passed; 12 page(s), 13 image(s) checked."},
    };
    for (const auto& c : cases) {
        PreflightReport r;
        // Each loop index becomes a distinct location, so add does not merge the repeated issues.
        for (int i = 0; i < c.errors; ++i) r.add("error", "E", "e", std::to_string(i));
        for (int i = 0; i < c.warnings; ++i) r.add("warning", "W", "w", std::to_string(i));
        for (int i = 0; i < c.infos; ++i) r.add("info", "I", "i", std::to_string(i));
        r.pages_checked = c.pages;
        r.images_checked = c.images;
        EXPECT_EQ(r.summary(), c.expected);
    }
}

// With 15 issues and the default limit, 12 lines are shown and a 13th reports the other 3, so the
// default limit is 12. Exactly 13 pieces means the lines are joined by '\n' with no trailing
// newline.
TEST(PreflightReport, FormattedCutsAtTheLimitWithACountOfTheRest) {
    PreflightReport r;
    for (int i = 0; i < 15; ++i) r.add("error", "E", "Bad.", "p" + std::to_string(i));
    const std::string text = r.formatted();
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "ERROR: Bad. (p0)");
    EXPECT_EQ(lines[11], "ERROR: Bad. (p11)");
    EXPECT_EQ(lines[12], "\u2026and 3 more issue(s).");

    // A limit equal to the issue count shows every issue with no tail line. A limit of 0 leaves
    // only the tail. An empty report formats to "".
    EXPECT_EQ(r.formatted(15).find("more issue"), std::string::npos);
    EXPECT_EQ(r.formatted(0), "\u2026and 15 more issue(s).");
    EXPECT_EQ(PreflightReport().formatted(), "");
}

}  // namespace
}  // namespace preflight
