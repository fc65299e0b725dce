#!/usr/bin/env python3
"""Differential test of orvpc against Free Pascal.

Generated programs (difftest_gen SEED) are compiled by orvpc (Win32
console, run under Wine) and by fpc -Mtp (run natively); the outputs must
agree byte for byte once CR is removed.

  difftest.py [options] run SEEDS...          seeds or ranges A-B; exit 1 on a difference
  difftest.py [options] campaign A B          seeds A..B; each difference is reduced and
                                              written to the cases folder
  difftest.py [options] reduce SEED           reduce one seed and print the program
  difftest.py [options] cases FILE.pas...     run kept programs; exit 1 on a difference
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))


class Runner:
    def __init__(self, args):
        self.orvpc = os.path.abspath(args.orvpc)
        self.gen = os.path.abspath(args.gen)
        self.fpc = args.fpc
        self.work = os.path.abspath(args.work)
        # one Wine prefix beside the work folders: it takes half a gigabyte
        self.prefix = os.path.abspath(args.prefix or os.path.join(os.path.dirname(self.work), "wine-prefix"))
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.lock = threading.Lock()
        self.slot = 0
        os.makedirs(self.work, exist_ok=True)

    def start_wine(self):
        for tool in ("wine", "wineserver", self.fpc):
            if shutil.which(tool) is None:
                sys.exit("difftest: %s is not installed" % tool)
        if not os.path.isdir(os.path.join(self.prefix, "drive_c")):
            subprocess.run(["wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=300)
        # a persistent server makes each start of a program cheap
        subprocess.run(["wineserver", "-p", "30"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def new_dir(self):
        with self.lock:
            self.slot += 1
            d = os.path.join(self.work, "run%d" % self.slot)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(os.path.join(d, "orv"))
        os.makedirs(os.path.join(d, "fpc"))
        return d

    def generate(self, seed, drop=()):
        cmd = [self.gen, str(seed)]
        if drop:
            cmd += ["-drop", ",".join(str(x) for x in sorted(drop))]
        return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout

    def nodes(self, seed):
        out = subprocess.run([self.gen, str(seed), "-nodes"], check=True, capture_output=True,
                             text=True).stdout
        return [tuple(int(x) for x in line.split()) for line in out.splitlines()]

    @staticmethod
    def _run(cmd, cwd, env=None, timeout=60):
        try:
            p = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, timeout=timeout)
            return p.returncode, p.stdout, p.stderr
        except subprocess.TimeoutExpired as e:
            return "timeout", e.stdout or b"", e.stderr or b""

    def check(self, text):
        """Compiles and runs text with both compilers: (kind, detail)."""
        d = self.new_dir()
        try:
            return self._check(text, d)
        finally:
            shutil.rmtree(d, ignore_errors=True)

    def _check(self, text, d):
        for sub in ("orv", "fpc"):
            with open(os.path.join(d, sub, "dt.pas"), "w") as f:
                f.write(text)
        fd = os.path.join(d, "fpc")
        rc, out, err = self._run([self.fpc, "-Mtp", "-v0", "-odt", "dt.pas"], fd)
        if rc != 0:
            return "generator", "fpc refused the program: " + (out + err).decode(errors="replace")[-800:]
        frc, fout, _ = self._run([os.path.join(fd, "dt")], fd, timeout=20)
        if frc != 0:
            return "generator", "fpc build ended with %s" % frc
        od = os.path.join(d, "orv")
        rc, out, err = self._run([self.orvpc, "-$d-", "-out:./", "dt.pas"], od)
        if rc != 0:
            msg = (out + err).decode(errors="replace")
            lines = [l for l in msg.splitlines() if re.search(r"rror|ssert|ABNORMAL|nternal", l)]
            first = lines[0] if lines else "exit %s" % rc
            first = re.sub(r"\(line \d+, col \d+\)", "", first)
            first = re.sub(r"\b[A-Z]+\.PAS\b", "", first)
            return "compile", "orvpc: %s (exit %s)" % (first.strip(), rc)
        orc, oout, _ = self._run(["wine", "DT.exe"], od, env=self.env, timeout=20)
        if orc == "timeout":  # a busy machine or a Wine server going down: once more
            orc, oout, _ = self._run(["wine", "DT.exe"], od, env=self.env, timeout=60)
        oout = oout.replace(b"\r", b"")
        if oout == fout and orc == 0:
            return "ok", ""
        if orc != 0:
            return "run", "orvpc build ended with %s" % orc
        return "output", first_difference(fout, oout)


def first_difference(a, b):
    la, lb = a.decode(errors="replace").split("\n"), b.decode(errors="replace").split("\n")
    for i in range(max(len(la), len(lb))):
        x = la[i] if i < len(la) else "<end>"
        y = lb[i] if i < len(lb) else "<end>"
        if x != y:
            return "line %d: fpc %r, orvpc %r" % (i + 1, x, y)
    return "same text"


def same_fault(kind, detail, k2, d2):
    if kind != k2:
        return False
    return kind != "compile" or detail == d2


def parse_seeds(items):
    seeds = []
    for it in items:
        if "-" in it:
            a, b = it.split("-")
            seeds += list(range(int(a), int(b) + 1))
        else:
            seeds.append(int(it))
    return seeds


def reduce(r, seed, kind, detail, jobs, log):
    """Drops nodes of the generated program while the same fault remains."""
    nodes = r.nodes(seed)
    parent = dict(nodes)
    order = [n for n, _ in nodes]
    dropped = set()

    def alive(n):
        while n:
            if n in dropped:
                return False
            n = parent.get(n, 0)
        return True

    def fails(drop):
        k, dd = r.check(r.generate(seed, drop))
        return same_fault(kind, detail, k, dd)

    pool = concurrent.futures.ThreadPoolExecutor(jobs)
    cand = [n for n in order if alive(n)]
    parts = 2
    while cand:
        size = max(1, (len(cand) + parts - 1) // parts)
        chunks = [cand[i:i + size] for i in range(0, len(cand), size)]
        results = list(pool.map(lambda c: fails(dropped | set(c)), chunks))
        good = [c for c, ok in zip(chunks, results) if ok]
        if good:
            union = set().union(*good)
            if len(good) > 1 and fails(dropped | union):
                dropped |= union
            else:
                dropped |= set(good[0])
            cand = [n for n in order if alive(n)]
            parts = max(parts - 1, 2)
            log("  seed %d: %d nodes left" % (seed, len(cand)))
        elif size == 1:
            break
        else:
            parts = min(len(cand), parts * 2)
    pool.shutdown()
    return r.generate(seed, dropped)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--orvpc", default=os.environ.get("ORVPC", "build/compiler/driver/orvpc"))
    ap.add_argument("--gen", default=os.environ.get("DIFFTEST_GEN", "build/compiler/difftest/difftest_gen"))
    ap.add_argument("--fpc", default="fpc")
    ap.add_argument("--work", default="build/compiler/difftest/work")
    ap.add_argument("--prefix", help="Wine prefix (default: wine-prefix beside the work folder)")
    ap.add_argument("--cases-dir", default=os.path.join(HERE, "cases"))
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("--no-reduce", action="store_true")
    ap.add_argument("command", choices=["run", "campaign", "reduce", "cases"])
    ap.add_argument("items", nargs="*")
    args = ap.parse_args()
    r = Runner(args)
    r.start_wine()

    def log(msg):
        print(msg, flush=True)

    if args.command == "cases":
        def kept(path):
            with open(path) as f:
                return path, r.check(f.read())

        bad = 0
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for path, (kind, detail) in pool.map(kept, args.items):
                if kind != "ok":
                    bad += 1
                    log("%s: %s %s" % (path, kind, detail))
        log("%d programs, %d differ" % (len(args.items), bad))
        return 1 if bad else 0

    if args.command == "reduce":
        seed = int(args.items[0])
        kind, detail = r.check(r.generate(seed))
        if kind == "ok":
            log("seed %d: no difference" % seed)
            return 0
        log("seed %d: %s %s" % (seed, kind, detail))
        sys.stdout.write(reduce(r, seed, kind, detail, args.jobs, log))
        return 1

    if args.command == "run":
        seeds = parse_seeds(args.items)
    else:
        seeds = list(range(int(args.items[0]), int(args.items[1]) + 1))

    def one(seed):
        return seed, r.check(r.generate(seed))

    failures = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for seed, (kind, detail) in pool.map(one, seeds):
            if kind != "ok":
                failures.append((seed, kind, detail))
                log("seed %d: %s %s" % (seed, kind, detail))
    log("%d seeds, %d with a difference" % (len(seeds), len(failures)))
    if args.command == "campaign" and not args.no_reduce:
        os.makedirs(args.cases_dir, exist_ok=True)
        for seed, kind, detail in failures:
            if kind == "generator":
                continue
            text = reduce(r, seed, kind, detail, args.jobs, log)
            path = os.path.join(args.cases_dir, "seed%d.pas" % seed)
            with open(path, "w") as f:
                f.write(text)
            log("seed %d reduced to %d lines: %s" % (seed, text.count("\n"), path))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
