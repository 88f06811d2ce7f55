#include "compositor_watch.h"
#include "desktop_integration.h"
#include "escape_line_edit.h"
#include "fake_hotkey_facility.h"
#include "rounded_widget.h"
#include "vartel_rng.h"

#include <QAccessible>
#include <QFrame>
#include <QGraphicsEffect>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A compositor that the test starts and stops.
class FakeCompositorWatch final : public desktop::CompositorWatch {
  public:
    // The argument is the state reported from the start. The using declaration below makes
    // set_compositing public, so that a test can switch the state later.
    explicit FakeCompositorWatch(bool compositing)
        : desktop::CompositorWatch(compositing)
    {
    }
    using desktop::CompositorWatch::set_compositing;
};

// Splits on spaces alone, with no quoting. Skipping empty parts makes an empty text give no
// arguments instead of one empty argument.
QStringList split_arguments(const QString &text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

// Lets QVariant carry the enum, which the "platform" column and its QFETCH need. It has to stand
// at global scope and before the first use.
Q_DECLARE_METATYPE(desktop::StartPlatform)

class TestDesktopIntegration : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();

    // Qt Test finds these slots by name: a slot ending in _data fills the table, and the slot
    // without the suffix then runs once for each row.
    void platform_is_chosen_only_when_the_user_chose_nothing_data();
    void platform_is_chosen_only_when_the_user_chose_nothing();
    void choosing_the_platform_sets_it();
    void rounded_region_is_the_painted_card_data();
    void rounded_region_is_the_painted_card();
    void mask_follows_the_compositor_and_every_refit();
    void controls_carry_names_and_buddies();

  private:
    std::unique_ptr<VartelRNG> make_window();

    // Removed from disk together with the test object, so it outlasts every window that stores
    // settings in it.
    QTemporaryDir config;
};

void TestDesktopIntegration::initTestCase()
{
    QVERIFY(config.isValid());
    // QSettings objects that already exist keep their old path, so this has to run before the
    // first window is made. Both formats are redirected to keep the user's own settings out of the
    // tests.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
}

std::unique_ptr<VartelRNG> TestDesktopIntegration::make_window()
{
    // A new State for each call, so two windows never share one.
    return std::make_unique<VartelRNG>(
        std::make_unique<FakeHotkeyFacility>(std::make_shared<FakeHotkeyFacility::State>()));
}

void TestDesktopIntegration::platform_is_chosen_only_when_the_user_chose_nothing_data()
{
    using desktop::StartPlatform;
    // The values streamed into each row below must follow these columns in order and type.
    QTest::addColumn<QByteArray>("wayland_display");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("qt_qpa_platform");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("overlay");
    QTest::addColumn<StartPlatform>("platform");

    const QByteArray wayland("wayland-0");
    const QByteArray x11(":0");
    QTest::newRow("Wayland with XWayland")
        << wayland << x11 << QByteArray() << QString() << false << StartPlatform::X11;
    QTest::newRow("empty QT_QPA_PLATFORM is no choice")
        << wayland << x11 << QByteArray("") << QString() << false << StartPlatform::X11;
    // Guards against matching by prefix: "-platformtheme" begins with "-platform" but chooses no
    // platform.
    QTest::newRow("-platformtheme is another option")
        << wayland << x11 << QByteArray() << QStringLiteral("-platformtheme gtk3") << false << StartPlatform::X11;
    // An empty display means there is no X server to turn to, so the platform stays as it is.
    QTest::newRow("Wayland without XWayland")
        << wayland << QByteArray() << QByteArray() << QString() << false << StartPlatform::Unchanged;
    QTest::newRow("X11 session") << QByteArray() << x11 << QByteArray() << QString() << false
                                 << StartPlatform::Unchanged;
    QTest::newRow("user's QT_QPA_PLATFORM")
        << wayland << x11 << QByteArray("wayland") << QString() << false << StartPlatform::Unchanged;
    QTest::newRow("user's -platform") << wayland << x11 << QByteArray() << QStringLiteral("-platform wayland") << false
                                      << StartPlatform::Unchanged;
    QTest::newRow("user's --platform") << wayland << x11 << QByteArray() << QStringLiteral("--platform wayland")
                                       << false << StartPlatform::Unchanged;
    // The same displays as in the first row, but the overlay turns the answer from X11 to Wayland.
    QTest::newRow("overlay with XWayland")
        << wayland << x11 << QByteArray() << QString() << true << StartPlatform::Wayland;
    QTest::newRow("overlay without XWayland")
        << wayland << QByteArray() << QByteArray() << QString() << true << StartPlatform::Wayland;
    // The user's choice outranks the overlay as well.
    QTest::newRow("overlay, the user's xcb")
        << wayland << x11 << QByteArray("xcb") << QString() << true << StartPlatform::Unchanged;
    QTest::newRow("overlay, the user's -platform xcb")
        << wayland << x11 << QByteArray() << QStringLiteral("-platform xcb") << true << StartPlatform::Unchanged;
}

