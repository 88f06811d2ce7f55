#!/usr/bin/env bash
# The suite (or CMD) in the Debian 13 "trixie" root: scripts/debian-root.sh
# trixie, which says how the root is made, kept and reused.
#
#   scripts/debian13.sh                 scripts/test.sh in the root
#   scripts/debian13.sh CMD [ARG...]    CMD in the root instead
exec bash "$(dirname "${BASH_SOURCE[0]}")/debian-root.sh" trixie "$@"
