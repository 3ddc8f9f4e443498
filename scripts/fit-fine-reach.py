#!/usr/bin/env python3
"""Fits Fine Motion's tunables (motion/FineReachFit.h) on the tuning clips,
and only on them.

What is fitted: the curve the confidence pass maps the evidence of a
region's motion through (six knots at 0, 0.2 ... 1.0 of it; the first stays
0, so what is held stays held; e1..e5 here), the record's rise, keep and win
(fine_record.frag), the evidence's residual and explained ramps
(fine_confidence.frag), the overall motion's persistence ramp
(fine_scatter.frag), and the output's share of the held picture where a
region's push has lately done no better than holding, with the weight of an
interval in the record's running ratio of the two (fine_warp.frag,
fine_record.frag). The script plays the show's footage scenario on every
tuning clip, generated and real, with a build of the plugin that reads the
tunables from the environment (QelTarvidoReachFit, never the product), and
searches them one at a time, each within its bounds (the curve
non-decreasing, each ramp's start below its end):

    score = mean Fine Motion gain of the generated tuning clips
          + mean Fine Motion gain of the real tuning clips
          - 1.0 x every dB a clip comes out more than 0.05 dB below the
            standard way or below the late picture
          - 0.1 dB x every point (percent) a set's share of frames worse than
            the late picture is above the standard way's less one point

(the standard way is the same on every try). The held-out clips are never
played here: they judge the result afterwards, in the show.

    python3 scripts/fit-fine-reach.py                 # search from the built values
    python3 scripts/fit-fine-reach.py --write         # and write the header
    python3 scripts/fit-fine-reach.py --only win,rise --try win=1.2

--only limits the search to some names; --try plays one set of values
(name=value,...) and stops (with --write, writes them); --leads 1,2 scores each try one and two camera
intervals ahead (the footage scenario's --lead), the sum of the two. About a minute per try on 15 cores (the 17
clips in parallel); the log of every try goes to build/linux/fit-fine-reach/.

Every try is also held to the hand-held host test
(FineMotionHost.AHandHeldCameraOnADenseTextureIsHeldNotPushed: a camera
shaking at random, which must stay at or above the late picture; no clip of
the show plays one), run against the same build (tarvido_fit_bound): a try
that fails it is never taken. A curve on the record as well scored as high
here and failed it, and so did the search's best rise of 0.2 (kept at 0.15).
"""

import argparse
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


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


# name: (header constant, lowest, highest, first step)
PARAMS = {
    "e1": (None, 0.0, 1.0, 0.2), "e2": (None, 0.0, 1.0, 0.2), "e3": (None, 0.0, 1.0, 0.2),
    "e4": (None, 0.0, 1.0, 0.2), "e5": (None, 0.0, 1.0, 0.2),
    "rise": ("kFittedRise", 0.02, 1.0, 0.05), "keep": ("kFittedKeep", 0.0, 0.95, 0.1),
    "win": ("kFittedWin", 0.5, 2.0, 0.1),
    "residualFrom": ("kFittedResidualFrom", 0.0, 0.2, 0.005), "residualTo": ("kFittedResidualTo", 0.005, 0.3, 0.02),
    "explainedFrom": ("kFittedExplainedFrom", 0.5, 3.0, 0.1), "explainedTo": ("kFittedExplainedTo", 0.6, 4.0, 0.2),
    "persistFrom": ("kFittedPersistFrom", -1.0, 1.0, 0.1), "persistTo": ("kFittedPersistTo", -0.9, 1.5, 0.1),
    "holdBlend": ("kFittedHoldBlend", 0.0, 0.9, 0.1), "ratioWeight": ("kFittedRatioWeight", 0.05, 1.0, 0.1),
}
HEADER = os.path.join(ROOT, "motion", "FineReachFit.h")


def built_values():
    """The values the header holds now."""
    text = open(HEADER).read()
    values = {}
    knots = re.search(r"kFittedEvidenceReach\[kReachKnots\] = \{([^}]*)\}", text).group(1)
    for i, v in enumerate(float(x.strip().rstrip("f")) for x in knots.split(",")):
        if i > 0:
            values["e%d" % i] = v
    for name, (const, _, _, _) in PARAMS.items():
        if const:
            values[name] = float(re.search(const + r" = ([-0-9.]+)f;", text).group(1))
    return values


def text_of(values):
    return ",".join("%s=%.4g" % (k, values[k]) for k in PARAMS)


def valid(v):
    curve = [0.0] + [v["e%d" % i] for i in range(1, 6)]
    if not all(a <= b + 1e-9 for a, b in zip(curve, curve[1:])):
        return False
    if not all(PARAMS[k][1] - 1e-9 <= v[k] <= PARAMS[k][2] + 1e-9 for k in PARAMS):
        return False
    return v["residualFrom"] < v["residualTo"] and v["explainedFrom"] < v["explainedTo"] and \
        v["persistFrom"] < v["persistTo"]


def play(build, plugin, clip, lead, values, logdir, tag):
    env = dict(os.environ, TARVIDO_FINE_TUNING=values, LP_NUM_THREADS="1")
    out_dir = os.path.join(logdir, tag, clip)
    os.makedirs(out_dir, exist_ok=True)
    text = subprocess.run([os.path.join(build, "show", "tarvido-show"), "--plugin", plugin, "--scenario", "footage",
                           "--clips", clip, "--lead", str(lead), "--out", out_dir],
                          env=env, text=True, capture_output=True).stdout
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


HAND_HELD = "FineMotionHost.AHandHeldCameraOnADenseTextureIsHeldNotPushed"


