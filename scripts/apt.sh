# shellcheck shell=bash
# apt-get as the scripts run it, sourced by scripts/setup.sh and
# scripts/debian-root.sh (inside a Debian root too).
#
#   apt_get ARG...    apt-get ARG..., non-interactive, waiting for another
#                     apt or dpkg to let go of its lock
#
# DPkg::Lock::Timeout waits for dpkg's lock; the package lists' and the
# downloads' locks, which it does not cover, are tried again every few
# seconds. The status is apt-get's; 75 when the lock was still held after
# VARTEL_APT_LOCK_SECONDS (600 by default), so that a caller can tell a busy
# machine from an archive's refusal. APT_AS_ROOT may hold a prefix (sudo).

apt_get() {
    local wait="${VARTEL_APT_LOCK_SECONDS:-600}" log rc
    local deadline=$((SECONDS + wait))
    log="$(mktemp)"
    while :; do
        rc=0
        # shellcheck disable=SC2086 # the prefix is words
        ${APT_AS_ROOT:-} env DEBIAN_FRONTEND=noninteractive \
            apt-get -o DPkg::Lock::Timeout="$wait" "$@" 2>"$log" || rc=$?
        cat "$log" >&2
        if ((rc == 0)) || ! grep -q '^E: Could not get lock\|^E: Unable to lock' "$log"; then
            rm -f "$log"
            return "$rc"
        fi
        if ((SECONDS >= deadline)); then
            rm -f "$log"
            echo "apt-get: another apt or dpkg held its lock for more than $wait s" >&2
            return 75
        fi
        sleep 5
    done
}
