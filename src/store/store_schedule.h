#pragma once

#include "store_writer.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <memory>
#include <optional>

class QSettings;

// The card's own values and when they reach the store. The store's
// QSettings is read at start and never written: it would write every value
// it ever held over the file, as it read it at start, with two fsyncs after
// every change, on the window's thread, and wait for its lock without a
// limit. The card's values are kept here instead, and what the card set
// since the last write (only that) is written at most WRITE_DELAY_MS after
// it was set, by the writer on its own thread, over the store as it is at
// that moment: the way QSettings writes its own changes.
class StoreSchedule final : public QObject {
    Q_OBJECT

  public:
    static constexpr int WRITE_DELAY_MS = 250;
    // A write that failed is tried again after twice the delay, then four
    // times, ... up to 2^MAX_RETRY_DOUBLINGS times (a minute).
    static constexpr int MAX_RETRY_DOUBLINGS = 8;
    // How long the last write may take, waiting for the one under way, a
    // lock held elsewhere or a disk that refuses it: a close ends after it.
    static constexpr std::chrono::milliseconds LAST_WRITE_LIMIT{2000};
    // After the start, when what a killed write left behind is removed.
    static constexpr int TIDY_DELAY_MS = 1000;

    // `store` is the native store, read at start, and must outlive the
    // schedule; its writes go to `writer` (by default the platform's).
    explicit StoreSchedule(QSettings &store, QObject *parent = nullptr);
    StoreSchedule(QSettings &store, std::unique_ptr<StoreWriter> writer, QObject *parent = nullptr);
    // Writes what is left (write_now).
    ~StoreSchedule() override;

    // The card sets `key` to `value`: written within WRITE_DELAY_MS, or as
    // soon as the write under way has ended after that.
    void set(const QString &key, const QVariant &value);
    // The card removes `key` (and the keys below it), as QSettings would.
    void remove(const QString &key);
    // What the card set for `key`, or the store's value as read at start.
    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;

    // Writes what is left now and returns once it is on disk, or after
    // LAST_WRITE_LIMIT at the most, telling on standard output that it was
    // not written: the last write, at a close or at the process's end.
    // Returns whether everything is written.
    bool write_now();

    // The store's problem, in a user's words: empty while its writes land.
    QString problem() const { return current_problem; }

  signals:
    // A write failed for a new reason, or (empty) the writes land again.
    void problem_changed(const QString &problem);

  private:
    Q_DISABLE_COPY_MOVE(StoreSchedule)

    void write_soon();
    void hand_over();
    void written(const WriteOutcome &outcome);
    // Puts what a write that did not land carried back under what was set since.
    void take_back();
    void tell(const WriteOutcome &outcome);

    QSettings &store;
    std::unique_ptr<StoreWriter> writer;
    QTimer timer;
    // The card's own values, and those set since the last hand-over.
    // None: removed.
    using Values = QMap<QString, std::optional<QVariant>>;
    void change(const QString &key, std::optional<QVariant> value);

    Values own;
    Values unwritten;
    // What the write under way carries.
    Values in_flight;
    // Since the oldest of the unwritten values was set.
    QElapsedTimer unwritten_since;
    // Writes that failed in a row.
    int failures = 0;
    QString current_problem;
};
