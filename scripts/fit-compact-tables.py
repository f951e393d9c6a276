# SPDX-License-Identifier: BSD-3-Clause
"""Fits the compact profile's perceptual tables (luma, Cb, Cr at its two
anchor qualities) on training photos: a coordinate search over multipliers of
groups of positions: each low frequency of luma on its own (DC, the two
first AC positions together, (0,2) with (2,0), (1,1)), luma bands of u+v
above (3-5, 6-9, 10-14), chroma bands (0, 1-2, 3-5, 6-14; Cb and Cr together,
and DC to 3-5 each on its own). Each candidate is written into
src/core/quant_tables.cpp and the tool rebuilt, so the score is the
profile's own (rate-distortion search, optimised tables, 4:2:0, decoded by
libjpeg-turbo): tekoj_rd_bench --quick against mozjpeg and jpegli (their
points cached in WORK_DIR). The score is the worst of the median size
differences at equal SSIMULACRA2 and at equal butteraugli against both
rivals, plus half their mean: the metrics disagree, and a table that wins one
alone loses the other. Keeps the best tables in the source after every gain.
With --factors it searches the search's error factors instead (percent per
band of u+v: luma 1-2, 3-5, 6-14, chroma 0-2, 3-14), the tables as they are.

usage: python3 scripts/fit-compact-tables.py [--factors] BUILD_DIR WORK_DIR [step] PHOTO.png...
         (BUILD_DIR configured with -DTEKOJ_BUILD_BENCH=ON; the photos of
         ../shared/images/train/ only, so that the benchmark photos judge)"""
import os, re, statistics, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "core", "quant_tables.cpp")
TABLES = re.compile(r"(constexpr uint8_t kCompactBase\[2\]\[3\]\[64\] = \{\n)(.*?)(\n\};)", re.S)


def band(*sums):
    return tuple(i for i in range(64) if i // 8 + i % 8 in sums)


LUMA_GROUPS = [(0,), (1, 8), (2, 16), (9,), band(3, 4, 5), band(6, 7, 8, 9), band(*range(10, 15))]
CHROMA_GROUPS = [band(0), band(1, 2), band(3, 4, 5), band(*range(6, 15))]
# (anchor, table, group), most promising first; anchor 2 is both, table 3
# both chroma tables.
PARAMS = ([(a, 0, g) for g in range(7) for a in (1, 0)] + [(a, 3, g) for g in range(4) for a in (1, 0)] +
          [(2, t, g) for t in (1, 2) for g in range(3)])


FACTORS = re.compile(r"(constexpr uint16_t kCompactErrorPercent\[2\]\[15\] = \{\n)(.*?)(\n\};)", re.S)
FACTOR_GROUPS = [(0, range(1, 3)), (0, range(3, 6)), (0, range(6, 15)), (1, range(0, 3)), (1, range(3, 15))]


def read_factors():
    body = FACTORS.search(open(SOURCE).read()).group(2)
    return [[int(v) for v in r.split(",")] for r in re.findall(r"\{([0-9, ]+)\}", body)]


def write_factors(f):
    body = "\n".join("    {" + ", ".join(map(str, c)) + "}," for c in f)
    src = open(SOURCE).read()
    open(SOURCE, "w").write(FACTORS.sub(lambda m: m.group(1) + body + m.group(3), src))


def factors(start, mult):
    out = [list(c) for c in start]
    for g, f in mult.items():
        c, bands = FACTOR_GROUPS[g]
        for b in bands:
            out[c][b] = max(25, min(400, round(out[c][b] * f)))
    return out


def read_tables():
    body = TABLES.search(open(SOURCE).read()).group(2)
    rows = [[int(v) for v in r.split(",")] for r in re.findall(r"\{([0-9, ]+)\}", body)]
    return [rows[0:3], rows[3:6]]


def write_tables(t):
    body = "\n".join("    {\n" + "".join("        {" + ", ".join(map(str, c)) + "},\n" for c in anchor) + "    },"
                     for anchor in t)
    src = open(SOURCE).read()
    open(SOURCE, "w").write(TABLES.sub(lambda m: m.group(1) + body + m.group(3), src))


def tables(start, mult):
    out = [[list(c) for c in anchor] for anchor in start]
    for (a, t, g), f in mult.items():
        for anchor in ((0, 1) if a == 2 else (a,)):
            for table in ((1, 2) if t == 3 else (t,)):
                for i in (LUMA_GROUPS if table == 0 else CHROMA_GROUPS)[g]:
                    out[anchor][table][i] = max(1, min(255, round(out[anchor][table][i] * f)))
    return out


def differences(text):
    """{photo: {rival: [PSNR-Y, SSIM-Y, SSIMU2, butter3]}} of compact-opt from tekoj_rd_bench's output."""
    out, photo, ours = {}, None, False
    for line in text.splitlines():
        words = line.split()
        if line.startswith("== "):
            photo = words[1]
        elif line.startswith("compact-opt") and "vs" in words:
            ours = True
        elif ours and line.startswith(" ") and len(words) == 5:
            out.setdefault(photo, {})[words[0]] = [float(w.rstrip("%")) for w in words[1:]]
        elif not line.startswith(" "):
            ours = False
    return out


def score(build, work, photos):
    subprocess.run(["cmake", "--build", build, "--target", "tekoj"], check=True, capture_output=True)
    bench = [os.path.join(build, "bench", "tekoj_rd_bench"), "--quick", "--only", "compact-opt,mozjpeg,jpegli",
             "--cache", work]
    with ThreadPoolExecutor(2) as pool:
        texts = pool.map(lambda half: subprocess.run(bench + half, check=True, capture_output=True, text=True).stdout,
                         (photos[0::2], photos[1::2]))
        diff = {}
        for t in texts:
            diff.update(differences(t))
    medians = [statistics.median(d[r][k] for d in diff.values()) for r in ("mozjpeg", "jpegli") for k in (2, 3)]
    return max(medians) + sum(medians) / 8, medians


def main():
    args = [a for a in sys.argv[1:] if a != "--factors"]
    fit_factors = len(args) < len(sys.argv) - 1
    build, work = args[0:2]
    step = float(args[2]) if len(args) > 2 and not args[2].endswith(".png") else 1.12
    photos = [a for a in args[2:] if a.endswith(".png")]
    os.makedirs(work, exist_ok=True)
    read, write, make, params = ((read_factors, write_factors, factors, range(len(FACTOR_GROUPS))) if fit_factors
                                 else (read_tables, write_tables, tables, PARAMS))
    start = read()
    mult = {}
    best, medians = score(build, work, photos)
    print("start", round(best, 2), medians, flush=True)
    try:
        for p in params:
            for f in (step, 1 / step):
                trial = {**mult, p: mult.get(p, 1.0) * f}
                write(make(start, trial))
                s, medians = score(build, work, photos)
                print(p, round(trial[p], 3), round(s, 2), medians, flush=True)
                if s < best - 0.05:
                    best, mult = s, trial
                    print("BEST", round(best, 2), make(start, mult), flush=True)
                    break
    finally:
        write(make(start, mult))


if __name__ == "__main__":
    main()
