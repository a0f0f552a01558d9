/*
 * Builds and prepares a job's work folder: a temporary "OZM-" folder whose OEBPS/Images holds
 * copies of the source's pages. getWorkFolder hands file sources to stageFileSource and copies
 * folder sources through SourceTreeCopy after a free-space check, leaving none of its own folders
 * behind on failure. removeNonImages, detectSuboptimalProcessing and sanitizeTree then prune the
 * pages, check them and rename them into reading order, recording which new name came from which
 * original. The temporary parent is the source's own folder when the tempdir option is set, and
 * the system temp folder otherwise.
 */
#include "jobs/work_folder.h"

#include <sys/stat.h>
#include <algorithm>
#include <regex>

#include "imaging/codec.h"
#include "jobs/shared.h"
#include "jobs/work_folder_sources.h"
#include "model/console.h"
#include "model/errors.h"
#include "platform/file_system.h"
#include "platform/misc.h"
#include "platform/natural_sort.h"
#include "platform/task_pool.h"
#include "platform/temp_dir.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace jobs {

namespace {

const char* kDiskSpace = "Not enough disk space to perform conversion. Try Temp Directory option.";

fs::path tempParentFor(const fs::path& source, const model::ConversionOptions& opt) {
    if (opt.tempdir) {
        fs::path abs = fs::absolute(source);
        return abs.parent_path();
    }
    return platform::systemTempDir();
}

// Folder sources are often libraries that other programs manage with links: what a link
// points to is what the user means, so it is copied (files and folders); the link itself
// never reaches the work folder or a book. Loops of folder links, and links to nothing
// where a page or a chapter is expected, are reported instead of silently losing pages.
class SourceTreeCopy {
public:
    SourceTreeCopy(const fs::path& source, std::stop_token stop) : source_(source), stop_(std::move(stop)) {}

    // The bytes the copy will take.
    std::uintmax_t size() { return walk(source_, std::nullopt); }
    // The walk makes the folders and lists the files; the files are then copied on all
    // processors, since a large book's copy is otherwise the job's longest serial step.
    void copyTo(const fs::path& pages) {
        // Clearing the list keeps a second copyTo from copying every file twice.
        copies_.clear();
        // The walk runs serially and creates every destination folder, so each folder exists
        // before any copy in the pool targets it.
        walk(source_, pages);
        platform::TaskPool pool(0, stop_);
        for (const auto& copy : copies_)
            pool.submit(
                [&copy] {
                    fs::copy_file(copy.first, copy.second, fs::copy_options::overwrite_existing);
                    return 0;
                },
                [](int) {});
        pool.wait();
        // A cancel raises Interrupted here even when every copy has finished, so a stopped job
        // never goes on with a copy it may not have completed.
        if (stop_.stop_requested()) throw model::Interrupted();
    }

private:
    // Visits `folder`, copying it to `into` when given; returns the bytes of its files.
    std::uintmax_t walk(const fs::path& folder, const std::optional<fs::path>& into) {
        // stat follows links, so a linked folder is identified by its target's device and inode.
        struct stat folderStat {};
        if (::stat(folder.c_str(), &folderStat) != 0)
            throw std::system_error(errno, std::generic_category(), folder.string());
        const std::pair<dev_t, ino_t> id{folderStat.st_dev, folderStat.st_ino};
        // ancestors_ holds only the chain of folders above this one (pushed below, popped on
        // return). A folder reached twice through separate links is simply copied twice, while a
        // link back to a folder that holds it is a loop.
        if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end())
            throw model::UserWarning(
                "The folder " + shown(folder) +
                " is a link to one of the folders that hold it; such a loop cannot be copied.");
        ancestors_.push_back(id);
        if (into) fs::create_directories(*into);
        std::uintmax_t total = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (stop_.stop_requested()) throw model::Interrupted();
            const fs::path& path = entry.path();
            struct stat st {};
            // An entry that the listing shows but stat cannot follow is treated as a link to
            // nothing.
            if (::stat(path.c_str(), &st) != 0) {
                // A link to nothing: for a page (or a chapter, which has no extension) the
                // user must know; other files would not have been pages anyway.
                const std::string extension = platform::toLower(path.extension().string());
                if (isImageExtension(extension))
                    throw model::UserWarning("Image file " + shown(path) +
                                             " is corrupted. Error: it is a link to " +
                                             fs::read_symlink(path).string() + ", which does not exist.");
                // A name with no extension is taken for a chapter folder.
                if (extension.empty())
                    throw model::UserWarning("The folder " + shown(path) + " is a link to " +
                                             fs::read_symlink(path).string() + ", which does not exist.");
                // Any other dangling link is skipped and adds nothing to the size.
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                total += walk(path, into ? std::optional<fs::path>(*into / path.filename()) : std::nullopt);
            } else if (S_ISREG(st.st_mode)) {
                total += static_cast<std::uintmax_t>(st.st_size);
                // Files are only recorded here; copyTo copies them later in the pool.
                if (into) copies_.emplace_back(path, *into / path.filename());
            } else if (isImageExtension(platform::toLower(path.extension().string()))) {
                // A pipe or a device would block or never end if read as a page.
                throw model::UserWarning("Image file " + shown(path) +
                                         " is corrupted. Error: it is not a regular file.");
            }
        }
        ancestors_.pop_back();
        return total;
    }

    std::string shown(const fs::path& path) const {
        // A path is shown as the source followed by its part below the source, with forward
        // slashes.
        return source_.string() + "/" + fs::relative(path, source_).generic_string();
    }

    fs::path source_;
    std::stop_token stop_;
    std::vector<std::pair<dev_t, ino_t>> ancestors_;
    // The (from, to) pairs that walk records when it is given a destination.
    std::vector<std::pair<fs::path, fs::path>> copies_;
};

}  // namespace

