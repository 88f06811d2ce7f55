#!/usr/bin/env bash
# Runs a command inside a private X session and returns its exit status:
#
#   tests/desktop/xsession.sh COMMAND [ARG...]
#
# The session (Xvfb, openbox, picom and a session bus when asked, a home of
# its own) and the XSESSION_* variables that shape it are described in
# tests/xsession/__main__.py, which this runs.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Debian's interpreter, which has python3-xlib, whatever else is on PATH.
exec "${XSESSION_PYTHON:-/usr/bin/python3}" "$here/../xsession/__main__.py" "$@"
