// The least Qt Widgets window the program can be compared with: the same
// window flags and one bold label, nothing else. Options add, one at a time,
// the bare minimum a figure needs, so each figure has a floor of its own:
//   --tick MS   every MS milliseconds, a new text and colour for the label
//   --drag      the window follows the pointer while the left button is down
//   --key       any key press puts a new text on the label

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <optional>

namespace {

class FloorWindow : public QWidget {
public:
    FloorWindow(bool drag, bool key)
        : drag(drag)
        , key(key)
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setAttribute(Qt::WA_TranslucentBackground);
        label = new QLabel(QStringLiteral("42"), this);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(QFont(QStringLiteral("Arial"), 40, QFont::Bold));
        label->setStyleSheet(QStringLiteral("color: white;"));
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(label);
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
        if (drag && event->button() == Qt::LeftButton)
            old_pos = event->globalPosition().toPoint();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!old_pos)
            return;
        const QPoint current = event->globalPosition().toPoint();
        move(pos() + (current - *old_pos));
        old_pos = current;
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
    std::optional<QPoint> old_pos;
    bool drag = false;
    bool key = false;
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
    FloorWindow window(args.contains(QStringLiteral("--drag")), args.contains(QStringLiteral("--key")));
    QTimer timer;
    if (tick > 0) {
        QObject::connect(&timer, &QTimer::timeout, &window, &FloorWindow::next);
        timer.start(tick);
    }
    window.show();
    return app.exec();
}
