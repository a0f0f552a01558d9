/*
 * Prepares a book's cover picture and writes it out, optionally marked with its volume number and
 * as a device thumbnail. Opening decodes the file or in-memory bytes, then process() stretches the
 * contrast and keeps grey or colour according to `forcecolor`. It can cut the front half out of a
 * wide scan and fits the result to the profile's screen. Saving draws the volume mark on a copy,
 * using FreeType through small owning wrappers, and writes a JPEG through a partial file. Decode
 * and font problems surface as UserWarning, while write failures surface as runtime_error.
 */
#include "imaging/cover.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "imaging/codec.h"
#include "imaging/cropping.h"
#include "imaging/ops.h"
#include "model/errors.h"
#include "platform/file_system.h"

namespace imaging {

namespace fs = std::filesystem;

namespace {

constexpr int kScribeCoverCap = 1920;
constexpr int kThumbnailWidth = 300, kThumbnailHeight = 470;
constexpr int kMarkOutline = 25;
constexpr double kMarkBaseline = 0.85;

int jpegQuality(const model::ConversionOptions& opt) { return opt.jpegquality.value_or(85); }

// Writes through a partial file beside `target`, so a failed write leaves nothing
// under the final name.
void writeJpeg(const Image& img, const fs::path& target, int quality) {
    platform::writeFileAtomically(target, encodeJpeg(img, {quality, true}));
}

// The size of a picture shrunk in place to fit inside (maxW, maxH): the free side is
// the whole number next to the exact value that keeps the aspect ratio closest, at
// least 1. Absent when the picture already fits.
std::optional<std::pair<int, int>> shrinkSize(int w, int h, int maxW, int maxH) {
    if (maxW >= w && maxH >= h) return std::nullopt;
    const double aspect = static_cast<double>(w) / h;
    auto closest = [](double exact, auto error) {
        const double lo = std::floor(exact), hi = std::ceil(exact);
        return std::max(static_cast<int>(error(lo) <= error(hi) ? lo : hi), 1);
    };
    int x = maxW, y = maxH;
    if (static_cast<double>(x) / y >= aspect)
        x = closest(y * aspect, [&](double n) { return std::abs(aspect - n / y); });
    else
        y = closest(x / aspect, [&](double n) { return n == 0 ? 0.0 : std::abs(aspect - x / n); });
    return std::pair{x, y};
}

// The library, face and stroker wrappers free their FreeType objects on every exit, including the
// throws from drawVolumeMark().
struct FtLibrary {
    FT_Library lib = nullptr;
    FtLibrary() {
        if (FT_Init_FreeType(&lib)) throw std::runtime_error("Cannot start the font renderer.");
    }
    ~FtLibrary() { FT_Done_FreeType(lib); }
};

struct FtFace {
    FT_Face face = nullptr;
    FtFace(FT_Library lib, const fs::path& file) {
        if (FT_New_Face(lib, file.string().c_str(), 0, &face))
            throw model::UserWarning("Cannot read the font " + file.filename().string() + " for the volume number.");
    }
    ~FtFace() { FT_Done_Face(face); }
};

struct FtStroker {
    FT_Stroker stroker = nullptr;
    explicit FtStroker(FT_Library lib) {
        if (FT_Stroker_New(lib, &stroker)) throw std::runtime_error("Cannot start the font renderer.");
    }
    ~FtStroker() { FT_Stroker_Done(stroker); }
};

struct GlyphDeleter {
    void operator()(FT_GlyphRec_* g) const { FT_Done_Glyph(g); }
};
using GlyphPtr = std::unique_ptr<FT_GlyphRec_, GlyphDeleter>;

// Renders `glyph` (optionally stroked) at the pen position and adds its coverage to
// `mask` (w x h, one byte per pixel), keeping the larger value where glyphs overlap.
void renderInto(std::vector<std::uint8_t>& mask, int w, int h, GlyphPtr glyph, FT_Stroker stroker, FT_Pos penX,
                int baseline) {
    // The glyph is released because stroking and bitmap conversion replace `g`, freeing the old
    // glyph; on failure the current glyph is freed before throwing.
    FT_Glyph g = glyph.release();
    if (stroker && FT_Glyph_Stroke(&g, stroker, 1)) {
        FT_Done_Glyph(g);
        throw std::runtime_error("Cannot outline the volume number.");
    }
    // Pen positions are in 26.6 fixed point: the fractional 1/64ths become the render origin, and
    // the whole pixels (penX >> 6) place the bitmap.
    FT_Vector origin{penX & 63, 0};
    if (FT_Glyph_To_Bitmap(&g, FT_RENDER_MODE_NORMAL, &origin, 1)) {
        FT_Done_Glyph(g);
        throw std::runtime_error("Cannot draw the volume number.");
    }
    GlyphPtr owned(g);
    const auto* bg = reinterpret_cast<FT_BitmapGlyph>(g);
    const FT_Bitmap& bm = bg->bitmap;
    const int x0 = static_cast<int>(penX >> 6) + bg->left;
    const int y0 = baseline - bg->top;
    for (unsigned r = 0; r < bm.rows; ++r) {
        const int y = y0 + static_cast<int>(r);
        if (y < 0 || y >= h) continue;
        const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
        for (unsigned c = 0; c < bm.width; ++c) {
            const int x = x0 + static_cast<int>(c);
            if (x < 0 || x >= w) continue;
            // Pixels outside the w x h mask are skipped, so text wider than the cover is clipped
            // rather than wrapped.
            std::uint8_t& m = mask[static_cast<std::size_t>(y) * w + x];
            m = std::max<std::uint8_t>(m, src[c]);
        }
    }
}

// Blends `ink` (one value per channel) into `img` through the coverage `mask`.
void blend(Image& img, const std::vector<std::uint8_t>& mask, const std::uint8_t* ink) {
    // The mask has one byte per pixel and `img` must have exactly w x h pixels, because index i is
    // scaled by the channel count.
    const int ch = img.channels();
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const unsigned a = mask[i];
        if (a == 0) continue;
        std::uint8_t* p = img.data.data() + i * static_cast<std::size_t>(ch);
        // Rounded alpha blend: with ink 255 over 0 at coverage 128, (32640 + 127) / 255 gives 128.
        for (int c = 0; c < ch; ++c) p[c] = static_cast<std::uint8_t>((ink[c] * a + p[c] * (255 - a) + 127) / 255);
    }
}

}  // namespace

