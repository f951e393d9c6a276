# SPDX-License-Identifier: BSD-3-Clause
# Processor time of an unchanged program with and without a compatibility
# layer preloaded, on one core: each variant runs in turn, RUNS rounds, so
# that a machine shared with other work disturbs them alike. Prints each
# variant's best and median `perf stat` task-clock (ms) divided by PER (the
# frames of a pipeline, say) and its ratio to the first variant.
#
#   compat_bench.py 'COMMAND' RUNS PER NAME=PRELOAD...   (NAME= for none)
#   compat_bench.py 'cjpeg -quality 85 -outfile /tmp/o.jpg e.ppm' 15 1 \
#       real= layer=build/compat/libtekoj-jpeg.so
import os
import statistics
import subprocess
import sys

command, runs, per = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
variants = [v.split("=", 1) for v in sys.argv[4:]]
times = {name: [] for name, _ in variants}
for _ in range(runs):
    for name, preload in variants:
        env = dict(os.environ)
        env.pop("LD_PRELOAD", None)
        if preload:
            env["LD_PRELOAD"] = os.path.abspath(preload)
        done = subprocess.run("perf stat -x, -e task-clock taskset -c 0 " + command, shell=True, env=env,
                              capture_output=True, text=True)
        if done.returncode:
            sys.exit("%s (%s): exit %d\n%s" % (command, name, done.returncode, done.stderr))
        line = [l for l in done.stderr.splitlines() if "task-clock" in l][-1]
        times[name].append(float(line.split(",")[0]) / per)
first = None
for name, _ in variants:
    best, median = min(times[name]), statistics.median(times[name])
    first = first or (best, median)
    print("%-8s best %8.3f  median %8.3f   x%.2f best  x%.2f median" %
          (name, best, median, first[0] / best, first[1] / median))
