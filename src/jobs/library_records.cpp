/*
 * Keeps one record per library book in the output folder's hidden state folder, so that a library
 * run can tell whether a book's sources changed since it was made. stampBook lists the book's
 * files with their sizes and modification times. fingerprintBook then fills in content hashes,
 * reusing a known record's hash where size and time still match, and hashes the sorted places and
 * hashes into one fingerprint. LibraryState maps each book to a record file by bookId and parses
 * only the JSON head before the receipt member. write and restamp both build the text through
 * recordText, so the receipt is always the last member.
 */
#include "jobs/library_records.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <system_error>

#include "jobs/spreads_file.h"
#include "model/errors.h"
#include "model/page_files.h"
#include "platform/file_system.h"
#include "platform/hash.h"

namespace fs = std::filesystem;

namespace jobs {

namespace {

// read returns nothing for a record of any other version, so raising this number makes every book
// be made again.
constexpr int kRecordVersion = 1;
// The receipt is the record's last member; its head, before it, is all a check reads.
const std::string kReceiptMember = "\n  \"receipt\": ";

// JSON carries UTF-8 only: a name in another encoding keeps its valid bytes, and each
// other byte becomes U+FFFD, the same way every time.
std::string textOf(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
        // 11110xxx is 4. For example, 0xC3 >> 5 is 6, so its length is 2. A stray continuation
        // byte, or a byte of 0xF8 or above, gets 0 and is replaced.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = len > 0 && i + len <= n;
        for (std::size_t k = 1; valid && k < len; ++k) valid = (s[i + k] & 0xC0) == 0x80;
        // 0xC0 and 0xC1 could only encode ASCII in two bytes (an overlong form), so they are
        // refused.
        if (valid && len == 2) valid = c >= 0xC2;
        if (valid && len == 3) {
            const unsigned cp = (c & 0x0Fu) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
            // Refuses overlong three-byte forms below U+0800 and the UTF-16 surrogates U+D800 to
            // U+DFFF.
            valid = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (valid && len == 4) {
            const unsigned cp = (c & 0x07u) << 18 | (s[i + 1] & 0x3Fu) << 12 | (s[i + 2] & 0x3Fu) << 6 | (s[i + 3] & 0x3Fu);
            // A four-byte form must lie from U+10000 (not overlong) to U+10FFFF, the Unicode
            // limit.
            valid = cp >= 0x10000 && cp <= 0x10FFFF;
        }
        if (valid) {
            out.append(bytes, i, len);
            i += len;
        } else {
            // Only the first byte of a bad sequence is dropped, so decoding picks up again at the
            // next byte. For example, "\xC3A" becomes U+FFFD followed by "A".
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string dumpJson(const nlohmann::ordered_json& j) {
    // Dumps with two-space indentation and non-ASCII kept as UTF-8. The replace handler writes
    // U+FFFD for invalid UTF-8 in any string instead of throwing.
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string sha256Of(const fs::path& file, std::stop_token stop) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened is reported with errno and its path.
    if (!in) throw std::system_error(errno, std::generic_category(), file.string());
    platform::Sha256 hash;
    // Reads in 1 MiB chunks and checks for a stop before each one, so hashing a large file can be
    // interrupted partway through with model::Interrupted.
    std::vector<char> buffer(1 << 20);
    while (in) {
        if (stop.stop_requested()) throw model::Interrupted();
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read sets failbit at end of file, but gcount still counts the bytes it got, so
        // the final partial chunk is hashed before the loop ends.
        hash.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // bad() separates a real read error from the normal end of file, and only a real error is
    // reported, as EIO.
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), file.string());
    return hash.hex();
}

FileStamp stampOf(const fs::path& file, const fs::path& holder) {
    FileStamp stamp;
    // The place is taken relative to the folder that holds the book, in "/" form and as valid
    // UTF-8. For example, "lib/a/Vol 1.cbz" held by "lib/a" gives "Vol 1.cbz", and a page of
    // folder book "lib/a/B" gives "B/01.jpg".
    stamp.path = textOf(file.lexically_relative(holder).generic_string());
    stamp.size = fs::file_size(file);
    const fs::file_time_type time = fs::last_write_time(file);
    // Unix time, so that machines sharing the library read the same stamps.
    const auto sys = std::chrono::file_clock::to_sys(time);
    stamp.mtime = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
    // A file written less than two seconds ago gets kUnsureTime instead of its time.
    // fingerprintBook never reuses a hash for such a stamp, so its content is read again on the
    // next run.
    if (fs::file_time_type::clock::now() - time < std::chrono::seconds(2)) stamp.mtime = kUnsureTime;
    // Kept only so that the content can be read; headOf does not record it.
    stamp.file = file;
    return stamp;
}

// The holder is the source's parent, so each place begins with the book's own file or folder name.
fs::path holderOf(const LibraryBook& book) { return book.source.parent_path(); }

nlohmann::ordered_json headOf(const BookRecord& record) {
    // Stamps are written in vector order, which stampBook sorted, so the same files give the same
    // head text.
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const FileStamp& f : record.files)
        files.push_back({{"path", f.path}, {"size", f.size}, {"mtime", f.mtime}, {"sha256", f.sha256}});
    nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
    for (const RecordedOutput& o : record.outputs) outputs.push_back({{"file", o.file}, {"size", o.size}});
    // ordered_json keeps this insertion order, so "record" comes first and the receipt, appended
    // by recordText, comes last.
    return {
        {"record", kRecordVersion}, {"source", record.source}, {"fingerprint", record.fingerprint},
        {"options", record.options}, {"files", files},          {"outputs", outputs},
    };
}

// The record's text: its head, then the receipt (already indented as a member).
std::string recordText(const LibraryBook& book, BookRecord record, const std::string& receiptText) {
    // The source is always written from the book's own place, whatever the record held, so that
    // read's place check matches on the next run.
    record.source = textOf(book.relative);
    std::string text = dumpJson(headOf(record));
    // A dumped object with two-space indentation ends in "\n}". Cutting that off lets the receipt
    // be added as the last member before the object is closed again.
    text.resize(text.size() - 2);  // the closing "\n}"
    return text + "," + kReceiptMember + receiptText + "\n}\n";
}

}  // namespace

std::vector<FileStamp> stampBook(const LibraryBook& book) {
    const fs::path holder = holderOf(book);
    std::vector<FileStamp> files;
    if (book.folder) {
        // Walks nested folders too, so pages in chapter subfolders are stamped. An error while
        // listing throws filesystem_error, since no error_code is passed.
        for (fs::recursive_directory_iterator it(book.source), end; it != end; ++it) {
            if (!it->is_regular_file()) continue;
            const std::string name = it->path().filename().string();
            // Clutter never becomes a page, and a book inside a book is a book of its own.
            if (model::isClutterFile(name) || isBookFile(name)) continue;
            files.push_back(stampOf(it->path(), holder));
        }
    } else {
        files.push_back(stampOf(book.source, holder));
    }
    // The spreads file beside the source is stamped only when it exists as a regular file. With
    // the error_code, a failing check counts as absent instead of throwing.
    const fs::path spreads = spreadsFileFor(book.source.string());
    std::error_code ec;
    if (fs::is_regular_file(spreads, ec)) files.push_back(stampOf(spreads, holder));
    // Sorting by place keeps the fingerprint independent of directory iteration order, which
    // differs between file systems.
    std::sort(files.begin(), files.end(), [](const FileStamp& a, const FileStamp& b) { return a.path < b.path; });
    return files;
}

std::string fingerprintBook(std::vector<FileStamp>& files, const std::vector<FileStamp>& known, std::stop_token stop) {
    std::map<std::string, const FileStamp*> byPath;
    // Known stamps are indexed by place; when two share a place, the later one wins.
    for (const FileStamp& k : known) byPath[k.path] = &k;
    platform::Sha256 fingerprint;
    for (FileStamp& f : files) {
        const auto k = byPath.find(f.path);
        // A hash is reused only when the current time is sure, the recorded time and size both
        // match, and a hash was recorded. Because a recorded kUnsureTime can only equal a current
        // kUnsureTime, which is excluded, an unsure stamp is never reused.
        if (k != byPath.end() && f.mtime != kUnsureTime && k->second->mtime == f.mtime && k->second->size == f.size &&
            !k->second->sha256.empty()) {
            f.sha256 = k->second->sha256;
        } else {
            f.sha256 = sha256Of(f.file, stop);
        }
        // Each file adds its place and then its hash between newlines. A renamed file therefore
        // changes the fingerprint even when its content is the same.
        fingerprint.update(f.path);
        fingerprint.update("\n" + f.sha256 + "\n");
    }
    return fingerprint.hex();
}

LibraryState::LibraryState(fs::path outputFolder) : output_(std::move(outputFolder)) {}

// Takes up to 40 bytes of the source's file name, turns every byte outside A-Z, a-z, 0-9, ".", "-"
// and "_" into "_", and adds "-" and the first 20 hex digits of the SHA-256 of the place. For
// example, "Vol 1.cbz" gives "Vol_1.cbz-" followed by 20 hex digits. A multi-byte character
// becomes several underscores.
std::string LibraryState::bookId(const LibraryBook& book) {
    std::string name;
    for (char c : book.source.filename().string()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        name += plain ? c : '_';
        // The readable part is capped at 40 characters; only the hash suffix tells apart books
        // with the same name.
        if (name.size() == 40) break;
    }
    platform::Sha256 hash;
    hash.update(book.relative);
    return name + "-" + hash.hex().substr(0, 20);
}

fs::path LibraryState::recordFile(const LibraryBook& book) const {
    // Each record is a file of its own, output/.folioforge/books/<id>.json.
    return output_ / ".folioforge" / "books" / (bookId(book) + ".json");
}

fs::path LibraryState::workFolder() const { return output_ / ".folioforge" / "work"; }

std::optional<BookRecord> LibraryState::read(const LibraryBook& book) const {
    std::string text;
    try {
        // Any failure to read, including a missing file, counts as no record.
        text = platform::readFile(recordFile(book));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The head is the text up to the receipt's member, without the comma before it.
    const auto at = text.find(kReceiptMember);
    // Parses only the head: the text before the receipt member, minus the comma before it, closed
    // with "\n}". Without the member the whole text is parsed. JSON strings hold newlines escaped,
    // so the first match is the member itself. Passing false turns parse errors into a discarded
    // value instead of an exception.
    const auto head = nlohmann::json::parse(
        at == std::string::npos || at == 0 ? text : text.substr(0, at - (text[at - 1] == ',' ? 1 : 0)) + "\n}", nullptr,
        false);
    if (head.is_discarded() || !head.is_object()) return std::nullopt;
    try {
        // A record of another version is treated as absent, so the book is made again.
        if (head.at("record").get<int>() != kRecordVersion) return std::nullopt;
        BookRecord record;
        record.source = head.at("source").get<std::string>();
        // A record whose place differs from this book's is not used.
        if (record.source != textOf(book.relative)) return std::nullopt;
        record.fingerprint = head.at("fingerprint").get<std::string>();
        record.options = head.at("options").get<std::string>();
        for (const auto& f : head.at("files"))
            record.files.push_back({f.at("path").get<std::string>(), f.at("size").get<std::uintmax_t>(),
                                    f.at("mtime").get<std::int64_t>(), f.at("sha256").get<std::string>(), {}});
        for (const auto& o : head.at("outputs"))
            record.outputs.push_back({o.at("file").get<std::string>(), o.at("size").get<std::uintmax_t>()});
        return record;
    } catch (const nlohmann::json::exception&) {
        // A record of another shape (damaged, or from another version) makes the book again.
        return std::nullopt;
    }
}

void LibraryState::write(const LibraryBook& book, const BookRecord& record, const nlohmann::json& receipt) const {
    const fs::path file = recordFile(book);
    // Another run may make the folder at the same moment.
    std::error_code ec;
    // The error is ignored here, so a folder that another run made at the same moment is not a
    // failure.
    fs::create_directories(file.parent_path(), ec);
    // The receipt is dumped with the same indentation as the head, and invalid UTF-8 is replaced.
    std::string receiptText = receipt.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string indented;
    indented.reserve(receiptText.size() + receiptText.size() / 8);
    // Each newline gets two more spaces, so the receipt's inner lines sit one level deeper as a
    // member of the record. Its first line follows the member name directly.
    for (char c : receiptText) {
        indented += c;
        if (c == '\n') indented += "  ";
    }
    platform::writeFileAtomically(file, recordText(book, record, indented));
}

void LibraryState::restamp(const LibraryBook& book, const BookRecord& record) const {
    const fs::path file = recordFile(book);
    // readFile failing, for example when there is no record yet, propagates to the caller.
    const std::string text = platform::readFile(file);
    const auto at = text.find(kReceiptMember);
    // A record without a receipt member is rewritten with a null receipt.
    std::string receiptText = "null";
    if (at != std::string::npos) {
        receiptText = text.substr(at + kReceiptMember.size());
        // rfind finds the record's own closing "\n}" (write ends the text with "\n}\n"). What
        // remains is the receipt text with its indentation, reused byte for byte.
        const auto end = receiptText.rfind("\n}");
        if (end != std::string::npos) receiptText.resize(end);
    }
    platform::writeFileAtomically(file, recordText(book, record, receiptText));
}

}  // namespace jobs
