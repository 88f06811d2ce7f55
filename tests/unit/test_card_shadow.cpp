/*
 * Renders the program's window into images to compare its CardShadowEffect with Qt's
 * QGraphicsDropShadowEffect, and counts blurs to check when the shadow is computed anew.
 * make_window() builds the window on a fake hotkey facility, and rendered() paints it the same way
 * for each image. The settings paths are redirected once before the tests, and the store is
 * cleared before each test and data row, so one row's settings don't reach the next.
 */
#include "card_shadow.h"
#include "escape_line_edit.h"
#include "fake_hotkey_facility.h"
#include "rounded_widget.h"
#include "vartel_rng.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

// The card's shadow against the one Qt's stock effect paints with the same
// settings, in the states the card is seen in.
class TestCardShadow : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();

    void matches_the_stock_effect_data();
    void matches_the_stock_effect();
    void blurs_only_when_the_outline_changes();

  private:
    std::unique_ptr<VartelRNG> make_window();

    QTemporaryDir config;
};

namespace {

QImage rendered(VartelRNG &window)
{
    // Delivers queued layout requests and similar events first, so the image shows the window
    // after the changes just made to it.
    QCoreApplication::sendPostedEvents();
    const qreal ratio = window.devicePixelRatioF();
    // The image is sized in device pixels: at a ratio of 2, a 300 x 200 window needs 600 x 400.
    // Setting the ratio on the image lets the window still paint in its own coordinates.
    QImage image(window.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage holds uninitialised memory, and a pixel nothing paints on would otherwise
    // differ between two renders.
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window's own background, so the shadow lies on
    // transparency and its alpha can be compared.
    window.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The largest difference of any channel of any pixel, and where.
std::pair<int, QPoint> largest_difference(const QImage &a, const QImage &b)
{
    int largest = 0;
    QPoint where;
    for (int y = 0; y < a.height(); ++y) {
        // Both images have 32 bits a pixel, so a scan line reads as QRgb values, here with
        // premultiplied colours. Rows and columns are counted from `a`, so `b` must be of the same
        // size; the caller checks that first.
        const auto *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int difference =
                std::max({std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                          std::abs(qBlue(p[x]) - qBlue(q[x])), std::abs(qAlpha(p[x]) - qAlpha(q[x]))});
            // Strictly greater keeps the first of several equal pixels in row order; identical
            // images give 0 at (0, 0).
            if (difference > largest) {
                largest = difference;
                where = QPoint(x, y);
            }
        }
    }
    return {largest, where};
}

} // namespace

void TestCardShadow::initTestCase()
{
    QVERIFY(config.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
}

void TestCardShadow::init()
{
    QSettings store(QStringLiteral("Vartel RNG"), QStringLiteral("Settings"));
    store.clear();
    store.sync();
}

std::unique_ptr<VartelRNG> TestCardShadow::make_window()
{
    // The window takes the facility over. Its State isn't kept here because these tests look at
    // none of the recorded calls.
    auto window = std::make_unique<VartelRNG>(
        std::make_unique<FakeHotkeyFacility>(std::make_shared<FakeHotkeyFacility::State>()));
    window->interval_input->setText(QStringLiteral("0"));
    return window;
}

void TestCardShadow::matches_the_stock_effect_data()
{
    QTest::addColumn<QString>("max");
    QTest::addColumn<bool>("panel");
    QTest::addColumn<bool>("gradient");
    // Odd and even sizes both: the blur runs at half size, and an odd last
    // row or column has no partner.
    QTest::newRow("the first card") << QStringLiteral("99") << false << false;
    QTest::newRow("the panel open") << QStringLiteral("99") << true << false;
    QTest::newRow("a wide number, coloured") << QStringLiteral("12345678901234") << false << true;
    QTest::newRow("a wide number, panel open") << QStringLiteral("123456789012345") << true << true;
}

void TestCardShadow::matches_the_stock_effect()
{
    QFETCH(QString, max);
    QFETCH(bool, panel);
    QFETCH(bool, gradient);
    const auto window = make_window();
    window->max_input->setText(max);
    window->color_gradient->setChecked(gradient);
    if (panel)
        window->toggle_settings();
    // The number is generated once, before both renders: another one could have a different
    // outline and so a different shadow.
    window->generate_number();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Makes sure the first image really comes from the card's own effect before that effect is
    // replaced.
    QVERIFY(qobject_cast<CardShadowEffect *>(window->content_widget->graphicsEffect()));

    const QImage ours = rendered(*window);
    auto *stock = new QGraphicsDropShadowEffect;
    stock->setBlurRadius(20);
    stock->setColor(QColor(0, 0, 0, 150));
    stock->setOffset(0, 0);
    // The widget takes ownership of the new effect and deletes the old one, so `ours` has to be
    // rendered before this and `stock` needs no delete.
    window->content_widget->setGraphicsEffect(stock);
    const QImage qt = rendered(*window);

    QCOMPARE(ours.size(), qt.size());
    const auto [difference, where] = largest_difference(ours, qt);
    // A channel may be off by 2 of 255 levels, as between 150 and 148; a difference of 3 fails and
    // names the pixel.
    QVERIFY2(difference <= 2, qPrintable(QStringLiteral("%1 levels apart at (%2, %3) of %4 x %5")
                                             .arg(difference)
                                             .arg(where.x())
                                             .arg(where.y())
                                             .arg(qt.width())
                                             .arg(qt.height())));
}

void TestCardShadow::blurs_only_when_the_outline_changes()
{
    const auto window = make_window();
    // Equal bounds leave one possible number, so the outline is known.
    window->min_input->setText(QStringLiteral("10"));
    window->max_input->setText(QStringLiteral("10"));
    window->generate_number();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *effect = qobject_cast<CardShadowEffect *>(window->content_widget->graphicsEffect());
    QVERIFY(effect);
    const QImage first = rendered(*window);
    // Showing the window may already have painted it more than once, so the checks below compare
    // with this count and not with 1.
    const int blurs = effect->blurs();
    QVERIFY(blurs >= 1);

    // The same number in another colour, and a repaint of it all, as a
    // resize's brings: the outline is the same.
    window->color_gradient->setChecked(true);
    window->update();
    rendered(*window);
    QCOMPARE(effect->blurs(), blurs);

    // Another number is another outline; the same number again is the first.
    window->max_input->setText(QStringLiteral("11"));
    window->min_input->setText(QStringLiteral("11"));
    window->generate_number();
    rendered(*window);
    QCOMPARE(effect->blurs(), blurs + 1);
    // The maximum was raised first, and now the minimum is lowered first, so the minimum never
    // exceeds the maximum on the way: 10 to 11, 11 to 11, 10 to 11, 10 to 10.
    window->min_input->setText(QStringLiteral("10"));
    window->max_input->setText(QStringLiteral("10"));
    window->generate_number();
    window->color_gradient->setChecked(false);
    // Exact equality, with no tolerance: the same number and colour must bring back the same
    // pixels after another outline was blurred in between.
    QCOMPARE(rendered(*window), first);
}

QTEST_MAIN(TestCardShadow)
#include "test_card_shadow.moc"
