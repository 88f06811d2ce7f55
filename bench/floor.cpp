// The least Qt Widgets window the program can be compared with: the same
// window flags and one bold label, nothing else. Options add, one at a time,
// the bare minimum a figure needs, so each figure has a floor of its own:
//   --tick MS   every MS milliseconds, a new text and colour for the label
//   --drag      the window follows the pointer while the left button is down
//   --system-move  the same, but past the drag distance the window manager
//               moves the window (where it cannot, the window keeps following)
//   --key       any key press puts a new text on the label
//   --panel     a right press shows a second label and grows the window

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace {

class FloorWindow : public QWidget {
  public:
    FloorWindow(bool drag, bool system_move, bool key, bool panel)
        : drag(drag || system_move)
        , system_move(system_move)
        , key(key)
        , panel(panel)
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setAttribute(Qt::WA_TranslucentBackground);
        label = new QLabel(QStringLiteral("42"), this);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(QFont(QStringLiteral("Arial"), 40, QFont::Bold));
        label->setStyleSheet(QStringLiteral("color: white;"));
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(label);
        if (panel) {
            extra = new QLabel(QStringLiteral("panel"), this);
            extra->hide();
            layout->addWidget(extra);
        }
        setFixedSize(120, 120);
    }

    // A new text and colour, as a draw would leave them.
    void next()
    {
        count = (count + 37) % 100;
        label->setText(QString::number(count));
        label->setStyleSheet(QStringLiteral("color: rgb(%1, %2, 0);").arg(255 - count * 2).arg(count * 2));
    }

  protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (drag && event->button() == Qt::LeftButton) {
            old_pos = event->globalPosition().toPoint();
            press_pos = *old_pos;
        } else if (panel && event->button() == Qt::RightButton) {
            extra->setVisible(!extra->isVisible());
            setFixedSize(120, extra->isVisible() ? 360 : 120);
        }
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!old_pos)
            return;
        const QPoint current = event->globalPosition().toPoint();
        move(pos() + (current - *old_pos));
        old_pos = current;
        if (system_move &&
            (current - press_pos).manhattanLength() > QGuiApplication::styleHints()->startDragDistance() &&
            windowHandle()->startSystemMove())
            old_pos.reset();
    }
    void mouseReleaseEvent(QMouseEvent *) override { old_pos.reset(); }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (key)
            next();
        else
            QWidget::keyPressEvent(event);
    }

  private:
    QLabel *label = nullptr;
    QLabel *extra = nullptr;
    std::optional<QPoint> old_pos;
    QPoint press_pos;
    bool drag = false;
    bool system_move = false;
    bool key = false;
    bool panel = false;
    int count = 42;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    int tick = 0;
    if (const qsizetype at = args.indexOf(QStringLiteral("--tick")); at >= 0 && at + 1 < args.size())
        tick = args.at(at + 1).toInt();
    FloorWindow window(args.contains(QStringLiteral("--drag")), args.contains(QStringLiteral("--system-move")),
                       args.contains(QStringLiteral("--key")), args.contains(QStringLiteral("--panel")));
    QTimer timer;
    if (tick > 0) {
        QObject::connect(&timer, &QTimer::timeout, &window, &FloorWindow::next);
        timer.start(tick);
    }
    window.show();
    return app.exec();
}
