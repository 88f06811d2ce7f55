#pragma once

#include <QWidget>

// The card: a dark, translucent rounded rectangle under the window's content.
class RoundedWidget : public QWidget {
    Q_OBJECT

  public:
    explicit RoundedWidget(QWidget *parent = nullptr);

  protected:
    void paintEvent(QPaintEvent *event) override;
};
