#pragma once

#include <QWidget>

// The card: a dark, translucent rounded rectangle under the window's content.
class RoundedWidget : public QWidget {
    Q_OBJECT

  public:
    // The corners' radius, which the window's shape without a compositor
    // follows too.
    static constexpr int CORNER_RADIUS = 15;

    explicit RoundedWidget(QWidget *parent = nullptr);

  protected:
    void paintEvent(QPaintEvent *event) override;
};
