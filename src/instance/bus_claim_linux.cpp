/*
 * Makes one process the owner of a session bus name and passes that name on to the next. connect()
 * exports the interface before a name is requested, so a caller that finds the name owned finds an
 * object there to call. claim_name() then takes the name or calls its owner, while
 * queue_for_name() only lines up for it. hand_over() trades the name for a second, closing name,
 * which lasts as long as the connection that all these methods share.
 */
#include "bus_claim.h"

#include "application_interface.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <chrono>
#include <thread>

namespace instance {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The limits of the X display's claim, for the same reasons.
constexpr int answer_limit_ms = 500;
constexpr auto look_interval = 20ms;
// Checked only between attempts, so calls already under way can run past it; the wait for a
// closing predecessor comes on top.
constexpr auto claim_limit = 3s;
constexpr auto closing_limit = 5s;

// QtDBus files connections under this name for the whole process and closes them by it, so only
// one Connection may exist at a time.
const QString connection_name = QStringLiteral("vartel-rng-instance");
// Held by a closing card from before it gives the name up until its last
// store write is done.
const QString closing_name = application_bus_name + QStringLiteral(".Closing");

QDBusMessage bus_call(const char *member)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                          QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), QLatin1String(member));
}

enum class Request { Ours, Taken, NoAnswer };

} // namespace

struct BusClaim::Connection {
    QDBusConnection bus{QString()};
    std::unique_ptr<ApplicationInterface> interface;

    ~Connection()
    {
        // Goes while the bus is still connected; left to member destruction, it would go only
        // after the disconnect below.
        interface.reset();
        // The connection closes once `bus`, the member, is gone too. The bus then frees its names,
        // which is what ends the closing claim.
        if (bus.isConnected())
            QDBusConnection::disconnectFromBus(connection_name);
    }

    Request request_name(uint flags) const
    {
        constexpr uint primary_owner = 1;
        constexpr uint already_owner = 4;
        QDBusMessage request = bus_call("RequestName");
        request << application_bus_name << flags;
        const QDBusMessage reply = bus.call(request, QDBus::Block, answer_limit_ms);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
            return Request::NoAnswer;
        const uint result = reply.arguments().constFirst().toUInt();
        // For example, a name held elsewhere gives 3 under the do-not-queue flag, and so Taken.
        return result == primary_owner || result == already_owner ? Request::Ours : Request::Taken;
    }

    // The unique name of `name`'s owner; empty for none, or no answer.
    QString owner_of(const QString &name) const
    {
        QDBusMessage ask = bus_call("GetNameOwner");
        ask << name;
        const QDBusMessage reply = bus.call(ask, QDBus::Block, answer_limit_ms);
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString() : QString();
    }

    unsigned pid_of(const QString &owner) const
    {
        QDBusMessage ask = bus_call("GetConnectionUnixProcessID");
        ask << owner;
        const QDBusMessage reply = bus.call(ask, QDBus::Block, answer_limit_ms);
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toUInt() : 0;
    }

    // Returns when the name is free, at the limit, or when the bus stops answering, since
    // owner_of() is empty then too. The caller goes on in each case.
    void wait_for_closing_predecessor() const
    {
        const auto deadline = Clock::now() + closing_limit;
        while (!owner_of(closing_name).isEmpty() && Clock::now() < deadline)
            std::this_thread::sleep_for(look_interval);
    }
};

BusClaim::BusClaim(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection))
{
}

BusClaim::~BusClaim() = default;

std::unique_ptr<BusClaim> BusClaim::connect(const std::string &address)
{
    auto c = std::make_unique<Connection>();
    c->bus = QDBusConnection::connectToBus(QString::fromStdString(address), connection_name);
    if (!c->bus.isConnected()) {
        QDBusConnection::disconnectFromBus(connection_name);
        return nullptr;
    }
    c->interface = std::make_unique<ApplicationInterface>(c->bus);
    // Returning here destroys `c`, whose destructor disconnects.
    if (!c->interface->exported())
        return nullptr;
    return std::unique_ptr<BusClaim>(new BusClaim(std::move(c)));
}

BusClaim::Outcome BusClaim::claim_name(const std::string &activation_token, const std::string &startup_id,
                                       unsigned *hung_pid)
{
    *hung_pid = 0;
    const Connection &c = *connection_;
    // Without this flag a refused start would stay in the queue and could be given the name later.
    constexpr uint do_not_queue = 4;
    const auto deadline = Clock::now() + claim_limit;
    QString running;
    while (true) {
        switch (c.request_name(do_not_queue)) {
        case Request::NoAnswer:
            return Outcome::NoBus;
        case Request::Ours:
            c.wait_for_closing_predecessor();
            return Outcome::Ours;
        case Request::Taken:
            break;
        }
        // An owner that keeps refusing until the limit is reported as Hung too, with pid 0 if the
        // last look found no owner.
        if (Clock::now() >= deadline)
            break;
        running = c.owner_of(application_bus_name);
        if (running.isEmpty())
            continue; // gone since
        // Addressed to the owner's unique name, so the call can't reach a successor, and the check
        // after a missing reply concerns the same process.
        QDBusMessage activate =
            QDBusMessage::createMethodCall(running, application_object_path,
                                           QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
        // What a launcher hands on for the focus, as other applications pass it.
        QVariantMap platform_data;
        if (!activation_token.empty())
            platform_data.insert(QStringLiteral("activation-token"), QString::fromStdString(activation_token));
        if (!startup_id.empty())
            platform_data.insert(QStringLiteral("desktop-startup-id"), QString::fromStdString(startup_id));
        // Sent even when empty, because Activate's signature requires the map.
        activate << platform_data;
        const QDBusMessage reply = c.bus.call(activate, QDBus::Block, answer_limit_ms);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return Outcome::Shown;
        // Closing, or gone (the bus answers for an owner that left); an
        // owner that is still there and said nothing is hung.
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") &&
            c.owner_of(application_bus_name) == running)
            break;
        // Gives a closing owner time to release the name before the next request.
        std::this_thread::sleep_for(look_interval);
    }
    *hung_pid = c.pid_of(running);
    return Outcome::Hung;
}

void BusClaim::queue_for_name()
{
    constexpr uint allow_queueing = 0;
    QDBusMessage request = bus_call("RequestName");
    request << application_bus_name << allow_queueing;
    // The reply is not read, so the caller doesn't learn whether it owns the name or is queued.
    connection_->bus.call(request, QDBus::NoBlock);
}

void BusClaim::serve(Requests requests)
{
    connection_->interface->serve(std::move(requests));
}

void BusClaim::hand_over()
{
    Connection &c = *connection_;
    // Comes first, so that an Activate arriving before the release is no longer answered as shown.
    c.interface->closing();
    // One connection's messages reach the bus in their order: a start that
    // gets the name finds the closing name held. Neither waits for an answer.
    QDBusMessage closing = bus_call("RequestName");
    // Zero allows queueing behind an earlier closing card. The cast matters: a plain int would be
    // sent with the wrong D-Bus type.
    closing << closing_name << uint(0);
    c.bus.call(closing, QDBus::NoBlock);
    QDBusMessage release = bus_call("ReleaseName");
    release << application_bus_name;
    // Also leaves the queue, if queue_for_name() never got the name.
    c.bus.call(release, QDBus::NoBlock);
}

} // namespace instance
