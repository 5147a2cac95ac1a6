#!/usr/bin/env python3
"""Runs `kelvane analyze --json` over the corpus that make-diagnosis-corpus.sh made and prints the
extended diagnosis's detection tables (per fault: detections out of the sources at each rate, for
the tuning and the checking set), the false findings on the clean sources, whether the findings
agree across 44.1, 48 and 96 kHz, and the measures the thresholds were set from.

    evaluate-diagnosis.py CORPUS_DIR KELVANE [--cache DIR] [--jobs N] [--measures]
"""
import argparse
import json
import math
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

RATES = ["44100", "48000", "96000"]
SETS = ["tune", "check"]


def expected(fault):
    """What a fault should be found as: a test over the list of extended findings."""
    def kind(k, test=None):
        return lambda fs: any(f["kind"] == k and (test is None or test(f)) for f in fs)
    if fault.startswith("res"):
        hz = float(fault[3:])
        return kind("resonance", lambda f: abs(math.log2(f["hz"] / hz)) <= 1 / 6)
    table = {
        "voice-sibilance": kind("sibilance"),
        "compression": kind("overCompression"),
        "limiting": kind("overCompression"),
        "bass+6": kind("lowEnd", lambda f: f["value"] > f["threshold"]),
        "bass-6": kind("lowEnd", lambda f: f["value"] < f["threshold"]),
        "treble+6": lambda fs: kind("bright")(fs) or kind("harshness", lambda f: f["value"] > f["threshold"])(fs),
        "treble-6": lambda fs: kind("dull")(fs) or kind("harshness", lambda f: f["value"] < f["threshold"])(fs),
        "antiphase": kind("antiPhase"),
        "mono": kind("monoImage"),
        "wide": kind("tooWide"),
        "imbalance": kind("imbalance"),
        "clipping": kind("clipping"),
        "overs": kind("interSampleOvers"),
        "dc": kind("dcOffset"),
        "silence": kind("silence"),
        "dropout": kind("dropout"),
        "hum": kind("hum"),
        "bits16": kind("bitDepth"),
        "bandlimit": kind("bandLimited"),
    }
    return table.get(fault)


def analyse(args, path):
    cache = os.path.join(args.cache, os.path.relpath(path, args.corpus) + ".json")
    if os.path.exists(cache) and os.path.getmtime(cache) >= os.path.getmtime(args.kelvane):
        with open(cache) as f:
            return json.load(f)
    run = subprocess.run([args.kelvane, "analyze", "--json", "--quiet", path], capture_output=True, text=True)
    doc = json.loads(run.stdout)
    keep = {"extendedFindings": doc.get("extendedFindings", []), "extendedMeasures": doc.get("extendedMeasures", {})}
    keep["extendedMeasures"].pop("grid", None)
    os.makedirs(os.path.dirname(cache), exist_ok=True)
    with open(cache, "w") as f:
        json.dump(keep, f)
    return keep


