// SOURCE_DATE_EPOCH: the same sources and options give the same bytes, whatever the
// worker count, the temporary folder or the time; a changed page gives a new identifier.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <zip.h>

#include "support/pages.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the runs of one test and restores it afterwards.
class Env {
public:
    // Saves the earlier value, if there is one, so the destructor can put it back. When the
    // variable was unset, old_ stays empty and the destructor unsets it again.
    Env(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Restores the variable when the scope ends. Several Env locals restore in the reverse order
    // of their construction, so nested ones of one name end at the outer value.
    ~Env() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Keeps the caller's pointer, not a copy, so the name must outlive the Env. Every use here
    // passes a string literal.
    const char* name_;
    std::optional<std::string> old_;
};

// Writes six pages in two chapters with seeds 1 to 6. Colour is tested after the increment, so it
// is on where seed becomes 3 or 6. Those are the pages with seeds 2 and 5, p2.png in each chapter.
void makeBook(const fs::path& book) {
    std::uint32_t seed = 1;
    for (auto chapter : {"Chapter 1", "Chapter 2"})
        for (auto page : {"p1.jpg", "p2.png", "p3.jpg"}) {
            fftest::PageSpec layout;
            layout.seed = seed++;
            layout.colour = seed % 3 == 0;
            fftest::writePage(book / chapter / page, layout);
        }
}

// Converts `book` into `out` with `workers` workers and a temporary folder of its own.
void convert(const fs::path& book, const fs::path& out, const std::vector<std::string>& options, int workers,
             const fs::path& tmp) {
    fs::create_directories(tmp);
    // These locals live until convert returns, so the worker count and TMPDIR apply only to this
    // one run.
    Env w("FF_WORKERS", std::to_string(workers));
    Env t("TMPDIR", tmp.string());
    std::vector<std::string> args = {FF_C2E};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-o", out.string(), book.string()});
    const auto r = fftest::run(args);
    // A failed ASSERT here returns from convert only; the calling test continues and then fails at
    // its own checks.
    ASSERT_EQ(r.status, 0) << r.out;
}

// Returns the 36-character UUID that follows urn:uuid: in the package file, or an empty string
// when none is found.
std::string identifierOf(const fs::path& epub) {
    std::smatch m;
    const std::string opf = fftest::zipRead(epub, "OEBPS/content.opf");
    if (!std::regex_search(opf, m, std::regex("urn:uuid:([0-9a-f-]{36})"))) return {};
    return m[1];
}

struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* extension;
};

}  // namespace

