#include "jobs/source_deletion.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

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
    fs::create_directory_symlink(dir / "Book", dir / "Link");
    std::vector<fs::path> kept;
    for (const char* k : c.kept) kept.push_back(dir.path() / k);
    const std::string reason = jobs::keepSourceReason(dir.path() / c.source, kept);
    EXPECT_EQ(!reason.empty(), c.keeps) << reason;
    if (c.keeps) {
        EXPECT_NE(reason.find("was not deleted"), std::string::npos) << reason;
    }
}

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

TEST(DeleteSource, RemovesAFreeSourceAndSaysWhyOneStays) {
    fftest::TestDir dir;
    fs::create_directories(dir / "Free");
    fftest::writeFile(dir / "Free" / "p1.png", "x");
    EXPECT_EQ(jobs::deleteSource(dir / "Free", {dir / "Free.epub"}), "");
    EXPECT_FALSE(fs::exists(dir / "Free"));

    fs::create_directories(dir / "Held");
    fftest::writeFile(dir / "Held" / "Held.epub", "book");
    const std::string held = jobs::deleteSource(dir / "Held", {dir / "Held" / "Held.epub"});
    EXPECT_NE(held.find("\"" + (dir / "Held").string() + "\""), std::string::npos) << held;
    EXPECT_TRUE(fs::exists(dir / "Held" / "Held.epub"));
}

// A folder the user may not change stays, and the sentence says so instead of silence.
// Root may change anything, so the deletion then runs in a child as an unprivileged user.
TEST(DeleteSource, AFolderThatCannotBeDeletedIsNamed) {
    fftest::TestDir dir;
    fs::create_directories(dir / "Locked");
    fftest::writeFile(dir / "Locked" / "p1.png", "x");
    fs::permissions(dir / "Locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    std::string warning;
    if (geteuid() != 0) {
        warning = jobs::deleteSource(dir / "Locked", {});
    } else {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            const std::string w = jobs::deleteSource(dir / "Locked", {});
            if (write(fds[1], w.data(), w.size()) < 0) _exit(4);
            _exit(0);
        }
        close(fds[1]);
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) warning.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    fs::permissions(dir / "Locked", fs::perms::owner_all);
    EXPECT_NE(warning.find("could not be deleted"), std::string::npos) << warning;
    EXPECT_TRUE(fs::exists(dir / "Locked" / "p1.png"));
}

}  // namespace
