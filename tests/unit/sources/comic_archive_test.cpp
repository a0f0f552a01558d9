// ComicArchive: the safe ZIP extraction, the fall-through to the external programs in
// their order and with their command lines, the archive type, metadata and adding files.
#include <gtest/gtest.h>

#include <functional>
#include <pugixml.hpp>
#include <regex>
#include <tuple>

#include "model/errors.h"
#include "platform/natural_sort.h"
#include "platform/text.h"
#include "sources/comic_archive.h"
#include "support/epub_builder.h"
#include "support/source_fixtures.h"
#include "support/test_env.h"
#include "unit/sources/fake_tools.h"

namespace {

namespace fs = std::filesystem;
using sources::ArchiveError;
using sources::ComicArchive;
using sources::EXTRACTION_ERROR;
using sources::INSTALL_7ZIP;

// Shell body for a fake program that always exits with status 1.
const std::string kFail = "exit 1";

using fftest::failure;

// Every extraction writes into dir/work/pages. The checks below treat anything outside it as
// escaped.
fs::path makeTarget(const fftest::TestDir& dir) {
    fs::path target = dir / "work" / "pages";
    fs::create_directories(target);
    return target;
}

TEST(SafeZipExtraction, WritesPagesAndFoldersAndSkipsClutterWithoutExternalPrograms) {
    fftest::TestDir dir;
    const fs::path cbz = dir / "Book.cbz";
    // The backslash member lands as ch1/p1.jpg. __MACOSX, .DS_Store and Thumbs.db in any letter
    // case are dropped, and mode 040755 makes "empty/" a directory entry.
    fftest::writeZipWithModes(cbz, {
                                       {"ch1\\p1.jpg", "one"},
                                       {"ch1/p2.jpg", "two"},
                                       {"__MACOSX/ch1/._p1.jpg", "mac"},
                                       {"ch1/Thumbs.db", "thumbs"},
                                       {"THUMBS.DB", "thumbs"},
                                       {"ch2/.DS_Store", "ds"},
                                       {"empty/", "", 040755},
                                       {"ch2/p3.jpg", "three"},
                                   });
    const fs::path target = makeTarget(dir);
    // All programs fail, so success can only come from the built-in ZIP reader.
    fftest::FakeTools tools(dir / "bin", {{"7z", kFail}, {"bsdtar", kFail}, {"unrar", kFail}});

    // extract returns the folder it filled, here the target itself.
    EXPECT_EQ(ComicArchive(cbz).extract(target), target);
    EXPECT_EQ(fftest::listTree(target), (std::vector<std::string>{"ch1/p1.jpg", "ch1/p2.jpg", "ch2/p3.jpg"}));
    EXPECT_EQ(fftest::readFile(target / "ch1" / "p1.jpg"), "one");
    EXPECT_TRUE(fs::is_directory(target / "empty"));
    EXPECT_TRUE(tools.calls().empty());
}

struct Refusal {
    const char* label;
    fftest::RawZipMember member;
};

// Lets gtest print the label instead of the raw bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.label;
}

class SafeZipRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(SafeZipRefusal, RefusesTheArchiveWritesNothingOutsideAndTriesNoProgram) {
    fftest::TestDir dir;
    const fs::path cbz = dir / "Book.cbz";
    // The refused member sits between two good ones.
    fftest::writeZipWithModes(cbz, {{"page-1.jpg", "one"}, GetParam().member, {"page-2.jpg", "two"}});
    const fs::path target = makeTarget(dir);
    fftest::FakeTools tools(dir / "bin", {{"7z", kFail}, {"bsdtar", kFail}, {"unrar", kFail}});

    try {
        ComicArchive(cbz).extract(target);
        FAIL() << "extracted";
    } catch (const ArchiveError& e) {
        // Every refusal gives the same extraction message, whatever the member was.
        EXPECT_EQ(std::string(e.what()), EXTRACTION_ERROR);
    }
    // A refused ZIP does not fall through to any external program.
    EXPECT_TRUE(tools.calls().empty());
    // Only the archive, the stand-ins and what landed inside the target exist.
    for (const auto& file : fftest::listTree(dir.path()))
        EXPECT_TRUE(file == "Book.cbz" || file.starts_with("bin/") || file.starts_with("work/pages/"))
            << file;
    // The member after the refused one is never written.
    EXPECT_FALSE(fs::exists(target / "page-2.jpg"));
}

// 0120777 and 0120755 carry the Unix symlink type bits (0120000) in the member's mode. The content
// is then the link target.
INSTANTIATE_TEST_SUITE_P(Members, SafeZipRefusal,
                         testing::Values(Refusal{"parent", {"../evil.jpg", "evil"}},
                                         Refusal{"deepParent", {"a/../../evil.jpg", "evil"}},
                                         Refusal{"backslashParent", {"a\\..\\..\\evil.jpg", "evil"}},
                                         Refusal{"absolute", {"/etc/x", "x"}},
                                         Refusal{"backslashAbsolute", {"\\tmp\\x", "x"}},
                                         Refusal{"symlink", {"link.jpg", "/etc/hostname", 0120777}},
                                         Refusal{"symlinkFolder", {"ch1/", "/", 0120755}}),
                         [](const auto& info) { return std::string(info.param.label); });

