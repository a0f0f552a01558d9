/*
 * Identifies encoded image data by the signature at its start and hands probing and decoding to
 * the matching format's routine in detail. A process-wide pixel setting, kept atomic, backs the
 * check that refuses images above twice its value, and a second check compares a decode's
 * estimated memory with what the platform reports as available. The file entry points only choose
 * how the bytes are obtained: probeFile reads a head of the file and the whole file only when the
 * head is not enough, and decodeFile maps large files and reads smaller ones whole.
 */
#include "imaging/codec.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "imaging/codec_internal.h"
#include "platform/mapped_file.h"
#include "platform/memory.h"

namespace imaging {

namespace {

// Atomic so that setMaxImagePixels can change the setting while decodes on other threads read it.
std::atomic<std::uint64_t> g_warnPixels{715827882};

enum class Kind { Unknown, Jpeg, Png, Gif, Webp, Jp2, Avif, Bmp };

bool startsWith(std::string_view b, std::string_view magic) { return b.size() >= magic.size() && b.substr(0, magic.size()) == magic; }

// A signature counts only when all its bytes are present, so data shorter than every signature is
// Unknown; WebP and AVIF need 12 bytes, BMP 26.
Kind sniff(std::string_view b) {
    if (startsWith(b, "\xFF\xD8\xFF")) return Kind::Jpeg;
    if (startsWith(b, "\x89PNG\r\n\x1A\n")) return Kind::Png;
    if (startsWith(b, "GIF87a") || startsWith(b, "GIF89a")) return Kind::Gif;
    if (b.size() >= 12 && startsWith(b, "RIFF") && b.substr(8, 4) == "WEBP") return Kind::Webp;
    // The first signature is given an explicit length because it begins with zero bytes, at which
    // a plain string literal would end.
    if (startsWith(b, std::string_view("\x00\x00\x00\x0CjP  \r\n\x87\n", 12)) || startsWith(b, "\xFF\x4F\xFF\x51"))
        return Kind::Jp2;
    // Only the four listed brands make an ftyp file AVIF; any other brand falls through to
    // Unknown.
    if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
        auto brand = b.substr(8, 4);
        if (brand == "avif" || brand == "avis" || brand == "mif1" || brand == "msf1") return Kind::Avif;
    }
    if (b.size() >= 26 && startsWith(b, "BM")) return Kind::Bmp;
    return Kind::Unknown;
}

[[noreturn]] void unknownFormat() {
    throw std::runtime_error("not a JPEG, PNG, GIF, WebP, JPEG 2000 or AVIF image");
}

}  // namespace

void setMaxImagePixels(std::uint64_t warnPixels) { g_warnPixels = warnPixels; }
std::uint64_t maxImagePixels() { return g_warnPixels; }

namespace detail {
// The refusal limit is twice the stored setting: with a setting of 100 the limit is 200, so 15 x
// 14 = 210 pixels is refused and 14 x 14 = 196 passes.
void checkPixelLimit(std::uint64_t width, std::uint64_t height) {
    std::uint64_t limit = 2 * g_warnPixels.load();
    if (width * height > limit) {
        throw DecompressionBombError("the image is " + std::to_string(width) + " x " + std::to_string(height) +
                                     " pixels, more than the " + std::to_string(limit) +
                                     " pixels allowed (a possible decompression bomb)");
    }
}

// The sum is taken in double so that large counts cannot wrap; for example 1000 x 1000 RGB pixels
// with two working copies add 1000000 * 3 * 2 = 6000000 bytes. A total at or above 1.8e19 is
// reported as UINT64_MAX, because converting it to uint64 would overflow.
void checkWorkingMemory(std::uint64_t pixels, Mode mode, std::uint64_t decodedBytes, std::uint64_t scratchBytes,
                        const DecodeOptions& opt) {
    const int workingBytes = mode == Mode::L || mode == Mode::One ? 1 : 3;
    const double needed = static_cast<double>(decodedBytes) + static_cast<double>(scratchBytes) +
                          static_cast<double>(pixels) * workingBytes * opt.workingCopies;
    const std::uint64_t available = platform::availableMemoryBytes();
    if (needed > static_cast<double>(available))
        throw NotEnoughMemoryError(needed >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(needed), available,
                                   opt.purpose);
}
}  // namespace detail

