#pragma once

#include <QIcon>
#include <QString>

// The window and application icon read from `path`, in the sizes a window
// icon is shown at (up to 64 pixels); the larger images of the file serve the
// desktop's menus and the installers, and would only slow the start.
QIcon load_window_icon(const QString &path);
