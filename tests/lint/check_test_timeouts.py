#!/usr/bin/env python3
"""Fails when a test of the build tree has no time limit (CTest's TIMEOUT property).

A test without a limit that loses a wake-up hangs the whole run until CI kills it; with a limit it
fails alone, by name. Usage: check_test_timeouts.py <ctest> <build dir>
"""

import json
import subprocess
import sys


def tests_without_timeout(listing):
    missing = []
    for test in listing.get("tests", []):
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        if not properties.get("TIMEOUT"):
            missing.append(test["name"])
    return missing


def main():
    ctest, build = sys.argv[1:3]
    shown = subprocess.run([ctest, "--show-only=json-v1", "--test-dir", build],
                           capture_output=True, text=True, check=True)
    listing = json.loads(shown.stdout)
    if not listing.get("tests"):
        print(f"check_test_timeouts: ctest lists no test in {build}", file=sys.stderr)
        return 1
    missing = tests_without_timeout(listing)
    for name in missing:
        print(f"{name}: no TIMEOUT")
    if missing:
        print(f"check_test_timeouts: {len(missing)} test(s) without a time limit", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
