#!/usr/bin/env bash
# Builds Vartel RNG and runs its whole suite (scripts/test.sh) in a root of
# another Debian release, beside the machine's own Debian 12: the .deb is
# made and installed there too, from that release's own library packages.
# Needs root.
#
#   scripts/debian-root.sh RELEASE                 scripts/test.sh in the root
#   scripts/debian-root.sh RELEASE CMD [ARG...]    CMD in the root instead, from
#                                                  the clone's folder
#
# RELEASE is trixie (Debian 13) or testing (Debian testing, whatever its
# name is that day). The root is kept outside the clone, in
# VARTEL_ROOT_CACHE/RELEASE (/var/cache/vartel-rng by default), made with
# `debootstrap --variant=minbase` and scripts/setup.sh when it is missing or
# stale, and reused otherwise. Stale: made by another version of the
# release's recipe below, or older than its limit (30 days for trixie, so
# that its point releases come in; 7 for testing, which moves every day;
# VARTEL_ROOT_MAX_DAYS overrides both). A package that setup.sh gains later
# is installed by setup.sh itself, as on any machine.
#
# The clone is bind-mounted at /vartel-rng in the root; the build folders
# are the root's own, one set for each clone (/var/tmp/vartel-rng/ID/build*,
# emptied on each run), so the machine's build/ stays untouched and two
# clones that use the same root never build over each other's objects. Mounts live in a mount namespace of
# their own and every process started in the root is ended on the way out,
# however the run ends.
#
# What the archive itself refuses (debootstrap or apt-get failing, a
# package the release has no candidate for that day) is said as such, here
# and in VARTEL_ROOT_NOTES when that names a file, so that it does not pass
# for a fault of the program. Debian 13 fails on it. Debian testing, whose
# archive is now and then broken for a day, goes on with what it could
# install, and ends with status 75 when there was no root to run in at all.
# A lock that another apt keeps on this machine is waited for
# (scripts/apt.sh), and is not the archive's.
set -euo pipefail
clone="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
self="$clone/scripts/debian-root.sh"
cache="${VARTEL_ROOT_CACHE:-/var/cache/vartel-rng}"
mirror=http://deb.debian.org/debian

# --- inside the private mount namespace -------------------------------------
if [[ "${1:-}" == --in-namespace ]]; then
    shift
    dir=$1
    shift
    mount --make-rprivate /
    mount -t proc proc "$dir/proc"
    mount --rbind /sys "$dir/sys"
    mount --bind /dev "$dir/dev"
    mount --bind /dev/pts "$dir/dev/pts"
    mount -t tmpfs -o mode=1777 shm "$dir/dev/shm"
    mount -t tmpfs -o mode=1777 tmp "$dir/tmp"
    mkdir -p "$dir/vartel-rng"
    mount --bind "$clone" "$dir/vartel-rng"
    cp -L /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
    exec chroot "$dir" /usr/bin/env -i \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 CI="${CI:-}" \
        VARTEL_ARCHIVE_NOTES=/var/tmp/vartel-rng-archive-notes \
        "$@"
fi

release="${1:-}"
case "$release" in
trixie)
    name="Debian 13"
    lenient=0
    max_days="${VARTEL_ROOT_MAX_DAYS:-30}"
    # The recipe's version: change it whenever the root should be made anew.
    recipe="$release minbase $mirror recipe-1"
    skip_windows="not in the Debian 13 root: the Windows Qt's host tools are built for the machine's own Debian"
    ;;
testing)
    name="Debian testing"
    # Its archive is now and then broken for a day: a package it cannot
    # install is said, and the suite runs with what there is.
    lenient=1
    max_days="${VARTEL_ROOT_MAX_DAYS:-7}"
    recipe="$release minbase $mirror recipe-1"
    skip_windows="not in the Debian testing root: it has no wine, and the Windows Qt's host tools are built for the machine's own Debian"
    ;;
*)
    echo "usage: scripts/debian-root.sh trixie|testing [CMD [ARG...]]" >&2
    exit 2
    ;;
esac
shift
target="$cache/$release"
stamp="$target/.vartel-root"
# The status when the archive refused what a root needs and nothing ran.
archive_refused=75
# shellcheck source=scripts/apt.sh
. "$clone/scripts/apt.sh"
say() { echo "debian-root.sh ($name): $*" >&2; }