void TestDesktopIntegration::platform_is_chosen_only_when_the_user_chose_nothing()
{
    QFETCH(QByteArray, wayland_display);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, qt_qpa_platform);
    QFETCH(QString, arguments);
    QFETCH(bool, overlay);
    QFETCH(desktop::StartPlatform, platform);

    // Owns the bytes that argv points into, so it must live until the call returns. The first
    // entry takes the program name's place; "-platform wayland" thus gives a count of 3.
    std::vector<QByteArray> storage{QByteArray("vartel-rng")};
    for (const QString &argument : split_arguments(arguments))
        storage.push_back(argument.toUtf8());
    std::vector<const char *> argv;
    for (const QByteArray &argument : storage)
        argv.push_back(argument.constData());
    // The array has no closing null pointer, so the count is its only bound.
    QCOMPARE(desktop::start_platform(wayland_display, display, qt_qpa_platform, int(argv.size()), argv.data(), overlay),
             platform);
}

void TestDesktopIntegration::choosing_the_platform_sets_it()
{
    const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
    const char *const argv[] = {"vartel-rng"};
    // No compositor answers there: no overlay.
    qputenv("XDG_RUNTIME_DIR", config.path().toUtf8());
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    qputenv("DISPLAY", ":0");

    // A platform set for the test run itself would count as the user's choice, so it is cleared
    // first. With both displays set, this is the table's first row, and X11 shows up as "xcb".
    qunsetenv("QT_QPA_PLATFORM");
    desktop::choose_platform(1, argv);
    QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("xcb"));

    // The displays are unchanged, so only the user's value can keep "xcb" from being set again.
    qputenv("QT_QPA_PLATFORM", "wayland");
    desktop::choose_platform(1, argv);
    QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("wayland"));

    qputenv("QT_QPA_PLATFORM", saved);
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("DISPLAY");
}

void TestDesktopIntegration::rounded_region_is_the_painted_card_data()
{
    QTest::addColumn<QRect>("card");
    QTest::addColumn<int>("radius");

    QTest::newRow("default square") << QRect(20, 20, 89, 89) << 15;
    QTest::newRow("panel open") << QRect(20, 20, 301, 412) << 15;
    // Even here the corners do not meet: 58 less two radii of 15 leaves 28 straight pixels on each
    // side.
    QTest::newRow("smallest font") << QRect(20, 20, 58, 58) << 15;
}