std::optional<fs::path> findVolumeMarkFont() {
    // The search runs only on the first call, and its result, found or not, is reused for the rest
    // of the process.
    static const std::optional<fs::path> found = [] () -> std::optional<fs::path> {
        // DejaVu Sans where the usual systems install it; a common sans-serif otherwise.
        const fs::path candidates[] = {
            "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
            "/usr/share/fonts/TTF/DejaVuSans.ttf",
            "/usr/share/fonts/dejavu/DejaVuSans.ttf",
            "/usr/share/fonts/dejavu-sans-fonts/DejaVuSans.ttf",
            "/usr/local/share/fonts/DejaVuSans.ttf",
            "/Library/Fonts/DejaVuSans.ttf",
            "C:/Windows/Fonts/DejaVuSans.ttf",
            "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
            "/System/Library/Fonts/Supplemental/Arial.ttf",
            "/Library/Fonts/Arial.ttf",
            "C:/Windows/Fonts/arial.ttf",
        };
        std::error_code ec;
        for (const auto& c : candidates)
            if (fs::is_regular_file(c, ec)) return c;
        // When no listed file exists, the common font folders are scanned recursively for the
        // DejaVu file; errors end that folder's scan instead of throwing.
        for (const fs::path root : {"/usr/share/fonts", "/usr/local/share/fonts"}) {
            if (!fs::is_directory(root, ec)) continue;
            for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                if (it->path().filename() == "DejaVuSans.ttf") return it->path();
        }
        return std::nullopt;
    }();
    return found;
}

