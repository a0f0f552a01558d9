// The installation: `cmake --install` into a temporary prefix, then the installed files
// checked the way the desktop, a software centre, man and the shells read them, and the
// installed programs run from there on a sample book. Everything runs from the prefix
// alone: nothing is looked up in the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "gui/core/branding.h"
#include "support/pages.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// The desktop id is the base name shared by the desktop entry, the metainfo file and every icon.
const std::string kId = gui::branding::DESKTOP_ID;

bool have(const std::string& program) {
    return platform::programAvailable(program);
}

// Splits on newlines without a trailing empty element, so "a\nb\n" gives {"a", "b"} and empty text
// gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The comma-separated list after "Available options: " in the help line that starts with `label`.
std::vector<std::string> listedIn(const std::string& help, const std::string& label) {
    // The label goes into the pattern as regex text. "Output format (Available options: CBZ,
    // EPUB)" gives {"CBZ", "EPUB"}, with the space after each comma dropped by the substr below.
    const std::regex list(label + R"( \(Available options: ([^)]*)\))");
    std::smatch m;
    // With no match the list is empty, and expectOffered's ASSERT_FALSE then fails the case.
    if (!std::regex_search(help, m, list)) return {};
    std::vector<std::string> items;
    std::istringstream in(m[1].str());
    for (std::string item; std::getline(in, item, ',');)
        items.push_back(item.substr(item.find_first_not_of(' ')));
    return items;
}

// Every long option a help text names ("--profile", "--no-progress").
std::set<std::string> longOptions(const std::string& help) {
    std::set<std::string> out;
    // A match needs the start of the text, whitespace or a comma before the two dashes, so
    // "--no-progress," yields "--no-progress", while dashes inside a word do not match.
    const std::regex option(R"((^|[\s,])(--[a-z0-9][a-z0-9-]*))");
    for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it)
        out.insert((*it)[2].str());
    return out;
}

// Installs once per suite into a temporary prefix that all the tests share; each test then checks
// that the install succeeded before it runs.
class Installed : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<fftest::TestDir>();
        prefix_ = dir_->path() / "usr";
        // The install result is kept so that SetUp can fail each test with the install output
        // instead of letting it run on a broken prefix.
        install_ = fftest::run({FF_CMAKE, "--install", FF_BINARY_DIR, "--prefix", prefix_.string()});
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override { ASSERT_EQ(install_.status, 0) << install_.out; }

    static fs::path installed(const std::string& relative) { return prefix_ / relative; }

    // Standard output and standard error of a command, apart.
    static platform::CompletedProcess runApart(const std::vector<std::string>& command,
                                               const fs::path& cwd = {}) {
        platform::SubprocessSettings s;
        if (!cwd.empty()) s.cwd = cwd;
        return platform::subprocess_run(command, s);
    }

    // Help text is always taken from the installed program, so the option checks compare against
    // what was installed.
    static std::string helpOf(const std::string& program) {
        return fftest::run({installed("bin/" + program).string(), "--help"}).out;
    }

    // The static inline members are shared by every test in the suite, including the Completion
    // cases derived from it.
    static inline std::unique_ptr<fftest::TestDir> dir_;
    static inline fs::path prefix_;
    static inline platform::CompletedProcess install_;
};

TEST_F(Installed, HoldsTheProgramsTheirFilesAndNothingOfTheTests) {
    std::vector<std::string> programs = {"ozm-c2e", "ozm-c2p"};
    std::vector<std::string> expected;
    // A build with the window adds its desktop entry, its metainfo file and its icons.
    if (FF_WITH_GUI) {
        programs.push_back("folio_forge");
        expected.push_back("share/applications/" + kId + ".desktop");
        expected.push_back("share/metainfo/" + kId + ".metainfo.xml");
        // Seven bitmap sizes plus the scalable SVG make eight icon files.
        for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256", "512x512"})
            expected.push_back("share/icons/hicolor/" + std::string(size) + "/apps/" + kId + ".png");
        expected.push_back("share/icons/hicolor/scalable/apps/" + kId + ".svg");
    }
    if (FF_WITH_MOZJPEG) expected.push_back("libexec/folioforge/mozjpeg-jpegtran");
    for (const auto& p : programs) {
        expected.push_back("bin/" + p);
        expected.push_back("share/man/man1/" + p + ".1");
        expected.push_back("share/bash-completion/completions/" + p);
        expected.push_back("share/zsh/vendor-completions/_" + p);
        expected.push_back("share/fish/vendor_completions.d/" + p + ".fish");
    }
    // The comparison is exact, so any extra installed file fails it; this is how "nothing of the
    // tests" is checked.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fftest::listTree(prefix_), expected);
    for (const auto& p : programs) {
        const auto perms = fs::status(installed("bin/" + p)).permissions();
        // Every program must be executable by others, not only by its owner.
        EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none) << p;
    }
}