TEST(Reproducible, SameSourcesAndOptionsGiveTheSameBytes) {
    fftest::TestDir dir;
    makeBook(dir / "Book");
    Env epoch("SOURCE_DATE_EPOCH", "1700000000");
    const Case cases[] = {
        {"EPUB", {"-p", "KPW5", "-f", "EPUB"}, ".epub"},
        {"KEPUB", {"-p", "KoL", "-f", "EPUB", "-m"}, ".kepub.epub"},
        {"CBZ", {"-p", "KPW5", "-f", "CBZ"}, ".cbz"},
        {"PDF", {"-p", "Rmk2", "-f", "PDF"}, ".pdf"},
        {"AZW3", {"-p", "KPW5", "-f", "AZW3"}, ".azw3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path a = dir / (std::string("a") + c.extension), b = dir / (std::string("b") + c.extension);
        // The two runs differ in worker count and in the depth of the temporary folder. Any
        // dependence on order or path then shows up as a byte difference.
        convert(dir / "Book", a, c.options, 1, dir / "tmp-one");
        convert(dir / "Book", b, c.options, 2, dir / "tmp-two" / "deeper");
        ASSERT_TRUE(fs::exists(a) && fs::exists(b));
        // cmp exits with 0 only when the two files are identical byte for byte.
        EXPECT_EQ(fftest::run({"cmp", a.string(), b.string()}).status, 0) << c.name << " differs between runs";
        if (std::string(c.extension) == ".azw3") {
            // Its header times are the variable's, not the clock's.
            const std::string data = fftest::readFile(a);
            for (std::size_t at : {36u, 40u}) {
                std::uint32_t t = 0;
                // Reads four bytes at offset 36 or 40 as a big-endian number and compares it with
                // the epoch value set above.
                for (std::size_t i = 0; i < 4; ++i) t = (t << 8) | static_cast<unsigned char>(data[at + i]);
                EXPECT_EQ(t, 1700000000u) << at;
            }
        }
    }
}

TEST(Reproducible, TheIdentifierFollowsTheContentAndStaysRandomWithoutTheVariable) {
    fftest::TestDir dir;
    makeBook(dir / "Book");
    const std::vector<std::string> epub = {"-p", "KPW5", "-f", "EPUB"};
    std::string first, again, changed;
    {
        // Scoped in a block so the variable is restored when the block closes. The later unsetenv
        // then clears it even if the surrounding environment had set it.
        Env epoch("SOURCE_DATE_EPOCH", "1700000000");
        convert(dir / "Book", dir / "1.epub", epub, 2, dir / "t1");
        convert(dir / "Book", dir / "2.epub", epub, 2, dir / "t2");
        fftest::PageSpec other;
        other.seed = 99;
        // Rewrites a single page with another seed, so only that page's content differs for
        // 3.epub.
        fftest::writePage(dir / "Book" / "Chapter 2" / "p3.jpg", other);
        convert(dir / "Book", dir / "3.epub", epub, 2, dir / "t3");
        first = identifierOf(dir / "1.epub");
        again = identifierOf(dir / "2.epub");
        changed = identifierOf(dir / "3.epub");
    }
    // Guards the [14] index below, which needs a full identifier.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, again);
    EXPECT_NE(first, changed) << "a changed page must change the book's identifier";
    // Index 14 is the UUID version digit, after 8 hex digits, a hyphen, 4 digits and a hyphen.
    // Version 5 is name-based and version 4 is random.
    EXPECT_EQ(first[14], '5') << "a name-based identifier";

    ::unsetenv("SOURCE_DATE_EPOCH");
    convert(dir / "Book", dir / "4.epub", epub, 2, dir / "t4");
    convert(dir / "Book", dir / "5.epub", epub, 2, dir / "t5");
    EXPECT_NE(identifierOf(dir / "4.epub"), identifierOf(dir / "5.epub"));
    EXPECT_EQ(identifierOf(dir / "4.epub")[14], '4') << "a random identifier";
}

namespace {

// Runs ozm-c2e with SOURCE_DATE_EPOCH set to `value` on the sources, in the test's folder.
platform::CompletedProcess convertWithEpoch(const fftest::TestDir& dir, const char* value,
                                            std::vector<std::string> args) {
    Env epoch("SOURCE_DATE_EPOCH", value);
    args.insert(args.begin(), FF_C2E);
    return fftest::run(args, dir.path());
}

// Restarts the search one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The local year of every member's date in a ZIP.
std::set<int> memberYears(const fs::path& zip) {
    // An archive that fails to open gives an empty set, which fails the test's comparison. Dates
    // are read in the local time zone.
    std::set<int> years;
    int err = 0;
    zip_t* z = zip_open(zip.c_str(), ZIP_RDONLY, &err);
    if (!z) return years;
    for (zip_int64_t i = 0, n = zip_get_num_entries(z, 0); i < n; ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        std::tm tm{};
        localtime_r(&st.mtime, &tm);
        years.insert(tm.tm_year + 1900);
    }
    zip_close(z);
    return years;
}

// Most significant byte first: bytes 7F FF FF FF give 0x7FFFFFFF.
std::uint32_t bigEndian32(const std::string& data, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
    return v;
}

}  // namespace

// Each parameter is a SOURCE_DATE_EPOCH value that the run must reject.
class MalformedEpoch : public testing::TestWithParam<const char*> {};

// A malformed value is said once for the whole run, and the books are made as without
// the variable: the clock's time and a random identifier.
TEST_P(MalformedEpoch, IsSaidOnceAndIgnored) {
    fftest::TestDir dir;
    fftest::writePage(dir / "A" / "1.png", {});
    fftest::writePage(dir / "B" / "1.png", {});
    const auto r = convertWithEpoch(dir, GetParam(),
                                    {"-p", "KPW5", "-f", "EPUB", (dir / "A").string(), (dir / "B").string()});
    ASSERT_EQ(r.status, 0) << r.out;
    // There are two sources, so two jobs run; a count of exactly one shows the warning is given
    // per run, not per job.
    EXPECT_EQ(count(r.out, "Warning: SOURCE_DATE_EPOCH \"" + std::string(GetParam()) + "\" is not a whole number"), 1u)
        << r.out;
    for (const char* book : {"A.epub", "B.epub"}) {
        EXPECT_EQ(identifierOf(dir / book)[14], '4') << "a random identifier, as without the variable";
        const std::string opf = fftest::zipRead(dir / book, "OEBPS/content.opf");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(opf, m, std::regex("dcterms:modified\">([0-9]{4})-")));
        // A year of 2020 or later can only come from the clock, since the variable was ignored.
        EXPECT_GE(std::stoi(m[1]), 2020) << "the clock's time";
    }
}

