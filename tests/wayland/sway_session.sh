#!/usr/bin/env bash
# A private headless sway session: tests/wayland/wlroots_session.sh says how.
exec bash "$(dirname "${BASH_SOURCE[0]}")/wlroots_session.sh" sway "$@"
