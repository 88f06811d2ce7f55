/*
 * Tests the VartelRNG window through its real widgets, with a fake hotkey facility and, where the
 * platform allows it, a settings store moved to a temporary folder. initTestCase() moves the store
 * before any window exists, and init() empties it and makes a new fake state. A test first seeds
 * the store and that state and then calls make_window(), because the window reads its settings and
 * asks for its hotkey as it is built. It then works the controls and compares the fake's call log,
 * the captured output and the store read afresh. Writes are delayed, so a test calls write_now(),
 * destroys the window or polls before it looks at the store.
 */
#include "escape_line_edit.h"
#include "fake_hotkey_facility.h"
#include "rounded_widget.h"
#include "stdout_capture.h"
#include "store_schedule.h"
#include "vartel_rng.h"
#include "whole_number_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGraphicsEffect>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <climits>

using Calls = std::vector<std::string>;

// What the panel's controls show, one entry a control, so that a test can
// compare all of them with the defaults at once and a mismatch names the
// control.
static QStringList shown_settings(const VartelRNG &window)
{
    const auto on = [](const QCheckBox *box) {
        return box->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
    };
    // The entries must keep the order of default_settings, as the two lists are compared position
    // by position.
    return {QStringLiteral("min ") + window.min_input->text(),
            QStringLiteral("max ") + window.max_input->text(),
            QStringLiteral("interval ") + window.interval_input->text(),
            QStringLiteral("hotkey ") + window.hotkey_input->text(),
            QStringLiteral("click update ") + on(window.click_update),
            QStringLiteral("color gradient ") + on(window.color_gradient),
            QStringLiteral("inverse gradient ") + on(window.inverse_gradient),
            QStringLiteral("font size ") + QString::number(window.font_size_slider->value())};
}

static const QStringList default_settings = {
    QStringLiteral("min 0"),
    QStringLiteral("max 99"),
    QStringLiteral("interval 3"),
    QStringLiteral("hotkey ctrl+alt+r"),
    QStringLiteral("click update off"),
    QStringLiteral("color gradient off"),
    QStringLiteral("inverse gradient off"),
    QStringLiteral("font size 40"),
};

class TestWindow : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();

    void first_run();
    void stored_values_are_shown_data();
    void stored_values_are_shown();
    void every_change_is_stored();
    void clamped_font_size_is_written_back();
    void edits_of_the_range_draw_nothing();
    void invalid_range_keeps_the_number();
    void square_fits_both_bounds_data();
    void square_fits_both_bounds();
    void font_size_grows_the_square();
    void panel_toggles_back_to_the_same_square();
    void panel_is_styled_when_the_pointer_comes();
    void interval_validation_data();
    void interval_validation();
    void stored_invalid_interval_is_kept_until_edited();
    void escape_drops_focus_only();
    void hotkey_is_registered_and_moved_by_edits();
    void unregistrable_stored_hotkey();
    void activation_from_another_thread_draws();
    void hotkey_field_follows_its_registration();
    void reset_restores_every_default();
    void close_saves_and_releases_the_hotkey();
    void control_characters_are_escaped_data();
    void control_characters_are_escaped();
    void fields_show_their_problems();
    void late_hotkey_answers();
    void a_taken_hotkey_is_tried_again();
    void limitation_text_per_desktop_data();
    void limitation_text_per_desktop();
    void a_start_with_nothing_changed_writes_nothing();
    void a_store_that_cannot_be_written_marks_the_close_button();
    void slider_handle_is_round();
    void a_short_screen_tightens_the_rows_before_it_cuts_the_number();
    void stored_point_of_another_type_centres();

  private:
    std::unique_ptr<VartelRNG> make_window();
    // The store read afresh: QSettings in one process share what they read
    // of a file, and a window's writes reach only the disk.
    struct Stored : QSettings {
        Stored()
            : QSettings(QStringLiteral("Vartel RNG"), QStringLiteral("Settings"))
        {
            sync();
        }
    };
    // QSettings cannot be copied; returning the new object directly works because C++17 builds it
    // in the caller's place. A temporary writes its changes out when it is destroyed, so
    // store().setValue(...) has reached the store by the end of its statement.
    Stored store() const { return Stored(); }
    int square_side(const VartelRNG &window) const;

    QTemporaryDir config;
    std::shared_ptr<FakeHotkeyFacility::State> hotkeys;
};

void TestWindow::initTestCase()
{
    QVERIFY(config.isValid());
    // setPath() has no effect on QSettings objects that already exist, so this must come before
    // the first one. On Windows the native format is the registry, which setPath() does not move.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
}

void TestWindow::init()
{
    auto settings = store();
    // Runs before each test function and each data row. The sync puts the empty store on disk
    // before a window reads it.
    settings.clear();
    settings.sync();
    // A new state drops the rejections, limitations and call log that the test before has left.
    hotkeys = std::make_shared<FakeHotkeyFacility::State>();
}

// The window owns its facility, but the state behind it is shared with the test, which can so read
// the calls and change the answers while the window lives. Seed the store and hotkeys before
// calling this.
std::unique_ptr<VartelRNG> TestWindow::make_window()
{
    return std::make_unique<VartelRNG>(std::make_unique<FakeHotkeyFacility>(hotkeys));
}

// Works out the side expected of a window with its panel closed: the wider of the two bounds in
// their canonical form, or the height of the font if that is more, plus 70. A bound that is no
// whole number is measured as "99".
int TestWindow::square_side(const VartelRNG &window) const
{
    const QFontMetrics metrics(window.number_label->font());
    int widest = 0;
    for (const QLineEdit *field :
         {static_cast<QLineEdit *>(window.min_input), static_cast<QLineEdit *>(window.max_input)})
        widest = std::max(
            widest, metrics.horizontalAdvance(canonical_whole_number(field->text()).value_or(QStringLiteral("99"))));
    return std::max(widest, metrics.height()) + 70;
}

void TestWindow::first_run()
{
    // Started before the window is made, because a hotkey that fails is reported during
    // construction. The last check wants no output at all.
    StdoutCapture output;
    const auto window = make_window();
    QCOMPARE(shown_settings(*window), default_settings);
    QVERIFY(window->settings_frame->isHidden());
    QCOMPARE(window->windowTitle(), QStringLiteral("Vartel RNG"));
    // The mask takes the window type out of the flags, so the comparison also fails on any further
    // hint.
    QCOMPARE(window->windowFlags() & ~Qt::WindowType_Mask, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));

    const int number = window->number_label->text().toInt();
    QVERIFY(number >= 0 && number <= 99);
    QCOMPARE(window->number_label->styleSheet(), QStringLiteral("color: white;"));
    QVERIFY(window->number_label->font().bold());
    QCOMPARE(window->number_label->font().pointSize(), 40);

    QVERIFY(window->timer->isActive());
    // The field counts seconds and the timer milliseconds: 3 gives 3000.
    QCOMPARE(window->timer->interval(), 3000);
    QCOMPARE(hotkeys->calls, Calls{"register ctrl+alt+r"});

    // Centred on the primary screen, rounding down.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(window->width(), window->height());
    // Integer division drops the half pixel: in an area 800 wide, a window 121 wide starts at 679
    // / 2 = 339.
    QCOMPARE(window->x(), area.x() + (area.width() - window->width()) / 2);
    QCOMPARE(window->y(), area.y() + (area.height() - window->height()) / 2);
    QCOMPARE(output.lines(), QStringList());
}

