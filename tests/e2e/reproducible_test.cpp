// SOURCE_DATE_EPOCH: the same sources and options give the same bytes, whatever the
// worker count, the temporary folder or the time; a changed page gives a new identifier.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "support/pages.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the runs of one test and restores it afterwards.
class Env {
public:
    Env(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~Env() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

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
    Env w("FF_WORKERS", std::to_string(workers));
    Env t("TMPDIR", tmp.string());
    std::vector<std::string> args = {FF_C2E};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-o", out.string(), book.string()});
    const auto r = fftest::run(args);
    ASSERT_EQ(r.status, 0) << r.out;
}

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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path a = dir / (std::string("a") + c.extension), b = dir / (std::string("b") + c.extension);
        convert(dir / "Book", a, c.options, 1, dir / "tmp-one");
        convert(dir / "Book", b, c.options, 2, dir / "tmp-two" / "deeper");
        ASSERT_TRUE(fs::exists(a) && fs::exists(b));
        EXPECT_EQ(fftest::run({"cmp", a.string(), b.string()}).status, 0) << c.name << " differs between runs";
    }
}

TEST(Reproducible, TheIdentifierFollowsTheContentAndStaysRandomWithoutTheVariable) {
    fftest::TestDir dir;
    makeBook(dir / "Book");
    const std::vector<std::string> epub = {"-p", "KPW5", "-f", "EPUB"};
    std::string first, again, changed;
    {
        Env epoch("SOURCE_DATE_EPOCH", "1700000000");
        convert(dir / "Book", dir / "1.epub", epub, 2, dir / "t1");
        convert(dir / "Book", dir / "2.epub", epub, 2, dir / "t2");
        fftest::PageSpec other;
        other.seed = 99;
        fftest::writePage(dir / "Book" / "Chapter 2" / "p3.jpg", other);
        convert(dir / "Book", dir / "3.epub", epub, 2, dir / "t3");
        first = identifierOf(dir / "1.epub");
        again = identifierOf(dir / "2.epub");
        changed = identifierOf(dir / "3.epub");
    }
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, again);
    EXPECT_NE(first, changed) << "a changed page must change the book's identifier";
    EXPECT_EQ(first[14], '5') << "a name-based identifier";

    ::unsetenv("SOURCE_DATE_EPOCH");
    convert(dir / "Book", dir / "4.epub", epub, 2, dir / "t4");
    convert(dir / "Book", dir / "5.epub", epub, 2, dir / "t5");
    EXPECT_NE(identifierOf(dir / "4.epub"), identifierOf(dir / "5.epub"));
    EXPECT_EQ(identifierOf(dir / "4.epub")[14], '4') << "a random identifier";
}