fs::path pagesFolderOf(const fs::path& workFolder) { return workFolder / "OEBPS" / "Images"; }

fs::path createWorkFolder(const fs::path& source, const model::ConversionOptions& opt) {
    return platform::makeTempDir("OZM-", tempParentFor(source, opt));
}

fs::path getWorkFolder(const fs::path& source, const model::ConversionOptions& opt,
                       const std::optional<fs::path>& pagesFolder) {
    std::error_code ec;
    // The error_code overloads make a missing source test false instead of throwing; neither a
    // folder nor a file gives the user warning.
    const bool isDir = fs::is_directory(source, ec);
    const bool isFile = !isDir && fs::is_regular_file(source, ec);
    if (!isDir && !isFile) throw model::UserWarning("Failed to open source file/directory: " + source.string());

    fs::path workFolder;
    fs::path pages;
    // When the caller supplies a pages folder, it serves as both work and pages folder. The guard
    // below is then empty, so the caller's folder is never removed.
    if (pagesFolder) {
        pages = *pagesFolder;
        workFolder = *pagesFolder;
    } else {
        workFolder = createWorkFolder(source, opt);
        pages = pagesFolderOf(workFolder);
    }

    if (isFile) return stageFileSource(source, opt, workFolder, pages, pagesFolder.has_value());

    // From here on the folders made are the job's own: whatever fails, none is left behind.
    platform::TempDirGuard made(pagesFolder ? fs::path() : workFolder);
    SourceTreeCopy tree(source, opt.stop);
    fs::path disk = tempParentFor(source, opt);
    // size() walks the whole tree once, so loops and dangling page links are reported before
    // anything is copied. The disk needs 2.5 times the source: a 400 MiB folder needs 1000 MiB
    // free where the copy goes.
    if (static_cast<double>(platform::freeSpace(disk)) < 2.5 * static_cast<double>(tree.size()))
        throw model::UserWarning(kDiskSpace);
    try {
        fs::create_directories(pages.parent_path());
        tree.copyTo(pages);
        sanitizePermissions(pages);
    } catch (const model::UserWarning&) {
        throw;
    } catch (const std::exception&) {
        throw model::UserWarning("Failed to prepare a workspace.");
    }
    // The guard is released only on success, so the folder returned to the caller is kept.
    made.release();
    return workFolder;
}

void checkPre(const std::string& prefix) {
    // Only leftovers go: a folder whose lock a live job holds (another ozm-c2e, the
    // desktop's own running job) is kept.
    platform::sweepTempDirs(prefix);
}

void removeNonImages(const fs::path& pagesFolder) {
    dot_clean(pagesFolder);
    std::vector<fs::path> doomed;
    std::vector<fs::path> dirs;
    // Paths are collected first and removed afterwards, so the tree is not changed while it is
    // being iterated.
    for (auto& e : fs::recursive_directory_iterator(pagesFolder)) {
        if (e.is_directory() && !e.is_symlink()) {
            dirs.push_back(e.path());
        } else if (!isImageExtension(e.path().extension().string()) || !e.is_regular_file()) {
            doomed.push_back(e.path());
        }
    }
    for (auto& p : doomed) fs::remove(p);
    // Deepest first: with A/B empty, B goes first, then A is found empty and goes too.
    std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    // The pages folder is checked last. If no image is left it is removed, leaving OEBPS empty,
    // and the check below fails.
    dirs.push_back(pagesFolder);
    for (auto& d : dirs) {
        std::error_code ec;
        if (fs::is_empty(d, ec)) fs::remove(d, ec);
    }
    fs::path oebps = pagesFolder.parent_path();
    std::error_code ec;
    if (!fs::exists(oebps, ec) || fs::is_empty(oebps, ec)) {
        throw std::runtime_error(
            "No images detected.\n\nPossible causes:\n\n"
            "1) Unsupported page image such as .jxl. Save it as PNG or JPG first.\n"
            "2) An archive inside another archive. Extract it first, or use Join selected chapters.");
    }
}

