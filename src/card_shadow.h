#pragma once

#include <QByteArray>
#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QSize>

#include <optional>

// The drop shadow QGraphicsDropShadowEffect draws under its source, computed
// the same way: the source's alpha averaged down to half size (from a blur
// radius of 4 on), blurred there with a two-sided exponential filter, scaled
// back up smoothly and tinted with the shadow's colour. Unlike the effect, it
// keeps its last shadow: a source whose half-size alpha, the blur's whole
// input, is the one seen last gets that shadow again without a blur. Colour
// and hover changes and the repaints a resize brings keep that alpha; a new
// number, a new size or the panel's texts blur again.
class DropShadow {
  public:
    DropShadow(qreal blur_radius, const QColor &color);

    // The shadow of `source` (premultiplied ARGB32, or converted to it), of
    // its size and device pixel ratio, to be drawn under it.
    const QImage &shadow_of(const QImage &source);

    // How many shadows were blurred so far.
    int blurs() const { return blur_count; }

  private:
    void blur_into_shadow(QSize source_size, qreal device_pixel_ratio);

    qreal radius;
    QColor color;
    // The blur's input of the last shadow, and that shadow.
    QByteArray input;
    QSize input_size;
    QSize source_size;
    qreal device_pixel_ratio = 0;
    QImage shadow;
    int blur_count = 0;
};

// The card's shadow effect: a QGraphicsDropShadowEffect whose shadow comes
// from a DropShadow, so that repaints that leave the card's outline alone
// cost no blur. Other settings than a zero offset are drawn by Qt's own.
class CardShadowEffect final : public QGraphicsDropShadowEffect {
    Q_OBJECT

  public:
    explicit CardShadowEffect(QObject *parent = nullptr);

    int blurs() const { return cache ? cache->blurs() : 0; }

  protected:
    void draw(QPainter *painter) override;

  private:
    std::optional<DropShadow> cache;
    qreal cache_radius = 0;
    QColor cache_color;
};