// Rounds up, so that a partial block still yields a pixel: 1001 pixels at a denominator of 8 give
// 126.
std::pair<int, int> jpegScaledSize(int width, int height, int scaleDenom) {
    if (scaleDenom <= 1) return {width, height};
    return {(width + scaleDenom - 1) / scaleDenom, (height + scaleDenom - 1) / scaleDenom};
}

ImageInfo probe(std::string_view bytes) {
    switch (sniff(bytes)) {
        case Kind::Jpeg: return detail::probeJpeg(bytes);
        case Kind::Png: return detail::probePng(bytes);
        case Kind::Gif: return detail::probeGif(bytes);
        case Kind::Webp: return detail::probeWebp(bytes);
        case Kind::Jp2: return detail::probeJp2(bytes);
        case Kind::Avif: return detail::probeAvif(bytes);
        case Kind::Bmp: return detail::probeBmp(bytes);
        case Kind::Unknown: break;
    }
    unknownFormat();
}

namespace {
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "Cannot open " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw std::system_error(errno, std::generic_category(), "Cannot read " + path.string());
    return std::move(ss).str();
}
}  // namespace

ImageInfo probeFile(const std::filesystem::path& path) {
    // Headers sit at the start of a file: read a little first, and the whole file only
    // when the header runs past it (large metadata blocks before a JPEG's frame header).
    constexpr std::streamsize kHead = 256 * 1024;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "Cannot open " + path.string());
    std::string head(static_cast<std::size_t>(kHead), '\0');
    in.read(head.data(), kHead);
    // gcount gives the bytes actually read; for a file smaller than the head size, the buffer
    // shrinks to the whole file.
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) throw std::system_error(errno, std::generic_category(), "Cannot read " + path.string());
    // A short head already holds the whole file, so any probe failure is final and propagates.
    if (head.size() < static_cast<std::size_t>(kHead)) return probe(head);
    // With a full head, a failure may only mean that the header runs past it, so the whole file is
    // probed again. A bomb error is rethrown at once, because it comes from a header that was read
    // completely.
    try {
        return probe(head);
    } catch (const DecompressionBombError&) {
        throw;
    } catch (const std::exception&) {
        return probe(slurp(path));
    }
}

Decoded decode(std::string_view bytes, const DecodeOptions& opt) {
    Decoded d;
    switch (sniff(bytes)) {
        case Kind::Jpeg: d = detail::decodeJpeg(bytes, opt); break;
        case Kind::Png: d = detail::decodePng(bytes, opt); break;
        case Kind::Gif: d = detail::decodeGif(bytes, opt); break;
        case Kind::Webp: d = detail::decodeWebp(bytes, opt); break;
        case Kind::Jp2: d = detail::decodeJp2(bytes, opt); break;
        case Kind::Avif: d = detail::decodeAvif(bytes, opt); break;
        case Kind::Bmp: d = detail::decodeBmp(bytes, opt); break;
        // unknownFormat throws, so no default-constructed result is returned.
        case Kind::Unknown: unknownFormat();
    }
    // A zero fullWidth means the decoder set no full size; it is then the image's own size.
    if (d.fullWidth == 0) {
        d.fullWidth = d.image.width;
        d.fullHeight = d.image.height;
    }
    return d;
}

Decoded decodeFile(const std::filesystem::path& path, const DecodeOptions& opt) {
    // A large file is mapped rather than copied, so it costs no memory beyond its pixels;
    // smaller ones are read whole, so that a file another program cuts short meanwhile
    // is only ever a read failure.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // When file_size fails, the file is read with slurp, which reports the open or read error. The
    // mapping stays alive until decode returns.
    if (!ec && size > kMapFilesFrom) {
        const platform::MappedFile file(path);
        return decode(file.bytes(), opt);
    }
    return decode(slurp(path), opt);
}

}  // namespace imaging