struct FallThrough {
    const char* label;
    // Program name mapped to its fake shell body. A name left out is missing from PATH.
    std::map<std::string, std::string> programs;
    // The program names expected in FakeTools' call log, in calling order.
    std::vector<std::string> tried;
    std::string error;  // "" for success
};

void PrintTo(const FallThrough& f, std::ostream* os) {
    *os << f.label;
}

class ExternalExtractors : public testing::TestWithParam<FallThrough> {};

// A ".cbz" that is not a ZIP goes to the external programs in the Linux order; a
// missing program gives the install text, a failing one the extraction error.
TEST_P(ExternalExtractors, TriesThePrograms) {
    fftest::TestDir dir;
    const fs::path cbz = dir / "Book.cbz";
    // Plain text is no ZIP, so the built-in reader gives up and the external programs are tried.
    fftest::writeFile(cbz, "This is a text file, not an archive.\n");
    const fs::path target = makeTarget(dir);
    fftest::FakeTools tools(dir / "bin", GetParam().programs);

    // failure yields the thrown message, or "" when nothing is thrown, which matches
    // FallThrough::error.
    const std::string error = failure([&] { ComicArchive(cbz).extract(target); });
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(tools.programs(), GetParam().tried);
}

// In allFail, unar is present but never called, so only three programs are tried. In tarMissing,
// the missing bsdtar is skipped and the result is the install text, even though 7z and unrar were
// present and failed.
INSTANTIATE_TEST_SUITE_P(
    Order, ExternalExtractors,
    testing::Values(
        FallThrough{"allFail",
                    {{"7z", kFail}, {"bsdtar", kFail}, {"unrar", kFail}, {"unar", kFail}},
                    {"7z", "bsdtar", "unrar"},
                    EXTRACTION_ERROR},
        FallThrough{"firstSucceeds", {{"7z", "exit 0"}, {"bsdtar", kFail}, {"unrar", kFail}}, {"7z"}, ""},
        FallThrough{
            "tarSucceeds", {{"7z", "exit 2"}, {"bsdtar", "exit 0"}, {"unrar", kFail}}, {"7z", "bsdtar"}, ""},
        FallThrough{"unrarSucceeds",
                    {{"7z", "exit 2"}, {"bsdtar", "exit 1"}, {"unrar", "exit 0"}},
                    {"7z", "bsdtar", "unrar"},
                    ""},
        FallThrough{"tarMissing", {{"7z", kFail}, {"unrar", kFail}}, {"7z", "unrar"}, INSTALL_7ZIP},
        FallThrough{"allMissing", {}, {}, INSTALL_7ZIP}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ExternalExtractors, RunInTheArchiveFolderWithTheExactCommandLines) {
    fftest::TestDir dir;
    fs::create_directories(dir / "in");
    const fs::path cbr = dir / "in" / "My Book.cbr";
    // Only the magic bytes of a RAR file, so every program fails on it.
    fftest::writeFile(cbr, "Rar!");
    const fs::path target = makeTarget(dir);
    fftest::FakeTools tools(dir / "bin", {{"7z", kFail}, {"bsdtar", kFail}, {"unrar", kFail}});

    EXPECT_EQ(failure([&] { ComicArchive(cbr).extract(target); }), EXTRACTION_ERROR);
    // Each program writes into a fresh folder of its own inside the target.
    const std::regex attempt(
        std::regex_replace(fs::canonical(target).string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
        R"(/\.ozm-extract-[A-Za-z0-9]+)");
    std::vector<std::string> calls;
    for (const auto& call : tools.calls()) calls.push_back(std::regex_replace(call, attempt, "<attempt>"));
    // FakeTools appends " @" and the working directory to each recorded call. It must be the
    // archive's folder, since the archive is passed by its bare name.
    const std::string at = " @" + fs::canonical(dir / "in").string();
    EXPECT_EQ(calls,
              (std::vector<std::string>{
                  "7z [x] [-y] [-xr!__MACOSX] [-xr!.DS_Store] [-xr!thumbs.db] [-xr!Thumbs.db] [-o<attempt>] "
                  "[My Book.cbr]" +
                      at,
                  "bsdtar [--exclude] [__MACOSX] [--exclude] [.DS_Store] [--exclude] [thumbs.db] [--exclude] "
                  "[Thumbs.db] [--passphrase] [1] [-xf] [My Book.cbr] [-C] [<attempt>]" +
                      at,
                  "unrar [x] [-y] [-x__MACOSX] [-x.DS_Store] [-xthumbs.db] [-xThumbs.db] [My Book.cbr] "
                  "[<attempt>]" +
                      at,
              }));
    // Each failed attempt's folder is removed, so the target ends empty.
    EXPECT_TRUE(fs::is_empty(target)) << "failed attempts leave nothing";
}

// Archives that only the external programs read, unpacked by the real programs.
TEST(ExternalExtractors, RealProgramsUnpackEveryArchiveKind) {
    fftest::TestDir dir;
    // The returned names are bare, relative to dir/pages.
    const auto pages = fftest::writeSourcePages(dir / "pages", 3);
    std::vector<std::pair<std::string, std::string>> members;
    for (const auto& p : pages) members.emplace_back(p, fftest::readFile(dir / "pages" / p));
    const std::vector<std::string> pages7z(pages.begin(), pages.end());

    // Runs in dir/pages so the archive members get the bare page names.
    auto sevenZip = [&](const fs::path& out) {
        std::vector<std::string> command{"7z", "a", "-t7z", out.string()};
        command.insert(command.end(), pages.begin(), pages.end());
        ASSERT_EQ(fftest::run(command, dir / "pages").status, 0);
    };
    sevenZip(dir / "Book.cb7");
    sevenZip(dir / "Seven.cbz");  // a ".cbz" that is really a 7z archive
    std::vector<std::string> tar{"bsdtar", "-cf", (dir / "Book.tar").string()};
    tar.insert(tar.end(), pages.begin(), pages.end());
    ASSERT_EQ(fftest::run(tar, dir / "pages").status, 0);
    // The trailing 5 makes Book5.cbr a RAR5 archive. The others use writeStoredRar's default.
    fftest::writeStoredRar(dir / "Book.cbr", members);
    fftest::writeStoredRar(dir / "Rar.cbz", members);  // a ".cbz" that is really a RAR file
    fftest::writeStoredRar(dir / "Book5.cbr", members, 5);

    // Each archive goes into its own out<label>/<name> folder, so the two passes never share a
    // target.
    auto check = [&](const std::string& name, const std::string& label) {
        SCOPED_TRACE(name + label);
        const fs::path target = dir / ("out" + label) / name;
        fs::create_directories(target);
        ComicArchive(dir / name).extract(target);
        ASSERT_EQ(fftest::listTree(target), fftest::listTree(dir / "pages"));
        for (const auto& [page, data] : members) EXPECT_EQ(fftest::readFile(target / page), data);
    };
    for (const char* name : {"Book.cb7", "Seven.cbz", "Book.tar", "Book.cbr", "Rar.cbz", "Book5.cbr"})
        check(name, "");

    // 7z of some systems cannot unpack compressed RAR: bsdtar takes over.
    fftest::FakeTools tools(dir / "bin", {{"7z", "exit 2"}, {"bsdtar", "exec /usr/bin/bsdtar \"$@\""}});
    for (const char* name : {"Book.cbr", "Book5.cbr"}) check(name, " by tar");
    // Each of the two archives calls 7z first and then bsdtar.
    EXPECT_EQ(tools.programs(), (std::vector<std::string>{"7z", "bsdtar", "7z", "bsdtar"}));
}

// Bad archives end with the extraction error, never with a password prompt or a link.
TEST(ExternalExtractors, DamagedEncryptedAndLinkingArchivesFail) {
    fftest::TestDir dir;
    const auto pages = fftest::writeSourcePages(dir / "pages", 3);

    std::vector<fftest::ZipEntry> entries;
    for (const auto& p : pages) entries.push_back({p, fftest::readFile(dir / "pages" / p), false});
    fftest::writeZipEntries(dir / "Damaged.cbz", entries);
    // Damages the second page's stored bytes, so the ZIP's CRC check fails.
    fftest::corruptStoredMember(dir / "Damaged.cbz", pages[1]);

    std::vector<std::string> encrypted{"7z", "a", "-tzip", "-psecret", (dir / "Encrypted.cbz").string()};
    encrypted.insert(encrypted.end(), pages.begin(), pages.end());
    ASSERT_EQ(fftest::run(encrypted, dir / "pages").status, 0);
    // -mhe=on also encrypts the headers, so even the listing needs the password.
    std::vector<std::string> hidden{"7z", "a", "-t7z", "-mhe=on", "-psecret", (dir / "Hidden.cb7").string()};
    hidden.insert(hidden.end(), pages.begin(), pages.end());
    ASSERT_EQ(fftest::run(hidden, dir / "pages").status, 0);

    fs::create_directories(dir / "linked");
    fftest::writeFile(dir / "linked" / "page-1.jpg", "page");
    // bsdtar stores the link itself, giving a tar archive whose second page is a symlink.
    fs::create_symlink("/etc/hostname", dir / "linked" / "page-2.jpg");
    ASSERT_EQ(fftest::run({"bsdtar", "-cf", (dir / "Linked.tar").string(), "page-1.jpg", "page-2.jpg"},
                          dir / "linked")
                  .status,
              0);

    for (const char* name : {"Damaged.cbz", "Encrypted.cbz", "Hidden.cb7", "Linked.tar"}) {
        SCOPED_TRACE(name);
        const fs::path target = dir / "out" / name;
        fs::create_directories(target);
        // Each archive must end with the extraction error and not hang waiting for input.
        EXPECT_EQ(failure([&] { ComicArchive(dir / name).extract(target); }), EXTRACTION_ERROR);
    }
}

// Hostile archives against every order the external programs can come in: real 7z and
// bsdtar, each alone, and a 7z that fails after leaving a link to the outside behind (as
// real ones do on some archives), so that the next program would write through it.
// Whatever happens, nothing appears outside the target, and what the target holds is
// folders and plain files only.
struct Hostile {
    const char* label;
    const char* file;
    // Builds the archive; `sentinel` is an outside folder that must stay as it is.
    std::function<void(const fs::path& archive, const fs::path& sentinel, const fftest::TestDir& dir)> make;
};

void PrintTo(const Hostile& h, std::ostream* os) {
    *os << h.label;
}

// Makes a tree in `work` in two steps (`first`, then `second` after `between`) and adds
// it to `archive` with the command `add` (archive path appended, then the names).
void twoStepArchive(const fs::path& work, const std::vector<std::string>& add, const fs::path& archive,
                    const std::function<void()>& first, const std::string& firstName,
                    const std::function<void()>& between, const std::string& secondName) {
    // The archive is built in two runs because one tree cannot hold "link" as a symlink and as a
    // folder at once. The second run adds the member under the same name.
    fs::create_directories(work);
    first();
    std::vector<std::string> c1 = add;
    c1.push_back(archive.string());
    c1.push_back(firstName);
    ASSERT_EQ(fftest::run(c1, work).status, 0);
    between();
    std::vector<std::string> c2 = add;
    c2.push_back(archive.string());
    c2.push_back(secondName);
    ASSERT_EQ(fftest::run(c2, work).status, 0);
}

const std::vector<Hostile> kHostileArchives = {
    {"tarLinkThenMember", "Evil.cbr",
     [](const fs::path& a, const fs::path& sentinel, const fftest::TestDir&) {
         // The tuples give name, tar type flag ('0' file, '1' hard link, '2' symlink, '3'
         // character device, '6' FIFO), content, link target and device numbers.
         fftest::writeTar(a, {{"page-1.jpg", '0', "page"},
                              {"link", '2', "", sentinel.string()},
                              {"link/pwn.txt", '0', "pwned"}});
     }},
    {"tarRelativeLinkThenMember", "Evil.tar",
     [](const fs::path& a, const fs::path&, const fftest::TestDir&) {
         // The link target is a relative chain of parent steps instead of an absolute path.
         fftest::writeTar(a,
                          {{"link", '2', "", "../../../../../../sentinel"}, {"link/pwn.txt", '0', "pwned"}});
     }},
    {"tarLinkPage", "Evil.cbt",
     [](const fs::path& a, const fs::path& sentinel, const fftest::TestDir&) {
         fftest::writeTar(a, {{"page-1.jpg", '2', "", (sentinel / "secret.txt").string()}});
     }},
    {"tarHardLink", "Evil.cbr",
     [](const fs::path& a, const fs::path& sentinel, const fftest::TestDir&) {
         fftest::writeTar(a, {{"page-1.jpg", '1', "", (sentinel / "secret.txt").string()}});
     }},
    {"tarRelativeHardLink", "Evil.tar",
     [](const fs::path& a, const fs::path&, const fftest::TestDir&) {
         fftest::writeTar(a, {{"page-1.jpg", '1', "", "../../../../../sentinel/secret.txt"}});
     }},
    {"tarParent", "Evil.cbr",
     [](const fs::path& a, const fs::path&, const fftest::TestDir&) {
         fftest::writeTar(a, {{"../../../../../sentinel/pwn.txt", '0', "pwned"}});
     }},
    {"tarAbsolute", "Evil.cbr",
     [](const fs::path& a, const fs::path& sentinel, const fftest::TestDir&) {
         fftest::writeTar(a, {{(sentinel / "pwn.txt").string(), '0', "pwned"}});
     }},
    {"tarDevice", "Evil.cbr",
     [](const fs::path& a, const fs::path&, const fftest::TestDir&) {
         // Root may make device nodes; /dev/zero's numbers would make a page that never ends.
         fftest::writeTar(a, {{"page-1.jpg", '3', "", "", 1, 5}});
     }},
    {"tarPipe", "Evil.cbr",
     [](const fs::path& a, const fs::path&, const fftest::TestDir&) {
         fftest::writeTar(a, {{"page-1.jpg", '6'}});
     }},
    {"sevenZipLinkThenMember", "Evil.cb7",
     [](const fs::path& a, const fs::path& sentinel, const fftest::TestDir& dir) {
         const fs::path work = dir / "make7z";
         twoStepArchive(
             work, {"7z", "a", "-snl"}, a, [&] { fs::create_directory_symlink(sentinel, work / "link"); },
             "link",
             [&] {
                 // Replaces the link with a real folder of the same name before the second add.
                 fs::remove(work / "link");
                 fftest::writeFile(work / "link" / "pwn.txt", "pwned");
             },
             "link/pwn.txt");
     }},
    {"damagedZipLinkThenMember", "Evil.cbz",
     [](const fs::path& a, const fs::path& sentinel, const fftest::TestDir&) {
         // A bad CRC sends the archive past the safe extraction to the external programs.
         fftest::writeZipWithModes(a, {{"link", sentinel.string(), 0120777}, {"link/pwn.txt", "pwned"}});
         fftest::corruptStoredMember(a, "link/pwn.txt");
     }},
};

struct ToolOrder {
    const char* label;
    std::map<std::string, std::string> programs;  // FakeTools snippets
};

// "real" runs the system binaries through exec. In sevenZipLeavesALink, 7z makes a link named
// "link" to $SENTINEL in each -o folder and exits 2, so bsdtar and unrar run after it.
const std::vector<ToolOrder> kToolOrders = {
    {"real",
     {{"7z", "exec /usr/bin/7z \"$@\""},
      {"bsdtar", "exec /usr/bin/bsdtar \"$@\""},
      {"unrar", "exec /usr/bin/unrar \"$@\""}}},
    {"tarOnly", {{"bsdtar", "exec /usr/bin/bsdtar \"$@\""}}},
    {"sevenZipOnly", {{"7z", "exec /usr/bin/7z \"$@\""}}},
    {"sevenZipLeavesALink",
     {{"7z", "for a in \"$@\"; do case $a in -o*) ln -s \"$SENTINEL\" \"${a#-o}/link\";; esac; done; exit 2"},
      {"bsdtar", "exec /usr/bin/bsdtar \"$@\""},
      {"unrar", "exec /usr/bin/unrar \"$@\""}}},
};

// Combine runs every hostile archive against every tool order.
class HostileArchives : public testing::TestWithParam<std::tuple<Hostile, ToolOrder>> {};

TEST_P(HostileArchives, NothingEscapesAndOnlyPlainFilesAreLeft) {
    const auto& [hostile, order] = GetParam();
    fftest::TestDir dir;
    const fs::path sentinel = dir / "sentinel";
    // Holds one file with known content. The sentinel is checked afterwards for both new files and
    // changed content.
    fftest::writeFile(sentinel / "secret.txt", "secret");
    const fs::path archive = dir / "in" / hostile.file;
    fs::create_directories(archive.parent_path());
    hostile.make(archive, sentinel, dir);
    ASSERT_TRUE(fs::exists(archive));
    const fs::path target = makeTarget(dir);
    ::setenv("SENTINEL", sentinel.c_str(), 1);
    fftest::FakeTools tools(dir / "bin", order.programs);

    const std::string error = failure([&] { ComicArchive(archive).extract(target); });
    ::unsetenv("SENTINEL");

    // Success, the extraction error and the install text (when 7z is absent) are all allowed. Only
    // what lands on disk decides the test.
    EXPECT_TRUE(error.empty() || error == EXTRACTION_ERROR || error == INSTALL_7ZIP) << error;
    EXPECT_EQ(fftest::listTree(sentinel), std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(fftest::readFile(sentinel / "secret.txt"), "secret");
    // symlink_status does not follow links, so a link left in the target shows up as one and fails
    // the check.
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
        const auto status = fs::symlink_status(entry.path());
        EXPECT_TRUE(fs::is_directory(status) || fs::is_regular_file(status)) << entry.path();
        if (fs::is_regular_file(status)) {
            // A count of 1 means no extracted file shares its inode with another, as a hard link
            // to the sentinel would.
            EXPECT_EQ(fs::hard_link_count(entry.path()), 1u) << entry.path();
        }
        EXPECT_EQ(entry.path().filename().string().find(".ozm-extract-"), std::string::npos)
            << "attempt folders go: " << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, HostileArchives,
                         testing::Combine(testing::ValuesIn(kHostileArchives),
                                          testing::ValuesIn(kToolOrders)),
                         [](const auto& info) {
                             // Names each case as archive_order, for example tarHardLink_real.
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    std::get<1>(info.param).label;
                         });

// Each program gets a fresh, empty folder: the link the first one left is gone before the
// second one runs, and a name that begins with "-" is never taken for a switch.
TEST(ExternalExtractors, EveryAttemptStartsEmptyAndDashNamesAreNoSwitches) {
    fftest::TestDir dir;
    const auto pages = fftest::writeSourcePages(dir / "pages", 2);
    // A name starting with "-" that a program could read as a switch.
    std::vector<std::string> add{"7z", "a", "-t7z", (dir / "in" / "-Book.cb7").string()};
    add.insert(add.end(), pages.begin(), pages.end());
    fs::create_directories(dir / "in");
    ASSERT_EQ(fftest::run(add, dir / "pages").status, 0);
    const fs::path target = makeTarget(dir);
    // Each fake logs, to <program>.seen next to itself ($0), the listing of the folder it was
    // given. 7z also leaves a file named "left" there and fails, so bsdtar only sees an empty
    // folder if that attempt was cleared.
    fftest::FakeTools tools(dir / "bin",
                            {{"7z",
                              "for a in \"$@\"; do case $a in -o*) ls -A \"${a#-o}\" >> \"$0.seen\"; touch "
                              "\"${a#-o}/left\";; esac; done; exit 2"},
                             {"bsdtar",
                              "for a in \"$@\"; do case $a in -C) next=1;; *) [ -n \"$next\" ] && { ls -A "
                              "\"$a\" >> \"$0.seen\"; next=; };; esac; done; exec /usr/bin/bsdtar \"$@\""}});

    ComicArchive(dir / "in" / "-Book.cb7").extract(target);
    EXPECT_EQ(fftest::listTree(target), fftest::listTree(dir / "pages"));
    EXPECT_EQ(fftest::readFile(dir / "bin" / "7z.seen"), "");
    // An empty log means the "left" file from 7z's attempt was gone before bsdtar ran.
    EXPECT_EQ(fftest::readFile(dir / "bin" / "bsdtar.seen"), "") << "bsdtar saw what 7z left";
    // Each call passes the archive as ./-Book.cb7, so no program can take it for a switch.
    for (const auto& call : tools.calls()) EXPECT_NE(call.find("[./-Book.cb7]"), std::string::npos) << call;
}

TEST(ComicArchiveErrors, FinishedSentencesForPathsThatCannotBeArchives) {
    fftest::TestDir dir;
    // Both a missing path and a directory fail in the constructor, before any extraction.
    EXPECT_EQ(failure([&] { ComicArchive(dir / "missing.cbz"); }), "File not found.");
    EXPECT_EQ(failure([&] { ComicArchive(dir.path()); }), "File not found.");

    fftest::writeFile(dir / "Book.cbz", "x");
    EXPECT_EQ(failure([&] { ComicArchive(dir / "Book.cbz").extract(dir / "nowhere"); }),
              "Target directory doesn't exist.");

    const fs::path target = makeTarget(dir);
    // Page images, whatever their letter case, are refused with a UserWarning pointing to the
    // folder route.
    for (const char* page : {"page.jpg", "PAGE.JPEG", "scan.webp", "art.Png"}) {
        fftest::writeFile(dir / page, "x");
        try {
            ComicArchive(dir / page).extract(target);
            // ADD_FAILURE records the failure but lets the loop go on to the other names.
            ADD_FAILURE() << page;
        } catch (const model::UserWarning& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Put the page images into a folder, then drop that folder into the Forge.");
        }
    }
}

TEST(ArchiveType, ReportsTheListerTypeInUpperCase) {
    fftest::TestDir dir;
    fftest::writeZip(dir / "Book.cbz", {{"page.jpg", "x"}});
    fftest::writeStoredRar(dir / "Book.cbr", {{"page.jpg", "x"}});
    fftest::writeStoredRar(dir / "Book5.cbr", {{"page.jpg", "x"}}, 5);
    fftest::writeFile(dir / "page.jpg", "x");
    ASSERT_EQ(fftest::run({"7z", "a", "-t7z", (dir / "Book.cb7").string(), "page.jpg"}, dir.path()).status,
              0);
    ASSERT_EQ(fftest::run({"bsdtar", "-cf", (dir / "Book.tar").string(), "page.jpg"}, dir.path()).status, 0);
    ASSERT_EQ(
        fftest::run({"7z", "a", "-t7z", "-mhe=on", "-psecret", (dir / "Hidden.cb7").string(), "page.jpg"},
                    dir.path())
            .status,
        0);
    fftest::writeFile(dir / "Text.cbz", "not an archive");

    // Each archive's expected type string, upper-cased from what its lister reports.
    const std::vector<std::pair<const char*, std::string>> cases = {{"Book.cbz", "ZIP"},
                                                                    {"Book.cbr", "RAR"},
                                                                    {"Book5.cbr", "RAR5"},
                                                                    {"Book.cb7", "7Z"},
                                                                    {"Book.tar", "TAR"}};
    for (const auto& [name, type] : cases) {
        ComicArchive archive(dir / name);
        EXPECT_EQ(archive.type(), type) << name;
    }
    // An encrypted listing fails at once instead of asking for the password.
    EXPECT_EQ(failure([&] { ComicArchive(dir / "Hidden.cb7").type(); }), EXTRACTION_ERROR);
    // A file no lister recognises also ends with the extraction error.
    EXPECT_EQ(failure([&] { ComicArchive(dir / "Text.cbz").type(); }), EXTRACTION_ERROR);
}

TEST(ArchiveType, FallsBackToUnrarAndIsComputedOnce) {
    fftest::TestDir dir;
    fftest::writeFile(dir / "Book.cbr", "x");
    // Only unrar exists, and its "Type = rar5" line, with spaces and a carriage return, must come
    // out trimmed and upper-cased.
    fftest::FakeTools tools(dir / "bin",
                            {{"unrar", "echo 'Details: RAR 5'; echo '  Type = rar5  \r'; exit 0"}});
    ComicArchive archive(dir / "Book.cbr");
    EXPECT_EQ(archive.type(), "RAR5");
    // The second call gives the same answer without running unrar again: the log below holds one
    // call.
    EXPECT_EQ(archive.type(), "RAR5");
    // The listing passes a fixed -p1 password argument along with -y.
    EXPECT_EQ(tools.calls(), (std::vector<std::string>{"unrar [l] [-y] [-p1] [Book.cbr] @" +
                                                       fs::canonical(dir.path()).string()}));
}

TEST(ArchiveMetadata, ReadsComicInfoOrNothing) {
    fftest::TestDir dir;
    fftest::writeZip(
        dir / "With.cbz",
        {{"page.jpg", "x"}, {"ComicInfo.xml", "<ComicInfo><Series>Sky Harbor</Series></ComicInfo>"}});
    fftest::writeZip(dir / "Without.cbz", {{"page.jpg", "x"}});
    fftest::writeZip(dir / "Garbage.cbz", {{"page.jpg", "x"}, {"ComicInfo.xml", "Series: Sky Harbor"}});
    fftest::writeFile(dir / "Text.cbz", "not an archive");

    auto doc = ComicArchive(dir / "With.cbz").extractMetadata();
    // extractMetadata returns an empty value when there is no ComicInfo.xml or it does not parse,
    // and throws for a file that is no archive.
    ASSERT_TRUE(doc);
    EXPECT_STREQ(doc->child("ComicInfo").child("Series").text().get(), "Sky Harbor");
    EXPECT_FALSE(ComicArchive(dir / "Without.cbz").extractMetadata());
    EXPECT_FALSE(ComicArchive(dir / "Garbage.cbz").extractMetadata());
    EXPECT_EQ(failure([&] { ComicArchive(dir / "Text.cbz").extractMetadata(); }), EXTRACTION_ERROR);
}

TEST(ArchiveAddFile, ReplacesAMemberAtTheRootAndRefusesRar) {
    fftest::TestDir dir;
    fftest::writeZip(dir / "Book.cbz", {{"page.jpg", "x"}, {"ComicInfo.xml", "<ComicInfo/>"}});
    fs::create_directories(dir / "new");
    fftest::writeFile(dir / "new" / "ComicInfo.xml", "<ComicInfo><Title>T</Title></ComicInfo>");

    ComicArchive(dir / "Book.cbz").addFile(dir / "new" / "ComicInfo.xml");
    auto members = fftest::zipMembers(dir / "Book.cbz");
    // Sorted because the member order after replacement is not fixed.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"ComicInfo.xml", "page.jpg"}));
    EXPECT_EQ(fftest::zipRead(dir / "Book.cbz", "ComicInfo.xml"), "<ComicInfo><Title>T</Title></ComicInfo>");

    fftest::writeStoredRar(dir / "Book.cbr", {{"page.jpg", "x"}});
    const std::string rar = fftest::readFile(dir / "Book.cbr");
    EXPECT_THROW(ComicArchive(dir / "Book.cbr").addFile(dir / "new" / "ComicInfo.xml"),
                 sources::NotSupported);
    // The refused add leaves the RAR byte for byte as it was.
    EXPECT_EQ(fftest::readFile(dir / "Book.cbr"), rar);

    // This 7z answers "l" with a ZIP type and fails anything else, so addFile has to report
    // "Failed to add the file.".
    fftest::FakeTools tools(dir / "bin", {{"7z", "case \"$1\" in l) echo 'Type = zip';; *) exit 2;; esac"}});
    EXPECT_EQ(failure([&] { ComicArchive(dir / "Book.cbz").addFile(dir / "new" / "ComicInfo.xml"); }),
              "Failed to add the file.");
}

struct LongNameCase {
    const char* label;
    const char* archive;               // the archive's file name
    std::vector<std::string> members;  // in reading order; each member holds its own name
    // A substring the error message must contain.
    const char* refusal;               // part of the sentence, or nullptr when it extracts
};

void PrintTo(const LongNameCase& c, std::ostream* os) {
    *os << c.label;
}

class LongMemberNames : public testing::TestWithParam<LongNameCase> {};

// Names longer than a file name may be are shortened, keeping the extension, whole
// characters and the pages' order; a clash between shortened names, or any long name in
// an EPUB (whose documents name its files), is refused with a sentence naming the member.
TEST_P(LongMemberNames, AreShortenedInOrderOrRefusedWithASentence) {
    const LongNameCase& c = GetParam();
    fftest::TestDir dir;
    const fs::path archive = dir / c.archive;
    std::vector<fftest::RawZipMember> members;
    // Each member's content is its own name, so a shortened file can be traced back to its member.
    for (const auto& name : c.members) members.push_back({name, name});
    fftest::writeZipWithModes(archive, members);
    const fs::path target = makeTarget(dir);
    fftest::FakeTools tools(dir / "bin", {{"7z", kFail}, {"bsdtar", kFail}, {"unrar", kFail}});
    const std::string failed = failure([&] { ComicArchive(archive).extract(target); });
    if (c.refusal) {
        EXPECT_NE(failed.find(c.refusal), std::string::npos) << failed;
        // The message names the member, not the temporary extraction path.
        EXPECT_EQ(failed.find(dir.path().string()), std::string::npos) << "a temporary path is shown: " << failed;
        EXPECT_TRUE(fftest::listTree(target).empty());
        return;
    }
    ASSERT_EQ(failed, "");
    std::vector<std::string> files = fftest::listTree(target);
    ASSERT_EQ(files.size(), c.members.size());
    std::vector<std::string> byName = files;
    // osSortLess orders "page 9" before "page 10", so byName[i] lines up with c.members[i] in
    // reading order.
    std::sort(byName.begin(), byName.end(), [](const std::string& a, const std::string& b) {
        return platform::osSortLess(a, b);
    });
    for (std::size_t i = 0; i < byName.size(); ++i) {
        // The member's content is its original name: the order is the reading order.
        EXPECT_EQ(fftest::readFile(target / byName[i]), c.members[i]) << byName[i];
        for (const auto& part : platform::split(byName[i], "/")) {
            // Every path component, folders included, fits the 255-byte file name limit.
            EXPECT_LE(part.size(), 255u) << part;
            // Bytes are cut only at character boundaries, never inside a UTF-8 sequence.
            EXPECT_TRUE(platform::isValidUtf8(part)) << part;
        }
        EXPECT_EQ(fs::path(byName[i]).extension(), fs::path(c.members[i]).extension());
    }
}

std::string repeated(const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

// 44 bytes of lead-in plus 18 x 15 bytes gives 314 bytes, over 255 before any page suffix.
const std::string kLongTitle = "The Very Long Collected Edition of a Series " + repeated("and its Sequel ", 18);

// In someNamesFitOthersDoNot, the names are 254, 255 and 255 bytes long. In cutBetweenCharacters,
// 100 three-byte sequences plus "-001.png" make 308 bytes. In shortenedNamesClash, two 606-byte
// names differ only at byte 302, after the cut.
INSTANTIATE_TEST_SUITE_P(
    Names, LongMemberNames,
    testing::Values(
        LongNameCase{"pagesKeepTheirOrder",
                     "Book.cbz",
                     {kLongTitle + "page 9.jpg", kLongTitle + "page 10.jpg", kLongTitle + "page 11.jpg"},
                     nullptr},
        LongNameCase{"someNamesFitOthersDoNot",
                     "Book.cbz",
                     {repeated("p", 244) + "page 9.jpg", repeated("p", 244) + "page 10.jpg",
                      repeated("p", 244) + "page 11.jpg"},
                     nullptr},
        LongNameCase{"longChapterFolder",
                     "Book.cbz",
                     {kLongTitle + "/01.png", kLongTitle + "/02.png", "Zed Extras/01.png"},
                     nullptr},
        LongNameCase{"cutBetweenCharacters",
                     "Book.cbz",
                     {repeated("\xE6\xBC\xAB", 100) + "-001.png", repeated("\xE6\xBC\xAB", 100) + "-002.png"},
                     nullptr},
        LongNameCase{"shortenedNamesClash",
                     "Book.cbz",
                     {"A" + repeated("x", 300) + "1" + repeated("y", 300) + ".jpg",
                      "A" + repeated("x", 300) + "2" + repeated("y", 300) + ".jpg"},
                     "would be written under one name"},
        LongNameCase{"epubKeepsItsNames", "Book.epub", {"mimetype", "OEBPS/" + kLongTitle + ".jpg"},
                     "has a name longer than the 255 bytes"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ArchiveTools, ProgramsOnThisMachineInTheirOrder) {
    const auto& tools = sources::available_archive_tools();
    // The same object comes back on every call, so the tool list is found once and cached.
    EXPECT_EQ(&tools, &sources::available_archive_tools());
    // Every program the build machine installs, in the order tar, 7-Zip, unar, unrar.
    EXPECT_EQ(tools, (std::vector<std::string>{"bsdtar", "7z", "unar", "unrar"}));
    EXPECT_TRUE(sources::archiveToolAvailable(sources::SEVENZIP));
}

}  // namespace
