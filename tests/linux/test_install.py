#!/usr/bin/python3
"""The installed program as a desktop finds it.

    test_install.py --build BUILD_DIR     installs BUILD_DIR into a temporary
                                          prefix and checks the files there
    test_install.py --prefix PREFIX [--run]
                                          checks the files under PREFIX; with
                                          --run (inside tests/xsession) also starts
                                          the program the way its menu entry
                                          does and waits for its window

Checked: the executable, the desktop entry, the metainfo, one PNG icon per
hicolor size, of that size, and the session bus's service file, all under
the one application id, with the entry's Exec and Icon, the metainfo's
launchable and the service's Exec pointing at them; the manual page, and
the copyright and changelog in the package's documentation folder.
"""

import argparse
import configparser
import gzip
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

from desktop_checks import TITLE, Program, check, finish, xtools

APP_ID = "org.vartelrng.VartelRNG"
ICON_SIZES = (16, 32, 48, 64, 128, 256)


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", header[16:24])


def desktop_entry(path):
    parser = configparser.RawConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return dict(parser["Desktop Entry"]) if parser.has_section("Desktop Entry") else {}


def check_files(prefix):
    share = os.path.join(prefix, "share")
    binary = os.path.join(prefix, "bin", "vartel-rng")
    check("the program is installed and executable", os.access(binary, os.X_OK), binary)

    entry_path = os.path.join(share, "applications", APP_ID + ".desktop")
    entry = desktop_entry(entry_path) if os.path.exists(entry_path) else {}
    check("the desktop entry is installed", bool(entry), entry_path)
    check("the entry is named Vartel RNG", entry.get("Name") == TITLE, repr(entry.get("Name")))
    exec_line = shlex.split(entry.get("Exec", ""))
    check("the entry starts the installed program",
          exec_line[:1] == ["vartel-rng"], repr(entry.get("Exec")))
    check("the entry's icon is the application id", entry.get("Icon") == APP_ID, repr(entry.get("Icon")))
    check("the entry is started over the session bus and has the action draw",
          entry.get("DBusActivatable") == "true" and "draw" in entry.get("Actions", "").split(";"),
          f"DBusActivatable={entry.get('DBusActivatable')!r} Actions={entry.get('Actions')!r}")

    service_path = os.path.join(share, "dbus-1", "services", APP_ID + ".service")
    service = configparser.RawConfigParser(interpolation=None)
    service.optionxform = str
    service.read(service_path, encoding="utf-8")
    bus_entry = dict(service["D-BUS Service"]) if service.has_section("D-BUS Service") else {}
    check("the session bus starts the installed program for the application id",
          bus_entry.get("Name") == APP_ID and bus_entry.get("Exec") == binary, f"{service_path}: {bus_entry}")

    for size in ICON_SIZES:
        icon = os.path.join(share, "icons", "hicolor", f"{size}x{size}", "apps", APP_ID + ".png")
        actual = png_size(icon) if os.path.exists(icon) else None
        check(f"the {size}x{size} icon is a PNG of that size", actual == (size, size),
              f"{icon}: {actual}")

    # Debian's places and forms: compressed, and the copyright machine-readable.
    documents = {
        os.path.join(share, "man", "man1", "vartel-rng.1.gz"): b".TH VARTEL-RNG 1 ",
        os.path.join(share, "doc", "vartel-rng", "changelog.gz"): b"vartel-rng (",
        os.path.join(share, "doc", "vartel-rng", "copyright"):
            b"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n",
    }
    for path, start in documents.items():
        try:
            with (gzip.open if path.endswith(".gz") else open)(path, "rb") as f:
                head = f.read(len(start))
        except OSError as e:
            head = str(e).encode()
        check(f"{os.path.relpath(path, prefix)} is installed", head == start, repr(head))

    metainfo_path = os.path.join(share, "metainfo", APP_ID + ".metainfo.xml")
    try:
        root = ET.parse(metainfo_path).getroot()
    except (OSError, ET.ParseError) as e:
        check("the metainfo is installed", False, str(e))
        return binary, exec_line
    check("the metainfo's id is the application id", root.findtext("id") == APP_ID, root.findtext("id"))
    check("the metainfo launches the installed entry",
          root.findtext("launchable") == APP_ID + ".desktop", root.findtext("launchable"))
    return binary, exec_line


def run_from_menu(binary, exec_line):
    """Starts the entry's command as a launcher would (found on PATH next to
    the installed binary), waits for the window, closes it."""
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(binary) + os.pathsep + env.get("PATH", "")
    command = [shutil.which(exec_line[0], path=env["PATH"])] + exec_line[1:]
    check("the entry's command is found on PATH", command[0] == binary, repr(command[0]))
    program = Program(command, env={"PATH": env["PATH"]}, prefix="installed-")
    session = xtools.Session()
    try:
        win = program.map(session)
        check("the installed program shows its window", True)
        wm_class = win.get_wm_class()
        check("its window class is the entry's StartupWMClass",
              wm_class is not None and wm_class[1] == "VartelRNG", repr(wm_class))
        icon = session.cardinals_property(win, "_NET_WM_ICON")
        check("its window carries the icon", bool(icon))
    except xtools.Timeout as e:
        check("the installed program shows its window", False, str(e))
    finally:
        session.close()
        status = program.close()
    check("it exits with status 0 when closed", status == 0, f"status {status}, output {program.printed()!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--build")
    where.add_argument("--prefix")
    parser.add_argument("--run", action="store_true")
    parser.add_argument("--cmake", default="cmake", help="the cmake that configured BUILD_DIR")
    args = parser.parse_args()

    if args.build:
        prefix = tempfile.mkdtemp(prefix="vartel-install-")
        try:
            result = subprocess.run([args.cmake, "--install", args.build, "--prefix", prefix],
                                    capture_output=True, text=True)
            if check("cmake --install succeeds", result.returncode == 0, result.stderr.strip()):
                check_files(prefix)
        finally:
            shutil.rmtree(prefix, ignore_errors=True)
    else:
        binary, exec_line = check_files(args.prefix)
        if args.run and exec_line:
            run_from_menu(binary, exec_line)

    return finish()


if __name__ == "__main__":
    sys.exit(main())
