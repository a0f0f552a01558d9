/*
 * Wraps libzip for read-only scanning. The constructor records each entry's name, size,
 * compression, encryption and folder flag, and indexes the names. stream() is the single read path
 * behind firstDamagedMember, read and readMember. It compares the bytes actually inflated with the
 * recorded size and sorts failures into Damaged or Unreadable. Large members go into an unlinked
 * temporary file that MemberBytes maps.
 */
#include "preflight/zip_reader.h"

#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

#include "platform/temp_dir.h"

namespace preflight {

namespace {

std::string openErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Closes the opened member on every return of stream(), including the early returns inside the
// read loop.
struct FileCloser {
    zip_file_t* f;
    ~FileCloser() {
        if (f) zip_fclose(f);
    }
};

// A new temporary file, already unlinked: nothing is left behind on any way out.
std::FILE* anonymousTempFile() {
    // mkstemp fills in the trailing XXXXXX in place, so the later unlink uses the real name.
    std::string pattern = (platform::systemTempDir() / "OZM-member-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create a temporary file");
    ::unlink(pattern.c_str());
    std::FILE* file = ::fdopen(fd, "w+b");
    // If fdopen fails, the descriptor is still open and must be closed here. errno is saved first
    // because close may change it.
    if (!file) {
        const int e = errno;
        ::close(fd);
        throw std::system_error(e, std::generic_category(), "cannot create a temporary file");
    }
    return file;
}

}  // namespace

MemberBytes::MemberBytes(std::FILE* file) : file_(file) {
    // Flushes buffered writes so the mapping sees every byte stream() wrote. file_ keeps the
    // descriptor the mapping uses open.
    if (std::fflush(file) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot write a temporary copy of the member");
    mapped_ = std::make_unique<platform::MappedFile>(::fileno(file), "a temporary copy of the member");
}

ZipReader::ZipReader(const std::filesystem::path& path) {
    // Opening a pipe or a device would wait for a writer or read forever.
    std::error_code ec;
    // This form of status does not throw. When the status lookup fails, zip_open below reports the
    // failure instead.
    const auto status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw std::runtime_error("the path is not a regular file");
    int code = 0;
    zip_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!zip_) throw std::runtime_error(openErrorText(code));
    const zip_int64_t count = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // The constructor leaves by an exception, so the destructor will not run. The archive is
        // discarded here instead.
        if (zip_stat_index(zip_, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            std::string text = zip_strerror(zip_);
            zip_discard(zip_);
            throw std::runtime_error(text);
        }
        Entry e;
        e.name = st.name;
        // An entry without a valid size is recorded as 0, so any data it later yields counts as
        // more than recorded, which is damage.
        e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        e.compressed = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE;
        e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        e.folder = !e.name.empty() && e.name.back() == '/';
        // A repeated name overwrites the earlier index, which is why find() returns the last such
        // entry.
        byName_[e.name] = entries_.size();
        entries_.push_back(std::move(e));
    }
}

ZipReader::~ZipReader() {
    if (zip_) zip_discard(zip_);
}

std::optional<std::size_t> ZipReader::find(const std::string& name) const {
    auto it = byName_.find(name);
    if (it == byName_.end()) return std::nullopt;
    return it->second;
}

ZipReader::Damage ZipReader::stream(std::size_t index, std::string* out, std::FILE* file, std::uint64_t cap,
                                    std::string& error) {
    const Entry& entry = entries_.at(index);
    // Encrypted and oversized members are Unreadable, not Damaged, so firstDamagedMember passes
    // over them.
    if (entry.encrypted) {
        error = "the member is encrypted";
        return Damage::Unreadable;
    }
    // The cap applies only when bytes are kept. A checksum-only pass, with both targets null,
    // reads a member of any size.
    if ((out || file) && entry.size > cap) {
        // Shown in whole MiB rounded down, so a cap under 1 MiB reads as 0.
        error = "the member is larger than " + std::to_string(cap / (1024 * 1024)) + " MiB";
        return Damage::Unreadable;
    }
    zip_file_t* f = zip_fopen_index(zip_, index, 0);
    if (!f) {
        // Missing methods, passwords and memory mean the data could not be tried, so they count as
        // Unreadable. The error is cleared so later calls do not see it.
        const int code = zip_error_code_zip(zip_get_error(zip_));
        error = zip_strerror(zip_);
        zip_error_clear(zip_);
        const bool unsupported = code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP ||
                                 code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD ||
                                 code == ZIP_ER_MEMORY;
        return unsupported ? Damage::Unreadable : Damage::Damaged;
    }
    FileCloser closer{f};
    // The recorded size is trusted only up to the cap, for the first allocation.
    if (out) out->reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, cap)));
    char buffer[64 * 1024];
    std::uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(f, buffer, sizeof buffer);
        if (n < 0) {
            error = zip_file_strerror(f);
            return Damage::Damaged;
        }
        if (n == 0) break;
        // Checking after each chunk stops an inflating member within one buffer past its recorded
        // size. For example, a member recorded at 10 bytes stops after its first 64 KiB chunk.
        total += static_cast<std::uint64_t>(n);
        // Data beyond the recorded size: a lying header (and possibly a bomb); stop here.
        if (total > entry.size) {
            error = "the member holds more data than its recorded size";
            return Damage::Damaged;
        }
        if (out) out->append(buffer, static_cast<std::size_t>(n));
        // A failed write to the temporary file is a local failure, so it is reported as Unreadable
        // rather than as damage.
        if (file && std::fwrite(buffer, 1, static_cast<std::size_t>(n), file) != static_cast<std::size_t>(n)) {
            error = std::string("cannot write a temporary copy of the member: ") + std::strerror(errno);
            return Damage::Unreadable;
        }
    }
    // Short data is damage too: 900 bytes delivered for a member recorded at 1000 fail here, even
    // though every read succeeded.
    if (total != entry.size) {
        error = "the member holds less data than its recorded size";
        return Damage::Damaged;
    }
    return Damage::None;
}

