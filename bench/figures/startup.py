"""Start-up and memory: exec to MapNotify, and VmRSS one second after exec."""

import time

from .common import Launched, rss_mib


def measure_startup(bin_dir, server, homes, runs):
    """Exec to MapNotify, and VmRSS one second after exec; the program and
    the floor alternate, so both see the same state of the machine."""
    programs = {"program": [str(bin_dir / "vartel-rng")], "floor": [str(bin_dir / "vartel-floor")]}
    startup = {name: [] for name in programs}
    rss = {name: [] for name in programs}
    for run in range(runs + 1):  # the first round only warms caches up
        for name, command in programs.items():
            env, _ = homes.env(server)
            launched = Launched(command, env, server)
            time.sleep(max(0.0, launched.started + 1.0 - time.monotonic()))
            memory = rss_mib(launched.pid)
            launched.stop()
            if run:
                startup[name].append(launched.startup_ms)
                rss[name].append(memory)
    return startup, rss
