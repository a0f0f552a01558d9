/*
 * Removes diagonal frequency patterns from a page's brightness in the Fourier domain. A brightness
 * plane is transformed forward into a half spectrum, and components far enough from the origin
 * whose direction lies near a given angle or its right angles are scaled. The spectrum is then
 * transformed back, normalised and clamped. Colour pages keep their own U and V and get only the
 * filtered Y; every other page comes back grey. Plans are made and destroyed under one shared
 * mutex and executed outside it.
 */
#include "imaging/rainbow.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>

#include "imaging/ops.h"

namespace imaging {

namespace {

// The spectrum's std::complex<float> buffer is handed to FFTW through reinterpret_cast, which
// needs the two layouts to have the same size.
static_assert(sizeof(std::complex<float>) == sizeof(fftwf_complex));

// FFTW's planner is not thread-safe and pages are processed on several threads; executing
// a plan is. Plans are made with FFTW_ESTIMATE, which never touches the arrays.
std::mutex& plannerMutex() {
    static std::mutex m;
    return m;
}

// Owns one fftwf_plan. It is not copyable, so each plan is destroyed once, and destruction takes
// the planner mutex because destroying a plan is a planner call.
class Plan {
public:
    explicit Plan(fftwf_plan p) : plan_(p) {
        // When the constructor throws, the destructor never runs, so a null plan is never
        // destroyed.
        if (!plan_) throw std::runtime_error("Cannot prepare the Fourier transform of a page.");
    }
    ~Plan() {
        std::lock_guard lock(plannerMutex());
        fftwf_destroy_plan(plan_);
    }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
    void execute() const { fftwf_execute(plan_); }

private:
    fftwf_plan plan_;
};

float clamp255(double v) { return static_cast<float>(std::clamp(v, 0.0, 255.0)); }

// Clamped and truncated toward zero.
std::uint8_t toByte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

// When lo > hi the sector wraps through 0: lo 350 and hi 10 accept both 355 and 5.
bool inSector(double angle, double lo, double hi) {
    return lo <= hi ? (angle >= lo && angle <= hi) : (angle >= lo || angle <= hi);
}

// std::fmod keeps the sign of its argument, so -30 gives -30 and is shifted to 330.
double mod360(double a) {
    a = std::fmod(a, 360.0);
    return a < 0 ? a + 360.0 : a;
}

}  // namespace

Triple rgb_to_yuv(const Triple& c) {
    const auto [r, g, b] = c;
    return {0.299 * r + 0.587 * g + 0.114 * b, -0.14713 * r - 0.28886 * g + 0.436 * b,
            0.615 * r - 0.51499 * g - 0.10001 * b};
}

Triple yuv_to_rgb(const Triple& c) {
    const auto [y, u, v] = c;
    return {y + 1.13983 * v, y - 0.39465 * u - 0.5806 * v, y + 2.03211 * u};
}

HalfSpectrum fourier_transform_image(const Plane& plane) {
    if (plane.height <= 0 || plane.width <= 0 ||
        plane.values.size() != static_cast<std::size_t>(plane.height) * static_cast<std::size_t>(plane.width))
        throw std::invalid_argument("The plane to transform has no pixels or the wrong size.");
    HalfSpectrum s;
    s.rows = plane.height;
    // A real-to-complex transform of W values yields W / 2 + 1 complex columns: width 7 gives 4,
    // width 8 gives 5.
    s.columns = plane.width / 2 + 1;
    s.values.resize(static_cast<std::size_t>(s.rows) * static_cast<std::size_t>(s.columns));
    // The plan is made inside the block so the lock is released before the transform runs.
    std::unique_ptr<Plan> plan;
    {
        std::lock_guard lock(plannerMutex());
        // The forward real transform preserves its input, hence the const_cast.
        plan = std::make_unique<Plan>(fftwf_plan_dft_r2c_2d(plane.height, plane.width,
                                                            const_cast<float*>(plane.values.data()),
                                                            reinterpret_cast<fftwf_complex*>(s.values.data()),
                                                            FFTW_ESTIMATE));
    }
    plan->execute();
    return s;
}

void attenuate_diagonal_frequencies(HalfSpectrum& spectrum, double threshold, double angle, double tolerance,
                                    double factor) {
    // A factor of 1 would change nothing, so the spectrum is returned untouched.
    if (factor == 1.0 || spectrum.rows <= 0 || spectrum.columns <= 0) return;
    const int rows = spectrum.rows, cols = spectrum.columns;
    // The column frequencies assume an even width: for odd widths the step is 1 / (W - 1).
    const int n = 2 * (cols - 1);
    std::vector<double> fy(static_cast<std::size_t>(rows)), fx(static_cast<std::size_t>(cols));
    // Rows past the first half hold negative frequencies: with 5 rows, i = 0..4 maps to 0, 1, 2,
    // -2, -1, each divided by 5.
    const int positiveRows = (rows + 1) / 2;
    for (int i = 0; i < rows; ++i) fy[i] = (i < positiveRows ? i : i - rows) / double(rows);
    for (int k = 0; k < cols; ++k) fx[k] = n > 0 ? k / double(n) : 0.0;

    std::array<std::pair<double, double>, 4> sectors;
    // The four directions make each sector pair cover the line at `angle` and its perpendicular,
    // in both senses.
    const double directions[4] = {angle, angle + 180, angle + 90, angle + 270};
    for (int d = 0; d < 4; ++d) {
        const double dir = mod360(directions[d]);
        sectors[d] = {mod360(dir - tolerance), mod360(dir + tolerance)};
    }
    // Squared radii are compared, so no square root is taken; components inside the threshold are
    // always kept.
    const double band = threshold * threshold;
    const float scale = static_cast<float>(factor);
    for (int i = 0; i < rows; ++i) {
        std::complex<float>* row = spectrum.values.data() + static_cast<std::size_t>(i) * cols;
        const double fy2 = fy[i] * fy[i];
        for (int k = 0; k < cols; ++k) {
            if (fx[k] * fx[k] + fy2 < band) continue;
            // fx is never negative in the half spectrum, so atan2 gives [-90, 90] degrees, which
            // mod360 maps into [0, 90] or [270, 360).
            const double a = mod360(std::atan2(fy[i], fx[k]) * 180.0 / std::numbers::pi);
            if (std::none_of(sectors.begin(), sectors.end(), [a](auto s) { return inSector(a, s.first, s.second); }))
                continue;
            // A factor of 0 sets the component to an exact zero instead of multiplying it.
            row[k] = factor == 0.0 ? std::complex<float>{} : row[k] * scale;
        }
    }
}

Plane inverse_fourier_transform_image(HalfSpectrum spectrum, bool is_color, std::pair<int, int> original_shape) {
    const auto [h, w] = original_shape;
    if (h <= 0 || w <= 0 || spectrum.rows != h || spectrum.columns != w / 2 + 1 ||
        spectrum.values.size() != static_cast<std::size_t>(h) * static_cast<std::size_t>(spectrum.columns))
        throw std::invalid_argument("The spectrum does not match the shape of the page.");
    Plane p;
    p.height = h;
    p.width = w;
    p.values.resize(static_cast<std::size_t>(h) * static_cast<std::size_t>(w));
    std::unique_ptr<Plan> plan;
    {
        // The c2r transform overwrites its input, which is why the spectrum is taken by value.
        std::lock_guard lock(plannerMutex());
        // The inverse real transform overwrites its input; the spectrum is our own copy.
        plan = std::make_unique<Plan>(fftwf_plan_dft_c2r_2d(h, w, reinterpret_cast<fftwf_complex*>(spectrum.values.data()),
                                                            p.values.data(), FFTW_ESTIMATE));
    }
    plan->execute();
    // FFTW leaves both transforms unnormalised, so a forward and inverse pass multiplies by h * w.
    const double norm = 1.0 / (static_cast<double>(h) * static_cast<double>(w));
    for (float& v : p.values) {
        const float c = clamp255(v * norm);
        // Grey output is truncated here; colour output keeps its fraction for the YUV-to-RGB step.
        v = is_color ? c : std::trunc(c);
    }
    return p;
}

Image erase_rainbow_artifacts(const Image& img, bool is_color) {
    if (img.empty()) return img;
    const int w = img.width, h = img.height;
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // Only RGB and RGBA pages take the colour path. Other modes go grey even when is_color is set.
    const bool colourPath = is_color && (img.mode == Mode::RGB || img.mode == Mode::RGBA);
    if (colourPath) {
        const Image rgb = img.mode == Mode::RGB ? img : toRgb(img);
        // Only brightness is filtered; U and V are recomputed from the source pixels at
        // the end instead of being held as two more float planes.
        Plane y{h, w, std::vector<float>(count)};
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* p = rgb.data.data() + 3 * i;
            y.values[i] = static_cast<float>(rgb_to_yuv({double(p[0]), double(p[1]), double(p[2])})[0]);
        }
        HalfSpectrum s = fourier_transform_image(y);
        // Assigning an empty plane frees the input plane before the filtering and inverse steps.
        y = Plane{};
        attenuate_diagonal_frequencies(s);
        const Plane filtered = inverse_fourier_transform_image(std::move(s), true, {h, w});
        Image out(w, h, Mode::RGB);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* p = rgb.data.data() + 3 * i;
            Triple yuv = rgb_to_yuv({double(p[0]), double(p[1]), double(p[2])});
            // Only Y is replaced. U and V are recomputed from the source pixel, so chroma is
            // unchanged apart from rounding.
            yuv[0] = filtered.values[i];
            const Triple back = yuv_to_rgb(yuv);
            std::uint8_t* o = out.data.data() + 3 * i;
            for (int c = 0; c < 3; ++c) o[c] = toByte(back[c]);
        }
        return out;
    }
    // toByte truncates the already truncated values, so the grey result is the floor of the
    // clamped brightness.
    const Image grey = img.mode == Mode::L ? img : toGrey(img);
    Plane plane{h, w, std::vector<float>(grey.data.begin(), grey.data.end())};
    HalfSpectrum s = fourier_transform_image(plane);
    plane = Plane{};
    attenuate_diagonal_frequencies(s);
    const Plane filtered = inverse_fourier_transform_image(std::move(s), false, {h, w});
    Image out(w, h, Mode::L);
    for (std::size_t i = 0; i < count; ++i) out.data[i] = toByte(filtered.values[i]);
    return out;
}

}  // namespace imaging
