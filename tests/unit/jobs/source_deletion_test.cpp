/*
 * Tests when a conversion's source is kept or deleted. keepSourceReason returns a non-empty
 * sentence when a path that must survive lies in the source. deleteSource removes the source, or
 * returns why it stayed, with an empty string meaning it was removed. The fused and passthrough
 * helpers give their own kept-source sentences. Deletions under read-only folders go through
 * asOwner, which under root forks a child without privileges so permission bits apply. The child
 * pipes its returned sentence back to the parent.
 */
#include "jobs/source_deletion.h"

#include <gtest/gtest.h>
#include <functional>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// One keep decision: the source, the paths that must survive, and whether a reason is expected.
struct KeepCase {
    const char* label;
    const char* source;               // relative to the test folder
    std::vector<const char*> kept;    // relative to the test folder
    bool keeps;
};

void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.label; }

class KeepSource : public testing::TestWithParam<KeepCase> {};

// A source is kept whenever what must survive lies in it, however the paths are spelt.
TEST_P(KeepSource, WhenItHoldsWhatMustSurvive) {
    const KeepCase& c = GetParam();
    fftest::TestDir dir;
    fs::create_directories(dir / "Book" / "out");
    fs::create_directories(dir / "Elsewhere");
    fftest::writeFile(dir / "Book" / "p1.png", "x");
    fftest::writeFile(dir / "Book.cbz", "x");
    // Link is a directory symlink to Book, for spelling the source through a link.
    fs::create_directory_symlink(dir / "Book", dir / "Link");
    std::vector<fs::path> kept;
    for (const char* k : c.kept) kept.push_back(dir.path() / k);
    // Kept paths need not exist; Book/Book.epub is never created.
    const std::string reason = jobs::keepSourceReason(dir.path() / c.source, kept);
    EXPECT_EQ(!reason.empty(), c.keeps) << reason;
    if (c.keeps) {
        EXPECT_NE(reason.find("was not deleted"), std::string::npos) << reason;
    }
}

// Trailing slash, "..", and symlink spellings all name Book, so each keeps it. "Book2/…" shares a
// string prefix with "Book" but is not inside it. A kept folder (Book/out) counts like a kept
// file, and a source that is itself kept stays.
INSTANTIATE_TEST_SUITE_P(
    Paths, KeepSource,
    testing::Values(KeepCase{"bookBeside", "Book", {"Book.epub"}, false},
                    KeepCase{"bookInside", "Book", {"Book/Book.epub"}, true},
                    KeepCase{"trailingSlash", "Book/", {"Book/Book.epub"}, true},
                    KeepCase{"dotDot", "Elsewhere/../Book", {"Book/out/Book.epub"}, true},
                    KeepCase{"saveFolderInside", "Book", {"Elsewhere/x.epub", "Book/out"}, true},
                    KeepCase{"throughLink", "Link", {"Book/Book.epub"}, true},
                    KeepCase{"sameFile", "Book.cbz", {"Book.cbz"}, true},
                    KeepCase{"prefixIsNotParent", "Book", {"Book2/Book.epub"}, false},
                    KeepCase{"nothingKept", "Book", {}, false}),
    [](const auto& info) { return std::string(info.param.label); });

// Free holds only a page, so it is deleted with an empty result. Held holds the output, so nothing
// is removed and the sentence names the folder.
TEST(DeleteSource, RemovesAFreeSourceAndSaysWhyOneStays) {
    fftest::TestDir dir;
    fs::create_directories(dir / "Free");
    fftest::writeFile(dir / "Free" / "p1.png", "x");
    EXPECT_EQ(jobs::deleteSource(dir / "Free", {dir / "Free.epub"}), "");
    EXPECT_FALSE(fs::exists(dir / "Free"));

    fs::create_directories(dir / "Held");
    fftest::writeFile(dir / "Held" / "Held.epub", "book");
    const std::string held = jobs::deleteSource(dir / "Held", {dir / "Held" / "Held.epub"});
    // The source path appears in double quotes.
    EXPECT_NE(held.find("\"" + (dir / "Held").string() + "\""), std::string::npos) << held;
    EXPECT_TRUE(fs::exists(dir / "Held" / "Held.epub"));
}

// Runs `deletion` as the owner of the test's folder. Root may change anything, so when
// the test runs as root the folder is handed to an unprivileged user, who runs it in a
// child process: read-only folders then stop it as they stop any user.
std::string asOwner(const fftest::TestDir& dir, const std::function<std::string()>& deletion) {
    // A non-root user is already bound by permission bits, so the deletion runs in this process.
    if (geteuid() != 0) return deletion();
    constexpr uid_t kNobody = 65534;
    // lchown changes links themselves, not their targets; the top folder is changed separately
    // because the iterator yields only its contents.
    for (auto& e : fs::recursive_directory_iterator(dir.path())) {
        EXPECT_EQ(lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
    }
    EXPECT_EQ(lchown(dir.path().c_str(), kNobody, kNobody), 0) << dir.path();
    // The child's memory is not shared, so its result string comes back through this pipe.
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // Groups are dropped first and the gid before the uid, because after setuid a non-root
        // process can no longer change its gid. Exit code 3 marks a failed drop.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
        const std::string w = deletion();
        // _exit skips the forked copy's exit handlers; code 4 marks a failed write.
        if (write(fds[1], w.data(), w.size()) < 0) _exit(4);
        _exit(0);
    }
    // The parent closes its write end so read returns 0 once the child has closed its own, ending
    // the loop.
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A failed privilege drop (3) or write (4) shows as a non-zero exit status and fails the test.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return out;
}