// The values are negative, not a number, an exponent, a trailing space, and one above
// 18446744073709551615, the largest unsigned 64-bit value.
INSTANTIATE_TEST_SUITE_P(Values, MalformedEpoch,
                         testing::Values("-1", "abc", "1.7e9", "1700000000 ", "99999999999999999999"));

struct ClampCase {
    const char* label;
    const char* value;
    std::vector<std::string> options;
    const char* extension;
    // Each line must appear exactly once, even though two sources are converted.
    std::vector<const char*> said;  // each exactly once
};

void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.label; }

class EpochOutOfRange : public testing::TestWithParam<ClampCase> {};

// A time a format cannot store is held at its nearest end, and the run says so once.
TEST_P(EpochOutOfRange, IsClampedToWhatTheFormatStoresAndSaid) {
    const ClampCase& c = GetParam();
    fftest::TestDir dir;
    fftest::writePage(dir / "A" / "1.png", {});
    fftest::writePage(dir / "B" / "1.png", {});
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {(dir / "A").string(), (dir / "B").string()});
    const auto r = convertWithEpoch(dir, c.value, args);
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* line : c.said) EXPECT_EQ(count(r.out, line), 1u) << line << "\n" << r.out;
    const fs::path book = dir / (std::string("A") + c.extension);
    ASSERT_TRUE(fs::exists(book));
    if (std::string(c.extension) == ".azw3") {
        const std::string data = fftest::readFile(book);
        // 0x7FFFFFFF is 2147483647, the largest signed 32-bit value. The case sets 2147483648, one
        // past it, so both header times hold at that end.
        EXPECT_EQ(bigEndian32(data, 36), 0x7FFFFFFFu);
        EXPECT_EQ(bigEndian32(data, 40), 0x7FFFFFFFu);
        return;
    }
    const std::set<int> years = memberYears(book);
    const long long seconds = std::stoll(c.value);
    // 315532800 seconds is 3652 days, 1980-01-01 UTC. Earlier values expect every member dated
    // 1980; later ones expect 2107.
    EXPECT_EQ(years, std::set<int>{seconds < 315532800 ? 1980 : 2107});
    if (std::string(c.extension) != ".epub") return;
    const std::string opf = fftest::zipRead(book, "OEBPS/content.opf");
    // 253402300799 is the time of the string 9999-12-31T23:59:59Z. Only pastYear9999, one second
    // beyond it, reaches this branch.
    if (seconds > 253402300799) {
        EXPECT_NE(opf.find("<meta property=\"dcterms:modified\">9999-12-31T23:59:59Z</meta>"), std::string::npos)
            << opf;
        // The validator takes the date it used to reject.
        const auto check = fftest::run({"java", "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1", "-jar",
                                        "/usr/share/java/epubcheck.jar", book.string()});
        EXPECT_EQ(check.out.find("dcterms:modified"), std::string::npos) << check.out;
        EXPECT_EQ(check.out.find("ERROR(RSC-005)"), std::string::npos) << check.out;
    }
}

// pastYear9999 expects two warnings: the EPUB is also a ZIP, and its time lies past both 9999 and
// 2107.
INSTANTIATE_TEST_SUITE_P(
    Values, EpochOutOfRange,
    testing::Values(
        ClampCase{"pastYear9999",
                  "253402300800",
                  {"-p", "KPW5", "-f", "EPUB"},
                  ".epub",
                  {"Warning: SOURCE_DATE_EPOCH lies past 9999-12-31", "Warning: SOURCE_DATE_EPOCH lies after 2107"}},
        ClampCase{"pastZipDates", "5000000000", {"-p", "KPW5", "-f", "CBZ"}, ".cbz",
                  {"Warning: SOURCE_DATE_EPOCH lies after 2107"}},
        ClampCase{"beforeZipDates", "0", {"-p", "KPW5", "-f", "CBZ"}, ".cbz",
                  {"Warning: SOURCE_DATE_EPOCH lies before 1980"}},
        ClampCase{"pastAzw3HeaderTimes", "2147483648", {"-p", "KPW5", "-f", "AZW3"}, ".azw3",
                  {"Warning: SOURCE_DATE_EPOCH lies past 2038-01-19"}}),
    [](const auto& info) { return std::string(info.param.label); });