void TestWindow::stored_values_are_shown_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    // Written as key=value, the form in which the test joins the key with what its control shows.
    QTest::addColumn<QString>("shown");

    QTest::newRow("text kept as typed") << "min" << QVariant(QStringLiteral("abc")) << "min=abc";
    QTest::newRow("spaces kept") << "max" << QVariant(QStringLiteral(" 12 ")) << "max= 12 ";
    QTest::newRow("comma kept") << "max" << QVariant(QStringLiteral("1,2")) << "max=1,2";
    // A value that cannot be read as text gives the control its default: 0 for min, and 99 for max
    // in the binary row below.
    QTest::newRow("text of another type") << "min" << QVariant(QPoint(1, 2)) << "min=0";
    // Types a hand-edited registry holds: read by their meaning.
    QTest::newRow("text as an integer") << "min" << QVariant(-7) << "min=-7";
    QTest::newRow("text as a 64-bit integer") << "max" << QVariant(Q_INT64_C(12345678901234)) << "max=12345678901234";
    QTest::newRow("text as binary data") << "max" << QVariant(QByteArray("\x01\x02", 2)) << "max=99";
    QTest::newRow("text as a list") << "min" << QVariant(QStringList{"1", "2"}) << "min=0";
    // True is the integer 1, the text 1 or the word true in any case and with spaces around it.
    // The integer 2, binary data and "maybe" all leave the box off.
    QTest::newRow("boolean as the integer 1") << "click_update" << QVariant(1) << "click_update=true";
    QTest::newRow("boolean as the integer 0") << "color_gradient" << QVariant(0) << "color_gradient=false";
    QTest::newRow("boolean as another integer") << "click_update" << QVariant(2) << "click_update=false";
    QTest::newRow("boolean as the text 1") << "click_update" << QVariant(QStringLiteral("1")) << "click_update=true";
    QTest::newRow("boolean as TRUE") << "color_gradient" << QVariant(QStringLiteral(" TRUE ")) << "color_gradient=true";
    QTest::newRow("boolean as binary data") << "click_update" << QVariant(QByteArray("1")) << "click_update=false";
    // Text is read as a number first and then held between 20 and 60: "30.0" gives 30 and 1e300
    // gives 60 instead of overflowing an int. What is no number, such as "big" or a list, gives
    // the default 40.
    QTest::newRow("font size as 30.0") << "font_size" << QVariant(QStringLiteral("30.0")) << "font_size=30";
    QTest::newRow("font size as spaced text") << "font_size" << QVariant(QStringLiteral(" 25 ")) << "font_size=25";
    QTest::newRow("font size beyond int") << "font_size" << QVariant(QStringLiteral("1e300")) << "font_size=60";
    QTest::newRow("font size as binary data") << "font_size" << QVariant(QByteArray("30")) << "font_size=40";
    QTest::newRow("font size as a list") << "font_size" << QVariant(QStringList{"30", "31"}) << "font_size=40";
    QTest::newRow("negative interval") << "interval" << QVariant(QStringLiteral("-4")) << "interval=-4";
    QTest::newRow("checked") << "color_gradient" << QVariant(true) << "color_gradient=true";
    QTest::newRow("boolean of another type")
        << "click_update" << QVariant(QStringLiteral("maybe")) << "click_update=false";
    QTest::newRow("font size") << "font_size" << QVariant(25) << "font_size=25";
    QTest::newRow("font size clamped") << "font_size" << QVariant(100) << "font_size=60";
    QTest::newRow("font size clamped up") << "font_size" << QVariant(-3) << "font_size=20";
    QTest::newRow("font size of another type") << "font_size" << QVariant(QStringLiteral("big")) << "font_size=40";
    // The stored true is ignored at the start, so the panel is hidden even if it was open when the
    // value was saved.
    QTest::newRow("panel never starts open") << "settings_visible" << QVariant(true) << "settings_visible=false";
}

void TestWindow::stored_values_are_shown()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, shown);
    {
        // The braces end this QSettings object, which writes the value out before the window reads
        // the store.
        auto settings = store();
        settings.setValue(key, stored);
    }
    const auto window = make_window();
    const QMap<QString, QString> controls{
        {QStringLiteral("min"), window->min_input->text()},
        {QStringLiteral("max"), window->max_input->text()},
        {QStringLiteral("interval"), window->interval_input->text()},
        {QStringLiteral("color_gradient"), window->color_gradient->isChecked() ? "true" : "false"},
        {QStringLiteral("click_update"), window->click_update->isChecked() ? "true" : "false"},
        {QStringLiteral("font_size"), QString::number(window->font_size_slider->value())},
        {QStringLiteral("settings_visible"), window->settings_frame->isHidden() ? "false" : "true"},
    };
    // A key that is missing from the map gives an empty value and so fails the comparison instead
    // of passing unnoticed.
    QCOMPARE(key + u'=' + controls.value(key), shown);
}

void TestWindow::every_change_is_stored()
{
    const auto window = make_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->move(123, 45);
    // The position stored is the one the windowing system reports.
    QTRY_COMPARE(store().value("pos").toPoint(), QPoint(123, 45));
    // Text that is no whole number is stored as typed; it is a draw that refuses it.
    window->min_input->setText(QStringLiteral("abc"));
    window->click_update->setChecked(true);
    window->font_size_slider->setValue(22);

    // A fresh reader sees what the window stored, with the types it wrote.
    window->store_schedule->write_now();
    const auto settings = store();
    QStringList keys = settings.allKeys();
    // Sorted here so that the check does not depend on the order in which the store lists its
    // keys.
    keys.sort();
    // All ten keys are present, also those like max and interval that nobody touched: what is
    // written is the full set, not just the changes.
    QCOMPARE(keys, QStringList({"click_update", "color_gradient", "font_size", "hotkey", "interval", "inverse_gradient",
                                "max", "min", "pos", "settings_visible"}));
    QCOMPARE(settings.value("min").toString(), QStringLiteral("abc"));
    QCOMPARE(settings.value("max").toString(), QStringLiteral("99"));
    QCOMPARE(settings.value("click_update").toBool(), true);
    QCOMPARE(settings.value("font_size").toInt(), 22);
    QCOMPARE(settings.value("settings_visible").toBool(), false);
    QCOMPARE(settings.value("pos").toPoint(), QPoint(123, 45));

    // And the next start shows it again.
    const auto again = make_window();
    QCOMPARE(again->min_input->text(), QStringLiteral("abc"));
    QVERIFY(again->click_update->isChecked());
    QCOMPARE(again->font_size_slider->value(), 22);
}

