// The card's drop shadow; see card_shadow.h. The arithmetic follows what
// Qt's drop shadow filter does step by step (its rounding included), so that
// the pixels come out as the stock effect paints them.

#include "card_shadow.h"

#include "raster_bands.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The filter's weight is a fixed-point fraction of WEIGHT_BITS bits, its
// running value has VALUE_BITS bits below the 8 of a byte.
constexpr int WEIGHT_BITS = 12;
constexpr int VALUE_BITS = 10;

// From this radius on the blur runs at half size.
constexpr qreal HALVING_RADIUS = 4;

int filter_weight(qreal radius)
{
    // A fully set pixel fades to 2/255 at `radius` pixels from it.
    if (radius <= qreal(1e-5))
        return (1 << WEIGHT_BITS) - 1;
    return qRound((1 << WEIGHT_BITS) * (1 - std::pow(qreal(2) / 255, 1 / radius)));
}

// Blurs the columns of a `width` x `height` image of bytes in place, all of
// them at once row by row (which the compiler turns into vector code): each
// column from the bottom up, then back down from the second row, its running
// value carried over. `values` holds one running value per column.
void blur_columns(uchar *image, int width, int height, int weight, std::vector<int> &values)
{
    values.assign(std::size_t(width), 0);
    int *value = values.data();
    const auto step = [value, width, weight](uchar *line) {
        for (int x = 0; x < width; ++x) {
            value[x] += weight * ((int(line[x]) << VALUE_BITS) - (value[x] >> WEIGHT_BITS));
            line[x] = uchar(value[x] >> (VALUE_BITS + WEIGHT_BITS));
        }
    };
    for (int y = height - 1; y >= 0; --y)
        step(image + qsizetype(y) * width);
    for (int y = 1; y < height; ++y)
        step(image + qsizetype(y) * width);
}

// The `width` x `height` image of bytes `image` turned a quarter to the left
// into `side` (`height` wide), so that each row becomes a column whose
// bottom end is the row's left end; and back.
void turn_left(const uchar *image, int width, int height, uchar *side)
{
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            side[qsizetype(width - 1 - x) * height + y] = image[qsizetype(y) * width + x];
    }
}

void turn_back(const uchar *side, int width, int height, uchar *image)
{
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image[qsizetype(y) * width + x] = side[qsizetype(width - 1 - x) * height + y];
    }
}

} // namespace

DropShadow::DropShadow(qreal blur_radius, const QColor &color)
    : radius(blur_radius)
    , color(color)
{
}

const QImage &DropShadow::shadow_of(const QImage &given)
{
    const QImage source = given.format() == QImage::Format_ARGB32_Premultiplied
                              ? given
                              : given.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const bool halve = radius >= HALVING_RADIUS && source.width() >= 2 && source.height() >= 2;
    const int width = halve ? source.width() / 2 : source.width();
    const int height = halve ? source.height() / 2 : source.height();

    // The blur's input: the alpha, averaged over 2 x 2 pixels when halved
    // (each pair first, then the pairs, rounding down).
    QByteArray now(qsizetype(width) * height, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(now.data());
    for (int y = 0; y < height; ++y) {
        if (!halve) {
            const auto *line = reinterpret_cast<const QRgb *>(source.constScanLine(y));
            for (int x = 0; x < width; ++x)
                *out++ = uchar(qAlpha(line[x]));
            continue;
        }
        const auto *top = reinterpret_cast<const QRgb *>(source.constScanLine(2 * y));
        const auto *bottom = reinterpret_cast<const QRgb *>(source.constScanLine(2 * y + 1));
        for (int x = 0; x < width; ++x) {
            const int upper = (qAlpha(top[2 * x]) + qAlpha(top[2 * x + 1])) >> 1;
            const int lower = (qAlpha(bottom[2 * x]) + qAlpha(bottom[2 * x + 1])) >> 1;
            *out++ = uchar((upper + lower) >> 1);
        }
    }

    if (!shadow.isNull() && now == input && source.size() == source_size &&
        source.devicePixelRatio() == device_pixel_ratio)
        return shadow;
    input = std::move(now);
    input_size = QSize(width, height);
    blur_into_shadow(source.size(), source.devicePixelRatio());
    return shadow;
}

void DropShadow::blur_into_shadow(QSize size, qreal ratio)
{
    ++blur_count;
    source_size = size;
    device_pixel_ratio = ratio;
    shadow = QImage(size, QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(ratio);
    shadow.fill(Qt::transparent);
    const int width = input_size.width();
    const int height = input_size.height();
    if (width == 0 || height == 0)
        return;

    const bool halved = width < size.width() || height < size.height();
    const int weight = filter_weight(halved ? radius / 2 : radius);
    // The rows go first, left to right and back, then the columns upwards
    // and back, as Qt runs the two; the rows run as the columns of the image
    // turned on its side. Each step rounds down to a byte.
    std::vector<uchar> blurred(input.size());
    std::vector<uchar> side(input.size());
    std::vector<int> values;
    turn_left(reinterpret_cast<const uchar *>(input.constData()), width, height, side.data());
    blur_columns(side.data(), height, width, weight, values);
    turn_back(side.data(), width, height, blurred.data());
    blur_columns(blurred.data(), width, height, weight, values);

    // Back to full size and tinted by the painter, as Qt does it: its
    // smooth scaling rounds in its own way on each processor.
    QImage small(width, height, QImage::Format_ARGB32_Premultiplied);
    small.setDevicePixelRatio(ratio);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(small.scanLine(y));
        const uchar *alpha = blurred.data() + qsizetype(y) * width;
        for (int x = 0; x < width; ++x)
            line[x] = qRgba(0, 0, 0, alpha[x]);
    }
    QPainter painter(&shadow);
    const qreal scale = halved ? 2 : 1;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect target(QPoint(0, 0), small.deviceIndependentSize().toSize());
    // Each pixel's scaling and tint depend on that pixel alone: band by band
    // they come out as over the whole.
    paint_in_bands(painter, QRect(QPoint(0, 0), shadow.deviceIndependentSize().toSize()), [&] {
        painter.scale(scale, scale);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(target, small);
        painter.resetTransform();
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(shadow.rect(), color);
    });
}

CardShadowEffect::CardShadowEffect(QObject *parent)
    : QGraphicsDropShadowEffect(parent)
{
}

void CardShadowEffect::draw(QPainter *painter)
{
    if (blurRadius() <= 0 || !offset().isNull()) {
        cache.reset();
        QGraphicsDropShadowEffect::draw(painter);
        return;
    }
    // In device pixels, as the stock effect draws, so that nothing is scaled.
    QPoint at;
    const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &at, PadToEffectiveBoundingRect);
    if (source.isNull())
        return;
    if (!cache || cache_radius != blurRadius() || cache_color != color()) {
        cache.emplace(blurRadius(), color());
        cache_radius = blurRadius();
        cache_color = color();
    }
    const QImage &shadow = cache->shadow_of(source.toImage());
    const QTransform world = painter->worldTransform();
    painter->setWorldTransform(QTransform());
    painter->drawImage(at, shadow);
    painter->drawPixmap(at, source);
    painter->setWorldTransform(world);
}