std::string slugify(const std::string& name, const model::ConversionOptions& opt, bool is_natural_sorted) {
    // CBZ keeps names as they are. Other formats get an ASCII, lower-case slug of letters, digits,
    // "-", "_" and "." in which each run of other characters becomes one dash between kept
    // characters. For example, "Vol. 1 - Intro!" becomes "vol.-1-intro".
    if (opt.format == "CBZ" && is_natural_sorted) return name;
    std::string out = name;
    if (opt.format != "CBZ") {
        std::string ascii = platform::toLower(platform::transliterateToAscii(name));
        std::string slug;
        bool pendingDash = false;
        for (char c : ascii) {
            bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
            if (!keep || c == '-') {
                pendingDash = true;
                continue;
            }
            if (pendingDash && !slug.empty()) slug += '-';
            pendingDash = false;
            slug += c;
        }
        // Runs of dashes collapse and dashes at both ends go; then dots at both ends go.
        size_t b = slug.find_first_not_of('.');
        size_t e = slug.find_last_not_of('.');
        // A name made only of dots becomes empty, which sanitizeFolder replaces with "chapter".
        out = b == std::string::npos ? std::string() : slug.substr(b, e - b + 1);
    }
    // When byte order and natural order differ, numbers are padded so byte order matches reading
    // order: "vol.-1-intro" becomes "vol.-0001-intro".
    if (!is_natural_sorted) {
        std::string padded;
        int runs = 0;
        for (size_t i = 0; i < out.size();) {
            if (out[i] >= '0' && out[i] <= '9') {
                size_t j = i;
                while (j < out.size() && out[j] >= '0' && out[j] <= '9') ++j;
                std::string digits = out.substr(i, j - i);
                // Only the first two digit runs are padded to four digits. Later runs only lose
                // leading zeros beyond four digits, and a run such as "12345" keeps all five.
                if (runs < 2) digits = "0000" + digits;
                ++runs;
                while (digits.size() > 4 && digits[0] == '0') digits.erase(0, 1);
                padded += digits;
                i = j;
            } else {
                padded += out[i++];
            }
        }
        out = padded;
    }
    return out;
}

namespace {

// With prefix "pg", counter 7 and ".jpg", the name is "pg-0007.jpg".
std::string pageName(const std::string& prefix, int counter, const std::string& ext) {
    std::string n = std::to_string(counter);
    if (n.size() < 4) n.insert(0, 4 - n.size(), '0');
    return prefix + "-" + n + ext;
}

// counter is shared by reference through the recursion, so numbers run on in visiting order: a
// folder's files first, then each subfolder in natural order. result gathers the cover, the
// new-to-original page paths and the chapter titles.
void sanitizeFolder(const fs::path& folder, const model::ConversionOptions& opt, const std::string& prefix,
                    int& counter, SanitizeResult& result, const std::string& newPrefix, const std::string& oldPrefix) {
    std::vector<std::string> files, dirs;
    for (auto& e : fs::directory_iterator(folder)) {
        if (e.is_directory()) dirs.push_back(e.path().filename().string());
        else files.push_back(e.path().filename().string());
    }
    platform::osSort(files);

    // Two passes through temporary names, so no rename overwrites a page that has not
    // been renamed yet.
    std::vector<std::pair<fs::path, std::string>> moves;
    for (auto& f : files) {
        std::string target = pageName(prefix, counter++, getImageFileName(f).second);
        // The first page renamed in the whole tree becomes the cover; since top-level files come
        // before subfolders, a loose top-level page wins.
        if (result.cover.empty()) result.cover = folder / target;
        // Keys are new paths relative to the top folder; values are the original relative paths.
        result.pageSources[newPrefix + target] = oldPrefix + f;
        if (f != target) moves.emplace_back(folder / f, target);
    }
    std::vector<std::pair<fs::path, std::string>> staged;
    for (size_t i = 0; i < moves.size(); ++i) {
        // Each page first moves to a unique hidden temporary name, and only then to its target. A
        // page renamed straight to "pg-0002.jpg" could otherwise replace a file still holding that
        // name that has not been moved yet.
        fs::path tmp = folder / (".ozm-rename-" + std::to_string(i));
        fs::rename(moves[i].first, tmp);
        staged.emplace_back(tmp, moves[i].second);
    }
    for (auto& [tmp, target] : staged) fs::rename(tmp, folder / target);

    std::vector<std::string> plain = dirs;
    std::sort(plain.begin(), plain.end());
    std::vector<std::string> natural = dirs;
    platform::osSort(natural);
    // For example, "ch9" and "ch10" sort differently in the two orders, so slugify pads them into
    // "ch0009" and "ch0010".
    const bool isNaturalSorted = plain == natural;

    for (auto& d : natural) {
        fs::path current = folder / d;
        // A folder's name becomes a chapter's title (and, kept, a book's folder name):
        // it enters the book as UTF-8.
        const std::string title = platform::toValidUtf8(d);
        std::string newName = slugify(title, opt, isNaturalSorted);
        if (newName.empty()) newName = "chapter";
        std::error_code ec;
        while (fs::exists(folder / newName, ec) && !fs::equivalent(folder / newName, current, ec)) newName += "A";
        result.chapterNames[newName] = title;
        if (newName != d) {
            fs::rename(current, folder / newName);
            current = folder / newName;
        }
        // Both prefixes grow by one folder level, keeping pageSources keyed by full relative
        // paths.
        sanitizeFolder(current, opt, prefix, counter, result, newPrefix + newName + "/", oldPrefix + d + "/");
    }
}

}  // namespace

