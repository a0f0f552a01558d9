/*
 * Pulls JPEG images out of a PDF by mapping the file read-only and scanning its raw bytes, with no
 * PDF parsing. A "stream" keyword whose next twenty bytes hold a JPEG start marker begins an
 * image. The image ends at the first end marker found from just before the following "endstream".
 * MappedFile owns the descriptor and the mapping for the whole scan. extract() writes each run
 * that is long enough atomically under the output folder, numbering the files from zero.
 */
#include "sources/pdf_jpg_extract.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/file_system.h"

namespace fs = std::filesystem;

namespace sources {

namespace {

// The file mapped read-only, so that a large PDF is never copied into memory.
class MappedFile {
public:
    // A throwing constructor gets no destructor call, so each failure path below closes the
    // descriptor itself before it throws.
    explicit MappedFile(const fs::path& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + path.string());
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            int e = errno;
            ::close(fd_);
            throw std::system_error(e, std::generic_category(), "Cannot read " + path.string());
        }
        size_ = static_cast<size_t>(st.st_size);
        // An empty file is not mapped, because mmap rejects a zero length, so data_ stays null.
        if (size_ > 0) {
            void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
            if (p == MAP_FAILED) {
                int e = errno;
                ::close(fd_);
                throw std::system_error(e, std::generic_category(), "Cannot read " + path.string());
            }
            data_ = static_cast<const char*>(p);
        }
    }
    ~MappedFile() {
        if (data_) ::munmap(const_cast<char*>(data_), size_);
        if (fd_ >= 0) ::close(fd_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    // A null mapping yields an empty view, so an empty PDF makes extract() find nothing and return
    // 0.
    std::string_view bytes() const { return {data_ ? data_ : "", size_}; }

private:
    int fd_ = -1;
    const char* data_ = nullptr;
    size_t size_ = 0;
};

constexpr std::string_view kStream = "stream";
constexpr std::string_view kEndStream = "endstream";
constexpr std::string_view kStartMarker = "\xFF\xD8";
constexpr std::string_view kEndMarker = "\xFF\xD9";
constexpr size_t kStartWindow = 20;  // the JPEG starts right after "stream" and its line end
constexpr size_t kEndWindow = 20;    // the JPEG ends right before "endstream" and its line end

}  // namespace

PdfJpgExtract::PdfJpgExtract(fs::path pdf, fs::path outputFolder)
    : pdf_(std::move(pdf)), output_(std::move(outputFolder)) {}

size_t PdfJpgExtract::extract() {
    MappedFile file(pdf_);
    const std::string_view data = file.bytes();
    size_t position = 0;
    size_t count = 0;
    for (;;) {
        const size_t stream = data.find(kStream, position);
        if (stream == std::string_view::npos) break;
        // substr clamps at the end of the data, so a "stream" near the end of the file gets a
        // shorter window.
        const std::string_view window = data.substr(stream, kStartWindow);
        const size_t startInWindow = window.find(kStartMarker);
        if (startInWindow == std::string_view::npos) {
            // Skips the whole window. For example, "stream" at 1000 with no marker in bytes
            // 1000–1019 resumes the search at 1020.
            position = stream + kStartWindow;
            continue;
        }
        const size_t start = stream + startInWindow;
        const size_t endStream = data.find(kEndStream, start);
        if (endStream == std::string_view::npos) throw std::runtime_error("Didn't find end of stream!");
        // Never look for the end before the start: a tiny stream would otherwise send
        // the scan backwards and round the same stream for ever.
        const size_t endSearch =
            std::max(endStream >= kEndWindow ? endStream - kEndWindow : 0, start + kStartMarker.size());
        // For example, with "endstream" at 5000, the search starts at 4980, unless the JPEG began
        // after that.
        const size_t end = data.find(kEndMarker, endSearch);
        if (end == std::string_view::npos) throw std::runtime_error("Didn't find end of JPG!");
        const size_t stop = end + kEndMarker.size();
        position = stop;
        // A short run still moves the scan past itself, but it takes no number, so the written
        // names stay contiguous.
        if (stop - start < STRAY_IMAGE_LENGTH_THRESHOLD) continue;
        // The count taken before the increment names the file, so the first image written is
        // "jpg0.jpg".
        platform::writeFileAtomically(output_ / ("jpg" + std::to_string(count) + ".jpg"),
                                      std::string(data.substr(start, stop - start)));
        ++count;
    }
    return count;
}

}  // namespace sources
