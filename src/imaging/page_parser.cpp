#include "imaging/page_parser.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "imaging/blank_test.h"
#include "imaging/codec.h"
#include "imaging/comic_page.h"
#include "imaging/ops.h"
#include "platform/file_system.h"

namespace imaging {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kWarnPixels = 715827882;

// The copies of a page, in its working format, held at its peak besides the decoded
// image. Measured as the peak resident memory of ozm-c2e converting one 6000 x 8000
// page with one worker, less that of a small page: a grey JPEG (48 MB of pixels) peaks
// at 1.96 times its pixels, 3.0 times when a spread is rotated and 4.0 times with
// margin and page-number cropping; an RGB PNG (144 MB) at 2.0 times, 3.0 times as a
// rotated spread with or without cropping. Three copies cover the worst of these.
constexpr double kPageWorkingCopies = 3;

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

ComicPageParser::ComicPageParser(std::pair<std::string, std::string> source, const model::ConversionOptions& opt,
                                 std::string* blankReason) {
    // Above the warning count an image is still opened; past twice that it is refused.
    setMaxImagePixels(kWarnPixels);
    // Every decision below (border colour, split, and later contrast and resizing) is
    // made on the full-resolution pixels, so the same pixels give the same page whatever
    // container they came in. The encoded bytes are released before any pixel work.
    const fs::path file = fs::path(source.first) / source.second;
    DecodeOptions decodeOptions;
    // Panel pages hold their cuts of the page while it is processed: about one more copy.
    decodeOptions.workingCopies = kPageWorkingCopies + (opt.panel_pages ? 1 : 0);
    Decoded decoded = decode(platform::readFile(file), decodeOptions);
    if (decoded.image.empty()) throw std::runtime_error("the image is empty");
    truncated = decoded.truncated;
    if (blankReason) *blankReason = blankReasonOfFullDecode(decoded.image, decoded.format);

    page_background_color = fillCheck(decoded.image);
    fill = opt.bordersColor ? *opt.bordersColor : page_background_color;
    splitCheck(std::move(decoded.image), opt);
    for (auto& e : payload) e.source = source;
}

void ComicPageParser::splitCheck(Image img, const model::ConversionOptions& opt) {
    const int w = img.width, h = img.height;
    auto entry = [&](std::string mode, Image im, SourcePlacement placement) {
        payload.push_back(
            PayloadEntry{std::move(mode), {}, std::move(im), page_background_color, fill, std::move(placement)});
    };
    auto turn = [&](const Image& im) { return opt.norotate ? im : rotate90(im, opt.rotateright); };
    if (opt.maximizestrips) {
        const int half = w / 2;
        Image left = crop(img, {0, 0, half, h}), right = crop(img, {half, 0, w, h});
        Image strip(half, 2 * h, Mode::RGB, 0);
        paste(strip, opt.righttoleft ? right : left, 0, 0);
        paste(strip, opt.righttoleft ? left : right, 0, h);
        SourcePlacement placement = SourcePlacement::whole(w, h);
        placement.pageWidth = half;
        placement.pageHeight = 2 * h;
        placement.pieces = {{{0, 0, half, h}, opt.righttoleft ? half : 0, 0},
                            {{0, h, half, 2 * h}, opt.righttoleft ? 0 : half, 0}};
        entry("N", std::move(strip), std::move(placement));
        return;
    }
    const auto modes = splitModes(opt, w, h);
    for (const auto& m : modes) {
        SourcePlacement placement = SourcePlacement::whole(w, h);
        if (m == "N") {
            entry("N", std::move(img), std::move(placement));  // a kept page is the only entry
            return;
        } else if (m == "R") {
            if (!opt.norotate)
                placement.turn = opt.rotateright ? SourcePlacement::Turn::Clockwise
                                                 : SourcePlacement::Turn::CounterClockwise;
            entry("R", turn(img), std::move(placement));
        } else {
            const int half = w / 2;
            const bool firstIsRight = opt.righttoleft;
            const bool right = (m == "S1") == firstIsRight;
            placement.pageWidth = right ? w - half : half;
            placement.pieces = {{{0, 0, placement.pageWidth, h}, right ? half : 0, 0}};
            entry(m, right ? crop(img, {half, 0, w, h}) : crop(img, {0, 0, half, h}), std::move(placement));
        }
    }
}

}  // namespace imaging
