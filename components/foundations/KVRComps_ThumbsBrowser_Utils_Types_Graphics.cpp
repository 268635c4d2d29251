// Thumb graphic resources: the slots, the built-in pictures and the cached gradient and shadow.

#include "KVRComps_ThumbsBrowser_Utils_Types.h"

#include <QFile>

#include <cmath>
#include <cstdlib>
#include <mutex>

// The built-in pictures are in a resource file linked into this static library.
static void InitThumbPictureResourcesOnce()
{
    // Q_INIT_RESOURCE must expand outside any namespace, which is why this function is not in the
    // anonymous namespace below. The explicit call is needed because a linker may drop a resource
    // initializer from a static library when nothing refers to it.
    Q_INIT_RESOURCE(thumbs);
}

static void InitThumbPictureResources()
{
    // Several threads may load pictures at once; call_once lets one of them register the resources
    // while the others wait until that is done.
    static std::once_flag once;
    std::call_once(once, InitThumbPictureResourcesOnce);
}

namespace {

const QColor kMagenta(255, 0, 255);

// Guards each index into the slot arrays. It relies on gr_RatingStarEmpty being the highest slot,
// so a slot added after it would be refused until this bound is moved.
bool ValidSlot(int slot)
{
    return slot >= 0 && slot <= int(gr_RatingStarEmpty);
}


} // namespace

// Gaussian blur in place, done as a row pass and then a column pass, which costs about 2 * (2 *
// radius + 1) steps per pixel instead of the square of that width. The plane must hold at least w
// * h values, row by row. A radius of zero or less leaves it untouched.
void TB_BlurPlane(std::vector<float>& plane, int w, int h, int radius)
{
    if (radius <= 0 || w <= 0 || h <= 0)
        return;
    const double sigma = radius / 2.0;
    std::vector<float> kernel(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        // With radius 2, sigma is 1 and the raw weights are about 0.135, 0.607, 1, 0.607, 0.135.
        // Their sum is about 2.48, so the centre weight becomes about 0.40 after the division
        // below.
        const double v = std::exp(-(i * i) / (2 * sigma * sigma));
        kernel[size_t(i + radius)] = float(v);
        sum += v;
    }
    for (float& k : kernel)
        k = float(k / sum);

    // The row pass writes here and the column pass reads from here, so neither pass reads values
    // it has already overwritten.
    std::vector<float> tmp(plane.size());
    // Horizontal pass; outside the picture counts as 0 (transparent).
    for (int y = 0; y < h; ++y) {
        const float* row = plane.data() + size_t(y) * size_t(w);
        float* out = tmp.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            // Clips the kernel to the row: with w = 10, radius 4 and x = 1, i runs from -1 to 4.
            // The weights are not rescaled for the missing part, so values fade towards the
            // border.
            const int from = std::max(-radius, -x);
            const int to = std::min(radius, w - 1 - x);
            for (int i = from; i <= to; ++i)
                acc += row[x + i] * kernel[size_t(i + radius)];
            out[x] = acc;
        }
    }
    // Vertical pass.
    for (int y = 0; y < h; ++y) {
        const int from = std::max(-radius, -y);
        const int to = std::min(radius, h - 1 - y);
        float* out = plane.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int i = from; i <= to; ++i)
                acc += tmp[size_t(y + i) * size_t(w) + size_t(x)] * kernel[size_t(i + radius)];
            out[x] = acc;
        }
    }
}

TTB_GraphicResources::TTB_GraphicResources() = default;

TTB_GraphicResources::~TTB_GraphicResources() = default;

const std::array<TTB_GraphicResources::BuiltInPicture, 10>& TTB_GraphicResources::BuiltInPictures()
{
    // The names are the file names under the resource prefix. The array size is part of the type,
    // so adding a picture means changing the 10 here and in the declaration.
    static const std::array<BuiltInPicture, 10> pictures = { {
        { "CHECK_YES", gr_Checked },
        { "CHECK_NO", gr_Unchecked },
        { "INFO_BOX", gr_Info },
        { "FOLDER_UP", gr_FolderUp },
        { "ROTATE_LEFT_OFF", gr_RotLeft_Up },
        { "ROTATE_LEFT_ON", gr_RotLeft_Down },
        { "ROTATE_RIGHT_OFF", gr_RotRight_Up },
        { "ROTATE_RIGHT_ON", gr_RotRight_Down },
        { "RATING_STAR", gr_RatingStar },
        { "RATING_STAR_EMPTY", gr_RatingStarEmpty },
    } };
    return pictures;
}

