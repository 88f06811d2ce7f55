#include "store_schedule.h"

#include "diagnostic_line.h"
#include "stored_value.h"

#include <QDeadlineTimer>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// The schedules alive, for a process that ends through exit(): Qt's X11
// connection ends the process so when the X server goes away, and the
// window's end, which writes the last values, never comes.
std::vector<StoreSchedule *> &living()
{
    // Never destroyed: exit() destroys the statics made after its handler
    // was registered before it runs the handler.
    static auto *const schedules = new std::vector<StoreSchedule *>;
    return *schedules;
}

void write_at_exit()
{
    // Each one leaves the list as it is destroyed; none is here.
    const std::vector<StoreSchedule *> schedules = living();
    for (StoreSchedule *schedule : schedules)
        schedule->write_now();
}

// print_line writes the cause's control characters as escapes.
QString failure_line(const QString &cause)
{
    return QStringLiteral("Failed to save settings: ") + cause;
}

} // namespace

StoreSchedule::StoreSchedule(QSettings &store, QObject *parent)
    : StoreSchedule(store, StoreWriter::create(store), parent)
{
}

StoreSchedule::StoreSchedule(QSettings &store, std::unique_ptr<StoreWriter> store_writer, QObject *parent)
    : QObject(parent)
    , store(store)
    , writer(std::move(store_writer))
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &StoreSchedule::write_soon);
    connect(writer.get(), &StoreWriter::finished, this, &StoreSchedule::written);
    QTimer::singleShot(TIDY_DELAY_MS, this, [this] { writer->tidy(); });
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(write_at_exit); });
    living().push_back(this);
}

StoreSchedule::~StoreSchedule()
{
    std::erase(living(), this);
    write_now();
}

void StoreSchedule::set(const QString &key, const QVariant &value)
{
    change(key, value);
}

void StoreSchedule::remove(const QString &key)
{
    change(key, std::nullopt);
}

void StoreSchedule::change(const QString &key, std::optional<QVariant> value)
{
    own.insert(key, value);
    if (unwritten.isEmpty())
        unwritten_since.start();
    unwritten.insert(key, std::move(value));
    // A write under way, or one waiting for its retry, takes it at its end.
    if (!timer.isActive() && in_flight.isEmpty())
        timer.start(WRITE_DELAY_MS);
}

QVariant StoreSchedule::value(const QString &key) const
{
    const auto it = own.constFind(key);
    if (it == own.cend())
        return stored_value(store, key);
    return it->value_or(QVariant());
}

bool StoreSchedule::contains(const QString &key) const
{
    const auto it = own.constFind(key);
    return it == own.cend() ? store.contains(key) : it->has_value();
}

void StoreSchedule::write_soon()
{
    if (in_flight.isEmpty() && !unwritten.isEmpty())
        hand_over();
}

void StoreSchedule::hand_over()
{
    StoreChanges changes;
    changes.reserve(unwritten.size());
    for (auto it = unwritten.cbegin(); it != unwritten.cend(); ++it)
        changes.append({it.key(), it.value()});
    in_flight = std::move(unwritten);
    unwritten.clear();
    writer->write(std::move(changes));
}

void StoreSchedule::take_back()
{
    if (unwritten.isEmpty())
        unwritten_since.start();
    for (auto it = in_flight.cbegin(); it != in_flight.cend(); ++it) {
        if (!unwritten.contains(it.key()))
            unwritten.insert(it.key(), it.value());
    }
    in_flight.clear();
}

void StoreSchedule::written(const WriteOutcome &outcome)
{
    // The last write has taken this one's outcome already.
    if (in_flight.isEmpty())
        return;
    if (outcome.kind == WriteOutcome::Kind::Written)
        in_flight.clear();
    else
        take_back();
    tell(outcome);
    if (unwritten.isEmpty())
        return;
    switch (outcome.kind) {
    case WriteOutcome::Kind::Written: {
        // What was set while this write was under way is as late already
        // as the time it took.
        const qint64 waited = unwritten_since.elapsed();
        timer.start(int(std::max<qint64>(0, WRITE_DELAY_MS - waited)));
        return;
    }
    case WriteOutcome::Kind::LockHeld:
        // Another writer's write is over in a moment.
        timer.start(WRITE_DELAY_MS);
        return;
    case WriteOutcome::Kind::Failed:
        // Tried again, later and later: a disk full now may have room soon,
        // a folder without rights may never have them.
        timer.start(WRITE_DELAY_MS << failures);
        return;
    }
}

void StoreSchedule::tell(const WriteOutcome &outcome)
{
    switch (outcome.kind) {
    case WriteOutcome::Kind::Written:
        failures = 0;
        if (current_problem.isEmpty())
            return;
        current_problem.clear();
        print_line(QStringLiteral("Settings saved"));
        emit problem_changed(QString());
        return;
    case WriteOutcome::Kind::LockHeld:
        return;
    case WriteOutcome::Kind::Failed:
        failures = std::min(failures + 1, MAX_RETRY_DOUBLINGS);
        if (outcome.cause == current_problem)
            return;
        current_problem = outcome.cause;
        print_line(failure_line(outcome.cause));
        emit problem_changed(current_problem);
        return;
    }
}

bool StoreSchedule::write_now()
{
    timer.stop();
    const QDeadlineTimer deadline(LAST_WRITE_LIMIT);
    const auto left = [&deadline] { return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())); };
    QString cause = QStringLiteral("the write under way did not end");
    bool again = false;
    while (true) {
        // The write under way carries older values: it must not land last.
        if (!writer->wait(left()))
            break;
        if (!in_flight.isEmpty()) {
            const WriteOutcome outcome = writer->last_outcome();
            if (outcome.kind == WriteOutcome::Kind::Written)
                in_flight.clear();
            else
                take_back();
            tell(outcome);
            again = outcome.kind != WriteOutcome::Kind::Written;
            if (outcome.kind == WriteOutcome::Kind::LockHeld)
                cause = QStringLiteral("another program holds the lock of %1").arg(store.fileName());
            else if (outcome.kind == WriteOutcome::Kind::Failed)
                cause = outcome.cause;
        }
        if (unwritten.isEmpty())
            return true;
        if (deadline.hasExpired())
            break;
        if (again)
            QThread::msleep(std::min<qint64>(50, deadline.remainingTime()));
        hand_over();
    }
    if (!unwritten.isEmpty() || !in_flight.isEmpty())
        print_line(QStringLiteral("Failed to save settings before the end: ") + cause);
    return false;
}
