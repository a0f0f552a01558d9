#include "jobs/source_deletion.h"

#include <system_error>

namespace fs = std::filesystem;

namespace jobs {

namespace {

// Absolute, with "." and ".." resolved and the links of the part that exists followed.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path canon = fs::weakly_canonical(abs, ec);
    if (ec) canon = abs.lexically_normal();
    // "Book/" normalises to "Book/" with an empty last element; drop it.
    if (!canon.has_filename() && canon.has_parent_path() && canon != canon.root_path())
        canon = canon.parent_path();
    return canon;
}

bool isWithin(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *o != *i) return false;
    }
    return true;
}

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

}  // namespace

std::string keepSourceReason(const fs::path& source, const std::vector<fs::path>& kept) {
    const fs::path src = resolved(source);
    for (const fs::path& k : kept) {
        if (k.empty()) continue;
        const fs::path target = resolved(k);
        if (!isWithin(target, src)) continue;
        const bool folder = fs::is_directory(k);
        return "The source " + quoted(source) + " was not deleted: it holds " +
               (folder ? "the folder the book is saved in, " : "the finished book ") + quoted(k) + ".";
    }
    return {};
}

std::string deleteSource(const fs::path& source, const std::vector<fs::path>& kept) {
    if (std::string reason = keepSourceReason(source, kept); !reason.empty()) return reason;
    std::error_code ec;
    fs::remove_all(source, ec);
    if (!ec && !fs::exists(fs::symlink_status(source))) return {};
    const std::string why = ec ? ec.message() : "parts of it are still there";
    return "The source " + quoted(source) + " could not be deleted (" + why + ").";
}

}  // namespace jobs