def holds_bound(build, values, logdir, tag):
    """Whether the hand-held host test passes with these values (a camera
    shaking at random, which must stay at or above the late picture)."""
    env = dict(os.environ, TARVIDO_FINE_TUNING=values, LP_NUM_THREADS="1")
    done = subprocess.run([os.path.join(build, "tests", "bench", "tarvido_fit_bound"), "--gtest_filter=" + HAND_HELD],
                          env=env, text=True, capture_output=True)
    os.makedirs(os.path.join(logdir, tag), exist_ok=True)
    with open(os.path.join(logdir, tag, "hand-held.txt"), "w") as f:
        f.write(done.stdout + done.stderr)
    return done.returncode == 0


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
    def __init__(self, build, plugin, clips, leads, logdir):
        self.build, self.plugin, self.clips, self.leads, self.logdir = build, plugin, clips, leads, logdir
        self.seen = {}
        self.tries = 0

    def evaluate(self, values):
        key = text_of(values)
        if key in self.seen:
            return self.seen[key]
        self.tries += 1
        tag = "try%03d" % self.tries
        plays = [(lead, c) for lead in self.leads for c in self.clips]
        with ThreadPoolExecutor(max_workers=len(plays) + 1) as pool:
            bound = pool.submit(holds_bound, self.build, key, self.logdir, tag)
            futures = {(lead, c): pool.submit(play, self.build, self.plugin, c, lead, key, self.logdir,
                                              "%s/lead%d" % (tag, lead)) for lead, c in plays}
            results = {k: f.result() for k, f in futures.items()}
            held = bound.result()
        # Each lead scores on its own; a try that fails the hand-held bound is
        # never taken, whatever it scores on the clips.
        by_lead = {lead: {c: r for (l, c), r in results.items() if l == lead} for lead in self.leads}
        s = sum(score(rows) for rows in by_lead.values()) - (0.0 if held else 100.0)
        self.seen[key] = s

        def mean(rows, k):
            return sum(r[k] for r in rows) / max(1, len(rows))

        sets = []
        for lead, rows in by_lead.items():
            gen = [r for c, r in rows.items() if not c.endswith(".mkv")]
            real = [r for c, r in rows.items() if c.endswith(".mkv")]
            sets.append("lead %d: gen fine %+.2f (std %+.2f) real fine %+.2f (std %+.2f)" %
                        (lead, mean(gen, "fine"), mean(gen, "std"), mean(real, "fine"), mean(real, "std")))
        print("%s score %+.3f%s  %s  %s" % (tag, s, "" if held else " (fails the hand-held bound)", "  ".join(sets),
                                             key), flush=True)
        return s


def write_header(v, note, leads):
    text = open(HEADER).read()
    knots = ", ".join(["0.0f"] + ["%.4gf" % v["e%d" % i] if "." in "%.4g" % v["e%d" % i] else "%.1ff" % v["e%d" % i]
                                  for i in range(1, 6)])
    text = re.sub(r"(kFittedEvidenceReach\[kReachKnots\] = \{)[^}]*(\})", lambda m: m.group(1) + knots + m.group(2),
                  text)
    for name, (const, _, _, _) in PARAMS.items():
        if const:
            val = "%.4g" % v[name]
            val = val if "." in val else val + ".0"
            text = re.sub(const + r" = [-0-9.]+f;", const + " = " + val + "f;", text)
    text = re.sub(r"// Fitted on the tuning clips.*\n\n", "", text)
    fitted = "// Fitted on the tuning clips, score %s (leads %s).\n\n" % (note, leads)
    text = text.replace("namespace tarvido {", fitted + "namespace tarvido {", 1)
    open(HEADER, "w").write(text)
    print("wrote", HEADER)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "linux"))
    ap.add_argument("--only", default="", help="the names to search, comma-separated (default all)")
    ap.add_argument("--try", dest="trial", default="", help="play these values (name=value,...) once and stop")
    ap.add_argument("--rounds", type=int, default=2, help="rounds of the search, the steps halved after each")
    ap.add_argument("--leads", default="1",
                    help="the camera intervals ahead to judge at, comma-separated; each scores on its own (default 1)")
    ap.add_argument("--write", action="store_true", help="write motion/FineReachFit.h with the best")
    args = ap.parse_args()

    run(["cmake", "--build", args.build, "-j", str(os.cpu_count() or 2), "--target", "tarvido-show",
         "tarvido-clips", "QelTarvidoReachFit", "tarvido_fit_bound"])
    plugin = os.path.join(args.build, "tests", "bench", "QelTarvidoReachFit.so")
    clips = tuning_clips(args.build)
    logdir = os.path.join(args.build, "fit-fine-reach")
    print("tuning clips:", " ".join(clips), flush=True)
    search = Search(args.build, plugin, clips, [int(x) for x in args.leads.split(",")], logdir)

    values = built_values()
    for item in filter(None, args.trial.split(",")):
        name, v = item.split("=")
        values[name] = float(v)
    best = search.evaluate(values)
    if args.trial:
        if args.write:
            write_header(values, "%+.3f" % best, args.leads)
        return 0
    names = [n for n in PARAMS if not args.only or n in args.only.split(",")]
    for round_ in range(args.rounds):
        improved = True
        while improved:
            improved = False
            for name in names:
                step = PARAMS[name][3] / (2 ** round_)
                for d in (step, -step):
                    cand = dict(values)
                    cand[name] = round(cand[name] + d, 5)
                    if not valid(cand):
                        continue
                    s = search.evaluate(cand)
                    if s > best + 0.01:
                        best, values = s, cand
                        improved = True
                        break
    print("best score %+.3f after %d tries: %s" % (best, search.tries, text_of(values)))
    if args.write:
        write_header(values, "%+.3f" % best, args.leads)
    return 0


if __name__ == "__main__":
    sys.exit(main())