void TestDesktopIntegration::rounded_region_is_the_painted_card()
{
    QFETCH(QRect, card);
    QFETCH(int, radius);

    const QRegion region = desktop::rounded_region(card, radius);
    QCOMPARE(region.boundingRect(), card);

    // The card as RoundedWidget paints it. Every clearly covered pixel is in
    // the mask and every clearly uncovered one is out; the antialiased edge
    // between them may go either way.
    QImage painted(card.right() + 3, card.bottom() + 3, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; clearing it makes everything outside the card read as
    // alpha 0.
    painted.fill(Qt::transparent);
    {
        // The painter lives in a block of its own so that painting has ended before the pixels are
        // read.
        QPainter painter(&painted);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(card, radius, radius);
    }
    // The scan takes in a margin around the card. For the default square, right() is 20 + 89 - 1 =
    // 108, so the image is 111 wide and columns 109 and 110 must be outside the region.
    for (int y = 0; y < painted.height(); ++y) {
        for (int x = 0; x < painted.width(); ++x) {
            const int coverage = qAlpha(painted.pixel(x, y));
            // Alpha runs from 0 to 255; values from 55 to 200 pass whether or not the region holds
            // the pixel.
            if (coverage > 200 && !region.contains(QPoint(x, y)))
                QFAIL(qPrintable(QStringLiteral("painted pixel (%1, %2) is cut off").arg(x).arg(y)));
            if (coverage < 55 && region.contains(QPoint(x, y)))
                QFAIL(qPrintable(QStringLiteral("unpainted pixel (%1, %2) is shown").arg(x).arg(y)));
        }
    }
}

void TestDesktopIntegration::mask_follows_the_compositor_and_every_refit()
{
    const auto window = make_window();
    auto watch = std::make_unique<FakeCompositorWatch>(false);
    // Taken before the move below, which leaves watch empty; the test still needs a way to switch
    // the state.
    FakeCompositorWatch *compositor = watch.get();
    // Declared after the window, so it is destroyed before the window it shapes.
    const desktop::CardShape shape(window.get(), window->content_widget, std::move(watch));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // Reads the geometry anew on each call, so a retrying comparison follows the card as it is
    // refitted.
    const auto card_mask = [&window] {
        return desktop::rounded_region(window->content_widget->geometry(), RoundedWidget::CORNER_RADIUS);
    };
    QGraphicsEffect *shadow = window->content_widget->graphicsEffect();
    QVERIFY(shadow);

    QVERIFY(shape.is_masked());
    QVERIFY(!shadow->isEnabled());
    // The layout may settle only after the window is exposed, so this waits for the card's final
    // place before the mask is compared and kept as the reference.
    QTRY_COMPARE(window->content_widget->pos(), QPoint(20, 20));
    QCOMPARE(window->mask(), card_mask());
    const QRegion square = window->mask();

    // Opening the panel and a wider range both refit the card.
    window->toggle_settings();
    QTRY_COMPARE(window->mask(), card_mask());
    // Equality with the card would also hold if nothing had grown, so the size is checked against
    // the first mask too.
    QVERIFY(window->mask().boundingRect().height() > square.boundingRect().height());
    window->toggle_settings();
    window->max_input->setText(QStringLiteral("123456789"));
    QTRY_COMPARE(window->mask(), card_mask());
    QVERIFY(window->mask().boundingRect().width() > square.boundingRect().width());

    // The checks that follow do not retry: mask and shadow have to change within this call.
    compositor->set_compositing(true);
    QVERIFY(!shape.is_masked());
    QVERIFY(shadow->isEnabled());
    QVERIFY(window->mask().isEmpty());
    window->max_input->setText(QStringLiteral("99"));
    // Waits on the width because the mask is meant to stay empty throughout and would give no sign
    // that the refit is done.
    QTRY_COMPARE(window->content_widget->width(), square.boundingRect().width());
    QVERIFY(window->mask().isEmpty());

    compositor->set_compositing(false);
    QVERIFY(!shadow->isEnabled());
    // The short range has brought the card back to its first size, so the very first mask must
    // return.
    QCOMPARE(window->mask(), square);
}

void TestDesktopIntegration::controls_carry_names_and_buddies()
{
    const auto window = make_window();
    const struct {
        QWidget *control;
        QString name;
        QString row_label;
    } controls[] = {
        {window->min_input, QStringLiteral("Range lower bound"), QStringLiteral("Range")},
        {window->max_input, QStringLiteral("Range upper bound"), QString()},
        {window->interval_input, QStringLiteral("Interval"), QStringLiteral("Interval")},
        {window->hotkey_input, QStringLiteral("Hotkey"), QStringLiteral("Hotkey")},
        {window->font_size_slider, QStringLiteral("Font Size"), QStringLiteral("Font Size")},
    };
    const QList<QLabel *> labels = window->settings_frame->findChildren<QLabel *>();
    for (const auto &control : controls) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control.control);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), control.name);
        // The upper bound shares its row with the lower bound, and a QLabel has just one buddy, so
        // only its name is checked.
        if (control.row_label.isEmpty())
            continue;
        const auto row_label = std::find_if(labels.begin(), labels.end(),
                                            [&control](QLabel *label) { return label->text() == control.row_label; });
        // Stops a missing label from being dereferenced below and names it in the failure.
        QVERIFY2(row_label != labels.end(), qPrintable(control.row_label));
        QCOMPARE((*row_label)->buddy(), control.control);
    }

    // The number is read as the label's name, so it changes with every draw.
    QAccessibleInterface *number = QAccessible::queryAccessibleInterface(window->number_label);
    QVERIFY(number);
    QCOMPARE(number->text(QAccessible::Name), window->number_label->text());
    QCOMPARE(number->text(QAccessible::Description), QStringLiteral("Random number"));
    // Equal bounds leave a single possible draw, which makes the expected name certain.
    window->min_input->setText(QStringLiteral("1000"));
    window->max_input->setText(QStringLiteral("1000"));
    window->generate_number();
    QCOMPARE(number->text(QAccessible::Name), QStringLiteral("1000"));
}

// Supplies a main with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestDesktopIntegration)
#include "test_desktop_integration.moc"