void TestWindow::clamped_font_size_is_written_back()
{
    store().setValue("font_size", 100);
    const auto window = make_window();
    QCOMPARE(window->number_label->font().pointSize(), 60);
    // Toggling the panel gives the window something to store. The write then carries the clamped
    // 60 and not the 100 that was read.
    window->toggle_settings();
    window->store_schedule->write_now();
    QCOMPARE(store().value("font_size").toInt(), 60);
    QCOMPARE(store().value("settings_visible").toBool(), true);
}

void TestWindow::edits_of_the_range_draw_nothing()
{
    // Interval 0 stops the timer, so a new number could come from nothing but the edits.
    store().setValue("interval", "0");
    const auto window = make_window();
    const QString shown = window->number_label->text();
    window->max_input->setText(QStringLiteral("5"));
    // The range now spans about a million numbers, so a draw made by mistake would hardly repeat
    // the number shown.
    window->min_input->setText(QStringLiteral("-1000000"));
    window->color_gradient->setChecked(true);
    QCOMPARE(window->number_label->text(), shown);
}

void TestWindow::invalid_range_keeps_the_number()
{
    const auto window = make_window();
    const QString shown = window->number_label->text();
    for (const QString &bad :
         {QStringLiteral(""), QStringLiteral("abc"), QStringLiteral("1.5"), QStringLiteral("1e3")}) {
        window->min_input->setText(bad);
        // Started after setText(), so that it holds what generate_number() prints and nothing from
        // the edit. A new capture each round keeps the count at one line.
        StdoutCapture output;
        window->generate_number();
        QCOMPARE(output.lines(), QStringList{QStringLiteral("Invalid input in settings")});
        QCOMPARE(window->number_label->text(), shown);
    }
}

void TestWindow::square_fits_both_bounds_data()
{
    QTest::addColumn<QString>("low");
    QTest::addColumn<QString>("high");
    QTest::addColumn<QString>("widest");

    QTest::newRow("defaults") << "0"
                              << "99"
                              << "99";
    QTest::newRow("wide lower bound") << "-500"
                                      << "99"
                                      << "-500";
    // The lower bound may be the larger one; the width is taken from whichever text is wider.
    QTest::newRow("reversed") << "99999"
                              << "5"
                              << "99999";
    QTest::newRow("invalid counts as 99") << "abc"
                                          << "1"
                                          << "99";
    // Measured as typed, "+0007" would be wider than "99"; the expected side shows that it is not.
    QTest::newRow("canonical decimal") << "+0007"
                                       << "-0"
                                       << "99";
}

void TestWindow::square_fits_both_bounds()
{
    QFETCH(QString, low);
    QFETCH(QString, high);
    QFETCH(QString, widest);
    const auto window = make_window();
    window->min_input->setText(low);
    window->max_input->setText(high);

    const QFontMetrics metrics(window->number_label->font());
    // The height is the minimum, so a narrow number does not make the square lower than its line
    // of text.
    const int side = std::max(metrics.horizontalAdvance(widest), metrics.height());
    // The content is 30 larger than the number's square, and the window another 40 larger than the
    // content.
    QCOMPARE(window->content_widget->size(), QSize(side + 30, side + 30));
    QCOMPARE(window->size(), QSize(side + 70, side + 70));
}

void TestWindow::font_size_grows_the_square()
{
    const auto window = make_window();
    const QSize before = window->size();
    window->font_size_slider->setValue(60);
    QCOMPARE(window->number_label->font().pointSize(), 60);
    QVERIFY(window->width() > before.width());
    QCOMPARE(window->width(), window->height());
    QCOMPARE(window->width(), square_side(*window));

    // Thousands of digits make the window as large as the screen's
    // available area, not larger; on a screen without panels a pixel less,
    // so that it is not taken for a full-screen window.
    window->max_input->setText(QString(20000, u'9'));
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    // A precondition of the next check: the pixel is given up when the available area is the whole
    // screen, so the test needs a screen without panels.
    QCOMPARE(area, screen->geometry());
    // The pixel comes off the height alone: a screen of 800x800 gives a window of 800x799.
    QCOMPARE(window->size(), area.size() - QSize(0, 1));
    QVERIFY(area.contains(window->frameGeometry()));
}

void TestWindow::panel_toggles_back_to_the_same_square()
{
    const auto window = make_window();
    const QSize square = window->size();
    window->toggle_settings();
    QVERIFY(!window->settings_frame->isHidden());
    // An open panel ends the square: width and height each follow the layout's size hint, plus 70.
    QCOMPARE(window->size(), window->content_widget->sizeHint() + QSize(70, 70));
    QVERIFY(window->height() > square.height());

    // With the panel open the layout decides, not the number.
    window->max_input->setText(QStringLiteral("123456789"));
    QCOMPARE(window->size(), window->content_widget->sizeHint() + QSize(70, 70));
    // The bound goes back to two digits before the panel closes; with nine digits the closed
    // square would be larger than the one recorded at the start.
    window->max_input->setText(QStringLiteral("99"));

    window->toggle_settings();
    QVERIFY(window->settings_frame->isHidden());
    QCOMPARE(window->size(), square);
}

void TestWindow::panel_is_styled_when_the_pointer_comes()
{
    // Neither the start's frame nor the first right click pays for the
    // panel's style sheet: it comes when the pointer moves over the card,
    // with the panel still hidden, and a card left alone goes without it.
    const auto window = make_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Gives anything the start has queued time to run. Without the wait, an empty style sheet
    // could just mean that it had not been set yet.
    QTest::qWait(100);
    QVERIFY(window->settings_frame->styleSheet().isEmpty());
    QTest::mouseMove(window.get(), window->rect().center());
    QTRY_VERIFY(!window->settings_frame->styleSheet().isEmpty());
    QVERIFY(window->settings_frame->isHidden());
}

