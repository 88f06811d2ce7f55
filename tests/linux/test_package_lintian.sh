#!/usr/bin/env bash
# The Debian package as Debian's own tools read it, without installing it:
# makes the .deb from a build folder, checks it with lintian (no error, no
# warning), renders its manual page with man and groff's warnings on, finds
# the version of CHANGELOG in the package, its changelog and its metainfo,
# and compares its files with what `cmake --install` lays out under /usr.
#
#   tests/linux/test_package_lintian.sh BUILD_DIR
set -euo pipefail
source="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
package=vartel-rng

work="$(mktemp -d "${TMPDIR:-/tmp}/vartel-lintian.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL - $*" >&2
    failures=$((failures + 1))
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; exit 1; }
debs=("$work/out/$package"_*.deb)
[[ -f "${debs[0]}" ]] || { echo "FAIL - cpack made no .deb" >&2; exit 1; }
deb="${debs[0]}"

# Informational tags are shown, but only errors and warnings fail.
if lintian --display-info --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
    echo "ok - lintian finds no error and no warning in $(basename "$deb")"
else
    fail "lintian on $(basename "$deb"):"
    grep -v "root privileges" "$work/lintian.log" >&2 || true
fi
grep "^I: " "$work/lintian.log" | sed 's/^/# /' || true

dpkg-deb -x "$deb" "$work/deb"
page="$work/deb/usr/share/man/man1/vartel-rng.1.gz"
if [[ -f "$page" ]]; then
    # What lintian runs, and groff with every warning.
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" \
        >/dev/null 2>"$work/man.log" || echo "man failed" >>"$work/man.log"
    gzip -dc "$page" | groff -ww -man -Tutf8 -z 2>>"$work/man.log" || echo "groff failed" >>"$work/man.log"
    if [[ -s "$work/man.log" ]]; then
        fail "the manual page renders with warnings:"
        cat "$work/man.log" >&2
    else
        echo "ok - the manual page renders without warnings"
    fi
else
    fail "the package has no manual page vartel-rng(1)"
fi

# One version, CHANGELOG's newest entry's, wherever the package names one.
version="$(dpkg-parsechangelog -l "$source/CHANGELOG" -S Version)"
gzip -dc "$work/deb/usr/share/doc/$package/changelog.gz" | cmp -s - "$source/CHANGELOG" ||
    fail "the package's changelog.gz is not CHANGELOG"
declare -A versions=(
    [the package]="$(dpkg-deb -f "$deb" Version)"
    [its changelog]="$(gzip -dc "$work/deb/usr/share/doc/$package/changelog.gz" | sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p')"
    [its metainfo]="$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' \
        "$work/deb/usr/share/metainfo/org.vartelrng.VartelRNG.metainfo.xml" | head -n 1)"
    [its manual page]="$(gzip -dc "$page" | sed -n '1s/^\.TH .*"Vartel RNG \([^"]*\)".*/\1/p')"
)
before=$failures
for where in "${!versions[@]}"; do
    [[ "${versions[$where]}" == "$version" ]] ||
        fail "$where names version '${versions[$where]}', CHANGELOG $version"
done
((failures > before)) ||
    echo "ok - the package, its changelog, metainfo and manual page name CHANGELOG's version $version"

# The package's files are those of `cmake --install`, byte for byte, but
# for the executable, which the package has stripped.
DESTDIR="$work/install" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; exit 1; }
list() { (cd "$1" && find . -mindepth 1 \( -type d -printf '%P/\n' \) -o -printf '%P %M\n' | sort); }
if ! diff -u <(list "$work/install") <(list "$work/deb") >"$work/layout.diff"; then
    fail "the package's files differ from cmake --install's (- cmake --install, + package):"
    cat "$work/layout.diff" >&2
else
    before=$failures
    while IFS= read -r file; do
        [[ "$file" == usr/bin/vartel-rng ]] && continue
        cmp -s "$work/install/$file" "$work/deb/$file" || fail "$file differs from cmake --install's"
    done < <(cd "$work/deb" && find . -type f -printf '%P\n')
    ((failures > before)) ||
        echo "ok - the package holds what cmake --install lays out, $(cd "$work/deb" && find . -type f | wc -l) files"
fi

((failures == 0))