QString TTB_GraphicResources::BuiltInPicturePath(const char* name)
{
    return QStringLiteral(":/thumbs/") + QLatin1String(name);
}

// A picture that fails to load leaves its slot as it was and the rest are still tried; the result
// is true only if all of them loaded.
bool TTB_GraphicResources::LoadFromResources()
{
    InitThumbPictureResources();
    bool all = true;
    for (const BuiltInPicture& p : BuiltInPictures()) {
        QImage scratch;
        if (!scratch.load(BuiltInPicturePath(p.name))) {
            all = false;
            continue;
        }
        SetResource(p.slot, scratch, QColor(), false);
    }
    return all;
}

void TTB_GraphicResources::SetProperty(int slot, const QImage& v)
{
    SetResource(slot, v, kMagenta, false);
}

void TTB_GraphicResources::SetResource(int slot, const QImage& source,
                                       const QColor& transparentColor, bool makeTransparent)
{
    std::lock_guard<std::mutex> guard(fLock);
    SetResourceLocked(slot, source, transparentColor, makeTransparent);
}

// The caller must already hold fLock. The mutex is not recursive, so code running under the lock
// has to call this and not SetResource.
void TTB_GraphicResources::SetResourceLocked(int slot, const QImage& source,
                                             const QColor& transparentColor, bool makeTransparent)
{
    if (!ValidSlot(slot))
        return;
    if (source.isNull()) {
        fHas[size_t(slot)] = false;
        return;
    }
    // A deep copy, so the slot does not depend on a pixel buffer that the caller's image may
    // merely wrap.
    QImage copy = source.copy();
    if (makeTransparent)
        TB_SetTransparentColor(copy, transparentColor);
    fBitmaps[size_t(slot)] = copy;
    fHas[size_t(slot)] = true;
    // Storing the strip also refills the four rotate button slots, replacing whatever they held.
    if (slot == gr_RotStrip)
        CutRotateStripLocked();
}

void TTB_GraphicResources::CutRotateStripLocked()
{
    const QImage strip = fBitmaps[gr_RotStrip];
    // The strip is six equal frames side by side: at 96 pixels wide each is 16, and frame 3 starts
    // at x = 48. Below 6 pixels the width comes out as 0, the frames are null and the four slots
    // are marked as empty.
    const int w = strip.width() / 6;
    const int h = strip.height();
    auto frame = [&](int i) {
        if (w <= 0 || h <= 0)
            return QImage();
        // Going through RGB32 drops any alpha of the strip, so magenta alone decides which pixels
        // end up transparent.
        QImage f = strip.copy(i * w, 0, w, h).convertToFormat(QImage::Format_RGB32);
        TB_SetTransparentColor(f, kMagenta);
        return f;
    };
    SetResourceLocked(gr_RotRight_Up, frame(0), QColor(), false);
    SetResourceLocked(gr_RotRight_Down, frame(3), QColor(), false);
    SetResourceLocked(gr_RotLeft_Up, frame(2), QColor(), false);
    SetResourceLocked(gr_RotLeft_Down, frame(5), QColor(), false);
}

void TTB_GraphicResources::AssignResource(const QImage& bitmap, int slot)
{
    SetResource(slot, bitmap, QColor(), false);
}

void TTB_GraphicResources::Assign(const TTB_GraphicResources& source)
{
    if (&source == this)
        return;
    std::array<QImage, SlotCount> bitmaps;
    std::array<bool, SlotCount> has;
    {
        // The two locks are held one after the other, never together, so two objects assigning to
        // each other from different threads cannot deadlock. The cached gradient and shadow are
        // not copied.
        std::lock_guard<std::mutex> guard(source.fLock);
        bitmaps = source.fBitmaps;
        has = source.fHas;
    }
    std::lock_guard<std::mutex> guard(fLock);
    fBitmaps = bitmaps;
    fHas = has;
}

QImage TTB_GraphicResources::Resource(int slot) const
{
    if (!ValidSlot(slot))
        return QImage();
    std::lock_guard<std::mutex> guard(fLock);
    return fBitmaps[size_t(slot)];
}

bool TTB_GraphicResources::HasResource(int slot) const
{
    if (!ValidSlot(slot))
        return false;
    std::lock_guard<std::mutex> guard(fLock);
    return fHas[size_t(slot)];
}

