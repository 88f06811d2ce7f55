#!/usr/bin/env bash
# Builds Vartel RNG and runs its whole suite (scripts/test.sh) in a Debian 13
# "trixie" root, beside the machine's own Debian 12: the .deb is made and
# installed there too, from trixie's own library packages. Needs root.
#
#   scripts/debian13.sh                 scripts/test.sh in the root
#   scripts/debian13.sh CMD [ARG...]    CMD in the root instead, from the
#                                       clone's folder (e.g. scripts/run.sh)
#
# The root is kept outside the clone, in VARTEL_ROOT_CACHE
# (/var/cache/vartel-rng by default), made with `debootstrap --variant=minbase`
# and scripts/setup.sh when it is missing or stale, and reused otherwise.
# Stale: made by another version of the recipe below, or older than
# VARTEL_ROOT_MAX_DAYS days (30), so that trixie's point releases come in.
# A package that setup.sh gains later is installed by setup.sh itself, as
# on any machine.
#
# The clone is bind-mounted at /vartel-rng in the root; the build folders
# are the root's own (/var/tmp/vartel-rng/build*, emptied on each run), so
# the machine's build/ stays untouched. Mounts live in a mount namespace of
# their own and every process started in the root is ended on the way out,
# however the run ends.
set -euo pipefail
clone="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${VARTEL_ROOT_CACHE:-/var/cache/vartel-rng}"
max_days="${VARTEL_ROOT_MAX_DAYS:-30}"
release=trixie
mirror=http://deb.debian.org/debian
target="$cache/$release"
say() { echo "debian13.sh: $*" >&2; }

if ((EUID != 0)); then
    say "needs root (debootstrap, chroot and mounts)"
    exit 1
fi

# The recipe's version: change it whenever the root should be made anew.
recipe="$release minbase $mirror recipe-1"
stamp="$target/.vartel-root"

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
        "$@"
fi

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
    unshare --mount bash "$clone/scripts/debian13.sh" --in-namespace "$dir" "$@" 9>&- || status=$?
    end_processes_in "$dir"
    trap - EXIT INT TERM
    return "$status"
}

root_is_fresh() {
    [[ -f "$stamp" && "$(head -n 1 "$stamp")" == "$recipe" ]] || return 1
    [[ -z "$(find "$stamp" -mtime +"$max_days")" ]]
}

make_root() {
    local new="$target.new" start=$SECONDS
    command -v debootstrap >/dev/null || {
        say "installing debootstrap"
        DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap >/dev/null
    }
    rm -rf "$new"
    mkdir -p "$cache"
    say "making a Debian 13 root in $target (debootstrap --variant=minbase $release)"
    debootstrap --variant=minbase "$release" "$new" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
        { tail -n 30 "$cache/debootstrap.log" >&2; say "debootstrap failed (log: $cache/debootstrap.log)"; return 1; }
    cat >"$new/etc/apt/sources.list.d/debian.sources" <<EOF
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
    rm -f "$new/etc/apt/sources.list"
    # No service starts inside the root while packages are installed.
    printf '#!/bin/sh\nexit 101\n' >"$new/usr/sbin/policy-rc.d"
    chmod +x "$new/usr/sbin/policy-rc.d"
    in_root "$new" bash -c '
        set -e
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q >/dev/null
        apt-get upgrade -y -q >/dev/null
        # setup.sh needs nothing more than a minimal root has.
        bash /vartel-rng/scripts/setup.sh
        # The session buses of the tests want a machine id.
        dbus-uuidgen --ensure=/etc/machine-id
        apt-get clean'
    echo "$recipe" >"$new/.vartel-root"
    date -u +%FT%TZ >>"$new/.vartel-root"
    rm -rf "$target"
    mv "$new" "$target"
    say "root made in $((SECONDS - start)) s"
}

mkdir -p "$cache"
exec 9>"$cache/$release.lock"
flock 9

start=$SECONDS
if root_is_fresh; then
    say "reusing the Debian 13 root in $target (made $(sed -n 2p "$stamp"))"
else
    make_root
fi

if (($# == 0)); then
    set -- bash -c 'rm -rf /var/tmp/vartel-rng && mkdir -p /var/tmp/vartel-rng && exec scripts/test.sh'
fi
# The Windows program's tests need the Windows Qt's host tools, which are
# built for the machine's own release (scripts/get-qt-windows.sh).
in_root "$target" env VARTEL_BUILD_DIR=/var/tmp/vartel-rng/build \
    VARTEL_SKIP_WINDOWS_TESTS="not in the Debian 13 root: the Windows Qt's host tools are built for the machine's own Debian" \
    bash -c 'cd /vartel-rng && exec "$@"' debian13 "$@"
