#!/usr/bin/env bash
# Packs the shared Windows build (tests/windows/build.sh) with one CPack
# generator: ZIP (the portable program) or NSIS (the installer). The two run
# side by side; each stages into its own folder of _CPack_Packages.
#
#   tests/windows/package.sh WINDOWS_BUILD ZIP|NSIS
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build="${1:?usage: $0 WINDOWS_BUILD ZIP|NSIS}"
generator="${2:?usage: $0 WINDOWS_BUILD ZIP|NSIS}"

require_tools cpack
[[ "$generator" != NSIS ]] || require_tools makensis
windows_build_ready "$build"
case "$generator" in
ZIP) suffix=zip ;;
NSIS) suffix=exe ;;
*) echo "unknown generator $generator" >&2; exit 2 ;;
esac
rm -f "$build"/VartelRNG-*-win64.$suffix
(cd "$build" && cpack -G "$generator")
packages=("$build"/VartelRNG-*-win64.$suffix)
[[ -f "${packages[0]}" ]] || { echo "FAIL: cpack made no VartelRNG-*-win64.$suffix"; exit 1; }
ls -l "${packages[@]}"
