// Library runs: which files and folders are books, which books clash, the shares of a
// spread run, and the records that say whether a book is up to date.
#include "jobs/library_books.h"
#include "jobs/library_records.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "model/errors.h"

#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> places(const std::vector<jobs::LibraryBook>& books) {
    std::vector<std::string> out;
    for (const auto& b : books) out.push_back(b.relative + (b.folder ? "/" : ""));
    return out;
}

TEST(FindBooks, ArchivesAndFoldersOfPagesInNaturalOrder) {
    fftest::TestDir dir;
    const fs::path lib = dir / "Lib";
    for (const char* file : {
             "A.cbz", "B.PDF", "notes.txt", "cover.txt",
             "Series/Vol 10.cb7", "Series/Vol 9.cbr", "Series/Book.epub", "Series/Book.epub.json",
             // A folder of pages: its subfolders are chapters, and a book inside it is a book.
             "Series/Vol 2/001.jpg", "Series/Vol 2/Chapter 1/002.PNG", "Series/Vol 2/extras.zip",
             // Hidden things, the output folder inside the library, and the work folder of a
             // job running beside its source are not looked into.
             ".state/X.cbz", "Series/.Trash/Y.cbz", "Series/._Z.cbz", "out/Done.cbz",
             "Series/OZM-1a2b/OEBPS/Images/001.jpg",
             // Neither pages nor books.
             "Empty/readme.md", "Deep/er/still/C.tar"}) {
        fftest::writeFile(lib / file, "x");
    }
    std::vector<fs::path> unreadable;
    const auto books = jobs::findBooks(lib, lib / "out", unreadable);
    EXPECT_EQ(places(books), (std::vector<std::string>{"A.cbz", "B.PDF", "Deep/er/still/C.tar", "Series/Book.epub",
                                                       "Series/Vol 2/", "Series/Vol 2/extras.zip", "Series/Vol 9.cbr",
                                                       "Series/Vol 10.cb7"}));
    EXPECT_TRUE(unreadable.empty());
    for (const auto& b : books) {
        EXPECT_EQ(b.library, lib);
        EXPECT_TRUE(b.source.is_absolute()) << b.source;
        EXPECT_TRUE(fs::exists(b.source)) << b.source;
    }
}

TEST(FindBooks, ALibraryThatHoldsPagesIsABookNamedAfterIt) {
    fftest::TestDir dir;
    fftest::writeFile(dir / "Saga" / "001.jpg", "x");
    fftest::writeFile(dir / "Saga" / "Extra.cbz", "x");
    std::vector<fs::path> unreadable;
    // Given with a trailing separator, as shells complete folder names.
    const auto books = jobs::findBooks((dir / "Saga").string() + "/", {}, unreadable);
    EXPECT_EQ(places(books), (std::vector<std::string>{"Extra.cbz", "Saga/"}));
}

TEST(FindBooks, AFolderThatCannotBeReadIsNamed) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    fftest::TestDir dir;
    fftest::writeFile(dir / "Lib" / "Locked" / "A.cbz", "x");
    fftest::writeFile(dir / "Lib" / "B.cbz", "x");
    fs::permissions(dir / "Lib" / "Locked", fs::perms::none);
    std::vector<fs::path> unreadable;
    const auto books = jobs::findBooks(dir / "Lib", {}, unreadable);
    fs::permissions(dir / "Lib" / "Locked", fs::perms::owner_all);
    EXPECT_EQ(places(books), std::vector<std::string>{"B.cbz"});
    EXPECT_EQ(unreadable.size(), 1u);
}

TEST(RefuseClashes, TheFirstOfBooksWithOneNameKeepsIt) {
    fftest::TestDir dir;
    for (const char* file : {"One/Vol 1.cbz", "One/vol 1.pdf", "One/Vol 1/p.jpg", "One/Vol 2.cbz", "Other/Vol 2.cbz"})
        fftest::writeFile(dir / file, "x");
    std::vector<fs::path> unreadable;
    std::vector<jobs::LibraryBook> books = jobs::findBooks(dir / "One", {}, unreadable);
    // A second library with a book at the same place as one of the first.
    for (auto& b : jobs::findBooks(dir / "Other", {}, unreadable)) books.push_back(b);
    jobs::refuseClashes(books);
    std::map<std::string, bool> refused;
    for (const auto& b : books) refused[b.library.filename().string() + ":" + b.relative] = !b.refusal.empty();
    // The folder "Vol 1" comes first in natural order, so it keeps the name.
    EXPECT_EQ(refused, (std::map<std::string, bool>{{"One:Vol 1", false},
                                                    {"One:Vol 1.cbz", true},
                                                    {"One:vol 1.pdf", true},
                                                    {"One:Vol 2.cbz", false},
                                                    {"Other:Vol 2.cbz", true}}));
    for (const auto& b : books)
        if (!b.refusal.empty()) {
            EXPECT_NE(b.refusal.find("Vol "), std::string::npos) << b.refusal;
            EXPECT_EQ(b.refusal.back(), '.') << b.refusal;
        }
}

