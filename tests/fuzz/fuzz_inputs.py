#!/usr/bin/env python3
"""Runs the model on mutants of the example catchment's inputs.

Each mutant is a copy of examples/tal over its first day with one change to
the control file, a station file or a grid: a line deleted or duplicated, the
file truncated, a number replaced by letters, nan, inf, a huge or a negative
number, or a line made longer than the line limit. A mutant fails the script
when the run crashes (a signal), the sanitizers report, it does not end
within the time limit, or it ends with 0 while an output holds a value that
is not finite. Any other end - an error code with its message, or 0 with
finite outputs - is what bad input must give.

The seed is fixed, so a failing mutant is found again by its number.
"""

import argparse
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

REPLACEMENTS = ["x", "abc", "nan", "NaN", "-nan", "inf", "-inf", "Infinity", "1e300", "-1e300", "1e400",
                "1e12", "-1", "-1e9", "0", "2.5", "1e-400"]
NUMBER = re.compile(r"(?<![\w.])[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?(?![\w.])")
NOT_FINITE = re.compile(r"(?<![\w])[-+]?(?:nan|inf|infinity)(?![\w])", re.IGNORECASE)
SANITIZER = re.compile(r"AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:")


def input_files(example):
    names = sorted(os.listdir(example))
    stations = [n for n in names if n.endswith(".txt")]
    grids = [n for n in names if n.endswith(".asc")]
    return ["tal.ctl"], stations, grids


def mutate(text, rng):
    """One change to a file's text; returns the new text and what was done."""
    lines = text.split("\n")
    kind = rng.choice(["delete", "duplicate", "truncate", "number", "number", "number", "long"])
    if kind == "delete" and len(lines) > 1:
        k = rng.randrange(len(lines))
        return "\n".join(lines[:k] + lines[k + 1:]), "delete line %d" % (k + 1)
    if kind == "duplicate":
        k = rng.randrange(len(lines))
        return "\n".join(lines[:k + 1] + lines[k:]), "duplicate line %d" % (k + 1)
    if kind == "truncate":
        at = rng.randrange(len(text) + 1)
        return text[:at], "truncate at byte %d" % at
    if kind == "long":
        k = rng.randrange(len(lines))
        lines[k] = lines[k] + " " + "7" * rng.choice([1200, 1500, 3000])
        return "\n".join(lines), "long line %d" % (k + 1)
    numbers = list(NUMBER.finditer(text))
    if not numbers:
        return text + "\nnan\n", "append nan"
    m = rng.choice(numbers)
    new = rng.choice(REPLACEMENTS)
    line = text.count("\n", 0, m.start()) + 1
    return text[:m.start()] + new + text[m.end():], "line %d: %s -> %s" % (line, m.group(0), new)


def outputs_not_finite(directory):
    for root, _, files in os.walk(os.path.join(directory, "output")):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                data = f.read()
            if b"\0" in data:
                continue  # binary grids: their values are checked by the model itself
            match = NOT_FINITE.search(data.decode("latin-1"))
            if match:
                return "%s holds %r" % (os.path.relpath(path, directory), match.group(0))
    return None


def run_mutant(number, seed, example, binary, timeout, work):
    rng = random.Random(seed * 100003 + number)
    control, stations, grids = input_files(example)
    target = rng.choice([control, control, stations, grids])
    name = rng.choice(target)
    directory = tempfile.mkdtemp(prefix="mutant%04d-" % number, dir=work)
    try:
        shutil.copytree(example, directory, dirs_exist_ok=True)
        os.makedirs(os.path.join(directory, "output"), exist_ok=True)
        control_path = os.path.join(directory, "tal.ctl")
        with open(control_path) as f:
            text = f.read()
        # One day keeps a run short under the sanitizers.
        with open(control_path, "w") as f:
            f.write(text.replace("30        end day", "1         end day", 1))
        path = os.path.join(directory, name)
        with open(path, encoding="latin-1") as f:
            text = f.read()
        text, change = mutate(text, rng)
        with open(path, "w", encoding="latin-1") as f:
            f.write(text)
        what = "mutant %d (%s: %s)" % (number, name, change)
        env = dict(os.environ, OMP_NUM_THREADS="2", OMP_WAIT_POLICY="passive",
                   ASAN_OPTIONS="detect_leaks=1:abort_on_error=1",
                   UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
        try:
            result = subprocess.run([binary, "tal.ctl"], cwd=directory, env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=timeout)
        except subprocess.TimeoutExpired:
            return "hang", "%s: no end within %d s" % (what, timeout)
        output = result.stdout.decode("latin-1")
        if SANITIZER.search(output):
            return result.returncode, "%s: sanitizer report\n%s" % (what, output[-3000:])
        if result.returncode < 0:
            return result.returncode, "%s: killed by signal %d\n%s" % (what, -result.returncode, output[-2000:])
        if result.returncode == 0:
            bad = outputs_not_finite(directory)
            if bad:
                return 0, "%s: exit 0, but %s" % (what, bad)
        return result.returncode, None
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("--mutants", type=int, default=300)
    parser.add_argument("--seed", type=int, default=66)
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--timeout", type=int, default=120)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="pluvo-fuzz-")
    failures = []
    codes = {}
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = [pool.submit(run_mutant, n, args.seed, os.path.abspath(args.example),
                                   os.path.abspath(args.binary), args.timeout, work)
                       for n in range(1, args.mutants + 1)]
            for future in futures:
                code, failure = future.result()
                codes[code] = codes.get(code, 0) + 1
                if failure:
                    failures.append(failure)
                    print("FAILED " + failure, flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("exit codes: " + ", ".join("%s: %d" % (c, n) for c, n in sorted(codes.items(), key=lambda i: str(i[0]))))
    print("%d mutants, %d failed (seed %d)" % (args.mutants, len(failures), args.seed))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
