#!/usr/bin/env bash
# Builds Vartel RNG (installing what the build needs) and starts it.
# Arguments are passed on to the program.
#
# Desktops look a program up by its desktop entry: the portal's global
# shortcuts (GNOME 48 and later, xdg-desktop-portal 1.22) bind nothing for
# a program the desktop can't find installed. So the build gets what an
# install would give it, in the user's own folders: a desktop entry and a
# session-bus service pointing at the build (VARTEL_NO_USER_ENTRY=1 leaves
# them out). Removing them ($XDG_DATA_HOME/applications and
# $XDG_DATA_HOME/dbus-1/services, org.vartelrng.VartelRNG.*) gives an
# installed copy its place back.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARTEL_BUILD_DIR:-$root/build}"
app_id=org.vartelrng.VartelRNG

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
program="$(cd "$build/src" && pwd)/vartel-rng"

if [[ -z "${VARTEL_NO_USER_ENTRY:-}" ]]; then
    # A desktop entry's Exec would need quoting for anything else.
    if [[ "$program" =~ ^[A-Za-z0-9._/+-]+$ ]]; then
        data="${XDG_DATA_HOME:-$HOME/.local/share}"
        mkdir -p "$data/applications" "$data/dbus-1/services"
        icon="$(cd "$build" && pwd)/icons/hicolor/256x256/apps/$app_id.png"
        {
            echo "# The build in $(dirname "$program"), written by scripts/run.sh"
            sed -e "s|^Exec=vartel-rng\$|Exec=$program|" -e "s|^Icon=.*|Icon=$icon|" \
                "$root/resources/$app_id.desktop"
        } >"$data/applications/$app_id.desktop.new"
        mv "$data/applications/$app_id.desktop.new" "$data/applications/$app_id.desktop"
        printf '[D-BUS Service]\nName=%s\nExec=%s\n' "$app_id" "$program" >"$data/dbus-1/services/$app_id.service"
    else
        echo "run.sh: no desktop entry for a build in a folder whose path has spaces or other signs: $program" >&2
    fi
fi
exec "$program" "$@"
