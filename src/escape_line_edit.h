#pragma once

#include <QLineEdit>

// A line edit that lets go of the keyboard focus on Escape.
class EscapeLineEdit : public QLineEdit {
    Q_OBJECT

  public:
    explicit EscapeLineEdit(QWidget *parent = nullptr);
    explicit EscapeLineEdit(const QString &text, QWidget *parent = nullptr);

  protected:
    void keyPressEvent(QKeyEvent *event) override;
};
