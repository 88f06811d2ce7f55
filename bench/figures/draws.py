"""Draws and keystrokes: Qt Test's QBENCHMARK and callgrind over
bench/draw_bench.cpp, and the plot of their cost by the number of digits."""

import subprocess
import xml.etree.ElementTree as ElementTree

from .common import FRAME_MS, log


def run_draw_bench(bin_dir, server, homes, functions, extra):
    env, home = homes.env(server)
    out = home / "bench.xml"
    command = [str(bin_dir / "vartel-draw-bench"), "-o", f"{out},xml"] + extra + functions
    # In its home: under -callgrind, Qt Test leaves its profile in the
    # working folder.
    completed = subprocess.run(command, env=env, cwd=home, stdin=subprocess.DEVNULL, capture_output=True,
                               text=True)
    if completed.returncode != 0 or not out.exists():
        log(completed.stdout[-3000:] + completed.stderr[-3000:])
        raise RuntimeError("vartel-draw-bench failed")
    results = {}
    for function in ElementTree.parse(out).getroot().iter("TestFunction"):
        for result in function.iter("BenchmarkResult"):
            value = float(result.get("value"))  # already per iteration
            results[(function.get("name"), result.get("tag") or "")] = (result.get("metric"), value)
    return results


def measure_draws(bin_dir, server, homes, repeats, digits):
    def rows(*functions):
        return [f"{function}:{n}" for function in functions for n in digits]

    log("  time of the calls")
    timed = run_draw_bench(bin_dir, server, homes,
                           ["draw", "draw_floor"] + rows("draw_digits", "draw_digits_floor",
                                                         "keystroke_digits", "keystroke_digits_floor"),
                           ["-median", str(repeats)])
    log("  draws until painted")
    timed.update(run_draw_bench(bin_dir, server, homes, rows("frame_digits", "frame_digits_floor"),
                                ["-median", "1"]))
    log("  instructions under callgrind")
    # Warm iterations only: the first draw of a run also resolves symbols
    # and fills caches.
    counted = run_draw_bench(bin_dir, server, homes, ["draw", "draw_floor"], ["-callgrind", "-iterations", "200"])
    return timed, counted


def plot(timed, png, workdir):
    series = {name: sorted((int(tag), value) for (n, tag), (_, value) in timed.items() if n == name and tag)
              for name in ("draw_digits", "draw_digits_floor", "keystroke_digits", "keystroke_digits_floor",
                           "frame_digits", "frame_digits_floor")}
    titles = {
        "draw_digits": "draw (generate\\_number)",
        "draw_digits_floor": "floor: label text + style sheet",
        "keystroke_digits": "keystroke in a range field",
        "keystroke_digits_floor": "floor: keystroke in a bare line edit",
        "frame_digits": "draw until painted",
        "frame_digits_floor": "floor: label painted, same window size",
    }
    data = workdir / "digits.dat"
    plots = []
    with open(data, "w") as out:
        index = 0
        for name, points in series.items():
            if not points:
                continue
            out.write(f"# {name}\n" + "".join(f"{d} {v}\n" for d, v in points) + "\n\n")
            dash = "dt 2" if name.endswith("_floor") else "dt 1"
            plots.append(f"'{data}' index {index} with linespoints {dash} lw 2 title '{titles[name]}'")
            index += 1
    script = f"""
set terminal pngcairo size 1000,650 font 'Liberation Sans,11'
set output '{png}'
set logscale xy
set grid
set key bottom right box opaque
set xlabel 'digits of each bound'
set ylabel 'time (ms)'
set xrange [0.8:50000]
set title 'Cost of a draw and of a keystroke by the size of the range'
set arrow from 0.8,{FRAME_MS:.3f} to 50000,{FRAME_MS:.3f} nohead dt 3 lc rgb 'red'
set label 'one frame (16.7 ms)' at 1.2,{FRAME_MS * 0.75:.3f} tc rgb 'red'
plot {", ".join(plots)}
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