TEST(Shard, ParsesKOfNAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<std::pair<unsigned, unsigned>> shard;
    };
    const Case cases[] = {
        {"0/1", std::pair{0u, 1u}}, {"3/4", std::pair{3u, 4u}}, {"0/4", std::pair{0u, 4u}},
        {"4/4", std::nullopt},      {"1/0", std::nullopt},      {"-1/4", std::nullopt},
        {"a/b", std::nullopt},      {"1", std::nullopt},        {"1/2/3", std::nullopt},
        {" 1/2", std::nullopt},     {"1/2 ", std::nullopt},     {"+1/2", std::nullopt},
        {"", std::nullopt},         {"99999999999/99999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto shard = jobs::parseShard(c.text);
        ASSERT_EQ(shard.has_value(), c.shard.has_value());
        if (shard) {
            EXPECT_EQ(std::pair(shard->index, shard->count), *c.shard);
        }
    }
}

TEST(Shard, IsTheDocumentedHashOfThePlace) {
    // The first eight bytes of the SHA-256 of the place, big-endian, modulo N: machines
    // that share a library must agree on these forever.
    struct Case {
        const char* place;
        unsigned of4, of7, of1000;
    };
    const Case cases[] = {
        {"Series 01/Vol 01.cbz", 0, 4, 480},
        {"Saga/Saga 01.cbz", 3, 2, 391},
        {"A.cbz", 2, 4, 726},
        {"\xC3\xA9/\xC3\xBC.pdf", 2, 4, 490},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        EXPECT_EQ(jobs::shardOf(c.place, 4), c.of4);
        EXPECT_EQ(jobs::shardOf(c.place, 7), c.of7);
        EXPECT_EQ(jobs::shardOf(c.place, 1000), c.of1000);
        EXPECT_EQ(jobs::shardOf(c.place, 1), 0u);
    }
}

TEST(Shard, EveryBookFallsToExactlyOneShareAndEveryShareGetsSome) {
    std::vector<unsigned> counts(4);
    for (int i = 0; i < 400; ++i) ++counts.at(jobs::shardOf("Series/Vol " + std::to_string(i) + ".cbz", 4));
    for (unsigned c : counts) EXPECT_GT(c, 60u);
}

// A small book on disk with the record state of an output folder.
struct RecordFixture {
    fftest::TestDir dir;
    jobs::LibraryBook book;
    jobs::LibraryState state{dir / "out"};

    explicit RecordFixture(bool folder) {
        if (folder) {
            fftest::writeFile(dir / "Lib" / "Vol 1" / "001.jpg", "page one");
            fftest::writeFile(dir / "Lib" / "Vol 1" / "Chapter 2" / "002.jpg", "page two");
            fftest::writeFile(dir / "Lib" / "Vol 1" / ".DS_Store", "clutter");
            fftest::writeFile(dir / "Lib" / "Vol 1" / "bonus.cbz", "a book of its own");
        } else {
            fftest::writeFile(dir / "Lib" / "Vol 1.cbz", "archive");
        }
        std::vector<fs::path> unreadable;
        book = jobs::findBooks(dir / "Lib", {}, unreadable).at(0);
    }
};

std::vector<std::string> stampPaths(const std::vector<jobs::FileStamp>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.path);
    return out;
}

TEST(BookFiles, AreTheSourceAndItsSpreadsFile) {
    RecordFixture file(false);
    EXPECT_EQ(stampPaths(jobs::stampBook(file.book)), std::vector<std::string>{"Vol 1.cbz"});
    fftest::writeFile(file.dir / "Lib" / "Vol 1.cbz.json", R"({"spreads": [2]})");
    EXPECT_EQ(stampPaths(jobs::stampBook(file.book)), (std::vector<std::string>{"Vol 1.cbz", "Vol 1.cbz.json"}));

    RecordFixture folder(true);
    fftest::writeFile(folder.dir / "Lib" / "Vol 1.json", R"({"spreads": [0]})");
    EXPECT_EQ(stampPaths(jobs::stampBook(folder.book)),
              (std::vector<std::string>{"Vol 1.json", "Vol 1/001.jpg", "Vol 1/Chapter 2/002.jpg"}));
}

TEST(Fingerprint, ReadsOnlyFilesWhoseSizeOrTimeChanged) {
    RecordFixture f(true);
    std::vector<jobs::FileStamp> first = jobs::stampBook(f.book);
    // Old enough that the stamps vouch for the contents.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& s : first) fs::last_write_time(s.file, past);
    first = jobs::stampBook(f.book);
    const std::string fingerprint = jobs::fingerprintBook(first, {}, {});
    ASSERT_EQ(first.size(), 2u);
    for (const auto& s : first) EXPECT_EQ(s.sha256.size(), 64u);

    // A known hash is taken as it stands when the stamp is unchanged: a made-up one shows it was not read.
    std::vector<jobs::FileStamp> known = first;
    known[0].sha256 = std::string(64, 'a');
    std::vector<jobs::FileStamp> again = jobs::stampBook(f.book);
    EXPECT_NE(jobs::fingerprintBook(again, known, {}), fingerprint);
    EXPECT_EQ(again[0].sha256, std::string(64, 'a'));

    // A touched file is read again; its content is the same, so is the fingerprint.
    fs::last_write_time(first[0].file, past + std::chrono::minutes(1));
    again = jobs::stampBook(f.book);
    EXPECT_EQ(jobs::fingerprintBook(again, known, {}), fingerprint);

    // A changed page changes the fingerprint; so does a page more.
    fftest::writeFile(f.dir / "Lib" / "Vol 1" / "001.jpg", "page 1!!");
    again = jobs::stampBook(f.book);
    const std::string changed = jobs::fingerprintBook(again, first, {});
    EXPECT_NE(changed, fingerprint);
    fftest::writeFile(f.dir / "Lib" / "Vol 1" / "003.jpg", "page three");
    again = jobs::stampBook(f.book);
    EXPECT_NE(jobs::fingerprintBook(again, first, {}), changed);
}