// Read and search for everyone and write for no one: entries can be listed and opened, but not
// added, renamed or removed.
constexpr fs::perms kReadOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

// A folder the user may not change stays, and the sentence says so instead of silence.
TEST(DeleteSource, AFolderThatCannotBeDeletedIsNamed) {
    fftest::TestDir dir;
    // The test folder stays writable by its owner and readable and searchable by all.
    fs::permissions(dir.path(), fs::perms::owner_all | kReadOnlyFolder);
    fs::create_directories(dir / "Locked");
    fftest::writeFile(dir / "Locked" / "p1.png", "x");
    // p1.png cannot be unlinked from this folder.
    fs::permissions(dir / "Locked", kReadOnlyFolder);
    const std::string warning = asOwner(dir, [&] { return jobs::deleteSource(dir / "Locked", {}); });
    fs::permissions(dir / "Locked", fs::perms::owner_all);
    EXPECT_NE(warning.find("could not be deleted"), std::string::npos) << warning;
    // The sentence must say the folder could not be deleted and mention read-only.
    EXPECT_NE(warning.find("read-only"), std::string::npos) << warning;
    EXPECT_TRUE(fs::exists(dir / "Locked" / "p1.png"));
}

// One deletion attempt: the source, the folders made read-only, and whether the source should be
// gone.
struct ObstacleCase {
    const char* label;
    const char* source;               // relative to the test folder
    std::vector<const char*> locked;  // folders made read-only
    bool deleted;
};

void PrintTo(const ObstacleCase& c, std::ostream* os) { *os << c.label; }

class DeleteWholeOrNothing : public testing::TestWithParam<ObstacleCase> {};

// A source is deleted whole or not at all: a read-only folder anywhere in it (or the
// one holding it) keeps every file, also those that could have gone.
TEST_P(DeleteWholeOrNothing, AReadOnlyFolderKeepsEveryFile) {
    const ObstacleCase& c = GetParam();
    fftest::TestDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | kReadOnlyFolder);
    for (const char* page : {"Book/Chapter 1/p1.png", "Book/Chapter 2/p2.png", "Shelf/Book.cbz"})
        fftest::writeFile(dir / page, "x");
    for (const char* folder : c.locked) fs::permissions(dir / folder, kReadOnlyFolder);
    const std::string warning = asOwner(dir, [&] { return jobs::deleteSource(dir / c.source, {}); });
    for (const char* folder : c.locked) fs::permissions(dir / folder, fs::perms::owner_all);
    // The source exists afterwards exactly when it was not to be deleted.
    EXPECT_EQ(fs::exists(dir / c.source), !c.deleted) << warning;
    // An empty warning goes with a removed source and nothing else.
    EXPECT_EQ(warning.empty(), c.deleted) << warning;
    if (!c.deleted) {
        EXPECT_NE(warning.find("nothing of it was removed"), std::string::npos) << warning;
        // readOnlyChapter locks only Chapter 1, yet p2.png in the writable Chapter 2 must survive
        // too.
        if (std::string(c.source) == "Book") {
            EXPECT_TRUE(fs::exists(dir / "Book" / "Chapter 1" / "p1.png"));
            EXPECT_TRUE(fs::exists(dir / "Book" / "Chapter 2" / "p2.png"));
        }
    }
}

// "." locks the test folder itself, which holds Book; Shelf holds Book.cbz.
INSTANTIATE_TEST_SUITE_P(
    Folders, DeleteWholeOrNothing,
    testing::Values(ObstacleCase{"writableFolder", "Book", {}, true},
                    ObstacleCase{"writableFile", "Shelf/Book.cbz", {}, true},
                    ObstacleCase{"readOnlyChapter", "Book", {"Book/Chapter 1"}, false},
                    ObstacleCase{"readOnlyLastChapter", "Book", {"Book/Chapter 2"}, false},
                    ObstacleCase{"readOnlyHolderOfAFolder", "Book", {"."}, false},
                    ObstacleCase{"readOnlyHolderOfAFile", "Shelf/Book.cbz", {"Shelf"}, false}),
    [](const auto& info) { return std::string(info.param.label); });

// File fusion and EPUB passthrough keep their sources; the sentences name them.
TEST(DeleteSource, KeptSourcesOfFusionAndPassthroughAreNamed) {
    // Both sentences must quote the path, follow it with "was not deleted", and end with a period.
    for (const std::string& warning :
         {jobs::fusedSourceKeptReason("/books/Vol 1"), jobs::passedThroughSourceKeptReason("/books/Vol 1")}) {
        EXPECT_NE(warning.find("\"/books/Vol 1\" was not deleted"), std::string::npos) << warning;
        EXPECT_EQ(warning.back(), '.');
    }
}

}  // namespace
