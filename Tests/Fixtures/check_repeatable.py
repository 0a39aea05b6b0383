#!/usr/bin/python3
"""Runs a fixture maker twice, into two fresh folders, and fails unless both
runs made the same files with the same bytes: a fixture that changes from one
build to the next makes a test that passes or fails by chance.

usage: check_repeatable.py COMMAND... where one argument of COMMAND is {out},
the output folder the maker fills."""

import filecmp
import os
import subprocess
import sys
import tempfile


def run_into(command, out):
    subprocess.run([out if argument == "{out}" else argument for argument in command], check=True,
                   stdout=subprocess.DEVNULL)


def files_below(root):
    found = set()
    for current, _, files in os.walk(root):
        found.update(os.path.relpath(os.path.join(current, name), root) for name in files)
    return found


def main():
    command = sys.argv[1:]
    if "{out}" not in command:
        sys.exit("check_repeatable.py: the command names no {out} folder")
    with tempfile.TemporaryDirectory(prefix="fixture-repeat-") as work:
        first, second = os.path.join(work, "first"), os.path.join(work, "second")
        run_into(command, first)
        run_into(command, second)
        names = files_below(first)
        problems = [f"only in one run: {name}" for name in sorted(names ^ files_below(second))]
        problems += [f"differs between runs: {name}" for name in sorted(names & files_below(second))
                     if not filecmp.cmp(os.path.join(first, name), os.path.join(second, name), shallow=False)]
        if not names:
            problems.append("the maker made no files")
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


main()
