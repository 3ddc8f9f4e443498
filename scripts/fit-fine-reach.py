#!/usr/bin/env python3
"""Fits Fine Motion's reach curve (motion/FineReachFit.h) on the tuning clips,
and only on them.

The confidence pass maps the evidence of a region's motion through a curve of
six knots (0, 0.2 ... 1.0 of it; the first knot stays 0, so what is held
stays held) and pushes the region that far, at most as far as the region's
record of extrapolating earns. This script plays the show's footage scenario
on every tuning clip, generated and real, with a build of the plugin that
reads the curve from the environment (QelTarvidoReachFit), and searches the
knots one by one, each kept non-decreasing and within 0..1:

    score = mean Fine Motion gain of the generated tuning clips
          + mean Fine Motion gain of the real tuning clips
          - 1.0 x every dB a clip comes out more than 0.05 dB below the
            standard way or below the late picture
          - 0.1 dB x every point (percent) a set's share of frames worse than
            the late picture is above the standard way's less one point

(the standard way is the same on every try). The held-out clips are never
played here: they judge the result afterwards, in the show.

    python3 scripts/fit-fine-reach.py              # search, print the best
    python3 scripts/fit-fine-reach.py --write      # and write the header
    python3 scripts/fit-fine-reach.py --start 0.2,0.4,0.6,0.8,1 --steps 0.2
    python3 scripts/fit-fine-reach.py --record 0.15,0.3,1.2 --start 1,1,1,1,1 --steps 0

--record plays every try with the record's rise, keep and win (FineTuning)
given instead of the built ones; --steps 0 plays the start alone. The
record's win (1.1) was chosen this way, from 0.9, 1.0, 1.1 and 1.2 with
rise and keep as built, as the largest that keeps the hand-held host test
at or above the late picture (1.2 scored higher here, but that test was
then within 0.02 dB of failing at 1.1 already).

About a minute per try on 15 cores (the 17 clips in parallel); the log of
every try goes to build/linux/fit-fine-reach/. The record's cap is not
fitted: lifting it pushes a shaking camera's regions again on the frame
after extrapolating lost (FineMotionHost.AHandHeldCameraOnADenseTexture...
fails), so the host tests are to be run on a new curve.
"""

import argparse
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KNOTS = 6


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, text=True, capture_output=True, **kw)


def tuning_clips(build):
    """The tuning clips' names as the show's --clips takes them."""
    out = run([os.path.join(build, "show", "clips", "tarvido-clips"), "--list"]).stdout
    clips = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[1] == "tuning":
            clips.append(parts[0])
    return clips


ROW = re.compile(r"^footage (\S+)\s+std ([+-][0-9.]+) dB, fine ([+-][0-9.]+) dB, diff [+-][0-9.]+ dB; "
                 r"worse ([0-9]+) % / ([0-9]+) %")
JUDGED = re.compile(r"judged on ([0-9]+) arrivals")


RECORD = None  # "rise,keep,win" for every try, or None for the built ones


def play(build, plugin, clip, curve, logdir, tag):
    env = dict(os.environ, TARVIDO_REACH_CURVE=curve, LP_NUM_THREADS="1")
    if RECORD:
        env["TARVIDO_RECORD"] = RECORD
    out_dir = os.path.join(logdir, tag, clip)
    os.makedirs(out_dir, exist_ok=True)
    text = subprocess.run([os.path.join(build, "show", "tarvido-show"), "--plugin", plugin, "--scenario", "footage",
                           "--clips", clip, "--out", out_dir], env=env, text=True, capture_output=True).stdout
    with open(out_dir + ".txt", "w") as f:
        f.write(text)
    row = judged = None
    for line in text.splitlines():
        m = ROW.match(line.strip())
        if m and m.group(1) == clip:
            row = m
        j = JUDGED.search(line)
        if j and ("footage " + clip + ":") in line:
            judged = int(j.group(1))
    if row is None or judged is None:
        raise RuntimeError("no footage row for %s (see %s.txt)" % (clip, out_dir))
    return {"std": float(row.group(2)), "fine": float(row.group(3)), "worse_std": int(row.group(4)) * judged / 100.0,
            "worse_fine": int(row.group(5)) * judged / 100.0, "judged": judged}


def text_of(e):
    return ",".join("%.3g" % v for v in e[1:])