void TestWindow::interval_validation_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("interval"); // 0: stopped

    QTest::newRow("zero stops") << "0"
                                << "0" << 0;
    // Leading zeros are allowed and kept in the field: "02" is two seconds, 2000 ms.
    QTest::newRow("leading zero kept") << "02"
                                       << "02" << 2000;
    QTest::newRow("emptied") << ""
                             << "0" << 0;
    QTest::newRow("minus") << "-"
                           << "0" << 0;
    QTest::newRow("negative") << "-4"
                              << "0" << 0;
    QTest::newRow("letter") << "x"
                            << "0" << 0;
    QTest::newRow("decimal") << "1.5"
                             << "0" << 0;
    QTest::newRow("seven") << "7"
                           << "7" << 7000;
    QTest::newRow("spaces") << " 5 "
                            << " 5 " << 5000;
    // "-0" equals zero, so it stops the timer but stays as typed, whereas "-4" is replaced by "0".
    QTest::newRow("negative zero") << "-0"
                                   << "-0" << 0;
    // 2147484 seconds are 2147484000 ms, above the largest int, 2147483647. The timer takes that
    // largest value and the field keeps its text.
    QTest::newRow("beyond the timer") << "2147484"
                                      << "2147484" << INT_MAX;
    // Forty digits do not fit a 64-bit integer either, so the limit has to hold before any
    // conversion can overflow.
    QTest::newRow("far beyond") << QString(40, u'9') << QString(40, u'9') << INT_MAX;
}

void TestWindow::interval_validation()
{
    QFETCH(QString, typed);
    QFETCH(QString, field);
    QFETCH(int, interval);
    const auto window = make_window();
    window->interval_input->setText(typed);
    QCOMPARE(window->interval_input->text(), field);
    QCOMPARE(window->timer->isActive(), interval != 0);
    // A stopped QTimer still reports an interval, so the value is compared only in rows where the
    // timer runs.
    if (interval)
        QCOMPARE(window->timer->interval(), interval);
    window->store_schedule->write_now();
    QCOMPARE(store().value("interval").toString(), field);
}

void TestWindow::stored_invalid_interval_is_kept_until_edited()
{
    // An invalid interval from the store is shown as it is and stops the timer; the replacement by
    // "0" belongs to edits.
    store().setValue("interval", "-4");
    const auto window = make_window();
    QCOMPARE(window->interval_input->text(), QStringLiteral("-4"));
    QVERIFY(!window->timer->isActive());

    // Typing at the end of "-4" gives "-42": negative, so the field becomes "0".
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->toggle_settings();
    window->interval_input->setFocus();
    // Puts the cursor at the end without selecting, so the key appends to "-4" and replaces
    // nothing.
    window->interval_input->end(false);
    QTest::keyClick(window->interval_input, Qt::Key_2);
    QCOMPARE(window->interval_input->text(), QStringLiteral("0"));
    // The field holds "0" with the cursor behind it, so the same key now gives "02", which is
    // valid and starts the timer.
    QTest::keyClick(window->interval_input, Qt::Key_2);
    QCOMPARE(window->interval_input->text(), QStringLiteral("02"));
    QCOMPARE(window->timer->interval(), 2000);
    QVERIFY(window->timer->isActive());
}

void TestWindow::escape_drops_focus_only()
{
    const auto window = make_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->toggle_settings();
    for (EscapeLineEdit *field : {window->min_input, window->max_input, window->interval_input, window->hotkey_input}) {
        // Strong focus means that both a click and the Tab key reach the field.
        QCOMPARE(field->focusPolicy(), Qt::StrongFocus);
        field->setFocus();
        // Focus may arrive with a later window event, so this polls; the loss of focus after
        // Escape is checked at once.
        QTRY_VERIFY(field->hasFocus());
        const QString text = field->text();
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!field->hasFocus());
        QCOMPARE(field->text(), text);
    }
    // Escape must end at the field: if it went on to the window, the panel or the window itself
    // could close.
    QVERIFY(!window->settings_frame->isHidden());
    QVERIFY(window->isVisible());
}

void TestWindow::hotkey_is_registered_and_moved_by_edits()
{
    hotkeys->reject({"ctrl", "ctrl+"});
    const auto window = make_window();
    // Drops the registration made at the start, so that the log begins with the first edit.
    hotkeys->calls.clear();

    StdoutCapture output;
    window->hotkey_input->clear();
    // keyClicks() sends one key after the other, so clear() and the six keys are seven edits, each
    // with one release and one registration.
    QTest::keyClicks(window->hotkey_input, QStringLiteral("ctrl+y"));
    // Every intermediate text is tried; what the previous edit stored is released first.
    QCOMPARE(hotkeys->calls, (Calls{"unregister ctrl+alt+r", "register ", "unregister ", "register c", "unregister c",
                                    "register ct", "unregister ct", "register ctr", "unregister ctr", "register ctrl",
                                    "unregister ctrl", "register ctrl+", "unregister ctrl+", "register ctrl+y"}));
    // The fake refuses just these two texts. A refused text is still released before the next one
    // is tried, as the log above shows.
    QCOMPARE(output.lines(),
             (QStringList{"Failed to register new hotkey: ctrl", "Failed to register new hotkey: ctrl+"}));
    QCOMPARE(hotkeys->registered.size(), std::size_t{1});
    QVERIFY(hotkeys->registered.count("ctrl+y"));
    window->store_schedule->write_now();
    QCOMPARE(store().value("hotkey").toString(), QStringLiteral("ctrl+y"));
}

void TestWindow::unregistrable_stored_hotkey()
{
    store().setValue("hotkey", "nonsense");
    hotkeys->reject({"nonsense"});
    StdoutCapture output;
    const auto window = make_window();
    QCOMPARE(output.lines(), QStringList{QStringLiteral("Failed to register hotkey: nonsense")});
    QCOMPARE(window->hotkey_input->text(), QStringLiteral("nonsense"));
    QVERIFY(hotkeys->registered.empty());
    // The hotkey's failure does not touch the timed draws.
    QVERIFY(window->timer->isActive());
}

void TestWindow::activation_from_another_thread_draws()
{
    // With the timer stopped, the hotkey is the one thing here that can change the number.
    store().setValue("interval", "0");
    // A 1 followed by thirty zeros: the chance that the new draw repeats the old number, which
    // would make the last check time out, is negligible.
    store().setValue("max", "1" + QString(30, u'0'));
    const auto window = make_window();
    const QString shown = window->number_label->text();
    QVERIFY(FakeHotkeyFacility::fire(hotkeys, "ctrl+alt+r"));
    // The draw is queued to the GUI thread, not run on the facility's.
    QCOMPARE(window->number_label->text(), shown);
    QTRY_VERIFY(window->number_label->text() != shown);
}

