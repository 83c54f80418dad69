#!/usr/bin/env python3
"""Round-robin timing of several shell commands, for ratios that survive a noisy,
shared machine: every round runs each command once (after its prepare step), in
turn, so a burst of foreign load hits all commands alike; per-round ratios to a
reference command are then taken and their median reported.

Usage: interleave.py ROUNDS REF_ID[,REF_ID...] < COMMANDS
COMMANDS: one command per line, TAB separated: id, label, files, bytes, prepare, command
(run with bash -c in the current environment). Round 0 is a warm-up and not counted.
Prints a table: label, median s, min-max s, MB/s, pages/s, median ratio to each REF_ID.
"""
import statistics
import subprocess
import sys
import time


def run(cmd):
    t0 = time.perf_counter()
    subprocess.run(["bash", "-c", cmd], check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0


def main():
    rounds, refs = int(sys.argv[1]), sys.argv[2].split(",")
    commands = [l.rstrip("\n").split("\t") for l in sys.stdin if l.strip()]
    times = {s[0]: [] for s in commands}
    for r in range(rounds + 1):
        for sid, _label, _f, _b, prep, cmd in commands:
            subprocess.run(["bash", "-c", prep], check=True)
            t = run(cmd)
            if r > 0:
                times[sid].append(t)
        print("round %d/%d done" % (r, rounds), file=sys.stderr)
    labels = {s[0]: s[1] for s in commands}
    hdr = ["tool", "files", "MB", "median s", "min-max s", "MB/s", "pages/s"]
    hdr += ["ratio to " + labels[ref] for ref in refs]
    out = []
    for sid, label, files, nbytes, _p, _c in commands:
        ts = times[sid]
        med = statistics.median(ts)
        mb = int(nbytes) / 1e6
        row = [label, files, "%.1f" % mb, "%.3f" % med, "%.3g-%.3g" % (min(ts), max(ts)),
               "%.1f" % (mb / med), "%.0f" % (int(files) / med)]
        for ref in refs:
            ratios = [a / b for a, b in zip(ts, times[ref])]
            row.append("%.2f" % statistics.median(ratios))
        out.append(row)
    w = [max(len(x[i]) for x in out + [hdr]) for i in range(len(hdr))]
    print("| " + " | ".join(h.ljust(w[i]) for i, h in enumerate(hdr)) + " |")
    print("|" + "|".join("-" * (x + 2) for x in w) + "|")
    for x in out:
        print("| " + " | ".join(v.ljust(w[0]) if i == 0 else v.rjust(w[i]) for i, v in enumerate(x)) + " |")
    print("(%d rounds after 1 warm-up round; ratio = median over rounds of time / time of the "
          "other tool in the same round)" % rounds)


if __name__ == "__main__":
    main()
