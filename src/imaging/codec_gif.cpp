// GIF through giflib: the first frame on its logical screen (decode), one frame with
// unused palette entries dropped, not interlaced (encode).
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <gif_lib.h>
#include <libimagequant.h>

#include "imaging/codec_internal.h"
#include "imaging/ops.h"

namespace imaging {

namespace {

// Holds the input and a read cursor, passed to giflib as UserData for readFn.
struct Reader {
    std::string_view bytes;
    std::size_t pos = 0;
};

int readFn(GifFileType* gif, GifByteType* buf, int len) {
    auto* r = static_cast<Reader*>(gif->UserData);
    // At most the bytes that remain are copied, so near the end readFn returns fewer than len, and
    // 0 at the end.
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len), r->bytes.size() - r->pos);
    std::memcpy(buf, r->bytes.data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

struct DGifCloser {
    // The close error is not asked for, so errors on close are ignored here.
    void operator()(GifFileType* g) const { DGifCloseFile(g, nullptr); }
};

std::unique_ptr<GifFileType, DGifCloser> openGif(Reader& reader) {
    int err = 0;
    // DGifOpen reads the header and the logical screen descriptor through readFn; err carries the
    // cause when it fails.
    GifFileType* gif = DGifOpen(&reader, readFn, &err);
    if (!gif) throw std::runtime_error(std::string("cannot read the GIF header: ") + GifErrorString(err));
    return std::unique_ptr<GifFileType, DGifCloser>(gif);
}

void setPalette(Image& img, const ColorMapObject* map) {
    img.palette.clear();
    if (!map) {
        // Without a colour map, a 256-entry grey ramp gives every possible index a colour.
        for (int i = 0; i < 256; ++i) img.palette.insert(img.palette.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
        return;
    }
    for (int i = 0; i < map->ColorCount; ++i)
        img.palette.insert(img.palette.end(), {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
}

}  // namespace

namespace detail {

ImageInfo probeGif(std::string_view bytes) {
    Reader reader{bytes};
    auto gif = openGif(reader);
    // Probing reports the logical screen, not the first frame, and reads no image data.
    return ImageInfo{gif->SWidth, gif->SHeight, "GIF", Mode::P};
}

Decoded decodeGif(std::string_view bytes, const DecodeOptions& opt) {
    Reader reader{bytes};
    auto gif = openGif(reader);
    // Negative sizes are clamped to 0 for the limit check; the empty screen is refused on the next
    // line.
    checkPixelLimit(static_cast<std::uint64_t>(std::max(0, gif->SWidth)), static_cast<std::uint64_t>(std::max(0, gif->SHeight)));
    if (gif->SWidth <= 0 || gif->SHeight <= 0) throw std::runtime_error("the GIF has an empty screen");
    Decoded d;
    d.format = "GIF";

    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR)
            throw std::runtime_error(std::string("cannot decode the GIF data: ") + GifErrorString(gif->Error));
        // Reaching the trailer before any image descriptor is an error.
        if (type == TERMINATE_RECORD_TYPE) throw std::runtime_error("the GIF holds no image");
        if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* ext;
            if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) throw std::runtime_error("cannot decode the GIF data");
            // Every data sub-block of an extension has to be consumed before the next record type
            // can be read.
            while (ext)
                if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) throw std::runtime_error("cannot decode the GIF data");
            continue;
        }
        // Any other record type is ignored and the walk goes on to the next one.
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) throw std::runtime_error("cannot decode the GIF data");
        // The screen is allocated only once an image is known to follow, so a few bytes
        // that claim a huge screen cost nothing.
        {
            const std::uint64_t pixels = std::uint64_t(gif->SWidth) * std::uint64_t(gif->SHeight);
            // A palette page works in colour unless its palette turns out grey.
            checkWorkingMemory(pixels, Mode::P, pixels, 0, opt);
        }
        // The screen starts filled with the background index, so any part the frame does not cover
        // shows the background.
        d.image = Image(gif->SWidth, gif->SHeight, Mode::P, static_cast<std::uint8_t>(gif->SBackGroundColor));
        setPalette(d.image, gif->SColorMap);
        const GifImageDesc& desc = gif->Image;
        // A local colour map replaces the global one for this frame.
        if (desc.ColorMap) setPalette(d.image, desc.ColorMap);
        // The frame's own size is checked too, because the line buffer is sized by the frame
        // width, which can exceed the screen.
        checkPixelLimit(static_cast<std::uint64_t>(std::max(0, desc.Width)), static_cast<std::uint64_t>(std::max(0, desc.Height)));
        std::vector<GifPixelType> line(static_cast<std::size_t>(std::max(0, desc.Width)));
        std::vector<int> order;
        if (desc.Interlace) {
            // The interlaced passes take rows 0, 8, 16 and so on, then 4, 12 and so on, then rows
            // 2, 6, 10 and so on, then every odd row; a height of 10 gives 0, 8, 4, 2, 6, 1, 3, 5,
            // 7, 9.
            const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int y = starts[p]; y < desc.Height; y += steps[p]) order.push_back(y);
        } else {
            for (int y = 0; y < desc.Height; ++y) order.push_back(y);
        }
        int rows = 0;
        for (int y : order) {
            // A truncated file keeps the lines read so far.
            if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) break;
            ++rows;
            const int ty = desc.Top + y;
            // The frame is placed at its Left and Top offset, and pixels that fall outside the
            // screen are dropped.
            if (ty < 0 || ty >= d.image.height) continue;
            for (int x = 0; x < desc.Width; ++x) {
                const int tx = desc.Left + x;
                if (tx >= 0 && tx < d.image.width) *d.image.at(tx, ty) = line[x];
            }
        }
        // This is an error only when not a single line could be read; a partial frame is kept.
        if (rows == 0 && desc.Height > 0) throw std::runtime_error(std::string("cannot decode the GIF data: ") + GifErrorString(gif->Error));
        // Only the first image is decoded, and any later frames are left unread.
        return d;
    }
}

}  // namespace detail

