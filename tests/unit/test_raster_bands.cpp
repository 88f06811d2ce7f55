/*
 * Paints the same picture twice, once whole and once through paint_in_bands, and compares the two
 * images pixel by pixel. A Painting wraps one drawing and returns how many passes it took;
 * painted() gives it a fresh transparent image at the wanted device pixel ratio. The drawing
 * callbacks run once per pass on the same painter, so they have to set up and undo their own
 * painter state.
 */
#include "raster_bands.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <functional>

// Painting in bands keeps every pixel of the painting as a whole: the card's
// antialiased outline at whole and half pixels, and the shadow's smooth
// scaling and tint, at the scales the card is seen at.
class TestRasterBands : public QObject {
    Q_OBJECT

  private slots:
    void bands_paint_as_the_whole_data();
    void bands_paint_as_the_whole();
};

namespace {

// Paints, in bands or whole, and says how many times it painted.
using Painting = std::function<int(QPainter &, bool banded)>;

QImage painted(QSize size, qreal ratio, const Painting &painting, bool banded, int *passes = nullptr)
{
    // The image is sized in device pixels while the painting uses logical ones: 150 by 160 at 1.25
    // becomes 188 by 200, as 187.5 is rounded up.
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const int count = painting(painter, banded);
    if (passes)
        *passes = count;
    return image;
}

Painting rounded_card(QPointF offset)
{
    return [offset](QPainter &painter, bool banded) {
        int passes = 0;
        painter.translate(offset);
        // As a widget's painter: its offset is the device's, not the world's.
        const QTransform offset_only = painter.worldTransform();
        // The band rectangle below is already moved by the offset, so the painter goes back to no
        // transform; otherwise the offset would count twice.
        painter.resetTransform();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(30, 30, 30, 180));
        const QRect card(0, 0, 100, 110);
        const auto draw = [&] {
            ++passes;
            // Set and reset within the pass, so that the next one starts without a transform
            // again.
            painter.setWorldTransform(offset_only);
            painter.drawRoundedRect(card, 15, 15);
            painter.resetTransform();
        };
        if (banded)
            paint_in_bands(painter, card.translated(offset.toPoint()).adjusted(-1, -1, 1, 1), draw);
        else
            draw();
        return passes;
    };
}

Painting scaled_shadow()
{
    return [](QPainter &painter, bool banded) {
        int passes = 0;
        QImage small(50, 60, QImage::Format_ARGB32_Premultiplied);
        // Alpha differs between neighbouring pixels, so smooth scaling that sampled wrongly at a
        // band's edge would show. Black keeps the premultiplied values valid at any alpha.
        for (int y = 0; y < small.height(); ++y)
            for (int x = 0; x < small.width(); ++x)
                reinterpret_cast<QRgb *>(small.scanLine(y))[x] = qRgba(0, 0, 0, (x * 7 + y * 13) % 256);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const auto draw = [&] {
            ++passes;
            // Without the reset below, a second pass would scale by 4 instead of 2.
            painter.scale(2, 2);
            // The pass before leaves SourceIn set, so the mode is put back before the image is
            // drawn.
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.drawImage(QRect(0, 0, 50, 60), small);
            painter.resetTransform();
            // SourceIn multiplies the fill's alpha by the alpha already there: 200 becomes about
            // 200 * 150 / 255 = 118. The fill reaches far past the shadow, so a pass not confined
            // to its band would tint finished bands again.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(QRect(0, 0, 1000, 1000), QColor(0, 0, 0, 150));
        };
        if (banded)
            paint_in_bands(painter, QRect(0, 0, 100, 120), draw);
        else
            draw();
        return passes;
    };
}

} // namespace

void TestRasterBands::bands_paint_as_the_whole_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<Painting>("painting");

    for (const qreal ratio : {1.0, 1.25, 1.5, 2.0, 3.0}) {
        const QByteArray scale = QByteArray::number(ratio);
        QTest::newRow("card at whole pixels, " + scale) << ratio << rounded_card(QPointF(35, 35));
        QTest::newRow("card at half pixels, " + scale) << ratio << rounded_card(QPointF(35.5, 34.5));
        QTest::newRow("shadow, " + scale) << ratio << scaled_shadow();
    }
}

void TestRasterBands::bands_paint_as_the_whole()
{
    QFETCH(qreal, ratio);
    QFETCH(Painting, painting);

    const QSize size(150, 160);
    const QImage whole = painted(size, ratio, painting, false);
    int passes = 0;
    const QImage banded = painted(size, ratio, painting, true, &passes);
    // A single pass would make the comparison trivially true.
    QVERIFY2(passes > 1, "painted whole");
    // Two blank images would also be equal, so the whole painting must differ from an untouched
    // one.
    QVERIFY(whole != painted(
                         size, ratio, [](QPainter &, bool) { return 0; }, false));
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x)
            if (whole.pixel(x, y) != banded.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 banded, %4 whole")
                                     .arg(x)
                                     .arg(y)
                                     .arg(banded.pixel(x, y), 8, 16)
                                     .arg(whole.pixel(x, y), 8, 16)));
}

QTEST_MAIN(TestRasterBands)
#include "test_raster_bands.moc"
