#pragma once

#include "store_writer.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

class QSettings;

// When the store reaches the disk. QSettings would write the whole file,
// with two fsyncs, after every change; a drag changes the place at every
// step. Changes are gathered instead and written at most once per
// WRITE_DELAY_MS, and never while another process holds the store's lock.
// The writes themselves run where the store's writer puts them: a file's on
// a thread of their own, so that a slow disk never holds the window up.
class StoreSchedule final : public QObject {
    Q_OBJECT

  public:
    static constexpr int WRITE_DELAY_MS = 250;
    // A write that failed is tried again after twice the delay, then four
    // times, ... up to 2^MAX_RETRY_DOUBLINGS times (a minute).
    static constexpr int MAX_RETRY_DOUBLINGS = 8;
    // How long the last write waits for one still under way.
    static constexpr std::chrono::milliseconds LAST_WRITE_WAIT{5000};

    // Takes over the writes of `store`, which must outlive the schedule,
    // handing them to `writer` (by default the platform's).
    explicit StoreSchedule(QSettings &store, QObject *parent = nullptr);
    StoreSchedule(QSettings &store, std::unique_ptr<StoreWriter> writer, QObject *parent = nullptr);
    // Writes everything once more, as the store itself would (write_now),
    // if anything was set.
    ~StoreSchedule() override;

    // Something was set: a write follows within WRITE_DELAY_MS, or as soon
    // as the lock is free after that. Whatever sets a value of the store
    // calls it: the store itself tells only of the first change until it is
    // written through its own sync, which happens only at the last write.
    void changed();

    // Writes everything set so far, on this thread, once the write under way
    // (if any) has ended, and returns when it is on disk: the last write, at
    // a close. Refused while a live process holds the lock; returns whether
    // it wrote (a refused write stays scheduled).
    bool write_now();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    Q_DISABLE_COPY_MOVE(StoreSchedule)

    void write_soon();
    void written(StoreWriter::Outcome outcome);
    bool lock_is_free();

    QSettings &store;
    std::unique_ptr<StoreWriter> writer;
    QTimer timer;
    // Something was set since the last write was handed over; ever.
    bool unwritten = false;
    bool ever_changed = false;
    // Writes that failed in a row.
    int failures = 0;
};
