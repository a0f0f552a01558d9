/*
 * Tests DualMobiMetaFix and its record helpers on PalmDB files assembled in memory with the palmdb
 * support functions. Each table case builds a record list, writes it to disk, runs the fix with
 * kAsin and then compares the file byte for byte with what was written. A failing case must raise
 * DualMetaFixException with an exact message and leave the file untouched. A passing case may
 * change only the records named in `fixed`, and their EXTH list must equal what expectedExth
 * derives from the old one. Separate tests cover files that are not MOBI layouts and the
 * getsecaddr, replacesection, getint and writeint helpers.
 */
#include "writers/dualmetafix.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "support/test_env.h"
#include "tools/kindlegen/palmdb.h"

namespace {

using palmdb::Exth;
namespace fs = std::filesystem;

// Thirty-six characters long, so its EXTH record takes 8 + 36 = 44 bytes, which sets how much
// padding a record 0 needs.
const std::string kAsin = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string rec0(std::uint32_t version, std::vector<Exth> exth, std::size_t padding = 512,
                 std::string title = "A Fixture Title") {
    // Unless told otherwise, record 0 gets 512 padding bytes after its title, room the fix can use
    // for a larger EXTH block without changing the record's length.
    return palmdb::buildRecord0({.version = version, .exth = std::move(exth), .title = std::move(title),
                                 .padding = padding});
}

std::vector<std::string> fillers(std::size_t n) {
    std::vector<std::string> out;
    // Each filler differs by its index, so a record moved or overwritten by mistake no longer
    // compares equal.
    for (std::size_t i = 0; i < n; ++i) out.push_back("text record " + std::to_string(i));
    return out;
}

// What a fixed record 0 must hold: the new ASIN and type first, then the old records
// without the first 113 and the first 501.
std::vector<Exth> expectedExth(const std::vector<Exth>& before, const std::string& doctype) {
    // The two passes are independent, so their order does not matter. For example {501 EBOK, 501
    // PDOC, 113 a, 113 b} becomes {113 kAsin, 501 doctype, 501 PDOC, 113 b}.
    std::vector<Exth> rest = before;
    for (std::uint32_t type : {501u, 113u})
        for (auto it = rest.begin(); it != rest.end(); ++it)
            if (it->type == type) {
                rest.erase(it);
                break;
            }
    std::vector<Exth> out{{113, kAsin}, {501, doctype}};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

std::size_t exthBytes(const std::vector<Exth>& records) {
    // Twelve bytes for the block itself plus 8 bytes of type and length per record. For example
    // {100 "Author"} gives 12 + 8 + 6 = 26.
    std::size_t n = 12;
    for (auto& e : records) n += 8 + e.data.size();
    return n;
}

struct FixCase {
    std::string name;
    std::function<std::vector<std::string>()> records;
    bool pdoc;
    // Indexes into the record list. With a non-empty error the set is left empty, because a
    // failure must change nothing.
    std::set<std::size_t> fixed;  // records that must be rewritten; every other byte stays
    std::string error;            // expected failure message; empty for success
};

class DualMobiMetaFixTable : public ::testing::TestWithParam<FixCase> {};

TEST_P(DualMobiMetaFixTable, RewritesOnlyTheRecordZeros) {
    const FixCase& c = GetParam();
    fftest::TestDir dir;
    const fs::path mobi = dir / "book.mobi";
    // The fixture's record list is built again from the case's lambda, so each run starts from
    // fresh bytes.
    const palmdb::Pdb before{palmdb::buildPalmDb(c.records())};
    fftest::writeFile(mobi, before.data);

    std::string error;
    try {
        writers::kindle::DualMobiMetaFix(mobi, kAsin, c.pdoc);
    } catch (const writers::kindle::DualMetaFixException& e) {
        error = e.what();
    }
    const palmdb::Pdb after{fftest::readFile(mobi)};
    // Checked before anything else. Success and failure alike must keep the file length, because
    // the fix grows EXTH only into padding inside record 0.
    ASSERT_EQ(after.data.size(), before.data.size());
    if (!c.error.empty()) {
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(after.data, before.data) << "a failed fix must leave the file as it was";
        return;
    }
    ASSERT_EQ(error, "");

    // Header and record table untouched.
    const std::size_t tableEnd = 78 + 8 * before.count();
    EXPECT_EQ(after.data.substr(0, tableEnd), before.data.substr(0, tableEnd));
    const std::string doctype = c.pdoc ? "PDOC" : "EBOK";
    for (std::size_t i = 0; i < before.count(); ++i) {
        if (!c.fixed.count(i)) {
            EXPECT_EQ(after.record(i), before.record(i)) << "record " << i;
            continue;
        }
        const palmdb::Rec0 old{before.record(i)}, now{after.record(i)};
        const std::vector<Exth> want = expectedExth(old.exth(), doctype);
        EXPECT_EQ(now.exth(), want) << "record " << i;
        EXPECT_EQ(now.exthCount(), want.size());
        EXPECT_EQ(now.exthLength(), exthBytes(want));
        // The title moves by exactly the EXTH growth. In AddsBothRecords the old block {100
        // Author} is 26 bytes and the new {113 kAsin, 501 PDOC, 100 Author} is 12 + 44 + 12 + 14 =
        // 82, so the title offset rises by 56.
        EXPECT_EQ(now.titleOffset() - old.titleOffset(), exthBytes(want) - exthBytes(old.exth()));
        EXPECT_EQ(now.title(), old.title());
        EXPECT_EQ(now.version(), old.version());
    }
}

std::vector<std::string> combination(std::size_t kf8At, std::size_t total) {
    // Record 0 is a version 6 header whose EXTH 121 holds kf8At big-endian. The record at kf8At is
    // a version 8 header with only 300 padding bytes and its own title, so the fix must rewrite
    // both records.
    std::vector<std::string> r = fillers(total);
    r[0] = rec0(6, {{100, "Author"}, {501, "EBOK"}, {121, palmdb::be32(static_cast<std::uint32_t>(kf8At))}});
    r[kf8At] = rec0(8, {{100, "Author"}, {501, "EBOK"}, {113, "old-asin"}}, 300, "KF8 title");
    return r;
}

// The suite name function turns each case's `name` into the gtest name, so names must stay unique
// and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Cases, DualMobiMetaFixTable,
    ::testing::Values(
        FixCase{"AddsBothRecords",
                [] {
                    auto r = fillers(3);
                    r[0] = rec0(6, {{100, "Author"}});
                    return r;
                },
                true, {0}, ""},
        FixCase{"ReplacesTypeAndAsin",
                [] {
                    auto r = fillers(3);
                    r[0] = rec0(6, {{501, "EBOK"}, {100, "Author"}, {113, "B00OLDASIN"}});
                    return r;
                },
                true, {0}, ""},
        FixCase{"EbokWhenNotPersonal",
                [] {
                    auto r = fillers(3);
                    r[0] = rec0(6, {{501, "PDOC"}});
                    return r;
                },
                false, {0}, ""},
        FixCase{"OnlyFirstOfRepeatedTypeRemoved",
                [] {
                    auto r = fillers(3);
                    r[0] = rec0(6, {{501, "EBOK"}, {501, "PDOC"}, {113, "a"}, {113, "b"}});
                    return r;
                },
                true, {0}, ""},
        FixCase{"Version8IgnoresExth121",
                [] {
                    auto r = fillers(4);
                    // Record 0 is already version 8, so its 121 value of 2 is not followed and
                    // record 2 keeps its bytes, even though it looks like a record 0.
                    r[0] = rec0(8, {{121, palmdb::be32(2)}});
                    r[2] = rec0(8, {{501, "EBOK"}});
                    return r;
                },
                true, {0}, ""},
        FixCase{"CombinationAtRecord250", [] { return combination(250, 260); }, true, {0, 250}, ""},
        FixCase{"Exth121NoneLeavesRestAlone",
                [] {
                    auto r = fillers(4);
                    // An all-ones value in 121 makes the fix rewrite record 0 alone.
                    r[0] = rec0(6, {{121, palmdb::be32(0xFFFFFFFFu)}});
                    r[2] = rec0(8, {{501, "EBOK"}});
                    return r;
                },
                true, {0}, ""},
        FixCase{"KF8PartIsLastRecord", [] { return combination(5, 6); }, false, {0, 5}, ""},
        FixCase{"NonZeroPadding",
                [] {
                    auto r = fillers(3);
                    // With no padding there are no trailing null bytes for the grown EXTH block to
                    // take.
                    r[0] = rec0(6, {{100, "Author"}}, 0);
                    return r;
                },
                true, {}, "add_exth: trimmed non-null bytes at end of section"},
        FixCase{"PaddingTooShortForAsin",
                [] {
                    auto r = fillers(3);
                    // An empty EXTH grows by 44 + 12 = 56 bytes for the ASIN and type records,
                    // more than the 40 padding bytes.
                    r[0] = rec0(6, {}, 40);
                    return r;
                },
                true, {}, "add_exth: trimmed non-null bytes at end of section"},
        FixCase{"KF8RecordOutOfRange",
                [] {
                    auto r = fillers(10);
                    r[0] = rec0(6, {{121, palmdb::be32(300)}});
                    return r;
                },
                true, {}, "requested section number 300 out of range (nsec=10)"},
        FixCase{"KF8RecordAtCount",
                [] {
                    auto r = fillers(10);
                    // The number of records is not itself a valid index. Valid indexes run from 0
                    // to 9.
                    r[0] = rec0(6, {{121, palmdb::be32(10)}});
                    return r;
                },
                true, {}, "requested section number 10 out of range (nsec=10)"},
        FixCase{"NoExthAfterHeader",
                [] {
                    auto r = fillers(3);
                    r[0] = rec0(6, {});
                    // The offset 20 is written as the code's comment describes, so the reader
                    // looks in the wrong place.
                    palmdb::putBe(r[0], 20, 200);  // header length no longer leads to "EXTH"
                    return r;
                },
                true, {}, "EXTH tag not found where expected"},
        FixCase{"KF8PartWithoutExthLeavesRecord0Alone",
                [] {
                    // Record 0 is valid here but must still stay as it was, so the second part is
                    // checked before the file is written.
                    auto r = combination(3, 5);
                    r[3] = std::string(400, 'x');
                    palmdb::putBe(r[3], 20, 100);
                    return r;
                },
                true, {}, "EXTH tag not found where expected"}),
    [](const auto& info) { return info.param.name; });

// Files that are not laid out as a MOBI at all fail with a sentence and stay as they were.
TEST(DualMobiMetaFix, MalformedFilesFailCleanly) {
    fftest::TestDir dir;
    struct Bad {
        std::string name;
        std::string data;
        std::string messagePart;
    };
    std::string hugeExthCount = palmdb::buildPalmDb({rec0(6, {{100, "Author"}}), "x"});
    // 0xFFFFFFF0 records could never fit in the file, so this case only checks that the call
    // throws. Its empty messagePart matches any message.
    palmdb::putBe(hugeExthCount, 78 + 16 + 2 + 16 + 232 + 8, 0xFFFFFFF0u);  // EXTH count of record 0
    const std::vector<Bad> cases = {
        {"empty.mobi", "", "is empty"},
        {"short.mobi", std::string(40, 'a'), "ends before offset"},
        {"hugecount.mobi", hugeExthCount, ""},
        {"zero-record-length.mobi",
         [] {
             std::string d = palmdb::buildPalmDb({rec0(6, {{100, "Author"}}), "x"});
             // A zero length cannot cover even the record's own 8-byte header.
             palmdb::putBe(d, 78 + 16 + 2 + 16 + 232 + 12 + 4, 0);  // first EXTH record's length
             return d;
         }(),
         "invalid length"},
    };
    for (const Bad& b : cases) {
        const fs::path p = dir / b.name;
        fftest::writeFile(p, b.data);
        try {
            writers::kindle::DualMobiMetaFix(p, kAsin, true);
            ADD_FAILURE() << b.name << " was accepted";
        } catch (const writers::kindle::DualMetaFixException& e) {
            EXPECT_NE(std::string(e.what()).find(b.messagePart), std::string::npos) << b.name << ": " << e.what();
        }
        // Whatever the failure, the file's bytes must be exactly what was written.
        EXPECT_EQ(fftest::readFile(p), b.data) << b.name;
    }
    // A path that does not exist raises the same exception type as a malformed file.
    EXPECT_THROW(writers::kindle::DualMobiMetaFix(dir / "missing.mobi", kAsin, true),
                 writers::kindle::DualMetaFixException);
}

TEST(DualMetaFixRecords, AddressesAndReplacement) {
    std::string db = palmdb::buildPalmDb({"zero", "one!", "two"});
    std::vector<std::uint8_t> data(db.begin(), db.end());
    // The returned pair is [start, end). Record 2 ("two") is the last record, so it ends where the
    // file ends.
    auto [s2, e2] = writers::kindle::getsecaddr(data, 2);
    EXPECT_EQ(e2, data.size());  // the last record ends at the end of the file
    EXPECT_EQ(e2 - s2, 3u);
    // Both -1 and 3 fall outside 0..2, and the message quotes the requested number as given.
    for (long long bad : {-1LL, 3LL}) {
        try {
            writers::kindle::getsecaddr(data, bad);
            ADD_FAILURE() << bad;
        } catch (const writers::kindle::DualMetaFixException& e) {
            EXPECT_EQ(std::string(e.what()),
                      "requested section number " + std::to_string(bad) + " out of range (nsec=3)");
        }
    }
    const std::vector<std::uint8_t> five{'1', '2', '3', '4', '5'};
    try {
        // Record 1 holds 4 bytes, so a 5-byte replacement is refused. The 4-byte one that follows
        // goes through, and record 2 keeps its bytes.
        writers::kindle::replacesection(data, 1, five);
        ADD_FAILURE();
    } catch (const writers::kindle::DualMetaFixException& e) {
        EXPECT_STREQ(e.what(), "section length change in replacesection");
    }
    writers::kindle::replacesection(data, 1, std::vector<std::uint8_t>{'O', 'N', 'E', '?'});
    EXPECT_EQ(palmdb::Pdb{std::string(data.begin(), data.end())}.record(1), "ONE?");
    EXPECT_EQ(palmdb::Pdb{std::string(data.begin(), data.end())}.record(2), "two");

    const std::vector<std::uint8_t> bytes{0x12, 0x34, 0x56, 0x78};
    // With no format argument four bytes are read big-endian; "H" reads two, here the bytes at
    // offsets 2 and 3.
    EXPECT_EQ(writers::kindle::getint(bytes, 0), 0x12345678u);
    EXPECT_EQ(writers::kindle::getint(bytes, 2, "H"), 0x5678u);
    // Writing 0xABCD with "H" at offset 1 replaces bytes 1 and 2 and leaves the outer two in
    // place.
    EXPECT_EQ(writers::kindle::writeint(bytes, 1, 0xABCD, "H"),
              (std::vector<std::uint8_t>{0x12, 0xAB, 0xCD, 0x78}));
}

}  // namespace
