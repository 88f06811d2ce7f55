#!/usr/bin/env bash
# Makes the Debian package from a build folder, installs it the way a user
# would (apt-get install ./the.deb), checks the installed files, starts the
# installed program from its menu entry's command under a private X session
# and waits for its window, then removes the package again.
#
#   tests/linux/test_package.sh BUILD_DIR
#
# Needs root. Exits 77 (skipped) when not root, or when a vartel-rng package
# is installed already: the test would replace and then remove it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
python="${XSESSION_PYTHON:-/usr/bin/python3}"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
package=vartel-rng

if ((EUID != 0)); then
    echo "skipped: installing a package needs root"
    exit 77
fi
status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
if [[ "$status" == *" installed" ]]; then
    echo "skipped: $package is installed already, and this test would remove it"
    exit 77
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vartel-package.XXXXXX")"
installed=0
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=120)
cleanup() {
    local status=$?
    trap - EXIT
    if ((installed)); then
        "${apt[@]}" purge "$package" >"$work/purge.log" 2>&1 || cat "$work/purge.log" >&2
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; exit 1; }
debs=("$work"/"$package"_*.deb)
[[ -f "${debs[0]}" ]] || { echo "FAIL - cpack made no .deb" >&2; exit 1; }
echo "ok - cpack made $(basename "${debs[0]}")"

depends="$(dpkg-deb -f "${debs[0]}" Depends)"
for needed in fonts-liberation2 libqt6widgets6 libxcb-xinput0; do
    [[ "$depends" == *"$needed"* ]] || { echo "FAIL - Depends lacks $needed: $depends" >&2; exit 1; }
done
echo "ok - Depends: $depends"

# Recommends are left out: everything the program needs is in Depends, and
# CI has no network beyond what setup.sh installed.
installed=1
"${apt[@]}" install --no-install-recommends "${debs[0]}" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; exit 1; }
echo "ok - apt-get installed the package"

/usr/bin/python3 "$here/../xsession" "$python" "$here/test_install.py" --prefix /usr --run

"${apt[@]}" purge "$package" >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; exit 1; }
installed=0
if [[ -e /usr/bin/vartel-rng || -e /usr/share/applications/org.vartelrng.VartelRNG.desktop ]]; then
    echo "FAIL - files are left after removing the package" >&2
    exit 1
fi
echo "ok - removing the package takes its files away"