// The installed ozm-c2e makes a book; with --mozjpeg it finds its helper in the private
// program folder of the prefix, where nothing on the search path puts it.
TEST_F(Installed, ProgramsRunFromThePrefixOnASampleBook) {
    fftest::TestDir dir;
    for (int i = 1; i <= 3; ++i)
        fftest::writePage(dir / "Book" / ("00" + std::to_string(i) + ".jpg"), {.seed = 7u + i});
    std::vector<std::string> command = {installed("bin/ozm-c2e").string(), "-p", "KPW5", "-f", "CBZ"};
    if (FF_WITH_MOZJPEG) command.push_back("--mozjpeg");
    command.push_back((dir / "Book").string());
    // The program runs in the test folder and is given the source path, and Book.cbz is expected
    // beside the source.
    const auto r = fftest::run(command, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::is_regular_file(dir / "Book.cbz")) << r.out;
    // At least three members are required, one for each page.
    EXPECT_GE(fftest::zipMembers(dir / "Book.cbz").size(), 3u) << r.out;

    const auto c2p = fftest::run({installed("bin/ozm-c2p").string(), "--help"});
    EXPECT_EQ(c2p.status, 0) << c2p.out;
    EXPECT_NE(c2p.out.find("usage: ozm-c2p [options] input [input ...]"), std::string::npos) << c2p.out;
}

