#!/usr/bin/env bash
# The unit tests, cross-built for Windows, under wine: the Windows build's
# own CTest runs every test labelled "unit", each under wine-run.sh (a fresh
# prefix and X session apiece), and prints their Qt Test logs. Then the
# tests that are by design not run under wine are listed with the reason.
#
#   tests/windows/unit.sh WINDOWS_BUILD LINUX_BUILD
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build="${1:?usage: $0 WINDOWS_BUILD LINUX_BUILD}"
linux_build="${2:?usage: $0 WINDOWS_BUILD LINUX_BUILD}"

require_wine_session
windows_build_ready "$build"

status=0
ctest --test-dir "$build" -L '^unit$' --no-tests=error --output-on-failure --verbose \
    -j"$(nproc)" || status=$?

# Every test of either build that did not just run, and why.
python3 - "$build" "$linux_build" <<'PY'
import json, subprocess, sys

reasons = {
    "desktop": "needs the X11 desktop it checks (window manager, compositor, XTest input); "
               "windows_smoke checks the window under wine",
    "placement": "drives Qt's offscreen platform with configured screens, which does not start "
                 "under wine (wine's window driver needs a real display)",
    "windows": "runs under wine on its own, as the Linux build's test of the same name",
}

def tests(folder):
    out = subprocess.run(["ctest", "--test-dir", folder, "--show-only=json-v1"],
                         capture_output=True, text=True, check=True).stdout
    for test in json.loads(out)["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        yield test["name"], props.get("LABELS", [])

windows_build, linux_build = sys.argv[1:]
ran = {name for name, labels in tests(windows_build) if "unit" in labels}
not_run = {}
for folder in (windows_build, linux_build):
    for name, labels in tests(folder):
        if name in ran or name.startswith("windows_"):
            continue
        label = next((l for l in labels if l in reasons), None)
        not_run.setdefault(name, reasons.get(label, "built for Linux only" if folder == linux_build
                                             else "not labelled \"unit\""))
if not_run:
    print("Not run under wine, by design:")
    for name in sorted(not_run):
        print(f"  {name}: {not_run[name]}")
PY
exit "$status"