QImage TTB_GraphicResources::GetGradientBg(int width, int height, const QColor& startColor,
                                           const QColor& endColor, bool vertical)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    std::lock_guard<std::mutex> guard(fLock);
    // rgb() ignores alpha, so colours differing only in alpha share the cached picture.
    if (fGradBgMade && fGradBgStartColor.rgb() == startColor.rgb()
        && fGradBgEndColor.rgb() == endColor.rgb() && fGradVertical == vertical) {
        const int cw = fGradBg.width();
        const int ch = fGradBg.height();
        // A slightly larger cached picture is good enough: one 100 wide serves requests from 90 to
        // 100. The caller may therefore get more pixels than it asked for.
        if (cw >= width && width >= TB_Round(cw * 0.9) && ch >= height
            && height >= TB_Round(ch * 0.9))
            return fGradBg;
    }

    QImage bmp;
    if (width > 0 && height > 0) {
        bmp = QImage(width, height, QImage::Format_RGB32);
        const int n = vertical ? height : width;
        const int r0 = startColor.red(), g0 = startColor.green(), b0 = startColor.blue();
        const int r1 = endColor.red(), g1 = endColor.green(), b1 = endColor.blue();
        std::vector<QRgb> ramp(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            // The last step lands exactly on the end colour; a single-pixel ramp takes the start
            // colour and avoids dividing zero by zero.
            const double t = n > 1 ? double(i) / double(n - 1) : 0.0;
            ramp[size_t(i)] = qRgb(TB_Round(r0 + (r1 - r0) * t), TB_Round(g0 + (g1 - g0) * t),
                                   TB_Round(b0 + (b1 - b0) * t));
        }
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(bmp.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] = ramp[size_t(vertical ? y : x)];
        }
    }
    // A null picture stands for the empty size; the cache still remembers it.
    fGradBg = bmp;
    fGradBgMade = true;
    fGradBgStartColor = startColor;
    fGradBgEndColor = endColor;
    fGradVertical = vertical;
    return fGradBg;
}

QImage TTB_GraphicResources::GetDropShadow(int width, int height, int shadowSize)
{
    const int d = std::max(shadowSize, 0);
    const int s = 2 * std::max(std::max(width, height), 0);
    std::lock_guard<std::mutex> guard(fLock);
    // The shadow size must match exactly because the blur depends on it, while the picture size
    // may differ, so callers can't count on exact dimensions.
    if (fDropShadowMade && d == fDropShadowSize
        && std::abs(fDropShadow.width() - s) <= TB_Round(s * 0.2))
        return fDropShadow;

    // For 100 by 60 with shadow size 4, s is 200, the side is 216 and the blur radius is 8.
    const int side = s + 4 * d;
    QImage bmp;
    if (side > 0) {
        std::vector<float> alpha(size_t(side) * size_t(side), 0.0f);
        for (int y = 2 * d; y <= s - 2 * d && y < side; ++y)
            for (int x = 2 * d; x <= s - 2 * d && x < side; ++x)
                alpha[size_t(y) * size_t(side) + size_t(x)] = 200.0f;
        TB_BlurPlane(alpha, side, side, 2 * d);
        bmp = QImage(side, side, QImage::Format_ARGB32);
        for (int y = 0; y < side; ++y) {
            auto* line = reinterpret_cast<QRgb*>(bmp.scanLine(y));
            for (int x = 0; x < side; ++x) {
                const int a
                    = std::clamp(TB_Round(alpha[size_t(y) * size_t(side) + size_t(x)]), 0, 255);
                // The colour is black throughout; only alpha carries the shape, and as the blur
                // weights add up to 1 it stays at about 200 or below.
                line[x] = qRgba(0, 0, 0, a);
            }
        }
    }
    fDropShadow = bmp;
    fDropShadowMade = true;
    fDropShadowSize = d;
    return fDropShadow;
}

void TB_SetTransparentColor(QImage& bitmap, const QColor& color)
{
    if (bitmap.isNull())
        return;
    // The loop below reads each pixel as a 32-bit QRgb and needs a real alpha channel to clear.
    if (bitmap.format() != QImage::Format_ARGB32)
        bitmap = bitmap.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = color.rgb() & 0x00FFFFFF;
    for (int y = 0; y < bitmap.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
        for (int x = 0; x < bitmap.width(); ++x) {
            // Only exact colour matches are cleared, whatever their alpha was; near shades, such
            // as smoothed edges, stay visible.
            if ((line[x] & 0x00FFFFFF) == key)
                line[x] &= 0x00FFFFFF;
        }
    }
}
