#pragma once

#include <QEvent>
#include <QObject>

#include <functional>

// Calls `handler` with each event of `type` that reaches `watched`, before
// `watched` itself handles it; the event goes on as ever. The hook is a child
// of `owner` and ends with it (or when deleted). Lets each part of the window
// watch the one event it needs instead of one filter for them all.
void on_event(QObject *watched, QEvent::Type type, QObject *owner, std::function<void(QEvent *)> handler);

// The same for the first such event only.
void on_first_event(QObject *watched, QEvent::Type type, QObject *owner, std::function<void(QEvent *)> handler);

// The same for the first such event that `wanted` accepts.
void on_first_event(QObject *watched, QEvent::Type type, QObject *owner, std::function<bool(QEvent *)> wanted,
                    std::function<void(QEvent *)> handler);
