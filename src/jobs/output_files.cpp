#include <ctime>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <zip.h>

#include "jobs/driver.h"
#include "jobs/shared.h"
#include "model/console.h"
#include "model/errors.h"
#include "platform/cancel.h"
#include "platform/file_system.h"
#include "platform/misc.h"
#include "platform/subprocess.h"
#include "platform/text.h"
#include "sources/archive_tools.h"

namespace fs = std::filesystem;

namespace jobs {

namespace {

// Every run of characters other than letters, digits and underscore (in any script)
// becomes one "_".
std::string wordCharactersOnly(const std::string& name) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(name);
    icu::UnicodeString out;
    bool inRun = false;
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        bool word = u_isalnum(c) || c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
        if (word) {
            out.append(c);
            inRun = false;
        } else if (!inRun) {
            out.append(static_cast<UChar>('_'));
            inRun = true;
        }
        i += U16_LENGTH(c);
    }
    std::string s;
    out.toUTF8String(s);
    return s;
}

// The path without its last extension.
std::string withoutExtension(const std::string& path) {
    fs::path p(path);
    if (!p.has_extension()) return path;
    return (p.parent_path() / p.stem()).string();
}

bool existsPath(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

std::string bookExtension(const model::ConversionOptions& opt, const std::string& extension) {
    const bool kobo = platform::contains(opt.profile, "Ko");
    if (kobo && opt.format == "EPUB" && extension == ".epub") return opt.noKepub ? ".epub" : ".kepub.epub";
    return extension;
}

namespace {

// Whether `wanted` names the book's file itself rather than a folder to put it in.
bool wantedNamesFile(const std::string& wanted, const std::string& extension) {
    return platform::endsWith(wanted, extension) || (platform::endsWith(wanted, ".mobi") && extension == ".epub");
}

}  // namespace

fs::path plannedOutputFilename(const model::ConversionOptions& opt, const std::string& sourceIn, bool sourceIsDir,
                               const std::optional<std::string>& wanted, const std::string& extensionIn,
                               const std::string& volumeSuffix) {
    std::string source = sourceIn;
    if (!source.empty() && (source.back() == '/' || source.back() == '\\') && source.size() > 1) source.pop_back();
    const std::string extension = bookExtension(opt, extensionIn);
    const bool kobo = platform::contains(opt.profile, "Ko");
    if (wanted) {
        if (platform::endsWith(*wanted, extension)) return fs::absolute(*wanted);
        if (platform::endsWith(*wanted, ".mobi") && extension == ".epub")
            return fs::absolute(wanted->substr(0, wanted->size() - 5) + ".epub");
        std::string name = sourceIsDir ? fs::path(source).filename().string() : fs::path(source).stem().string();
        return fs::path(*wanted) / (name + volumeSuffix + extension);
    }
    if (sourceIsDir) return source + volumeSuffix + extension;
    if (kobo && opt.format == "EPUB") {
        fs::path p(source);
        return p.parent_path() / (wordCharactersOnly(p.stem().string()) + volumeSuffix + extension);
    }
    return withoutExtension(source) + volumeSuffix + extension;
}

fs::path getOutputFilename(const model::ConversionOptions& opt, const std::string& source,
                           const std::optional<std::string>& wanted, const std::string& extensionIn,
                           const std::string& volumeSuffix, std::string* takenName) {
    const std::string extension = bookExtension(opt, extensionIn);
    std::error_code ec;
    const bool sourceIsDir = fs::is_directory(platform::stripTrailingSeparators(source), ec);
    if (wanted && !wantedNamesFile(*wanted, extension)) {
        fs::path folder(*wanted);
        if (!fs::exists(folder, ec)) fs::create_directory(folder, ec);
        if (!fs::is_directory(folder, ec))
            throw model::UserWarning("Cannot write into the output folder " + folder.string() +
                                     ": it is not a folder that can be created or used.");
    }
    const std::string result =
        plannedOutputFilename(opt, source, sourceIsDir, wanted, extensionIn, volumeSuffix).string();

    auto taken = [&](const std::string& file) {
        if (takenName) *takenName = fs::path(file).filename().string();
    };
    if (existsPath(result)) {
        taken(result);
        std::string stem = withoutExtension(result);
        for (int n = 0;; ++n) {
            std::string candidate = stem + "_ozm" + std::to_string(n) + extension;
            if (!existsPath(candidate)) return candidate;
        }
    }
    if (opt.format == "MOBI" && extension == ".epub") {
        std::string stem = withoutExtension(result);
        if (existsPath(stem + ".mobi")) {
            taken(stem + ".mobi");
            for (int n = 0;; ++n) {
                std::string base = stem + "_ozm" + std::to_string(n);
                if (!existsPath(base + ".mobi")) return base + ".epub";
            }
        }
    }
    return result;
}

namespace {

// A local time as seconds since 1970, as a ZIP's date fields (local times) read it.
std::int64_t localSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

// With SOURCE_DATE_EPOCH every member carries that time, so that the same pages give the
// same bytes whenever they are packed. A member's date counts years from 1980 in seven
// bits and seconds in twos: a time outside 1980 to 2107 would wrap, so it is held at
// the nearest end.
void stampMembers(zip_t* z) {
    if (!platform::sourceDateEpoch()) return;
    const std::int64_t earliest = localSeconds(1980, 1, 1, 0, 0, 0);
    const std::int64_t latest = localSeconds(2107, 12, 31, 23, 59, 58);
    const platform::ClampedTime t = platform::bookTimeWithin(earliest, latest);
    if (t.clamped)
        model::printOnce(t.seconds == earliest
                             ? "Warning: SOURCE_DATE_EPOCH lies before 1980, the first year a ZIP file can date its "
                               "members; they are dated 1980-01-01 00:00:00."
                             : "Warning: SOURCE_DATE_EPOCH lies after 2107, the last year a ZIP file can date its "
                               "members; they are dated 2107-12-31 23:59:58.");
    for (zip_int64_t i = 0, n = zip_get_num_entries(z, 0); i < n; ++i)
        zip_file_set_mtime(z, static_cast<zip_uint64_t>(i), static_cast<time_t>(t.seconds), 0);
}

// A stored (uncompressed) ZIP written with libzip: "mimetype" first for an EPUB, then
// every regular file below `folder`, top-down, with "/" separators.
void writeStoredZip(const fs::path& zipPath, const fs::path& folder, bool isEpub, std::stop_token stop) {
    int err = 0;
    zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string msg = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw std::runtime_error("Cannot create " + zipPath.string() + ": " + msg);
    }
    auto fail = [&](const std::string& what) {
        std::string msg = what + ": " + zip_strerror(z);
        zip_discard(z);
        throw std::runtime_error(msg);
    };
    auto addSource = [&](const std::string& name, zip_source_t* src) {
        if (!src) fail("Cannot read " + name);
        zip_int64_t idx = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            zip_source_free(src);
            fail("Cannot add " + name);
        }
        zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    };
    // libzip writes everything at zip_close; this lets a stop end that too.
    zip_register_cancel_callback_with_state(
        z, [](zip_t*, void* token) { return static_cast<std::stop_token*>(token)->stop_requested() ? 1 : 0; },
        nullptr, &stop);
    static const char kMime[] = "application/epub+zip";
    if (isEpub) addSource("mimetype", zip_source_buffer(z, kMime, sizeof kMime - 1, 0));
    for (const auto& entry : walkLevel(folder, 1 << 20)) {
        for (const auto& f : entry.files) {
            fs::path p = entry.folder / f;
            std::error_code ec;
            // Only plain files: a book never carries a link entry.
            if (!fs::is_regular_file(fs::symlink_status(p, ec))) continue;
            // A member's name is UTF-8 text; a file name of other bytes (kept as the source
            // had it, as light novels keep theirs) enters the book decoded.
            std::string name = platform::toValidUtf8(fs::relative(p, folder).generic_string());
            addSource(name, zip_source_file(z, p.c_str(), 0, -1));
        }
    }
    stampMembers(z);
    if (zip_close(z) != 0) {
        if (stop.stop_requested()) {
            zip_discard(z);
            throw platform::Cancelled();
        }
        fail("Cannot write " + zipPath.string());
    }
}

}  // namespace