TEST_F(Installed, DesktopEntryValidatesAndMatchesTheWindow) {
    if (!FF_WITH_GUI) GTEST_SKIP() << "built without the desktop window";
    const fs::path entry = installed("share/applications/" + kId + ".desktop");
    if (!have("desktop-file-validate"))
        GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
    const auto r = fftest::run({"desktop-file-validate", entry.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    // Any output at all fails the check, because the validator prints hints and warnings even when
    // it exits with 0.
    EXPECT_EQ(r.out, "") << "hints and warnings count too";
    const auto keys = lines(fftest::readFile(entry));
    // The lookup returns the value of the first line that starts with "key=", or "(missing)", so
    // an absent key fails with a readable value.
    auto value = [&keys](const std::string& key) {
        for (const auto& line : keys)
            if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
        return std::string("(missing)");
    };
    // Several files opened at once reach the one window through the single-instance channel.
    EXPECT_EQ(value("Exec"), std::string(gui::branding::PROGRAM_NAME) + " %F");
    // X11: the window's WM_CLASS class is the application name the launcher sets.
    EXPECT_EQ(value("StartupWMClass"), gui::branding::PROGRAM_NAME);
    EXPECT_EQ(value("Icon"), kId);
    for (const char* type :
         {"application/vnd.comicbook+zip", "application/vnd.comicbook-rar", "application/x-cb7",
          "application/x-cbt", "application/zip", "application/vnd.rar", "application/x-7z-compressed",
          "application/x-tar", "application/pdf", "application/epub+zip"})
        EXPECT_NE(value("MimeType").find(std::string(type) + ";"), std::string::npos) << type;
}

TEST_F(Installed, MetainfoValidatesWithTheProgramsVersion) {
    if (!FF_WITH_GUI) GTEST_SKIP() << "built without the desktop window";
    const fs::path metainfo = installed("share/metainfo/" + kId + ".metainfo.xml");
    const std::string xml = fftest::readFile(metainfo);
    // FF_VERSION is a string literal joined to the pattern at compile time.
    EXPECT_NE(xml.find("<release version=\"" FF_VERSION "\" date=\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<launchable type=\"desktop-id\">" + kId + ".desktop</launchable>"),
              std::string::npos);
    // The package is built from the same version.
    const std::string changelog = fftest::readFile(fs::path(FF_SOURCE_DIR) / "debian" / "changelog");
    // The package changelog's first entry must carry the same version as the release in the
    // metainfo file.
    EXPECT_TRUE(changelog.starts_with("folioforge (" FF_VERSION ")")) << changelog.substr(0, 80);
    // The skip comes after the version checks, so those still run when the validator is absent.
    if (!have("appstreamcli")) GTEST_SKIP() << "appstreamcli is not installed (appstream)";
    const auto r = fftest::run({"appstreamcli", "validate", "--no-net", metainfo.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    // The exit status alone is not enough: any warning or error line fails the test.
    for (const auto& line : lines(r.out))
        EXPECT_FALSE(line.starts_with("W:") || line.starts_with("E:")) << line;
}

// Rendered as lintian renders them, no warning; and every option --help lists is in the page.
TEST_F(Installed, ManualPagesRenderWithoutWarningsAndListEveryOption) {
    if (!have("man")) GTEST_SKIP() << "man is not installed (man-db)";
    // A fixed width and locale keep the rendering the same across machines, and cat as the pager
    // stops man from waiting for input.
    fftest::ScopedEnv width("MANWIDTH", "80");
    fftest::ScopedEnv locale("LC_ALL", "C.UTF-8");
    fftest::ScopedEnv noPager("MANPAGER", "cat");
    std::vector<std::string> programs = {"ozm-c2e", "ozm-c2p"};
    if (FF_WITH_GUI) programs.push_back("folio_forge");
    for (const auto& p : programs) {
        SCOPED_TRACE(p);
        const fs::path page = installed("share/man/man1/" + p + ".1");
        const auto check =
            runApart({"man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page.string()});
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.err, "");
        const auto text = runApart({"man", "-l", page.string()});
        EXPECT_EQ(text.status, 0) << text.err;
        for (const char* section :
             {"NAME", "SYNOPSIS", "DESCRIPTION", "ENVIRONMENT", "EXIT STATUS", "EXAMPLES"})
            EXPECT_NE(text.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
        // The window program's help is not compared; its page must instead name the configuration
        // file.
        if (p != "folio_forge") {
            if (p == "ozm-c2e") {
                EXPECT_NE(text.out.find("\nFILES\n"), std::string::npos);
            }
            // Every long option that --help prints must appear somewhere in the rendered page.
            for (const auto& option : longOptions(helpOf(p)))
                EXPECT_NE(text.out.find(option), std::string::npos)
                    << option << " is in --help but not in the page";
        } else {
            EXPECT_NE(text.out.find("desktop-v2.conf"), std::string::npos);
        }
    }
}

// One completion check: a label for the test name, the program, the typed line, a value that must
// be offered and an optional one that must not.
struct CompletionCase {
    const char* label;
    const char* program;
    const char* line;      // what was typed, the cursor at its end
    const char* expected;  // one completion that must be offered; "@profiles" / "@formats": all of them
    const char* absent;    // one that must not be offered (or null)
};

// Tells googletest to print the label in messages instead of the raw bytes of the struct.
void PrintTo(const CompletionCase& c, std::ostream* os) {
    *os << c.label;
}

// Adds a fresh work folder for each test on top of the shared installed prefix, so the completions
// of file names see only Book.cbz and Chapter 1.
class Completion : public Installed, public testing::WithParamInterface<CompletionCase> {
protected:
    // The working folder holds one book, for the file completions.
    void SetUp() override {
        Installed::SetUp();
        // Only the name matters to completion, so the content is just two bytes.
        fftest::writeFile(work_ / "Book.cbz", "PK");
        fs::create_directories(work_ / "Chapter 1");
    }

    std::vector<std::string> expectedItems(const CompletionCase& c) {
        const std::string help = helpOf(c.program);
        // "@profiles" and "@formats" expand to every item the installed help lists, so the
        // completion lists must match it.
        if (std::string(c.expected) == "@profiles") return listedIn(help, "Device profile");
        if (std::string(c.expected) == "@formats") return listedIn(help, "Output format");
        return {c.expected};
    }

    std::vector<std::string> bash(const CompletionCase& c) {
        // The bash function name is the program name behind an underscore, with hyphens turned
        // into underscores: ozm-c2e becomes _ozm_c2e.
        const std::string function = std::regex_replace("_" + std::string(c.program), std::regex("-"), "_");
        // The script fills in the variables bash sets for a completion function. "ozm-c2e -m -p "
        // ends in a space, so an empty word is added: COMP_WORDS holds four words and COMP_CWORD
        // is 3. It then calls the function and prints COMPREPLY one item per line.
        const std::string script =
            "source \"$1\"; read -ra COMP_WORDS <<< \"$2\"; [[ $2 == *' ' ]] && COMP_WORDS+=(''); "
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE=$2; COMP_POINT=${#2}; " +
            function + "; printf '%s\\n' \"${COMPREPLY[@]}\"";
        const fs::path file = installed("share/bash-completion/completions/" + std::string(c.program));
        // "bash" fills $0, so the completion file becomes $1 and the typed line $2; the command
        // runs in the work folder so that file names can be completed.
        const auto r = runApart({"bash", "-c", script, "bash", file.string(), c.line}, work_.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return lines(r.out);
    }

    std::vector<std::string> fish(const CompletionCase& c) {
        const fs::path file =
            installed("share/fish/vendor_completions.d/" + std::string(c.program) + ".fish");
        const auto r = runApart(
            {"fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]", file.string(), c.line},
            work_.path());
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> items;
        // complete -C prints each candidate followed by a tab and a description, and only the
        // candidate is kept.
        for (const auto& line : lines(r.out)) items.push_back(line.substr(0, line.find('\t')));
        return items;
    }

    // A folder is offered with or without its slash, as each shell does.
    void expectOffered(const CompletionCase& c, std::vector<std::string> offered) {
        // A trailing slash is dropped from each item, so "Chapter 1/" matches "Chapter 1", while a
        // lone "/" is kept.
        for (auto& item : offered)
            if (item.size() > 1 && item.back() == '/') item.pop_back();
        const auto items = expectedItems(c);
        ASSERT_FALSE(items.empty());
        for (const auto& item : items)
            EXPECT_NE(std::find(offered.begin(), offered.end(), item), offered.end())
                << item << " not offered; offered: " << testing::PrintToString(offered);
        // A null absent pointer means there is nothing that must not be offered.
        if (c.absent) {
            EXPECT_EQ(std::find(offered.begin(), offered.end(), c.absent), offered.end()) << c.absent;
        }
    }

    // The work folder is a member, so every parameterised test gets its own.
    fftest::TestDir work_;
};

TEST_P(Completion, BashOffersIt) {
    if (!have("bash")) GTEST_SKIP() << "bash is not installed";
    expectOffered(GetParam(), bash(GetParam()));
}

TEST_P(Completion, FishOffersIt) {
    if (!have("fish")) GTEST_SKIP() << "fish is not installed";
    expectOffered(GetParam(), fish(GetParam()));
}

// Each case's label becomes its test name, and every case runs in both bash and fish.
INSTANTIATE_TEST_SUITE_P(
    Options, Completion,
    testing::Values(
        CompletionCase{"profilesAfterP", "ozm-c2e", "ozm-c2e -m -p ", "@profiles", "Book.cbz"},
        CompletionCase{"profilesAfterProfile", "ozm-c2e", "ozm-c2e --profile KP", "KPW5", "KoL"},
        CompletionCase{"formatsAfterF", "ozm-c2e", "ozm-c2e -p KPW5 -f ", "@formats", "KPW5"},
        CompletionCase{"longOptions", "ozm-c2e", "ozm-c2e --no-p", "--no-progress", "--nokepub"},
        CompletionCase{"filesForSources", "ozm-c2e", "ozm-c2e -p KPW5 Bo", "Book.cbz", nullptr},
        CompletionCase{"filesForTheReceipt", "ozm-c2e", "ozm-c2e --receipt Bo", "Book.cbz", nullptr},
        CompletionCase{"splitterOptions", "ozm-c2p", "ozm-c2p --in", "--in-place", nullptr},
        CompletionCase{"splitterFolders", "ozm-c2p", "ozm-c2p -y 1448 Chap", "Chapter 1", nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Installed, ZshCompletionsAreValidScripts) {
    if (!have("zsh")) GTEST_SKIP() << "zsh is not installed";
    for (const char* p : {"ozm-c2e", "ozm-c2p"}) {
        const auto r =
            fftest::run({"zsh", "-n", installed("share/zsh/vendor-completions/_" + std::string(p)).string()});
        EXPECT_EQ(r.status, 0) << p << ": " << r.out;
        const std::string script =
            fftest::readFile(installed("share/zsh/vendor-completions/_" + std::string(p)));
        // The first line must be the #compdef header that names the program.
        EXPECT_TRUE(script.starts_with("#compdef " + std::string(p) + "\n")) << p;
    }
}

}  // namespace
