#include "start_environment.h"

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
    for (const Variable &variable : START_VARIABLES) {
        // Set, even to nothing, is the user's choice.
        if (qEnvironmentVariableIsSet(variable.name))
            continue;
        qputenv(variable.name, variable.value);
        set_here.emplace_back(variable.name);
    }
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