namespace {

std::string lowerFirst(std::string s) {
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

std::string megabytes(std::uintmax_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// The folder that holds `path`, or the nearest one above it that exists (a missing output
// folder is made when the book is written).
fs::path nearestFolder(fs::path path) {
    std::error_code ec;
    while (!path.empty() && !fs::exists(path, ec) && path != path.parent_path()) path = path.parent_path();
    return path;
}

// What the file system says about a book that could not be written into `folder`, when it
// tells more than the tool did: too little space for `needed` bytes, or no file allowed.
std::optional<std::string> writeFailureReason(const fs::path& folder, std::uintmax_t needed) {
    std::error_code ec;
    const std::uintmax_t free = fs::space(folder, ec).available;
    if (!ec && free < needed) return "no space left on device";
    if (auto why = platform::whyNotWritable(folder)) return lowerFirst(*why);
    return std::nullopt;
}

}  // namespace

void checkOutputPlace(const model::ConversionOptions& opt, const std::string& source) {
    std::error_code ec;
    const bool sourceIsDir = fs::is_directory(source, ec);
    std::string extension = ".epub";
    if (opt.lightnovel) extension = platform::endsWithNoCase(source, ".epub") ? ".epub" : ".cbz";
    else if (opt.format == "CBZ") extension = ".cbz";
    else if (opt.format == "PDF") extension = ".pdf";
    else if (opt.format == "AZW3") extension = ".azw3";
    const fs::path planned = plannedOutputFilename(opt, source, sourceIsDir, opt.output, extension, "");
    const fs::path folder = nearestFolder(fs::absolute(planned).parent_path());
    if (folder.empty() || !fs::is_directory(folder, ec)) return;  // the writer says what is wrong with it
    if (auto why = platform::whyNotWritable(folder))
        throw model::UserWarning("The book cannot be written into " + folder.string() + ": " + lowerFirst(*why) + ".");
    // A book is about as large as its source: the guess errs on the side of going on, so
    // that a book which would fit is never refused, while a disk that is plainly too full is
    // found before the pages are worked on rather than after.
    const std::uintmax_t needed = sourceIsDir ? getDirectorySize(source) : fs::file_size(source, ec);
    if (ec) return;  // a source that cannot be read is named by the step that reads it
    const std::uintmax_t free = fs::space(folder, ec).available;
    if (!ec && free < needed)
        throw model::UserWarning("There is not enough free space in " + folder.string() + " for the book: it needs about " +
                                 megabytes(needed) + " and " + megabytes(free) + " is free.");
}

fs::path makeZIP(const fs::path& zipPath, const fs::path& folder, const std::string& job_progress,
                 bool isEpub, std::stop_token stop) {
    platform::Timer timer;
    const fs::path target = fs::absolute(zipPath);
    const fs::path partial = platform::partialPathFor(target);
    try {
        // 7-Zip orders members and stamps times its own way: a reproducible book is
        // packed by our own writer, whose order and times are fixed.
        if (sources::archiveToolAvailable(sources::SEVENZIP) && !platform::sourceDateEpoch()) {
            if (isEpub) platform::writeFileAtomically(folder / "!mimetype", "application/epub+zip");
            platform::SubprocessSettings s;
            s.cwd = folder;
            s.mergeStderr = true;
            s.check = true;
            s.stop = stop;
            platform::subprocess_run(sources::commands::sevenZipStoreAll(partial.string()), s);
            if (isEpub)
                platform::subprocess_run(
                    sources::commands::sevenZipRename(partial.string(), "!mimetype", "mimetype"), s);
        } else {
            writeStoredZip(partial, folder, isEpub, stop);
        }
        fs::rename(partial, target);
    } catch (const platform::ProcessFailed& e) {
        std::error_code ec;
        fs::remove(partial, ec);
        // The tool's own lines are kept for the record of the run; the user reads the file
        // system's reason when it can be told.
        const std::optional<std::string> why = writeFailureReason(target.parent_path(), getDirectorySize(folder));
        throw model::TracedError("Failed to write " + target.string() + ": " +
                                     (why ? *why : "7-Zip ended with status " + std::to_string(e.status())) + ".",
                                 platform::trim(e.output()));
    } catch (const std::filesystem::filesystem_error& e) {
        std::error_code ec;
        fs::remove(partial, ec);
        throw std::runtime_error("Failed to write " + target.string() + ": " + e.code().message() + ".");
    } catch (...) {
        std::error_code ec;
        fs::remove(partial, ec);
        throw;
    }
    model::print(job_progress + "makeZIP time: " + platform::formatSeconds(timer.seconds()) + " seconds");
    return zipPath;
}

namespace {

// Kindle owners without KindleGen still get a book the Kindle reads natively.
const char* const kAzw3Hint = "Use -f AZW3 to make a Kindle book (KF8) without KindleGen.";

}  // namespace

void checkTools(const model::ConversionOptions& opt) {
    if (opt.format != "MOBI") return;
    platform::SubprocessSettings s;
    s.mergeStderr = true;
    try {
        auto r = platform::subprocess_run({"kindlegen", "-locale", "en"}, s);
        if (r.status != 0) throw ToolCheckFailed({"ERROR: KindleGen is missing!", kAzw3Hint});
    } catch (const platform::ProgramNotFound&) {
        throw ToolCheckFailed({"ERROR: KindleGen is missing!", kAzw3Hint});
    } catch (const std::system_error& e) {
        throw ToolCheckFailed({"kindlegen: " + e.code().message(), "Re-install Rosetta/Kindle Previewer/other Intel app?",
                               "Please e-mail Amazon's Kindle help (https://www.amazon.com/gp/help/customer/contact-us) "
                               "and ask them to make Kindle Previewer native on Apple silicon."});
    }
}

std::string volumeTitle(const std::string& baseTitle, int number, int count) {
    auto pad = [](int v) {
        std::string s = std::to_string(v);
        return s.size() < 2 ? "0" + s : s;
    };
    if (count > 9) return baseTitle + " [" + pad(number) + "/" + pad(count) + "]";
    if (count > 1) return baseTitle + " [" + std::to_string(number) + "/" + std::to_string(count) + "]";
    return baseTitle;
}

}  // namespace jobs
