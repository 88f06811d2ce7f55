"""The X helpers live in tests/xsession/xtools.py; this name stays for the
Wayland tests, which import it from this folder."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from xsession.xtools import *  # noqa: E402,F401,F403
