/*
 * Gives up the keyboard focus on Escape and leaves other keys to QLineEdit.
 */
#include "escape_line_edit.h"

#include <QKeyEvent>

EscapeLineEdit::EscapeLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

EscapeLineEdit::EscapeLineEdit(const QString &text, QWidget *parent)
    : QLineEdit(text, parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void EscapeLineEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        clearFocus();
        // Accepted, so that Escape doesn't go on to the parent widget.
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