SanitizeResult sanitizeTree(const fs::path& folder, const model::ConversionOptions& opt, const std::string& prefix) {
    SanitizeResult result;
    // Numbering starts at 1, so the first page is "-0001".
    int counter = 1;
    sanitizeFolder(folder, opt, prefix, counter, result, "", "");
    return result;
}

void detectSuboptimalProcessing(const fs::path& pagesFolder, const std::string& source,
                                const model::ConversionOptions& opt, model::ProgressSink* sink) {
    std::vector<fs::path> files;
    for (auto& e : fs::recursive_directory_iterator(pagesFolder))
        if (!e.is_directory()) files.push_back(e.path());
    // Deepest first, as a bottom-up walk visits them.
    std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });

    // The work folder lies two levels above OEBPS/Images and is removed before any failure below
    // is thrown.
    const fs::path workFolder = pagesFolder.parent_path().parent_path();
    bool converted = false;
    int pages = 0, small = 0;
    for (auto& f : files) {
        std::string name = f.filename().string();
        // Any page whose base name contains "-ozm" marks the whole source as converted before.
        if (platform::contains(getImageFileName(name).first, "-ozm")) converted = true;
        std::string shown = source + "/" + fs::relative(f, pagesFolder).generic_string();
        std::error_code ec;
        // An empty file is reported as corrupt only when its size could be read without error.
        if (fs::file_size(f, ec) == 0 && !ec) {
            platform::removeTreeQuietly(workFolder);
            throw std::runtime_error("Image file " + shown + " is corrupted.");
        }
        try {
            imaging::ImageInfo info = imaging::probeFile(f);
            ++pages;
            // A page counts as small only when both its width and height are below the profile's.
            if (opt.profileData.width() > info.width && opt.profileData.height() > info.height) ++small;
        } catch (const std::exception& e) {
            platform::removeTreeQuietly(workFolder);
            std::string what = e.what();
            if (platform::contains(what, "decoder") && platform::contains(what, "not available"))
                throw std::runtime_error("The image library was built without a JPEG and/or PNG decoder.");
            throw std::runtime_error("Image file " + shown + " is corrupted. Error: " + what);
        }
    }
    if (converted) {
        model::print("WARNING: These source files appear to have been converted already. Converting twice can reduce quality.");
        if (sink) {
            sink->addMessage("These source files appear to have been converted already. Converting twice can reduce quality.",
                             "warning", false);
            sink->addMessage("", "", false);
        }
    }
    // For example, with 10 pages, 3 small pages warn (3 > 2.5) and 2 do not. Upscaling, stretching
    // or a profile starting with "KS" silences the warning.
    if (small > 0.25 * pages && !opt.upscale && !opt.stretch && !platform::startsWith(opt.profile, "KS")) {
        model::print("WARNING: More than 25% of images are smaller than target device resolution. "
                     "Consider enabling stretching or upscaling to improve readability.");
        if (sink) {
            sink->addMessage("More than 25% of images are smaller than target device resolution.", "warning", false);
            sink->addMessage("Consider enabling stretching or upscaling to improve readability.", "warning", false);
            sink->addMessage("", "", false);
        }
    }
}

}  // namespace jobs
