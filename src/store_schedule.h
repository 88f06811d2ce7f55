#pragma once

#include <QObject>
#include <QTimer>

class QSettings;

// When the store reaches the disk. QSettings would write the whole file,
// with two fsyncs, after every change; a drag changes the place at every
// step. Changes are gathered instead and written at most once per
// WRITE_DELAY_MS, and never while another process holds the store's lock.
// Everything runs on the thread the schedule and its store live on.
class StoreSchedule final : public QObject {
    Q_OBJECT

public:
    static constexpr int WRITE_DELAY_MS = 250;

    // Takes over the writes of `store`, which must outlive the schedule.
    explicit StoreSchedule(QSettings &store, QObject *parent = nullptr);

    // Something was set: a write follows within WRITE_DELAY_MS, or as soon
    // as the lock is free after that. Setting a value of the store calls it
    // by itself.
    void changed();

    // Writes everything set so far, now, unless a live process holds the
    // lock; returns whether it wrote (a refused write stays scheduled).
    bool write_now();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Q_DISABLE_COPY_MOVE(StoreSchedule)

    bool lock_is_free();

    QSettings &store;
    QTimer timer;
};