namespace {

int writeFn(GifFileType* gif, const GifByteType* buf, int len) {
    // The encoder output is appended to the std::string given as UserData, and the whole length is
    // always reported as written.
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    return len;
}

struct LiqAttrFree {
    void operator()(liq_attr* a) const { liq_attr_destroy(a); }
};
struct LiqImageFree {
    void operator()(liq_image* i) const { liq_image_destroy(i); }
};
struct LiqResultFree {
    void operator()(liq_result* r) const { liq_result_destroy(r); }
};

// libimagequant's speed setting (1 to 10, 4 by default): 8 halves the time a page takes
// for a barely larger error, and keeps the error diffusion.
constexpr int kPaletteSpeed = 8;

// A colour page on a palette of at most 256 colours chosen for this page, with error
// diffusion: a fixed colour cube wastes most of its entries on colours the page does not
// hold and leaves visible steps in smooth gradients.
Image adaptivePalette(const Image& input) {
    const Image rgb = input.mode == Mode::RGB ? input : toRgb(input);
    const std::size_t n = static_cast<std::size_t>(rgb.width) * rgb.height;
    // libimagequant takes RGBA input, so each pixel is given an opaque alpha of 255.
    std::vector<std::uint8_t> rgba(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(&rgba[4 * i], &rgb.data[3 * i], 3);
        rgba[4 * i + 3] = 255;
    }
    std::unique_ptr<liq_attr, LiqAttrFree> attr(liq_attr_create());
    if (!attr) throw std::bad_alloc();
    liq_set_max_colors(attr.get(), 256);
    liq_set_speed(attr.get(), kPaletteSpeed);
    std::unique_ptr<liq_image, LiqImageFree> image(
        liq_image_create_rgba(attr.get(), rgba.data(), rgb.width, rgb.height, 0));
    if (!image) throw std::runtime_error("cannot choose a GIF palette for the page");
    liq_result* quantized = nullptr;
    if (liq_image_quantize(image.get(), attr.get(), &quantized) != LIQ_OK || !quantized)
        throw std::runtime_error("cannot choose a GIF palette for the page");
    std::unique_ptr<liq_result, LiqResultFree> result(quantized);
    // A dithering level of 1.0 asks for full error diffusion when the page is remapped.
    liq_set_dithering_level(result.get(), 1.0f);
    Image out(rgb.width, rgb.height, Mode::P);
    // Each pixel's palette index is written into the image's own buffer.
    if (liq_write_remapped_image(result.get(), image.get(), out.data.data(), out.data.size()) != LIQ_OK)
        throw std::runtime_error("cannot map the page onto its GIF palette");
    const liq_palette* palette = liq_get_palette(result.get());
    // The palette has at most 256 entries because of liq_set_max_colors above.
    for (unsigned i = 0; i < palette->count; ++i)
        out.palette.insert(out.palette.end(), {palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
    return out;
}

struct EGifCloser {
    void operator()(GifFileType* g) const { EGifCloseFile(g, nullptr); }
};
struct MapFree {
    void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};

}  // namespace

std::string encodeGif(const Image& input) {
    if (input.empty()) throw std::runtime_error("cannot write an empty image as GIF");
    Image img;
    switch (input.mode) {
        // A palette image is written with its own palette; unused entries are dropped further
        // down.
        case Mode::P: img = input; break;
        case Mode::L:
        case Mode::One:
        case Mode::LA: {
            img = toGrey(input);
            // After the grey conversion each byte is a grey level, so an identity grey ramp lets
            // it serve unchanged as a palette index.
            img.mode = Mode::P;
            for (int i = 0; i < 256; ++i) img.palette.insert(img.palette.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
            break;
        }
        // Every other mode goes through an adaptive palette chosen for this page.
        default: img = adaptivePalette(input);
    }
    // Drop the palette entries that no pixel uses.
    bool used[256] = {};
    for (auto v : img.data) used[v] = true;
    std::uint8_t remap[256] = {};
    std::vector<GifColorType> colours;
    const std::size_t entries = img.palette.size() / 3;
    for (int i = 0; i < 256; ++i) {
        if (!used[i]) continue;
        // Used entries are packed in index order: if only 3 and 200 are used, 3 becomes 0 and 200
        // becomes 1.
        remap[i] = static_cast<std::uint8_t>(colours.size());
        GifColorType c{0, 0, 0};
        // A used index that lies past the end of the palette is written as black.
        if (static_cast<std::size_t>(i) < entries) c = {img.palette[3 * i], img.palette[3 * i + 1], img.palette[3 * i + 2]};
        colours.push_back(c);
    }
    // The smallest power of two that holds the colours is used, and never fewer than two colours:
    // 5 colours give bits 3, and the table is padded to 8 entries.
    int bits = 1;
    while ((1u << bits) < colours.size()) ++bits;
    colours.resize(std::size_t(1) << bits, GifColorType{0, 0, 0});
    std::unique_ptr<ColorMapObject, MapFree> map(GifMakeMapObject(1 << bits, colours.data()));
    if (!map) throw std::bad_alloc();

    std::string out;
    int err = 0;
    std::unique_ptr<GifFileType, EGifCloser> gif(EGifOpen(&out, writeFn, &err));
    if (!gif) throw std::runtime_error(std::string("cannot encode GIF: ") + GifErrorString(err));
    // The screen gets the padded table as its global map with background index 0; the one frame
    // covers the whole screen, is not interlaced and has no local map.
    if (EGifPutScreenDesc(gif.get(), img.width, img.height, bits, 0, map.get()) == GIF_ERROR ||
        EGifPutImageDesc(gif.get(), 0, 0, img.width, img.height, false, nullptr) == GIF_ERROR)
        throw std::runtime_error(std::string("cannot encode GIF: ") + GifErrorString(gif->Error));
    std::vector<GifPixelType> line(static_cast<std::size_t>(img.width));
    for (int y = 0; y < img.height; ++y) {
        const std::uint8_t* s = img.row(y);
        // Each row is written through the remap table built above.
        for (int x = 0; x < img.width; ++x) line[x] = remap[s[x]];
        if (EGifPutLine(gif.get(), line.data(), img.width) == GIF_ERROR)
            throw std::runtime_error(std::string("cannot encode GIF: ") + GifErrorString(gif->Error));
    }
    int closeErr = 0;
    // The handle is released first so that the deleter cannot close it a second time; closing also
    // writes the end of the file into out.
    if (EGifCloseFile(gif.release(), &closeErr) == GIF_ERROR)
        throw std::runtime_error(std::string("cannot encode GIF: ") + GifErrorString(closeErr));
    return out;
}

}  // namespace imaging