std::optional<std::string> ZipReader::firstDamagedMember() {
    std::string error;
    // Nothing is kept, so a member of any size costs only the time to inflate it, and
    // inflating stops where the data passes the recorded size.
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (stream(i, nullptr, nullptr, std::numeric_limits<std::uint64_t>::max(), error) == Damage::Damaged)
            return entries_[i].name;
    return std::nullopt;
}

std::string ZipReader::read(std::size_t index, std::uint64_t cap) {
    std::string data, error;
    // Both Damaged and Unreadable throw with the text that stream() set.
    if (stream(index, &data, nullptr, cap, error) != Damage::None) throw std::runtime_error(error);
    return data;
}

MemberBytes ZipReader::readMember(std::size_t index) {
    const std::uint64_t any = std::numeric_limits<std::uint64_t>::max();
    // A member recorded at exactly kInMemoryMemberBytes still stays in memory. Its recorded size,
    // checked while streaming, bounds what read() keeps.
    if (entries_.at(index).size <= kInMemoryMemberBytes) return MemberBytes(read(index, any));
    std::string error;
    auto close = [](std::FILE* f) { std::fclose(f); };
    // The unique_ptr closes the file if stream() fails, and release() hands it to MemberBytes only
    // after a complete copy.
    std::unique_ptr<std::FILE, decltype(close)> file(anonymousTempFile(), close);
    if (stream(index, nullptr, file.get(), any, error) != Damage::None) throw std::runtime_error(error);
    return MemberBytes(file.release());
}

// The lookup goes through find(), so for a repeated name the last entry is read.
MemberBytes ZipReader::readMember(const std::string& name) {
    auto index = find(name);
    if (!index) throw std::runtime_error("there is no member named " + name);
    return readMember(*index);
}

std::string ZipReader::read(const std::string& name, std::uint64_t cap) {
    auto index = find(name);
    if (!index) throw std::runtime_error("there is no member named " + name);
    return read(*index, cap);
}

}  // namespace preflight
