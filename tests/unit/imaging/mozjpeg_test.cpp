/*
 * Checks that the external JPEG optimiser keeps decoded pixels identical and never grows the file,
 * and that damaged input or a missing tool throws std::runtime_error. ToolOnPath rewrites PATH for
 * one scope, so it must exist before mozjpegTool or mozjpegOptimize looks the tool up. GTEST_SKIP
 * returns from the whole test, so when the tool is absent the missing-tool checks in the second
 * test do not run either.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "imaging/codec.h"
#include "imaging/mozjpeg.h"
#include "imaging/ops.h"

namespace {

// Puts the build's program folder (where the build installs the tool) first on the
// search path for one test.
class ToolOnPath {
public:
    // An unset PATH is saved as an empty string, and the destructor writes the saved value back.
    explicit ToolOnPath(bool with) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        // Without the tool, PATH is a single folder that does not exist, so no program can be
        // found on it.
        std::string p = with ? std::string(FF_BINARY_DIR) + "/src/app:" + old_ : std::string("/nonexistent");
        ::setenv("PATH", p.c_str(), 1);
    }
    ~ToolOnPath() { ::setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

imaging::Image page(imaging::Mode mode) {
    imaging::Image img(320, 240, mode);
    // A fixed byte pattern, identical on every call, so both tests encode the same input.
    for (std::size_t i = 0; i < img.data.size(); ++i) img.data[i] = static_cast<std::uint8_t>((i * 7919) % 251);
    return img;
}

TEST(Mozjpeg, OptimisesWithoutChangingPixels) {
    ToolOnPath path(true);
    if (!imaging::mozjpegTool()) GTEST_SKIP() << "mozjpeg-jpegtran was not built (no source archive)";
    for (auto mode : {imaging::Mode::L, imaging::Mode::RGB}) {
        std::string jpg = imaging::encodeJpeg(page(mode), {85, true});
        std::string opt = imaging::mozjpegOptimize(jpg);
        // Optimisation must be lossless: same or smaller size, and the same mode and bytes after
        // decoding.
        EXPECT_LE(opt.size(), jpg.size());
        auto a = imaging::decode(jpg), b = imaging::decode(opt);
        EXPECT_EQ(a.image.mode, b.image.mode);
        EXPECT_EQ(a.image.data, b.image.data);
    }
}

TEST(Mozjpeg, DamagedInputAndMissingToolFail) {
    {
        ToolOnPath path(true);
        if (!imaging::mozjpegTool()) GTEST_SKIP() << "mozjpeg-jpegtran was not built (no source archive)";
        std::string jpg = imaging::encodeJpeg(page(imaging::Mode::L));
        // Half a JPEG cannot be parsed, so the tool's failure must surface as an exception.
        EXPECT_THROW(imaging::mozjpegOptimize(jpg.substr(0, jpg.size() / 2)), std::runtime_error);
    }
    // Runs after the first block's ToolOnPath has restored PATH, then hides every program.
    ToolOnPath none(false);
    EXPECT_FALSE(imaging::mozjpegTool());
    try {
        imaging::mozjpegOptimize(imaging::encodeJpeg(page(imaging::Mode::L)));
        FAIL();
    } catch (const std::runtime_error& e) {
        // The error text must say the tool is not installed.
        EXPECT_NE(std::string(e.what()).find("not installed"), std::string::npos) << e.what();
    }
}

}  // namespace
