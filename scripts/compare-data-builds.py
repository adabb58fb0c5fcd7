#!/usr/bin/env python3
"""Builds game descriptions with two data builders and compares every file.

    scripts/compare-data-builds.py --before OLD/DataBuilder --after NEW/DataBuilder \
        demo/game.json path/to/other/game.json ...

Each description is built by BEFORE with no cache, and by AFTER twice over a
fresh cache folder of its own (the first build fills it, the second is served
from it) and once with no cache. Every file of the four data folders must hold
the same bytes. Files that come from the builders' own build folders rather
than from the description (our runtime shim, the core library's ahead-of-time
image) differ between two build folders; --ignore PATH leaves such a path
(relative to the data folder) out of the BEFORE comparison only.

A description of the form DESCRIPTION=ARCHIVE names a game kept from a test
run: the tar archive of its folder is unpacked where the folder was (its
description names its scripts and images by those paths), then built. To keep
them, put a script in the place of the tests' builder that, for "build DESC
OUT", tars DESC's folder (without the data folder) into ARCHIVE, notes
DESC=ARCHIVE and then runs the real builder with the same arguments.

Exit status: 0 all the same, 1 a difference or a failed build, 2 wrong arguments.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile


def folder_digests(folder):
    digests = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as stream:
                digests[os.path.relpath(path, folder)] = hashlib.sha256(stream.read()).hexdigest()
    return digests


def build(builder, description, output, cache):
    environment = dict(os.environ)
    environment["ZARVO_DATABUILDER_CACHE"] = cache
    result = subprocess.run([builder, "build", description, output], env=environment,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        print(f"  {builder} failed on {description}:\n{result.stdout}")
        return None
    return folder_digests(output)


def differences(expected, actual, ignored=()):
    names = sorted(set(expected) | set(actual))
    return [name for name in names if name not in ignored and expected.get(name) != actual.get(name)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--before", required=True)
    parser.add_argument("--after", required=True)
    parser.add_argument("--ignore", action="append", default=[])
    parser.add_argument("descriptions", nargs="+")
    arguments = parser.parse_args()

    same = True
    with tempfile.TemporaryDirectory(prefix="zarvo-compare-") as work:
        for index, description in enumerate(arguments.descriptions):
            if "=" in description:
                description, archive = description.split("=", 1)
                folder = os.path.dirname(description)
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                subprocess.run(["tar", "-C", folder, "-xf", archive], check=True)
            place = os.path.join(work, str(index))
            cache = os.path.join(place, "cache")
            before = build(arguments.before, description, os.path.join(place, "before"), "")
            cold = build(arguments.after, description, os.path.join(place, "cold"), cache)
            warm = build(arguments.after, description, os.path.join(place, "warm"), cache)
            uncached = build(arguments.after, description, os.path.join(place, "uncached"), "")
            if None in (before, cold, warm, uncached):
                same = False
                continue
            found = {
                "before": differences(before, cold, arguments.ignore),
                "warm": differences(cold, warm),
                "uncached": differences(cold, uncached),
            }
            if any(found.values()):
                same = False
                print(f"DIFFERENT {description}")
                for against, names in found.items():
                    for name in names:
                        print(f"  {against}: {name}")
            else:
                print(f"same      {description} ({len(cold)} files)")
            shutil.rmtree(place, ignore_errors=True)
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
