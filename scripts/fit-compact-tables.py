# SPDX-License-Identifier: BSD-3-Clause
"""Fits the compact profile's three quantisation tables (luma, Cb, Cr) on the
training photos: a coordinate search over per-band multipliers of a start
shape, scoring each candidate by its Bjontegaard-style size difference against
the start at equal SSIMULACRA2 and at equal butteraugli 3-norm (mean of both).
Encodes with cjpeg (accurate transform, optimised Huffman tables, 4:2:0,
-qtables/-qslots: the same arithmetic and quality scaling as the profile),
decodes with djpeg. Prints and saves the best tables after every gain.

usage: python3 scripts/fit-compact-tables.py TRAIN_DIR WORK_DIR [rounds]
       python3 scripts/fit-compact-tables.py judge TEKOJ WORK_DIR IMAGE.ppm...
         (the compact profile's size difference against mozjpeg and jpegli
         defaults at equal SSIMULACRA2 and butteraugli, over q 30-95)"""
import math, os, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

PEERS = "/work/shared/tools/peers"
QUALITIES = (40, 70, 90)
# Start shape: the Annex K tables (natural order); Cr starts as Cb.
LUMA = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56,
        14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
CHROMA = [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99,
          47, 66] + [99] * 38
# Bands by u+v: luma five, each chroma three.
LUMA_BANDS = ((0,), (1, 2), (3, 4, 5), (6, 7, 8, 9), tuple(range(10, 15)))
CHROMA_BANDS = ((0,), (1, 2, 3, 4), tuple(range(5, 15)))
PARAMS = [(0, b) for b in range(5)] + [(c, b) for c in (1, 2) for b in range(3)]


def tables(mult):
    out = []
    for c, base in enumerate((LUMA, CHROMA, CHROMA)):
        bands = LUMA_BANDS if c == 0 else CHROMA_BANDS
        t = []
        for i, v in enumerate(base):
            b = next(k for k, band in enumerate(bands) if (i // 8 + i % 8) in band)
            t.append(max(1, min(255, round(v * mult[(c, b)]))))
        out.append(t)
    return out


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw).stdout


def encoder(qfile):
    extra = ["-qtables", qfile, "-qslots", "0,1,2"] if qfile else []
    return lambda img, q, jpg: ["cjpeg", "-quality", str(q), "-dct", "int", "-optimize", "-baseline", "-sample",
                                "2x2"] + extra + ["-outfile", jpg, img]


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


def curves(pool, work, images, command, tag, qualities=QUALITIES):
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
    train, work = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    os.makedirs(work, exist_ok=True)
    images = []
    for name in sorted(os.listdir(train)):
        if name.endswith(".png"):
            out = os.path.join(work, name[:-4] + (".pgm" if "grey" in name else ".ppm"))
            if not os.path.exists(out):
                with open(out, "wb") as f:
                    f.write(run(["pngtopnm", os.path.join(train, name)]))
            images.append(out)
    mult = {p: 1.0 for p in PARAMS}
    qfile = os.path.join(work, "tables.txt")

    def evaluate(m, tag):
        with open(qfile + tag, "w") as f:
            for t in tables(m):
                f.write("\n".join(" ".join(str(v) for v in t[r * 8:r * 8 + 8]) for r in range(8)) + "\n\n")
        return curves(pool, work, images, encoder(qfile + tag), tag)

    with ThreadPoolExecutor(2) as pool:
        ref = curves(pool, work, images, encoder(None), "ref")
        best = score(evaluate(mult, "c"), ref)
        print("start", best, flush=True)
        step = 1.3
        for _ in range(rounds):
            for p in PARAMS:
                for f in (step, 1 / step):
                    trial = dict(mult)
                    trial[p] = mult[p] * f
                    s = score(evaluate(trial, "c"), ref)
                    print(p, round(trial[p], 3), round(s * 100, 2), flush=True)
                    if s < best:
                        best, mult = s, trial
                        print("BEST", round(best * 100, 2), tables(mult), flush=True)
                        break
            step = math.sqrt(step)


if __name__ == "__main__":
    main()
