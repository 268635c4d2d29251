// The picture steps of a contact sheet: a Lanczos-3 resize and a soft drop shadow, both on
// 24-bit pictures flattened onto white.

#include "KVRComps_ThumbsBrowser_Print.h"

#include "KVRComps_ThumbsBrowser_Thumbs.h"
#include "KVRComps_ThumbsBrowser_Utils_Types.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// The filter's weight at distance x: 1 at the centre, 0 at the other whole distances and from 3
// on, and negative in between in places. At x = 1.5 it is about -0.135, so results can leave the
// range 0 to 255.
double Lanczos3(double x)
{
    x = std::fabs(x);
    // The formula below would divide 0 by 0 at the centre.
    if (x < 1e-9)
        return 1.0;
    if (x >= 3.0)
        return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The source samples and weights of each output sample along one axis.
struct Contribution
{
    // The source index of weights[0]; the other weights belong to the samples that follow it
    // without a gap.
    int first = 0;
    std::vector<float> weights;
};

std::vector<Contribution> Contributions(int srcSize, int dstSize)
{
    std::vector<Contribution> out(static_cast<size_t>(dstSize));
    const double ratio = double(srcSize) / dstSize;
    const double scale = std::max(1.0, ratio); // a shrink widens the filter
    const double support = 3.0 * scale;
    for (int i = 0; i < dstSize; ++i) {
        // Aligns pixel centres, not edges. From 8 samples to 4 the ratio is 2, so output 0 is
        // centred at 0.5 with a support of 6, and its window -5 to 6 is cut to samples 0 to 6.
        const double center = (i + 0.5) * ratio - 0.5;
        const int from = std::max(0, int(std::floor(center - support)) + 1);
        const int to = std::min(srcSize - 1, int(std::floor(center + support)));
        Contribution& c = out[size_t(i)];
        c.first = from;
        double sum = 0;
        for (int s = from; s <= to; ++s) {
            const double w = Lanczos3((s - center) / scale);
            c.weights.push_back(float(w));
            sum += w;
        }
        // An output without any sample would come out black, so it takes the nearest one whole.
        if (c.weights.empty()) {
            c.first = std::clamp(int(std::lround(center)), 0, srcSize - 1);
            c.weights.push_back(1.0f);
        } else if (std::fabs(sum) > 1e-12) {
            // Weights that add up to 1 keep a flat area at its brightness, also at the borders,
            // where the window is cut off.
            for (float& w : c.weights)
                w = float(w / sum);
        }
    }
    return out;
}

} // namespace

QImage TB_ResampleLanczos3(const QImage& source, int w, int h)
{
    if (source.isNull() || w < 1 || h < 1)
        return {};
    // The loops below read three bytes per pixel, so the picture must be flattened before its
    // lines are touched.
    const QImage src = TB_ThumbOnWhite(source);
    const int sw = src.width();
    const int sh = src.height();
    if (sw == w && sh == h)
        return src;

    // Horizontal pass into floats (w x sh), then the vertical pass into the result (w x h).
    const std::vector<Contribution> cx = Contributions(sw, w);
    // Held as floats so that values below 0 or above 255 survive until the second pass and
    // rounding happens once. The size is computed in size_t, as the product could overflow an int.
    std::vector<float> mid(size_t(w) * size_t(sh) * 3);
    for (int y = 0; y < sh; ++y) {
        // QImage pads its lines to four bytes, so each line is fetched by its own address; mid has
        // no padding and is indexed directly.
        const uchar* line = src.constScanLine(y);
        float* out = mid.data() + size_t(y) * size_t(w) * 3;
        for (int x = 0; x < w; ++x) {
            const Contribution& c = cx[size_t(x)];
            float r = 0, g = 0, b = 0;
            for (size_t k = 0; k < c.weights.size(); ++k) {
                const uchar* px = line + size_t(c.first + int(k)) * 3;
                r += px[0] * c.weights[k];
                g += px[1] * c.weights[k];
                b += px[2] * c.weights[k];
            }
            out[size_t(x) * 3] = r;
            out[size_t(x) * 3 + 1] = g;
            out[size_t(x) * 3 + 2] = b;
        }
    }

    const std::vector<Contribution> cy = Contributions(sh, h);
    QImage dst(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        const Contribution& c = cy[size_t(y)];
        uchar* line = dst.scanLine(y);
        for (int x = 0; x < w; ++x) {
            float r = 0, g = 0, b = 0;
            for (size_t k = 0; k < c.weights.size(); ++k) {
                const float* px
                    = mid.data() + (size_t(c.first + int(k)) * size_t(w) + size_t(x)) * 3;
                r += px[0] * c.weights[k];
                g += px[1] * c.weights[k];
                b += px[2] * c.weights[k];
            }
            // The negative weights overshoot at sharp edges; without the clamp, 260 would wrap to
            // a dark 4.
            line[size_t(x) * 3] = uchar(std::clamp(std::lround(r), 0L, 255L));
            line[size_t(x) * 3 + 1] = uchar(std::clamp(std::lround(g), 0L, 255L));
            line[size_t(x) * 3 + 2] = uchar(std::clamp(std::lround(b), 0L, 255L));
        }
    }
    return dst;
}

int TB_SoftShadowReach(int radius, int offset)
{
    const int r = std::max(radius, 0);
    const int off = std::max(offset, 0);
    // The picture's own shift, the shadow's offset and the blur beyond it. Radius 10 with offset
    // 10 gives 0 + 10 + 10 = 20, radius 4 with offset 10 gives 14. GetBitmap subtracts this before
    // resizing, so it must match the size TB_AddSoftShadow produces.
    return std::max(0, r - off) + off + r;
}

QImage TB_AddSoftShadow(const QImage& source, int radius, int offset)
{
    if (source.isNull())
        return {};
    const int r = std::max(radius, 0);
    const int off = std::max(offset, 0);
    const QImage pic = TB_ThumbOnWhite(source);
    const int w = pic.width();
    const int h = pic.height();
    // A blur wider than the offset also reaches left of and above the picture, which therefore
    // moves in: radius 10 and offset 4 put it at 6.
    const int pos = std::max(0, r - off); // where the picture sits
    const int outW = w + TB_SoftShadowReach(r, off);
    const int outH = h + TB_SoftShadowReach(r, off);

    // The shadow: the picture's rectangle moved by the offset, blurred by the radius.
    std::vector<float> alpha(size_t(outW) * size_t(outH), 0.0f);
    for (int y = pos + off; y < pos + off + h; ++y)
        std::fill_n(alpha.begin() + std::ptrdiff_t(size_t(y) * size_t(outW) + size_t(pos + off)), w,
                    1.0f);
    TB_BlurPlane(alpha, outW, outH, r);

    QImage out(outW, outH, QImage::Format_RGB888);
    for (int y = 0; y < outH; ++y) {
        uchar* line = out.scanLine(y);
        for (int x = 0; x < outW; ++x) {
            const float a = std::clamp(alpha[size_t(y) * size_t(outW) + size_t(x)], 0.0f, 1.0f);
            // Black at opacity a over white: 0 stays 255, 0.5 gives 128, 1 gives 0.
            const auto v = uchar(std::lround(255.0f * (1.0f - a)));
            line[size_t(x) * 3] = v;
            line[size_t(x) * 3 + 1] = v;
            line[size_t(x) * 3 + 2] = v;
        }
    }
    // The picture goes on last and hides the part of the shadow below it.
    QPainter p(&out);
    p.drawImage(pos, pos, pic);
    p.end();
    return out;
}
