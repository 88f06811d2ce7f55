#include "start_environment.h"

#include "card_overlay.h"

#include <QtGlobal>

namespace desktop {

namespace {

struct Variable {
    const char *name;
    const char *value;
};

constexpr Variable START_VARIABLES[] = {
    {"QT_XCB_NO_XI2", "1"},
    {"NO_AT_BRIDGE", "1"},
};

} // namespace

StartEnvironment::StartEnvironment()
{
    for (const Variable &variable : START_VARIABLES)
        set(variable.name, variable.value);
    // Read by Qt's Wayland platform only, where the card is then an overlay.
    if (compositor_offers_overlay())
        set("QT_WAYLAND_DISABLE_FIXED_POSITIONS", "1");
}

void StartEnvironment::set(const char *name, const char *value)
{
    // Set, even to nothing, is the user's choice.
    if (qEnvironmentVariableIsSet(name))
        return;
    qputenv(name, value);
    set_here.emplace_back(name);
}

StartEnvironment::~StartEnvironment()
{
    end();
}

void StartEnvironment::end()
{
    for (const QByteArray &name : set_here)
        qunsetenv(name.constData());
    set_here.clear();
}

} // namespace desktop
