#include "imaging/page_parser.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "imaging/codec.h"
#include "imaging/comic_page.h"
#include "imaging/ops.h"
#include "platform/file_system.h"

namespace imaging {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kWarnPixels = 715827882;

// The size of each payload entry of a page, in payload order.
std::vector<std::pair<int, int>> entrySizes(const model::ConversionOptions& opt, const std::vector<std::string>& modes, int w,
                                            int h) {
    std::vector<std::pair<int, int>> sizes;
    for (const auto& m : modes) {
        if (opt.maximizestrips) sizes.push_back({w / 2, 2 * h});
        else if (m == "S1" || m == "S2") sizes.push_back({((m == "S1") != opt.righttoleft) ? w / 2 : w - w / 2, h});
        else if (m == "R" && !opt.norotate) sizes.push_back({h, w});
        else sizes.push_back({w, h});
    }
    return sizes;
}

}  // namespace

std::vector<std::string> ComicPageParser::splitModes(const model::ConversionOptions& opt, int w, int h) {
    const auto [W, H] = opt.profileData.resolution;
    if (opt.maximizestrips) return {"N"};
    if (opt.webtoon) return {"N"};
    const double r = double(w) / h;
    const bool pageLandscape = w > h, screenLandscape = W > H;
    if (pageLandscape != screenLandscape && w <= H && h <= W && opt.splitter == 1) return {"R"};
    if (pageLandscape != screenLandscape && r > 1.16) {
        constexpr double kBisect = 1.8;
        std::vector<std::string> modes;
        if (opt.splitter != 1 && r < kBisect) modes = {"S1", "S2"};
        if (opt.splitter > 0 || (opt.splitter == 0 && r >= kBisect)) modes.push_back("R");
        if (!modes.empty()) return modes;
    }
    return {"N"};
}

std::string ComicPageParser::fillCheck(const Image& input) {
    const Image grey = input.mode == Mode::L ? Image() : toGrey(input);
    const Image& g = input.mode == Mode::L ? input : grey;
    const int w = g.width, h = g.height;
    if (w <= 0 || h <= 0) return "white";
    // One pass: which rows and which columns hold black (< 128) and white pixels.
    std::vector<std::uint8_t> rowBlack(h), rowWhite(h), colBlack(w, 0), colWhite(w, 0);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* r = g.row(y);
        std::uint8_t anyBlack = 0, anyWhite = 0;
        for (int x = 0; x < w; ++x) {
            const std::uint8_t b = r[x] < 128;
            colBlack[x] |= b;
            colWhite[x] |= b ^ 1;
            anyBlack |= b;
            anyWhite |= b ^ 1;
        }
        rowBlack[y] = anyBlack;
        rowWhite[y] = anyWhite;
    }
    auto span = [](const std::vector<std::uint8_t>& v) -> std::pair<int, int> {
        auto first = std::find(v.begin(), v.end(), 1);
        if (first == v.end()) return {-1, -1};
        auto last = std::find(v.rbegin(), v.rend(), 1);
        return {int(first - v.begin()), int(v.rend() - last) - 1};
    };
    auto area = [&](const std::vector<std::uint8_t>& rows, const std::vector<std::uint8_t>& cols) -> long long {
        auto [y0, y1] = span(rows);
        auto [x0, x1] = span(cols);
        if (y0 < 0 || x0 < 0) return -1;
        return static_cast<long long>(y1 - y0 + 1) * (x1 - x0 + 1);
    };
    const long long whiteArea = area(rowWhite, colWhite), blackArea = area(rowBlack, colBlack);
    double diff = 0;
    if (whiteArea > 0 && blackArea > 0) diff = double(std::llabs(whiteArea - blackArea)) / std::min(whiteArea, blackArea) * 100;
    if (diff > 0.5) return blackArea < whiteArea ? "white" : "black";

    // Band vote: bands of 5 rows, then of 5 columns; the last band of each is moved
    // back to end at the edge.
    int score = 0;
    auto vote = [&](const std::vector<std::uint8_t>& black, const std::vector<std::uint8_t>& white, int n) {
        for (int s = 0; s < n; s += 5) {
            int a = s + 5 > n ? std::max(0, n - 5) : s;
            int b = std::min(n, a + 5);
            bool hasBlack = false, hasWhite = false;
            for (int i = a; i < b; ++i) hasBlack |= black[i] != 0, hasWhite |= white[i] != 0;
            if (!hasBlack) score -= 1;
            else if (!hasWhite) score += 1;
        }
    };
    vote(rowBlack, rowWhite, h);
    vote(colBlack, colWhite, w);
    return score > 0 ? "black" : "white";
}

