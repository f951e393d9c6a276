# SPDX-License-Identifier: BSD-3-Clause
"""Fits the compact profile's three quantisation tables (luma, Cb, Cr) at its
two anchor qualities on the training photos: a coordinate search over
per-band multipliers (bands of u+v) of each anchor's tables, scoring each
candidate by its Bjontegaard-style size difference against the start at equal
SSIMULACRA2 and at equal butteraugli 3-norm (mean of both), on qualities
around that anchor. Each candidate is written into src/core/quant_tables.cpp
and the tool rebuilt, so the score is the profile's own (rate-distortion
search, optimised tables, 4:2:0); decoded by djpeg. Keeps the best tables in
the source after every gain.

usage: [FIT_EVERY=N] python3 scripts/fit-compact-tables.py BUILD_DIR TRAIN_DIR WORK_DIR [rounds]
         (FIT_EVERY: every Nth training photo only, for a quicker fit)
       python3 scripts/fit-compact-tables.py judge TEKOJ WORK_DIR IMAGE.ppm... [--tool-flags]
         (the compact profile's size difference against mozjpeg and jpegli
         defaults at equal SSIMULACRA2 and butteraugli, over q 30-95)"""
import math, os, re, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

PEERS = "/work/shared/tools/peers"
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "core", "quant_tables.cpp")
TABLES = re.compile(r"(constexpr uint8_t kCompactBase\[2\]\[3\]\[64\] = \{\n)(.*?)(\n\};)", re.S)
# Per anchor: the reference curve's qualities and the candidates' (inside).
ANCHORS = (((25, 40, 55), (33, 47)), ((75, 88, 96), (82, 92)))
# Bands by u+v: luma five, each chroma four.
LUMA_BANDS = ((0,), (1, 2), (3, 4, 5), (6, 7, 8, 9), tuple(range(10, 15)))
CHROMA_BANDS = ((0,), (1, 2), (3, 4, 5), tuple(range(6, 15)))
# (anchor, table, band), most promising first: the search stops where the
# time does (a whole round is about 50 candidates).
PARAMS = [(1, 0, 0), (0, 0, 1), (1, 0, 1), (0, 1, 0), (0, 2, 0), (1, 1, 0), (1, 2, 0), (0, 0, 4), (1, 0, 4),
          (0, 0, 2), (1, 0, 2), (0, 1, 3), (1, 1, 3), (0, 2, 3), (1, 2, 3), (0, 0, 3), (1, 0, 3)] + [
              (a, c, b) for a in range(2) for c in (1, 2) for b in (1, 2)] + [(0, 0, 0)]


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
    out = []
    for a in range(2):
        anchor = []
        for c in range(3):
            bands = LUMA_BANDS if c == 0 else CHROMA_BANDS
            t = []
            for i, v in enumerate(start[a][c]):
                b = next(k for k, band in enumerate(bands) if (i // 8 + i % 8) in band)
                t.append(max(1, min(255, round(v * mult[(a, c, b)]))))
            anchor.append(t)
        out.append(anchor)
    return out


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw).stdout


def encoder(tekoj):
    return lambda img, q, jpg: [tekoj, "-q", str(q), "--optimize", "--profile", "compact", img, jpg]


RIVALS = {
    "mozjpeg": lambda img, q, jpg: [f"{PEERS}/mozcjpeg", "-quality", str(q), "-baseline", "-sample", "2x2",
                                    "-outfile", jpg, img],
    "jpegli": lambda img, q, jpg: [f"{PEERS}/cjpegli", img, jpg, "-q", str(q), "-p", "0",
                                   "--chroma_subsampling=420"],
}


def point(work, img, q, command, tag):
    jpg = os.path.join(work, f"{tag}-{os.path.basename(img)}-{q}.jpg")
    dec = jpg + (".pgm" if img.endswith(".pgm") else ".ppm")
    run(command(img, q, jpg))
    run(["djpeg", "-pnm", "-outfile", dec, jpg])
    s2 = float(run([f"{PEERS}/ssimulacra2", img, dec]).split()[-1])
    ba = float(run([f"{PEERS}/butteraugli_main", img, dec, "--pnorm", "3"]).split()[-1])
    size = os.path.getsize(jpg)
    os.remove(jpg), os.remove(dec)
    return size, s2, ba


def curves(pool, work, images, command, tag, qualities):
    jobs = {(i, q): pool.submit(point, work, i, q, command, tag) for i in images for q in qualities}
    return {i: [jobs[(i, q)].result() for q in qualities] for i in images}


def judge(tekoj, work, images, flags):
    """Prints ours against each rival, per photo and metric, in percent."""
    qs = (30, 45, 60, 75, 85, 95)
    ours = lambda img, q, jpg: [tekoj, "-q", str(q), "--optimize", "--profile", "compact"] + flags + [img, jpg]
    with ThreadPoolExecutor(2) as pool:
        mine = curves(pool, work, images, ours, "ours", qs)
        for name, command in RIVALS.items():
            theirs = curves(pool, work, images, command, name, qs)
            for img in images:
                a, b = {img: mine[img]}, {img: theirs[img]}
                print(f"{os.path.basename(img)} {name} ssimulacra2 {100 * math.expm1(bd(a, b, 1)):+.1f} % "
                      f"butteraugli {100 * math.expm1(bd(a, b, 2)):+.1f} %", flush=True)


def interp(x, xs, ys):
    pts = sorted(zip(xs, ys))
    if x < pts[0][0] or x > pts[-1][0]:
        return None
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        if x0 <= x <= x1:
            return y0 if x1 == x0 else y0 + (y1 - y0) * (x - x0) / (x1 - x0)
    return pts[-1][1]


def bd(cand, ref, metric):
    """Mean log-size difference at equal metric, over the candidate's points inside the reference's range."""
    diffs = []
    for img, pts in cand.items():
        rx = [p[metric] for p in ref[img]]
        ry = [math.log(p[0]) for p in ref[img]]
        for p in pts:
            r = interp(p[metric], rx, ry)
            if r is not None:
                diffs.append(math.log(p[0]) - r)
    return sum(diffs) / max(1, len(diffs))


def score(cand, ref):
    return (bd(cand, ref, 1) + bd(cand, ref, 2)) / 2


def main():
    if sys.argv[1] == "judge":
        flags = [a for a in sys.argv[4:] if a.startswith("--")]
        return judge(sys.argv[2], sys.argv[3], [a for a in sys.argv[4:] if not a.startswith("--")], flags)
    build, train, work = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    os.makedirs(work, exist_ok=True)
    images = []
    for name in sorted(os.listdir(train)):
        if name.endswith(".png"):
            out = os.path.join(work, name[:-4] + (".pgm" if "grey" in name else ".ppm"))
            if not os.path.exists(out):
                with open(out, "wb") as f:
                    f.write(run(["pngtopnm", os.path.join(train, name)]))
            images.append(out)
    images = images[::int(os.environ.get("FIT_EVERY", "1"))]
    tekoj = os.path.join(build, "tools", "tekoj")
    start = read_tables()
    mult = {p: 1.0 for p in PARAMS}

    def evaluate(m, anchor, qualities, tag):
        write_tables(tables(start, m))
        run(["cmake", "--build", build, "--target", "tekoj"])
        return curves(pool, work, images, encoder(tekoj), tag, qualities)

    with ThreadPoolExecutor(3) as pool:
        refs = [evaluate(mult, a, ANCHORS[a][0], "ref") for a in range(2)]
        best = [score(evaluate(mult, a, ANCHORS[a][1], "c"), refs[a]) for a in range(2)]
        print("start", best, flush=True)
        step = 1.25
        for _ in range(rounds):
            for p in PARAMS:
                a = p[0]
                for f in (step, 1 / step):
                    trial = dict(mult)
                    trial[p] = mult[p] * f
                    s = score(evaluate(trial, a, ANCHORS[a][1], "c"), refs[a])
                    print(p, round(trial[p], 3), round(s * 100, 2), flush=True)
                    if s < best[a] - 0.001:
                        best[a], mult = s, trial
                        print("BEST", a, round(best[a] * 100, 2), tables(start, mult)[a], flush=True)
                        break
            step = math.sqrt(step)
        write_tables(tables(start, mult))


if __name__ == "__main__":
    main()