TEST(Fingerprint, AFileChangedJustNowIsNotVouchedForByItsTime) {
    RecordFixture f(false);
    const auto stamps = jobs::stampBook(f.book);
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_EQ(stamps[0].mtime, jobs::kUnsureTime);
}

TEST(Fingerprint, AStopRequestEndsTheReading) {
    RecordFixture f(false);
    std::stop_source stop;
    stop.request_stop();
    auto stamps = jobs::stampBook(f.book);
    EXPECT_THROW(jobs::fingerprintBook(stamps, {}, stop.get_token()), model::Interrupted);
}

jobs::BookRecord sampleRecord(const RecordFixture& f) {
    jobs::BookRecord r;
    r.files = jobs::stampBook(f.book);
    r.fingerprint = jobs::fingerprintBook(r.files, {}, {});
    r.options = std::string(64, '0');
    r.outputs = {{"Vol 1.cbz", 1234}, {"Vol 1 2.cbz", 99}};
    return r;
}

TEST(Records, AreReadBackFromTheirHeadAndKeepTheirReceipt) {
    RecordFixture f(false);
    const jobs::BookRecord written = sampleRecord(f);
    const nlohmann::json receipt = {{"receipt", 1}, {"jobs", {{{"source", "x"}, {"pages", nlohmann::json::array()}}}}};
    f.state.write(f.book, written, receipt);
    const fs::path file = f.state.recordFile(f.book);
    EXPECT_EQ(file.parent_path(), f.dir / "out" / ".folioforge" / "books");
    EXPECT_EQ(file.filename().string().rfind("Vol_1.cbz-", 0), 0u) << file;

    const auto read = f.state.read(f.book);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->source, "Vol 1.cbz");
    EXPECT_EQ(read->fingerprint, written.fingerprint);
    EXPECT_EQ(read->options, written.options);
    ASSERT_EQ(read->files.size(), 1u);
    EXPECT_EQ(read->files[0].sha256, written.files[0].sha256);
    EXPECT_EQ(read->files[0].size, written.files[0].size);
    ASSERT_EQ(read->outputs.size(), 2u);
    EXPECT_EQ(read->outputs[1].file, "Vol 1 2.cbz");
    EXPECT_EQ(read->outputs[1].size, 99u);
    // The whole file is one JSON document with the receipt as its last member.
    auto whole = nlohmann::json::parse(fftest::readFile(file));
    EXPECT_EQ(whole["receipt"], receipt);

    jobs::BookRecord restamped = *read;
    restamped.files[0].mtime = 42;
    f.state.restamp(f.book, restamped);
    EXPECT_EQ(f.state.read(f.book)->files[0].mtime, 42);
    whole = nlohmann::json::parse(fftest::readFile(file));
    EXPECT_EQ(whole["receipt"], receipt);
}

TEST(Records, ThatAreMissingDamagedOrAnotherBooksAreNone) {
    RecordFixture f(false);
    EXPECT_FALSE(f.state.read(f.book));
    f.state.write(f.book, sampleRecord(f), nlohmann::json::object());
    const fs::path file = f.state.recordFile(f.book);
    const std::string good = fftest::readFile(file);
    const std::vector<std::string> bad = {
        good.substr(0, good.size() / 3),                                  // cut short
        "not json",                                                       // not a record at all
        std::string(good).replace(good.find("\"record\": 1"), 11, "\"record\": 9"),  // a later format
        std::string(good).replace(good.find("\"Vol 1.cbz\""), 11, "\"Vol 2.cbz\""),  // another book's
    };
    for (const std::string& text : bad) {
        fftest::writeFile(file, text);
        EXPECT_FALSE(f.state.read(f.book)) << text.substr(0, 80);
    }
}

TEST(Records, OfDifferentPlacesNeverShareAFile) {
    // Places that read alike once their names are made plain still get files of their own.
    std::set<std::string> ids;
    for (const char* place : {"A/Vol 1.cbz", "B/Vol 1.cbz", "A/Vol_1.cbz", "A/Vol?1.cbz", "a/vol 1.cbz"}) {
        jobs::LibraryBook book;
        book.relative = place;
        book.source = fs::path("/lib") / place;
        EXPECT_TRUE(ids.insert(jobs::LibraryState::bookId(book)).second) << place;
    }
}

}  // namespace