// The field's mark: none, "limited" (registered, but not everywhere) or
// true (not registered), with the reason as tooltip and description. Each
// answer marks the field when it comes, and a limitation that changes later
// marks it only while the field holds that text.
void TestWindow::hotkey_field_follows_its_registration()
{
    using hotkeys::HotkeyLimitation;
    // The mark and the reason's first three words, when the description
    // says what the tooltip says.
    const auto mark = [](const VartelRNG &window) {
        const QLineEdit *field = window.hotkey_input;
        if (field->accessibleDescription() != field->toolTip())
            return QStringLiteral("description differs: ") + field->accessibleDescription();
        // Joins the property's text with the first three words of the tooltip. A property never
        // set gives an empty text and a bool gives "true" or "false", so "|" means no answer yet
        // and "false|" a mark that was taken away.
        return field->property(PROBLEM_PROPERTY).toString() + QLatin1Char('|') + field->toolTip().section(u' ', 0, 2);
    };
    hotkeys->limited["ctrl+alt+r"] = {HotkeyLimitation::Kind::X11FocusOnly, "no portal"};
    // Answers now wait until answer_next() hands them out, so the state before an answer can be
    // checked.
    hotkeys->deferred = true;
    StdoutCapture output;
    const auto window = make_window();
    QCOMPARE(mark(*window), QStringLiteral("|")); // nothing known before the answer
    QVERIFY(FakeHotkeyFacility::answer_next(hotkeys));
    QCOMPARE(mark(*window), QStringLiteral("limited|Works only while"));
    QVERIFY(
        window->hotkey_input->toolTip().contains(QLatin1String("gapplication action org.vartelrng.VartelRNG draw")));

    // The desktop's service comes back: the mark goes.
    FakeHotkeyFacility::change_limitation(hotkeys, "ctrl+alt+r", std::nullopt);
    QCOMPARE(mark(*window), QStringLiteral("false|"));
    FakeHotkeyFacility::change_limitation(hotkeys, "ctrl+alt+r",
                                          HotkeyLimitation{HotkeyLimitation::Kind::Inactive, "gone"});
    QCOMPARE(mark(*window), QStringLiteral("limited|Not working at"));

    // Two edits before any answer: the first request is dropped with its
    // text, unanswered, and the second one's answer marks the field.
    hotkeys->limited["ctrl+alt+t"] = {HotkeyLimitation::Kind::Rebound, "Ctrl+Alt+Y"};
    window->hotkey_input->setText(QStringLiteral("ctrl+alt+y"));
    window->hotkey_input->setText(QStringLiteral("ctrl+alt+t"));
    // The request for ctrl+alt+y left the queue when the second edit came; the one still waiting
    // is for ctrl+alt+t.
    QCOMPARE(hotkeys->pending.size(), std::size_t{1});
    // The field already holds a new text but keeps the mark of the old one until the new answer
    // comes.
    QCOMPARE(mark(*window), QStringLiteral("limited|Not working at"));
    QVERIFY(FakeHotkeyFacility::answer_next(hotkeys));
    QCOMPARE(mark(*window), QStringLiteral("limited|The desktop bound"));
    QVERIFY(window->hotkey_input->toolTip().contains(QLatin1String("Ctrl+Alt+Y")));
    // A change for a text the field no longer holds is not the field's.
    FakeHotkeyFacility::change_limitation(hotkeys, "ctrl+alt+r", std::nullopt);
    QCOMPARE(mark(*window), QStringLiteral("limited|The desktop bound"));

    hotkeys->reject({"nonsense"});
    window->hotkey_input->setText(QStringLiteral("nonsense"));
    QVERIFY(FakeHotkeyFacility::answer_next(hotkeys));
    QCOMPARE(mark(*window), QStringLiteral("true|Not a key"));
    // Limitations print nothing; of all the texts above, the refused one alone gives a line.
    QCOMPARE(output.lines(), QStringList{QStringLiteral("Failed to register new hotkey: nonsense")});
}

void TestWindow::reset_restores_every_default()
{
    auto defaults = make_window();
    hotkeys->calls.clear();
    // A long interval first: if the reset left the timer alone, it would still show 100000.
    defaults->timer->start(100000);
    defaults->reset_to_default();
    // Everything was at its default: the hotkey is still registered anew, once.
    QCOMPARE(hotkeys->calls, (Calls{"unregister ctrl+alt+r", "register ctrl+alt+r"}));
    QCOMPARE(hotkeys->registered.size(), std::size_t{1});
    QCOMPARE(defaults->timer->interval(), 3000);
    // More than 2000 of the 3000 ms remain, so the countdown was started anew by the reset.
    QVERIFY(defaults->timer->remainingTime() > 2000);
    // The window writes its settings when it goes, so it has to be gone before the store is seeded
    // for the second part.
    defaults.reset();

    // After an unregistrable hotkey and every setting changed, with the panel open.
    store().setValue("hotkey", "nonsense");
    // The second window gets its own state, so the registrations counted below are its own.
    hotkeys = std::make_shared<FakeHotkeyFacility::State>();
    hotkeys->reject({"nonsense"});
    auto window = make_window();
    window->toggle_settings();
    window->min_input->setText(QStringLiteral("-5"));
    window->max_input->setText(QStringLiteral("abc"));
    window->interval_input->setText(QStringLiteral("9"));
    window->click_update->setChecked(true);
    window->color_gradient->setChecked(true);
    window->inverse_gradient->setChecked(true);
    window->font_size_slider->setValue(55);
    window->move(10, 20);

    window->reset_to_default();
    QCOMPARE(shown_settings(*window), default_settings);
    QCOMPARE(window->number_label->styleSheet(), QStringLiteral("color: white;"));
    QVERIFY(hotkeys->registered.count("ctrl+alt+r"));
    QCOMPARE(hotkeys->registered.size(), std::size_t{1});
    QCOMPARE(window->timer->interval(), 3000);
    // What the reset leaves alone: the panel stays open and the window stays where it was moved.
    QVERIFY(!window->settings_frame->isHidden());
    QCOMPARE(window->size(), window->content_widget->sizeHint() + QSize(70, 70));
    QCOMPARE(window->pos(), QPoint(10, 20));
    const int number = window->number_label->text().toInt();
    QVERIFY(number >= 0 && number <= 99);
    // Destroying the window puts the reset values on disk for the next start to read.
    window.reset();

    // The next start shows the defaults.
    hotkeys = std::make_shared<FakeHotkeyFacility::State>();
    const auto restarted = make_window();
    QCOMPARE(restarted->min_input->text(), QStringLiteral("0"));
    QCOMPARE(restarted->hotkey_input->text(), QStringLiteral("ctrl+alt+r"));
    QCOMPARE(restarted->font_size_slider->value(), 40);
    QCOMPARE(store().value("hotkey").toString(), QStringLiteral("ctrl+alt+r"));
}

void TestWindow::close_saves_and_releases_the_hotkey()
{
    auto window = make_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    {
        // Value by value: clearing the whole registry key would cut off the
        // window's own open handle to it on Windows.
        auto settings = store();
        // Empties the store behind the window's back, so that keys found at the end can only come
        // from the close.
        for (const QString &key : settings.allKeys())
            settings.remove(key);
    }
    hotkeys->calls.clear();
    window->close();
    // Checked before the window is destroyed: closing it is enough to release the hotkey.
    QCOMPARE(hotkeys->calls, Calls{"unregister ctrl+alt+r"});
    QVERIFY(hotkeys->registered.empty());
    // The store reaches the disk (or the registry) by the time the window is gone.
    window.reset();
    // The same ten keys that every_change_is_stored() lists, though no setting was edited in this
    // window.
    QCOMPARE(store().allKeys().size(), 10);
}