def score(results):
    total = 0.0
    for real in (False, True):
        rows = [r for c, r in results.items() if c.endswith(".mkv") == real]
        if not rows:
            continue
        total += sum(r["fine"] for r in rows) / len(rows)
        for r in rows:
            total -= 1.0 * max(0.0, (r["std"] - 0.05) - r["fine"])
            total -= 1.0 * max(0.0, -r["fine"])
        judged = sum(r["judged"] for r in rows)
        over = 100.0 * (sum(r["worse_fine"] for r in rows) - sum(r["worse_std"] for r in rows)) / judged + 1.0
        total -= 0.1 * max(0.0, over)
    return total


class Search:
    def __init__(self, build, plugin, clips, logdir):
        self.build, self.plugin, self.clips, self.logdir = build, plugin, clips, logdir
        self.seen = {}
        self.tries = 0

    def evaluate(self, e):
        key = text_of(e)
        if key in self.seen:
            return self.seen[key]
        self.tries += 1
        tag = "try%03d" % self.tries
        with ThreadPoolExecutor(max_workers=len(self.clips)) as pool:
            futures = {c: pool.submit(play, self.build, self.plugin, c, key, self.logdir, tag) for c in self.clips}
            results = {c: f.result() for c, f in futures.items()}
        s = score(results)
        self.seen[key] = (s, results)
        gen = [r for c, r in results.items() if not c.endswith(".mkv")]
        real = [r for c, r in results.items() if c.endswith(".mkv")]

        def mean(rows, k):
            return sum(r[k] for r in rows) / max(1, len(rows))

        print("%s %-40s score %+.3f  gen fine %+.2f (std %+.2f)  real fine %+.2f (std %+.2f)" %
              (tag, key, s, mean(gen, "fine"), mean(gen, "std"), mean(real, "fine"), mean(real, "std")), flush=True)
        return s, results


def valid(curve):
    return all(0.0 <= v <= 1.0 for v in curve) and all(a <= b + 1e-9 for a, b in zip(curve, curve[1:]))


def parse(text):
    return [0.0] + [float(v) for v in text.split(",")]


def write_header(e, note):
    path = os.path.join(ROOT, "motion", "FineReachFit.h")
    f = lambda c: ", ".join("%.3gf" % v if "." in ("%.3g" % v) else "%.1ff" % v for v in c)
    with open(path, "w") as out:
        out.write("""#pragma once
// Made by scripts/fit-fine-reach.py: do not edit by hand, run the script.
// The curve Fine Motion's confidence pass maps the evidence of a region's
// motion through (shaders/fine_confidence.frag), at 0, 0.2, ... 1.0 of it.
// %s

namespace tarvido {

inline constexpr int kReachKnots = 6;
inline constexpr float kFittedEvidenceReach[kReachKnots] = {%s};

}  // namespace tarvido
""" % (note, f(e)))
    print("wrote", path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "linux"))
    ap.add_argument("--start", default="0.6,1,1,1,1", help="the knots to start from, e1..e5")
    ap.add_argument("--steps", default="0.2,0.1,0.05", help="the step sizes, one round each")
    ap.add_argument("--write", action="store_true", help="write motion/FineReachFit.h with the best")
    ap.add_argument("--record", default=None, help="rise,keep,win of the record for every try")
    args = ap.parse_args()
    global RECORD
    RECORD = args.record

    run(["cmake", "--build", args.build, "-j", str(os.cpu_count() or 2), "--target", "tarvido-show",
         "tarvido-clips", "QelTarvidoReachFit"])
    plugin = os.path.join(args.build, "tests", "bench", "QelTarvidoReachFit.so")
    clips = tuning_clips(args.build)
    logdir = os.path.join(args.build, "fit-fine-reach")
    print("tuning clips:", " ".join(clips), flush=True)
    search = Search(args.build, plugin, clips, logdir)

    e = parse(args.start)
    best, _ = search.evaluate(e)
    for step in [float(s) for s in args.steps.split(",") if float(s) > 0]:
        improved = True
        while improved:
            improved = False
            for i in range(1, KNOTS):
                for d in (step, -step):
                    cand = list(e)
                    cand[i] = round(min(1.0, max(0.0, cand[i] + d)), 4)
                    if not valid(cand) or cand == e:
                        continue
                    s, _ = search.evaluate(cand)
                    if s > best + 0.005:
                        best, e = s, cand
                        improved = True
                        break
    print("best %s score %+.3f after %d tries" % (text_of(e), best, search.tries))
    if args.write:
        write_header(e, "Fitted on the tuning clips by the script's score, %+.3f." % best)


if __name__ == "__main__":
    sys.exit(main())