void drawVolumeMark(Image& cover, const std::string& text) {
    if (cover.empty()) return;
    const auto fontFile = findVolumeMarkFont();
    if (!fontFile)
        throw model::UserWarning(
            "No font was found to draw the volume number on the cover; install the DejaVu fonts (fonts-dejavu-core).");
    const int w = cover.width, h = cover.height;
    FtLibrary lib;
    FtFace face(lib.lib, *fontFile);
    // The glyph height is one seventh of the cover's height, at least one pixel, and the outline
    // is 25 pixels, given to FreeType in 1/64ths.
    if (FT_Set_Pixel_Sizes(face.face, 0, static_cast<FT_UInt>(std::max(h / 7, 1))))
        throw std::runtime_error("Cannot size the font of the volume number.");
    FtStroker stroker(lib.lib);
    FT_Stroker_Set(stroker.stroker, kMarkOutline * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);

    // Lay the text out on its advances (26.6 fixed point) to centre it on w / 2.
    std::vector<FT_UInt> glyphs;
    std::vector<FT_Pos> pens;
    FT_Pos pen = 0;
    const bool kerning = FT_HAS_KERNING(face.face);
    // Each byte of `text` is looked up as its own character code, which suits strings of digits
    // and "/".
    for (unsigned char ch : text) {
        const FT_UInt index = FT_Get_Char_Index(face.face, ch);
        if (kerning && !glyphs.empty()) {
            FT_Vector delta{};
            FT_Get_Kerning(face.face, glyphs.back(), index, FT_KERNING_DEFAULT, &delta);
            pen += delta.x;
        }
        if (FT_Load_Glyph(face.face, index, FT_LOAD_NO_BITMAP))
            throw std::runtime_error("Cannot draw the volume number.");
        glyphs.push_back(index);
        pens.push_back(pen);
        pen += face.face->glyph->advance.x;
    }
    // Centres the text's total advance on w / 2; the baseline sits at 85% of the height, so the
    // mark lies near the bottom.
    const FT_Pos start = std::lround(w / 2.0 * 64) - pen / 2;
    const int baseline = static_cast<int>(std::lround(kMarkBaseline * h));

    std::vector<std::uint8_t> outline(static_cast<std::size_t>(w) * h, 0), fill(outline.size(), 0);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        // Every glyph is drawn twice, stroked into `outline` and plain into `fill`. It is reloaded
        // each time because FT_Get_Glyph copies from the face's single glyph slot.
        for (FT_Stroker s : {stroker.stroker, FT_Stroker(nullptr)}) {
            if (FT_Load_Glyph(face.face, glyphs[i], FT_LOAD_NO_BITMAP))
                throw std::runtime_error("Cannot draw the volume number.");
            FT_Glyph g = nullptr;
            if (FT_Get_Glyph(face.face->glyph, &g)) throw std::runtime_error("Cannot draw the volume number.");
            renderInto(s ? outline : fill, w, h, GlyphPtr(g), s, start + pens[i], baseline);
        }
    }
    // The mark's values are single numbers: 0 for the outline, 255 for the text, which on
    // a colour cover is the packed colour of pure red.
    const std::uint8_t black[4] = {0, 0, 0, 0};
    const std::uint8_t grey255[4] = {255, 255, 255, 255};
    const std::uint8_t red[4] = {255, 0, 0, 255};
    // Other modes are turned into RGB so that the ink arrays match the channel count blend()
    // reads.
    if (cover.mode != Mode::L && cover.mode != Mode::RGB) cover = toRgb(cover);
    // The outline is blended first, so the text is drawn on top of it.
    blend(cover, outline, black);
    blend(cover, fill, cover.mode == Mode::L ? grey255 : red);
}

Cover::Cover(const fs::path& src, const model::ConversionOptions& opt) : options(opt), source(src.string()) {
    open(src, std::nullopt);
}

Cover::Cover(const fs::path& src, std::string_view bytes, const model::ConversionOptions& opt)
    : options(opt), source(src.string()) {
    open(src, bytes);
}

void Cover::open(const fs::path& src, std::optional<std::string_view> bytes) {
    try {
        // The cover's work holds a colour copy and a grey copy besides the decoded image.
        DecodeOptions decodeOptions;
        // The decoder is told about two extra working copies so its memory check can account for
        // them; a memory failure keeps its reason in the warning.
        decodeOptions.workingCopies = 2;
        image = bytes ? decode(*bytes, decodeOptions).image : decodeFile(src, decodeOptions).image;
    } catch (const NotEnoughMemoryError& e) {
        throw model::UserWarning("The cover page \"" + src.filename().string() + "\" " + e.what() + ".");
    } catch (const std::exception&) {
        throw model::UserWarning("Cannot open the cover page \"" + src.filename().string() + "\".");
    }
    // A decode that succeeds but yields no pixels is reported like an unreadable file.
    if (image.empty()) throw model::UserWarning("Cannot open the cover page \"" + src.filename().string() + "\".");
    process();
}