void TestWindow::control_characters_are_escaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain text is kept") << "ctrl+alt+r"
                                        << "ctrl+alt+r";
    // Doubling the backslash keeps the result unambiguous: a typed backslash and t come out with
    // two backslashes, a real tab with one.
    QTest::newRow("a backslash is doubled") << "ctrl+alt+\\"
                                            << "ctrl+alt+\\\\";
    QTest::newRow("a typed \\t is not a tab") << "a\\tb\tc"
                                              << "a\\\\tb\\tc";
    QTest::newRow("newline") << "ctrl+alt+r\nInvalid input in settings"
                             << "ctrl+alt+r\\nInvalid input in settings";
    QTest::newRow("carriage return and tab") << "a\rb\tc"
                                             << "a\\rb\\tc";
    // The length is passed because the NUL would otherwise end the text after its first character.
    QTest::newRow("NUL") << QString::fromUtf16(u"r\0x", 3) << "r\\x00x";
    QTest::newRow("escape sequence") << "\x1b[31mred"
                                     << "\\x1b[31mred";
    QTest::newRow("DEL and a C1 control") << QStringLiteral("a\u007fb\u0085c") << "a\\x7fb\\x85c";
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << "a\\u2028b";
    // An Arabic digit, a right-to-left mark and a fullwidth letter: not being ASCII is no reason
    // to escape a character.
    QTest::newRow("other scripts are kept")
        << QStringLiteral("\u0661\u200f\uff52") << QStringLiteral("\u0661\u200f\uff52");
}

void TestWindow::control_characters_are_escaped()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(escape_control_characters(text), shown);

    // One event, one line, whatever the stored text holds. The registry
    // keeps a text with a NUL in it only as binary data, which the program
    // reads as absent.
    if (text.contains(QChar::Null) && store().fileName().startsWith(QLatin1Char('\\')))
        return;
    store().setValue("hotkey", text);
    // The std::string keeps its length, so a NUL within the text does not cut it short.
    hotkeys->reject({text.toStdString()});
    StdoutCapture output;
    const auto window = make_window();
    QCOMPARE(output.lines(), QStringList{QStringLiteral("Failed to register hotkey: ") + shown});
    // The escaping is for the printed line; the field holds the stored text unchanged.
    QCOMPARE(window->hotkey_input->text(), text);
}

void TestWindow::fields_show_their_problems()
{
    using Kind = hotkeys::HotkeyError::Kind;
    store().setValue("min", "abc");
    store().setValue("hotkey", "ctrl+nonsense");
    hotkeys->reject({"ctrl+nonsense"});
    // The kind of refusal selects the summary that the field shows; the plain reject() above leads
    // to "Not a key combination".
    hotkeys->reject({"ctrl+alt+t"}, Kind::Taken);
    hotkeys->reject({"ctrl+alt+u"}, Kind::Unavailable);
    const auto window = make_window();
    const auto problem = [](const QLineEdit *field) {
        // Empty while the field is not marked, so one startsWith() checks the mark and its text
        // together.
        return field->property(PROBLEM_PROPERTY).toBool() ? field->accessibleDescription() : QString();
    };

    // A stored bound that is no whole number, and a hotkey that fails.
    QVERIFY(problem(window->min_input).startsWith(QStringLiteral("Not a whole number")));
    QCOMPARE(window->min_input->toolTip(), window->min_input->accessibleDescription());
    QCOMPARE(problem(window->max_input), QString());
    QVERIFY(problem(window->hotkey_input).startsWith(QStringLiteral("Not a key combination")));

    // Spaces around a whole number are accepted, and the mark and tooltip go with the edit itself,
    // without a draw.
    window->min_input->setText(QStringLiteral(" -5 "));
    QCOMPARE(problem(window->min_input), QString());
    QCOMPARE(window->min_input->toolTip(), QString());
    window->max_input->setText(QStringLiteral("1.5"));
    QVERIFY(!problem(window->max_input).isEmpty());

    const QList<std::pair<QString, QString>> hotkey_cases{
        {QStringLiteral("ctrl+alt+t"), QStringLiteral("Taken by another program")},
        {QStringLiteral("ctrl+alt+u"), QStringLiteral("No system-wide hotkeys on this desktop")},
        {QStringLiteral("ctrl+alt+r"), QString()},
    };
    for (const auto &[text, summary] : hotkey_cases) {
        // The fake answers at once here, as deferred is not set, so the mark can be checked right
        // after the edit.
        window->hotkey_input->setText(text);
        QVERIFY2(problem(window->hotkey_input).startsWith(summary), qPrintable(text));
        // For the free combination the summary is empty, which any text starts with; this line is
        // what proves that the mark is gone.
        QCOMPARE(problem(window->hotkey_input).isEmpty(), summary.isEmpty());
    }

    // The look comes from the panel's style sheet: the marked field is
    // painted with a border that the others lack.
    window->toggle_settings();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QImage marked = window->max_input->grab().toImage();
    const QImage clear = window->min_input->grab().toImage();
    // Column 1 at half height lies on the left border: strongly red in max, which holds "1.5", and
    // dark in min, which holds a valid number.
    QVERIFY(marked.pixelColor(1, marked.height() / 2).red() > 200);
    QVERIFY(clear.pixelColor(1, clear.height() / 2).red() < 100);

    // The border takes no room: a mark that comes or goes leaves the field,
    // and so the window refitted just before it, at its size.
    QCOMPARE(window->max_input->sizeHint(), window->min_input->sizeHint());
    // "5" is valid and "5a" is not, so the mark comes and goes again. If it changed the field's
    // size, the second fit would give another window size than the first.
    for (const QString &text : {QStringLiteral("5"), QStringLiteral("5a"), QStringLiteral("5")}) {
        window->min_input->setText(text);
        const QSize refitted = window->size();
        window->adjust_window_size();
        QCOMPARE(window->size(), refitted);
    }
}