if ((EUID != 0)); then
    say "needs root (debootstrap, chroot and mounts)"
    exit 1
fi

# A line for the run's notes: what the archive did, not the program.
note() {
    say "$*"
    [[ -z "${VARTEL_ROOT_NOTES:-}" ]] || echo "$name: $*" >>"$VARTEL_ROOT_NOTES"
}

# Ends every process whose root is DIR (tests leave X servers and buses
# behind only when they fail, but a stuck one would keep the root busy).
end_processes_in() {
    local dir pid link round
    dir="$(readlink -f "$1")"
    for round in TERM KILL; do
        local found=0
        for pid in /proc/[0-9]*; do
            link="$(readlink "$pid/root" 2>/dev/null)" || continue
            if [[ "$link" == "$dir" ]]; then
                kill -s "$round" "${pid#/proc/}" 2>/dev/null || true
                found=1
            fi
        done
        ((found)) || return 0
        sleep 1
    done
}

# Runs "$@" inside root DIR with /proc, /sys, /dev, /dev/pts, /dev/shm, a
# fresh /tmp and the clone mounted; the mounts vanish with the namespace.
in_root() {
    local dir=$1 status=0
    shift
    trap 'end_processes_in "$dir"' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    # Without the lock's descriptor: it stays with this script.
    unshare --mount bash "$self" --in-namespace "$dir" "$@" 9>&- || status=$?
    end_processes_in "$dir"
    trap - EXIT INT TERM
    return "$status"
}

# What setup.sh inside the root said of the archive, passed on as notes.
pass_on_archive_notes() {
    local file="$1/var/tmp/vartel-rng-archive-notes" line
    [[ -s "$file" ]] || return 0
    while IFS= read -r line; do
        note "$line"
    done <"$file"
    rm -f "$file"
}

root_is_current() {
    [[ -f "$stamp" && "$(head -n 1 "$stamp")" == "$recipe" ]]
}

root_is_fresh() {
    root_is_current && [[ -z "$(find "$stamp" -mtime +"$max_days")" ]]
}

write_sources() {
    local dir=$1
    case "$release" in
    trixie)
        cat >"$dir/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: $release $release-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: $release-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
        ;;
    testing)
        # Testing's Release file is valid for a week only; a mirror that
        # serves a snapshot would stop every run once it ran out. The
        # signature is still checked, and only for this root's source.
        cat >"$dir/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: $release
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
Check-Valid-Until: no
EOF
        ;;
    esac
    rm -f "$dir/etc/apt/sources.list"
}

# debootstrap on this machine; a failure to install it is the machine's or
# its archive's, said as such, never that of the release being made.
install_debootstrap() {
    command -v debootstrap >/dev/null && return 0
    say "installing debootstrap"
    local rc=0
    { apt_get update -q >/dev/null && apt_get install -y -q debootstrap >/dev/null; } || rc=$?
    if ((rc == 75)); then
        say "could not install debootstrap: another apt or dpkg kept its lock"
    elif ((rc != 0)); then
        say "could not install debootstrap on this machine (apt-get's status $rc, see above)"
    fi
    command -v debootstrap >/dev/null
}

