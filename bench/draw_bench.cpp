// Time (and, with -callgrind, instructions) of one draw and of one keystroke
// in a range field, next to the bare Qt calls they cannot go below: setting
// the same label's text and style sheet, and a keystroke in a bare line edit.
// Rows run from 1 to 32767 digits, the longest text a line edit holds.

#include "escape_line_edit.h"
#include "vartel_rng.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include <array>
#include <memory>

namespace {

// Bounds of `digits` digits each: 10^(digits-1) .. 10^digits - 1.
QString low_bound(int digits)
{
    return digits == 1 ? QStringLiteral("0") : QStringLiteral("1") + QString(digits - 1, u'0');
}

QString high_bound(int digits)
{
    return QString(digits, u'9');
}

void add_digit_rows()
{
    QTest::addColumn<int>("digits");
    for (int digits : {1, 3, 10, 32, 100, 316, 1000, 3162, 10000, 32767})
        QTest::newRow(QByteArray::number(digits).constData()) << digits;
}

// Alternately deletes and types back the field's last digit, so that every
// iteration is one keystroke and the text keeps its length.
void keystroke(QLineEdit *field, bool &deleting)
{
    if (deleting)
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClick(field, Qt::Key_9);
    deleting = !deleting;
}

} // namespace

class DrawBench : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void draw();
    void draw_floor();
    void draw_digits_data() { add_digit_rows(); }
    void draw_digits();
    void draw_digits_floor_data() { add_digit_rows(); }
    void draw_digits_floor();
    void keystroke_digits_data() { add_digit_rows(); }
    void keystroke_digits();
    void keystroke_digits_floor_data() { add_digit_rows(); }
    void keystroke_digits_floor();
    void frame_digits_data() { add_digit_rows(); }
    void frame_digits();
    void frame_digits_floor_data() { add_digit_rows(); }
    void frame_digits_floor();

  private:
    void set_range(int digits);
    std::unique_ptr<VartelRNG> window;
};

void DrawBench::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void DrawBench::init()
{
    window = std::make_unique<VartelRNG>();
    window->interval_input->setText(QStringLiteral("0"));
    window->color_gradient->setChecked(true);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void DrawBench::cleanup()
{
    window.reset();
    QSettings(QStringLiteral("Vartel RNG"), QStringLiteral("Settings")).clear();
}

// The events these changes post are left alone: painting a window of
// thousands of pixels a side costs more than all the calls measured, and
// only frame_digits measures it.
void DrawBench::set_range(int digits)
{
    window->min_input->setText(low_bound(digits));
    window->max_input->setText(high_bound(digits));
    window->generate_number();
}

// generate_number as a tick runs it, 0 to 99 with the gradient on. Only the
// call is measured, here and in the rows below: what it leaves for the event
// loop (layout, paint) is measured by frame_digits.
void DrawBench::draw()
{
    set_range(2);
    window->min_input->setText(QStringLiteral("0"));
    QBENCHMARK
    {
        window->generate_number();
    }
}

void DrawBench::draw_floor()
{
    std::array<QString, 100> texts;
    std::array<QString, 100> sheets;
    for (int i = 0; i < 100; ++i) {
        texts[i] = QString::number(i);
        sheets[i] = QStringLiteral("color: rgb(%1, %2, 0);").arg(255 - i).arg(i * 2);
    }
    QLabel *label = window->number_label;
    int i = 0;
    QBENCHMARK
    {
        i = (i + 37) % 100;
        label->setText(texts[i]);
        label->setStyleSheet(sheets[i]);
    }
}

void DrawBench::draw_digits()
{
    QFETCH(int, digits);
    set_range(digits);
    QBENCHMARK
    {
        window->generate_number();
    }
}

void DrawBench::draw_digits_floor()
{
    QFETCH(int, digits);
    set_range(digits);
    std::array<QString, 2> texts{high_bound(digits), low_bound(digits)};
    std::array<QString, 2> sheets{QStringLiteral("color: rgb(0, 200, 0);"), QStringLiteral("color: rgb(255, 0, 0);")};
    QLabel *label = window->number_label;
    int i = 0;
    QBENCHMARK
    {
        i ^= 1;
        label->setText(texts[i]);
        label->setStyleSheet(sheets[i]);
    }
}

// Typed in the open panel, where the fields are, with both bounds this long:
// from the key event to the end of its handlers, the refit included.
void DrawBench::keystroke_digits()
{
    QFETCH(int, digits);
    set_range(digits);
    window->toggle_settings();
    window->max_input->setFocus();
    window->max_input->end(false);
    bool deleting = true;
    QBENCHMARK
    {
        keystroke(window->max_input, deleting);
    }
}

void DrawBench::keystroke_digits_floor()
{
    QFETCH(int, digits);
    QWidget host;
    auto *field = new QLineEdit(high_bound(digits), &host);
    field->setFixedWidth(40);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    field->setFocus();
    field->end(false);
    bool deleting = true;
    QBENCHMARK
    {
        keystroke(field, deleting);
    }
}

// A draw until its frame is painted: the call plus the layout and paint it
// posts. The floor paints the same text in a window of the floor's kind (no
// card, no shadow) and of the same size as the program's.
void DrawBench::frame_digits()
{
    QFETCH(int, digits);
    set_range(digits);
    QCoreApplication::sendPostedEvents();
    QBENCHMARK
    {
        window->generate_number();
        QCoreApplication::sendPostedEvents();
    }
}

void DrawBench::frame_digits_floor()
{
    QFETCH(int, digits);
    set_range(digits);
    QCoreApplication::sendPostedEvents();
    QWidget floor;
    floor.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    floor.setAttribute(Qt::WA_TranslucentBackground);
    auto *label = new QLabel(&floor);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(window->number_label->font());
    auto *layout = new QVBoxLayout(&floor);
    layout->addWidget(label);
    floor.setFixedSize(window->size());
    floor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&floor));
    std::array<QString, 2> texts{high_bound(digits), low_bound(digits)};
    std::array<QString, 2> sheets{QStringLiteral("color: rgb(0, 200, 0);"), QStringLiteral("color: rgb(255, 0, 0);")};
    int i = 0;
    QBENCHMARK
    {
        i ^= 1;
        label->setText(texts[i]);
        label->setStyleSheet(sheets[i]);
        QCoreApplication::sendPostedEvents();
    }
}

QTEST_MAIN(DrawBench)
#include "draw_bench.moc"