void TestWindow::late_hotkey_answers()
{
    // A facility that answers from its event loop: the failure line and the
    // field's mark wait for the answer, and an edit drops the request it
    // replaces, so that only the latest one is answered.
    hotkeys->deferred = true;
    hotkeys->reject({"ctrl+alt+x"});
    StdoutCapture output;
    const auto window = make_window();
    const auto marked = [&] { return window->hotkey_input->property(PROBLEM_PROPERTY).toBool(); };
    // The request made at the start, for ctrl+alt+r, is still unanswered.
    QCOMPARE(hotkeys->pending.size(), std::size_t{1});
    window->hotkey_input->setText(QStringLiteral("ctrl+alt+x"));
    QCOMPARE(hotkeys->pending.size(), std::size_t{1});
    QCOMPARE(hotkeys->pending.front().text, std::string("ctrl+alt+x"));
    QCOMPARE(output.lines(), QStringList());
    QVERIFY(!marked());

    // A capture started here holds what the answer prints and nothing from before.
    StdoutCapture answered;
    QVERIFY(FakeHotkeyFacility::answer_next(hotkeys));
    QCOMPARE(answered.lines(), QStringList{QStringLiteral("Failed to register new hotkey: ctrl+alt+x")});
    QVERIFY(marked());

    window->hotkey_input->setText(QStringLiteral("ctrl+alt+y"));
    // The edit alone does not clear the mark of ctrl+alt+x; the answer for the new text does.
    QVERIFY(marked());
    QVERIFY(FakeHotkeyFacility::answer_next(hotkeys));
    // False means that nothing is waiting any more: the edits left no forgotten request behind.
    QVERIFY(!FakeHotkeyFacility::answer_next(hotkeys));
    QVERIFY(!marked());
    QCOMPARE(hotkeys->registered.size(), std::size_t{1});
    QVERIFY(hotkeys->registered.count("ctrl+alt+y"));
    window->store_schedule->write_now();
    QCOMPARE(store().value("hotkey").toString(), QStringLiteral("ctrl+alt+y"));
}

// Another program held the combination at the start: activating the card,
// opening the panel or a press on the card tries again, quietly, and once it
// is free the mark goes.
void TestWindow::a_taken_hotkey_is_tried_again()
{
    hotkeys->reject({"ctrl+alt+r"}, hotkeys::HotkeyError::Kind::Taken);
    StdoutCapture output;
    const auto window = make_window();
    const auto mark = [&] { return window->hotkey_input->property(PROBLEM_PROPERTY).toString(); };
    QCOMPARE(mark(), QStringLiteral("true"));
    // Opens and closes the panel while the combination is still taken. The retry fails without a
    // further line, as the list at the end shows.
    window->toggle_settings();
    window->toggle_settings();
    QCOMPARE(mark(), QStringLiteral("true"));

    // From here on the fake accepts the combination, as if the other program had let go of it.
    hotkeys->rejected.clear();
    window->toggle_settings();
    QVERIFY(hotkeys->registered.count("ctrl+alt+r"));
    QCOMPARE(mark(), QStringLiteral("false"));
    // Closed again, so that the activation below is what asks, and not an opening of the panel.
    window->toggle_settings();
    // Activation too, and nothing is asked for twice.
    hotkeys->registered.clear();
    hotkeys->reject({"ctrl+alt+r"}, hotkeys::HotkeyError::Kind::Taken);
    // A new text and back again gives a fresh refusal of ctrl+alt+r; setting the text it already
    // holds would be no edit.
    window->hotkey_input->setText(QStringLiteral("ctrl+alt+y"));
    window->hotkey_input->setText(QStringLiteral("ctrl+alt+r"));
    QCOMPARE(mark(), QStringLiteral("true"));
    hotkeys->rejected.clear();
    hotkeys->calls.clear();
    window->show();
    window->activateWindow();
    QTRY_VERIFY(window->isActiveWindow());
    // Exactly one call: becoming active while being shown must not ask twice.
    QTRY_COMPARE(hotkeys->calls, Calls{"register ctrl+alt+r"});
    QCOMPARE(mark(), QStringLiteral("false"));
    // A press on the card that is already active brings no activation: the
    // press asks again itself, on either button.
    hotkeys->registered.clear();
    hotkeys->reject({"ctrl+alt+r"}, hotkeys::HotkeyError::Kind::Taken);
    window->hotkey_input->setText(QStringLiteral("ctrl+alt+y"));
    window->hotkey_input->setText(QStringLiteral("ctrl+alt+r"));
    hotkeys->rejected.clear();
    hotkeys->calls.clear();
    // A precondition: if the window were inactive, the press could activate it and the retry would
    // prove nothing about the press.
    QVERIFY(window->isActiveWindow());
    QTest::mousePress(window.get(), Qt::LeftButton, {}, window->rect().center());
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, window->rect().center());
    QCOMPARE(hotkeys->calls, Calls{"register ctrl+alt+r"});
    QCOMPARE(mark(), QStringLiteral("false"));
    hotkeys->calls.clear();
    // With the hotkey registered, a press finds nothing to retry and makes no call.
    QTest::mousePress(window.get(), Qt::LeftButton, {}, window->rect().center());
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, window->rect().center());
    QCOMPARE(hotkeys->calls, Calls{});
    // One line from the start and one from each of the two edits back to ctrl+alt+r; the failed
    // retry on opening the panel added none.
    QCOMPARE(output.lines(),
             (QStringList{"Failed to register hotkey: ctrl+alt+r", "Failed to register new hotkey: ctrl+alt+r",
                          "Failed to register new hotkey: ctrl+alt+r"}));
}

// What the XWayland grab reaches, and where to bind the draw action, as
// each desktop has it: KWin 6 passes combinations on to X11 programs from
// any window, KWin 5 and GNOME don't.
void TestWindow::limitation_text_per_desktop_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QString>("session_version");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("settings");
    // The words in brackets are the detail that the test passes along with the limitation.
    const QString focus_only = QStringLiteral("Works only while an X11 window has the keyboard focus (no portal). ");
    QTest::newRow("GNOME") << "GNOME"
                           << "" << focus_only << "GNOME Settings > Keyboard";
    QTest::newRow("Plasma 5") << "KDE"
                              << "5" << focus_only << "System Settings > Shortcuts > Add New";
    // The session version is what separates the two Plasma rows: the desktop's name is KDE in
    // both, but the text and the path through the settings differ.
    QTest::newRow("Plasma 6") << "KDE"
                              << "6"
                              << "Works from any window while it has Ctrl, Alt or Meta"
                              << "System Settings > Keyboard > Shortcuts > Add New";
    QTest::newRow("sway") << "sway"
                          << "" << focus_only << "a bindsym line of sway's config";
    QTest::newRow("another desktop") << ""
                                     << "" << focus_only << "your desktop's keyboard settings";
}

void TestWindow::limitation_text_per_desktop()
{
    QFETCH(QString, desktop);
    QFETCH(QString, session_version);
    QFETCH(QString, start);
    QFETCH(QString, settings);
    const QByteArray old_desktop = qgetenv("XDG_CURRENT_DESKTOP");
    const QByteArray old_version = qgetenv("KDE_SESSION_VERSION");
    // The function is given nothing but the limitation, so the desktop has to reach it through the
    // environment.
    qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
    qputenv("KDE_SESSION_VERSION", session_version.toUtf8());
    const QString text = hotkey_limitation_text({hotkeys::HotkeyLimitation::Kind::X11FocusOnly, "no portal"});
    // Put back before the checks, since a check that fails returns at once and would leave the
    // row's desktop to the tests that follow.
    qputenv("XDG_CURRENT_DESKTOP", old_desktop);
    qputenv("KDE_SESSION_VERSION", old_version);
    QVERIFY2(text.startsWith(start), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("\"gapplication action org.vartelrng.VartelRNG draw\" in ") + settings),
             qPrintable(text));
}