make_root() {
    local new="$target.new" start=$SECONDS log="$cache/$release-debootstrap.log"
    install_debootstrap || return 1
    rm -rf "$new"
    mkdir -p "$cache"
    say "making the root in $target (debootstrap --variant=minbase $release)"
    # Debian 12's debootstrap has no script for releases named after it;
    # the sid script makes any of them.
    if ! debootstrap --variant=minbase "$release" "$new" "$mirror" /usr/share/debootstrap/scripts/sid \
        >"$log" 2>&1; then
        tail -n 30 "$log" >&2
        note "the archive: debootstrap of $release from $mirror failed (log: $log); this comes from the archive or the network, not from Vartel RNG"
        return "$archive_refused"
    fi
    write_sources "$new"
    # No service starts inside the root while packages are installed.
    printf '#!/bin/sh\nexit 101\n' >"$new/usr/sbin/policy-rc.d"
    chmod +x "$new/usr/sbin/policy-rc.d"
    local status=0
    in_root "$new" env VARTEL_ARCHIVE_LENIENT="$lenient" bash -c '
        set -e
        . /vartel-rng/scripts/apt.sh
        archive() { echo "the archive: $*; this comes from the archive or the network, not from Vartel RNG" >>"$VARTEL_ARCHIVE_NOTES"; exit '"$archive_refused"'; }
        apt_get update -q >/dev/null || archive "apt-get update failed"
        apt_get upgrade -y -q >/dev/null || archive "apt-get upgrade failed"
        # setup.sh needs nothing more than a minimal root has.
        bash /vartel-rng/scripts/setup.sh || archive "scripts/setup.sh failed (see above)"
        # The session buses of the tests want a machine id.
        dbus-uuidgen --ensure=/etc/machine-id
        apt-get clean' || status=$?
    pass_on_archive_notes "$new"
    ((status == 0)) || { say "making the root failed"; return "$status"; }
    echo "$recipe" >"$new/.vartel-root"
    date -u +%FT%TZ >>"$new/.vartel-root"
    rm -rf "$target"
    mv "$new" "$target"
    say "root made in $((SECONDS - start)) s"
}

mkdir -p "$cache"
exec 9>"$cache/$release.lock"
flock 9

if root_is_fresh || { [[ "${VARTEL_KEEP_BUILD:-0}" == 1 ]] && root_is_current; }; then
    # A run that keeps the last run's build keeps its root too.
    say "reusing the root in $target (made $(sed -n 2p "$stamp"))"
else
    # Only a root of this recipe that is merely old is used when the
    # archive lets a new one down that day; the notes say so.
    had_root=0
    root_is_current && had_root=1
    made=0
    make_root || made=$?
    if ((made != 0)); then
        if ((!had_root)); then
            # Nothing of the program ran: in Debian testing the archive's
            # refusal is said, and the run is not failed for it.
            ((made == archive_refused && lenient)) &&
                note "no root to run the suite in; the suite did not run in $name today"
            exit "$made"
        fi
        note "the run goes on in the root made $(sed -n 2p "$stamp"), older than $max_days days"
    fi
fi

work="/var/tmp/vartel-rng/$(printf '%s' "$clone" | sha256sum | cut -c1-12)"
if (($# == 0)); then
    # The build folders are made anew, unless VARTEL_KEEP_BUILD=1 asks for
    # the last run's (.ci/run's later steps); other clones' folders go once
    # they are a day old.
    set -- bash -c '[[ "${VARTEL_KEEP_BUILD:-0}" == 1 ]] || {
            rm -rf "$VARTEL_ROOT_WORK"
            find /var/tmp/vartel-rng -mindepth 1 -maxdepth 1 -mtime +0 -exec rm -rf {} + 2>/dev/null
        }
        mkdir -p "$VARTEL_ROOT_WORK" && exec scripts/test.sh'
fi
status=0
# The Windows program's tests need the Windows Qt's host tools, which are
# built for the machine's own release (scripts/get-qt-windows.sh). The fuzz
# targets get their depth from the machine's own minute-long run; here they
# show that they build and run with the release's clang, in less time.
# test.sh's choice of steps, jobs and tests comes through from the caller.
in_root "$target" env VARTEL_BUILD_DIR="$work/build" VARTEL_ROOT_WORK="$work" \
    VARTEL_FUZZ_SECONDS="${VARTEL_FUZZ_SECONDS:-20}" \
    ${VARTEL_STEPS:+VARTEL_STEPS="$VARTEL_STEPS"} \
    ${VARTEL_SUITE_EXCLUDE:+VARTEL_SUITE_EXCLUDE="$VARTEL_SUITE_EXCLUDE"} \
    ${VARTEL_TEST_JOBS:+VARTEL_TEST_JOBS="$VARTEL_TEST_JOBS"} \
    VARTEL_KEEP_BUILD="${VARTEL_KEEP_BUILD:-0}" \
    VARTEL_SKIP_WINDOWS_TESTS="$skip_windows" VARTEL_ARCHIVE_LENIENT="$lenient" \
    bash -c 'cd /vartel-rng && exec "$@"' "$release" "$@" || status=$?
pass_on_archive_notes "$target"
exit "$status"