int reducedScaleFor(const model::ConversionOptions& opt, int fullW, int fullH) {
    // Cropping looks at every pixel of the page, so crop boxes need the full decode.
    if (opt.cropping != 0 || opt.interpanelcrop != 0 || opt.maximizestrips) return 1;
    const auto size = targetSize(opt);
    if (size.first <= 0 || size.second <= 0) return 1;
    const auto modes = ComicPageParser::splitModes(opt, fullW, fullH);
    const auto full = entrySizes(opt, modes, fullW, fullH);
    for (int denom : {8, 4, 2}) {
        auto [rw, rh] = jpegScaledSize(fullW, fullH, denom);
        if (ComicPageParser::splitModes(opt, rw, rh) != modes) continue;
        const auto reduced = entrySizes(opt, modes, rw, rh);
        bool ok = true;
        for (std::size_t i = 0; i < modes.size() && ok; ++i) {
            const std::string marker = markerFor(opt, modes[i]);
            const ResizePlan a = planResize(opt, size, marker, full[i].first, full[i].second);
            const ResizePlan b = planResize(opt, size, marker, reduced[i].first, reduced[i].second);
            // Same rule, same result size, and the reduced page still shrinks onto it
            // (what it scales from covers the final page).
            ok = a == b && a.kind != ResizePlan::Keep && b.filter == Filter::Lanczos;
            if (ok) {
                auto [cw, ch] = reduced[i];
                if (a.kind == ResizePlan::Fit) {
                    const double boxRatio = double(a.boxWidth) / a.boxHeight;
                    const double cropW = std::min<double>(cw, boxRatio * ch), cropH = cropW / boxRatio;
                    ok = cropW >= a.outWidth && cropH >= a.outHeight;
                } else if (a.kind == ResizePlan::Pad) {
                    auto [pw, ph] = containSize(cw, ch, a.boxWidth, a.boxHeight);
                    ok = cw >= pw && ch >= ph;
                } else {
                    ok = cw >= a.outWidth && ch >= a.outHeight;
                }
            }
        }
        if (ok) return denom;
    }
    return 1;
}

ComicPageParser::ComicPageParser(std::pair<std::string, std::string> source, const model::ConversionOptions& opt) {
    // 1. Above the warning count an image is still opened; past twice that it is refused.
    setMaxImagePixels(kWarnPixels);
    // 3. The file is read whole and closed before any pixel work.
    const fs::path file = fs::path(source.first) / source.second;
    Decoded decoded;
    {
        // The encoded bytes are released before any pixel work (they can be large).
        const std::string bytes = platform::readFile(file);
        DecodeOptions decodeOptions;
        try {
            const ImageInfo info = probe(bytes);
            if (info.format == "JPEG" && info.mode == Mode::L)
                scaleDenom = reducedScaleFor(opt, info.width, info.height);
        } catch (const std::exception&) {
            // The decode below reports what is wrong with the file.
        }
        decodeOptions.jpegScaleDenom = scaleDenom;
        decoded = decode(bytes, decodeOptions);
    }
    if (decoded.image.empty()) throw std::runtime_error("the image is empty");
    scaleDenom = decoded.image.width == decoded.fullWidth ? 1 : scaleDenom;

    page_background_color = fillCheck(decoded.image);
    fill = opt.bordersColor ? *opt.bordersColor : page_background_color;
    splitCheck(std::move(decoded.image), decoded.fullWidth, decoded.fullHeight, opt);
    for (auto& e : payload) e.source = source;
}

void ComicPageParser::splitCheck(Image img, int fullW, int fullH, const model::ConversionOptions& opt) {
    const int w = img.width, h = img.height;
    auto entry = [&](std::string mode, Image im) {
        payload.push_back(PayloadEntry{std::move(mode), {}, std::move(im), page_background_color, fill});
    };
    auto turn = [&](const Image& im) { return opt.norotate ? im : rotate90(im, opt.rotateright); };
    if (opt.maximizestrips) {
        const int half = w / 2;
        Image left = crop(img, {0, 0, half, h}), right = crop(img, {half, 0, w, h});
        Image strip(half, 2 * h, Mode::RGB, 0);
        paste(strip, opt.righttoleft ? right : left, 0, 0);
        paste(strip, opt.righttoleft ? left : right, 0, h);
        entry("N", std::move(strip));
        return;
    }
    const auto modes = splitModes(opt, fullW, fullH);
    for (const auto& m : modes) {
        if (m == "N") {
            entry("N", std::move(img));  // a kept page is the only entry
            return;
        } else if (m == "R") {
            entry("R", turn(img));
        } else {
            const int half = w / 2;
            const bool firstIsRight = opt.righttoleft;
            const bool right = (m == "S1") == firstIsRight;
            entry(m, right ? crop(img, {half, 0, w, h}) : crop(img, {0, 0, half, h}));
        }
    }
}

}  // namespace imaging