// A store written by hand keeps its comments and order when the program
// starts and changes nothing: the hotkey's registration stores nothing.
// A folder where the store's file should be: every write fails, says so
// once on standard output and marks "Close window"; the close says so too.
void TestWindow::a_store_that_cannot_be_written_marks_the_close_button()
{
    const QString path = store().fileName();
    if (path.startsWith(QLatin1String("\\HKEY")))
        QSKIP("the store is the registry here");
    // remove() also returns false when there was no file, which is just as good; a file that
    // remains would make mkpath() fail.
    QVERIFY(QFile::remove(path) || !QFile::exists(path));
    QVERIFY(QDir().mkpath(path));
    // Made before the window, so it runs after the window's last write, also on an early return. A
    // folder left here would keep the later tests from storing anything.
    const auto tidy = qScopeGuard([&path] { QDir(path).removeRecursively(); });
    StdoutCapture output;
    auto window = make_window();
    window->min_input->setText(QStringLiteral("5"));
    const auto marked = [&] { return window->close_button->property(PROBLEM_PROPERTY).toBool(); };
    // The mark comes from the delayed background write, hence the long limit; nothing asks for a
    // write here.
    QTRY_VERIFY_WITH_TIMEOUT(marked(), 10000);
    QVERIFY(window->close_button->toolTip().startsWith(QStringLiteral("Settings are not being saved: cannot read ")));
    // Destroying the window without closing it still makes the last attempt, which prints the
    // second of the two lines.
    window.reset();
    const QStringList lines = output.lines();
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].startsWith(QStringLiteral("Failed to save settings: cannot read ")));
    QVERIFY(lines[1].startsWith(QStringLiteral("Failed to save settings before the end: cannot read ")));
}

void TestWindow::a_start_with_nothing_changed_writes_nothing()
{
    const QString path = store().fileName();
    // The Windows registry keeps no comments nor an order of its own.
    if (path.startsWith(QLatin1String("\\HKEY")))
        QSKIP("the store is the registry here");
    {
        // The block closes the file, so the text is on disk before the window reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // QSettings drops comments when it rewrites an ini file, so even a write with the same
        // values would show in the comparison.
        file.write("; my settings\n[General]\nmax=20\nmin=1\nhotkey=ctrl+alt+h\n");
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    const auto window = make_window();
    // Shows that the file was really read: ctrl+alt+h is not the default.
    QVERIFY(hotkeys->registered.count("ctrl+alt+h"));
    // Writes out whatever the window might have set in its QSettings, so that an unwanted change
    // would show up in the file now.
    window->settings.sync();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void TestWindow::slider_handle_is_round()
{
    // CTest runs this again at 125, 150 and 200 % (QT_SCALE_FACTOR): at
    // fractional scales a slider of its natural height cut the handle flat.
    const auto window = make_window();
    window->toggle_settings();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Drawn over nothing, so that only the handle is white.
    QSlider *slider = window->font_size_slider;
    const qreal scale = slider->devicePixelRatioF();
    // The pixmap is made in device pixels: at 125 % a slider 100 wide needs 125. Setting the ratio
    // afterwards lets render() go on in logical coordinates.
    QPixmap pixmap(slider->size() * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    slider->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    const QImage image = pixmap.toImage();
    // Starts as a null rectangle, so the first white pixel sets it and each further one enlarges
    // it to the bounding box.
    QRect handle;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor c = image.pixelColor(x, y); c.red() > 200 && c.green() > 200 && c.alpha() > 200)
                handle |= QRect(x, y, 1, 1);
    const QString seen = QStringLiteral("handle %1x%2 at %3,%4 in %5x%6 at scale %7")
                             .arg(handle.width())
                             .arg(handle.height())
                             .arg(handle.x())
                             .arg(handle.y())
                             .arg(image.width())
                             .arg(image.height())
                             .arg(scale);
    // White in the first or last row would mean a handle cut by the slider's edge. With no white
    // pixel at all the rectangle's top is 0, which fails here too.
    QVERIFY2(handle.top() > 0 && handle.bottom() < image.height() - 1, qPrintable(seen));
    QVERIFY2(std::abs(handle.height() - handle.width()) <= 1, qPrintable(seen));
    // The handle is 18 logical pixels high: at 125 % that is 22.5, so 21 to 24 device pixels pass.
    QVERIFY2(std::abs(handle.height() - 18 * scale) <= 2, qPrintable(seen));
}

void TestWindow::a_short_screen_tightens_the_rows_before_it_cuts_the_number()
{
    // CTest runs this again at 200 % (QT_SCALE_FACTOR), where the offscreen
    // screen is too short for the whole panel with the largest number.
    const auto window = make_window();
    window->font_size_slider->setValue(60);
    window->toggle_settings();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const auto *grid = static_cast<QGridLayout *>(window->settings_frame->layout());
    // Untouched spacing means that nothing had to give way, so there is nothing to check at this
    // scale.
    if (grid->verticalSpacing() == PANEL_ROW_SPACING)
        QSKIP("the whole panel fits this screen");
    QVERIFY(window->screen()->availableGeometry().contains(window->frameGeometry()));
    // What the rows gave up goes to the number, not back to the rows: the
    // panel gets the height its rows ask for, and the number is cut only
    // once they are as close as they go.
    QTRY_COMPARE(window->settings_frame->height(), window->settings_frame->sizeHint().height());
    // A maximum height below the size hint is how a cut number shows. It is allowed only with the
    // rows already at their tightest.
    if (window->number_label->maximumHeight() < window->number_label->sizeHint().height())
        QCOMPARE(grid->verticalSpacing(), PANEL_TIGHTEST_ROW_SPACING);
}

void TestWindow::stored_point_of_another_type_centres()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const QVariant &stored :
         {QVariant(QStringLiteral("100,100")), QVariant(QByteArray("\x64\x64")), QVariant(5)}) {
        // The window of the round before is destroyed by now, so its own last write cannot replace
        // the value set here.
        store().setValue("pos", stored);
        const auto window = make_window();
        // A text, two bytes and an integer are not points, so each counts as no stored position
        // and gives the centred place of a first run.
        QCOMPARE(window->pos(), QPoint(area.x() + (area.width() - window->width()) / 2,
                                       area.y() + (area.height() - window->height()) / 2));
    }
}

// Widgets need a full QApplication, which this main creates.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