void Cover::process() {
    // A grey picture that stays grey skips the round trip through RGB: the grey values come
    // out the same, and RGB would hold three times the pixels (1.2 GB for a 20000 x 20000 scan).
    const bool grey = image.mode == Mode::L || image.mode == Mode::One;
    // Both paths stretch the contrast from the grey histogram with a cutoff of 0; colour is kept
    // only with `forcecolor`.
    if (grey && !options.forcecolor) {
        image = toGrey(image);
        image = applyLut(std::move(image), contrastStretchLut(histogram(image), 0));
    } else {
        image = toRgb(image);
        image = applyLut(std::move(image), contrastStretchLut(histogram(toGrey(image)), 0));
        if (!options.forcecolor) image = toGrey(image);
    }
    if (options.smartcovercrop) crop_main_cover();

    int w = options.profileData.width(), h = options.profileData.height();
    // With kindle_scribe_azw3, each side is capped at 1920 and `coverfill` is ignored.
    if (options.kindle_scribe_azw3) {
        w = std::min(w, kScribeCoverCap);
        h = std::min(h, kScribeCoverCap);
    }
    // A profile without a screen size leaves the cover at its cropped size.
    if (w <= 0 || h <= 0) return;  // no screen size to fit
    if (options.coverfill && !options.kindle_scribe_azw3) {
        // `coverfill` fills the whole screen, cropping the excess evenly from both sides;
        // otherwise the cover is only ever shrunk.
        image = fit(image, w, h, Filter::Lanczos, 0.5, 0.5);
    } else if (auto size = shrinkSize(image.width, image.height, w, h)) {
        image = resize(image, size->first, size->second, Filter::Lanczos);
    }
}

std::optional<std::pair<int, int>> Cover::smartCropColumns(int width, int height, bool righttoleft) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const double w = width, r = w / height;
    double from, to;
    // Picks a column range by width-to-height ratio, right-to-left books taking the left half. For
    // a 3000 x 2000 scan (ratio 1.5), a left-to-right book keeps columns 1590 to 3000; ratios of 1
    // or less are not cropped.
    if (r > 2) {
        std::tie(from, to) = righttoleft ? std::pair{w / 6, w / 2 - 0.02 * w} : std::pair{w / 2 + 0.02 * w, 5 * w / 6};
    } else if (r > 1.83) {
        std::tie(from, to) = righttoleft ? std::pair{0.19 * w, 0.575 * w} : std::pair{0.425 * w, 0.81 * w};
    } else if (r > 1.7) {
        std::tie(from, to) = righttoleft ? std::pair{0.2 * w, 0.583 * w} : std::pair{0.417 * w, 0.8 * w};
    } else if (r > 1.34) {
        std::tie(from, to) = righttoleft ? std::pair{0.0, w / 2 - 0.03 * w} : std::pair{w / 2 + 0.03 * w, w};
    } else if (r > 1.0) {
        // A slightly wide scan: the front cover is on the other side of the centre.
        std::tie(from, to) = righttoleft ? std::pair{0.36 * w, w} : std::pair{0.0, 0.64 * w};
    } else {
        return std::nullopt;
    }
    return std::pair{static_cast<int>(std::nearbyint(from)), static_cast<int>(std::nearbyint(to))};
}

void Cover::crop_main_cover() {
    const auto cols = smartCropColumns(image.width, image.height, options.righttoleft);
    // `smartcover` is set only when columns were actually cut.
    if (!cols || cols->second <= cols->first) return;
    image = crop(image, {cols->first, 0, cols->second, image.height});
    smartcover = true;
}

void Cover::save_to_folder(const fs::path& target, int tomeid, int len_tomes) const {
    Image marked;
    // A tome id of 0 means no mark; otherwise the copy is marked, for example "3/12", and the
    // prepared image stays unmarked.
    if (tomeid != 0) {
        marked = image;
        drawVolumeMark(marked, std::to_string(tomeid) + "/" + std::to_string(len_tomes));
    }
    try {
        // Only the write sits inside the try, so warnings from drawing the mark reach the caller
        // unchanged.
        writeJpeg(tomeid != 0 ? marked : image, target, jpegQuality(options));
    } catch (const std::exception&) {
        throw std::runtime_error("Failed to save cover.");
    }
}

fs::path Cover::kindleThumbnailPath(const fs::path& kindlePath, const std::string& asin) {
    std::string device = kindlePath.string();
    // Everything from the first "documents" in the path onwards is dropped, so
    // "/mnt/dev/documents/book" yields "/mnt/dev/system/thumbnails/…". A path without it gets the
    // folders appended under it.
    if (const auto cut = device.find("documents"); cut != std::string::npos) device.erase(cut);
    return fs::path(device) / "system" / "thumbnails" / ("thumbnail_" + asin + "_EBOK_portrait.jpg");
}

void Cover::saveToKindle(const fs::path& kindlePath, const std::string& asin) const {
    // The prepared cover stays as it is; the thumbnail is made from a copy.
    try {
        // The thumbnail is contained in 300 x 470, keeping its aspect ratio.
        const Image thumb = contain(image, kThumbnailWidth, kThumbnailHeight, Filter::Lanczos);
        writeJpeg(thumb, kindleThumbnailPath(kindlePath, asin), jpegQuality(options));
    } catch (const std::exception&) {
        throw std::runtime_error("Failed to upload cover.");
    }
}

}  // namespace imaging