def main():
    p = argparse.ArgumentParser()
    p.add_argument("corpus")
    p.add_argument("kelvane")
    p.add_argument("--cache", default="/tmp/kelvane-diagnosis-cache")
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--measures", action="store_true", help="also print the measures per clean and faulty file")
    args = p.parse_args()
    args.kelvane = os.path.abspath(args.kelvane)

    files = []
    for s in SETS:
        for rate in RATES:
            base = os.path.join(args.corpus, s, rate)
            if not os.path.isdir(base):
                continue
            for source in sorted(os.listdir(base)):
                for name in sorted(os.listdir(os.path.join(base, source))):
                    if name.endswith(".wav"):
                        files.append((s, rate, source, name[:-4], os.path.join(base, source, name)))
    with ThreadPoolExecutor(args.jobs) as pool:
        docs = list(pool.map(lambda f: analyse(args, f[4]), files))
    results = {(s, r, src, fault): d for (s, r, src, fault, _), d in zip(files, docs)}
    sources = {s: sorted({src for (ss, r, src, fault) in results if ss == s}) for s in SETS}
    faults = sorted({k[3] for k in results}, key=lambda f: (f not in ("clean", "voice-clean"), f))

    def cell(s, rate, fault, test):
        found = total = 0
        for src in sources[s]:
            d = results.get((s, rate, src, fault))
            if d is None:
                continue
            total += 1
            found += bool(test(d["extendedFindings"]))
        return f"{found}/{total}" if total else "-"

    print("## Detections per fault (sources where the fault was found)\n")
    print("| fault | expected | " + " | ".join(f"{s} {int(r) / 1000:g} kHz" for s in SETS for r in RATES) + " |")
    print("|---|---|" + "---|" * (len(SETS) * len(RATES)))
    names = {"res": "resonance", "voice-sibilance": "sibilance", "compression": "overCompression", "limiting": "overCompression",
             "bass+6": "lowEnd +", "bass-6": "lowEnd -", "treble+6": "bright or harshness +", "treble-6": "dull or harshness -",
             "antiphase": "antiPhase", "mono": "monoImage", "wide": "tooWide", "imbalance": "imbalance", "clipping": "clipping",
             "overs": "interSampleOvers", "dc": "dcOffset", "silence": "silence", "dropout": "dropout", "hum": "hum",
             "bits16": "bitDepth", "bandlimit": "bandLimited"}
    for fault in faults:
        test = expected(fault)
        if test is None:
            continue
        label = names.get("res" if fault.startswith("res") else fault, fault)
        print(f"| {fault} | {label} | " + " | ".join(cell(s, r, fault, test) for s in SETS for r in RATES) + " |")

    loud = lambda fs: any(f["kind"] == "overCompression" for f in fs)
    print("| loud (+3 dB into a limiter: a loud master, not a crushed one) | overCompression must NOT fire | " +
          " | ".join(cell(s, r, "loud", loud) for s in SETS for r in RATES) + " |")

    print("\n## False findings on the clean sources (sources with the kind, of all clean sources)\n")
    kinds = sorted({f["kind"] for k, d in results.items() if k[3] in ("clean", "voice-clean") for f in d["extendedFindings"]})
    print("| kind | " + " | ".join(f"{s} {int(r) / 1000:g} kHz" for s in SETS for r in RATES) + " |")
    print("|---|" + "---|" * (len(SETS) * len(RATES)))
    for k in kinds:
        row = []
        for s in SETS:
            for r in RATES:
                n = sum(1 for src in sources[s] if any(f["kind"] == k for f in results.get((s, r, src, "clean"), {}).get("extendedFindings", [])))
                v = sum(1 for src in sources[s] if any(f["kind"] == k for f in results.get((s, r, src, "voice-clean"), {}).get("extendedFindings", [])))
                row.append(f"{n}/{len(sources[s])} (voice {v})")
        print(f"| {k} | " + " | ".join(row) + " |")

    print("\n## The same findings at 44.1, 48 and 96 kHz (bandLimited and interSampleOvers left out: they are about the rate)\n")
    for s in SETS:
        agree = total = 0
        worst = []
        for src in sources[s]:
            for fault in faults:
                docs3 = [results.get((s, r, src, fault)) for r in RATES]
                if any(d is None for d in docs3):
                    continue
                total += 1
                sets = [sorted((f["kind"], round(math.log2(f["hz"]) * 12) if f["kind"] == "resonance" else 0)
                               for f in d["extendedFindings"] if f["kind"] not in ("bandLimited", "interSampleOvers")) for d in docs3]
                kinds3 = [sorted({k for k, _ in x}) for x in sets]
                same = kinds3[0] == kinds3[1] == kinds3[2]
                if same:
                    for k in kinds3[0]:
                        if k != "resonance":
                            continue
                        hz = [sorted(f["hz"] for f in d["extendedFindings"] if f["kind"] == "resonance") for d in docs3]
                        if len({len(h) for h in hz}) != 1 or any(abs(math.log2(a / b)) > 1 / 12 for h in hz[1:] for a, b in zip(h, hz[0])):
                            same = False
                agree += same
                if not same:
                    worst.append(f"{src}/{fault}: " + " | ".join(",".join(k) for k in kinds3))
        print(f"- {s}: {agree} of {total} files give the same findings at the three rates")
        for w in worst[:40]:
            print(f"    {w}")

    if args.measures:
        print("\n## Measures\n")
        for (s, r, src, fault), d in sorted(results.items()):
            m = d["extendedMeasures"]
            if not m:
                continue
            t = m.get("tonalDb", {})
            dy = m.get("dynamics", {})
            si = m.get("sibilance", {})
            st = m.get("stereo", {})
            fmt = lambda v: "-" if v is None else f"{v:.2f}"
            print(f"{s} {r} {src:12s} {fault:16s} low {fmt(t.get('lowEnd'))} mud {fmt(t.get('lowMids'))} pres {fmt(t.get('presence'))} "
                  f"air {fmt(t.get('air'))} plr {fmt(dy.get('peakToLoudnessDb'))} psr {fmt(dy.get('shortTermPeakToLoudnessDb'))} "
                  f"lra {fmt(dy.get('loudnessRangeLu'))} spread {fmt(dy.get('momentarySpreadLu'))} near {dy.get('shareNearPeak', 0):.5f} sib50 {fmt(si.get('medianDb'))} "
                  f"sib90 {fmt(si.get('p90Db'))} sib98 {fmt(si.get('p98Db'))} s/m {fmt(st.get('sideOverMidDb'))} corr {fmt(st.get('correlation'))} "
                  f"lowcorr {fmt(st['regions'][0]['correlation'] if st else None)} cut {fmt(m.get('cutoffHz'))} "
                  "res " + " ".join("%.0f:%.1f" % (f["hz"], f["value"]) for f in d["extendedFindings"] if f["kind"] == "resonance"))


if __name__ == "__main__":
    main()
