#!/usr/bin/env python3
"""Reads what ./run demo printed (a file, or standard input) and checks that every file its summary
lines (those indented by two spaces, not the program's log) name exists and decodes: images and movies through ffmpeg, JSON through the json module. Prints one line
per file and exits 1 when any is missing or broken, or when the demo named no file at all."""
import json
import os
import re
import subprocess
import sys

DECODED_BY_FFMPEG = (".png", ".jpg", ".jpeg", ".webp", ".exr", ".bmp", ".mp4")
PATH_RE = re.compile(r"(/[^\s,;:'\"]+\.(?:png|jpe?g|webp|exr|bmp|mp4|json))\b")


def named_files(text):
    seen = []
    summary = "\n".join(line for line in text.splitlines() if line.startswith("  ") and not line.startswith("   "))
    for match in PATH_RE.finditer(summary):
        path = match.group(1)
        if path not in seen:
            seen.append(path)
    return seen


def problem_with(path):
    if not os.path.isfile(path):
        return "missing"
    if os.path.getsize(path) == 0:
        return "empty"
    if path.endswith(".json"):
        try:
            with open(path, encoding="utf-8") as f:
                json.load(f)
        except (OSError, ValueError) as error:
            return f"not JSON ({error})"
        return None
    if path.lower().endswith(DECODED_BY_FFMPEG):
        res = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"],
                             capture_output=True, text=True)
        if res.returncode != 0 or res.stderr.strip():
            return "does not decode: " + (res.stderr.strip().splitlines() or ["ffmpeg failed"])[0]
    return None


def main():
    text = open(sys.argv[1], encoding="utf-8", errors="replace").read() if len(sys.argv) > 1 else sys.stdin.read()
    files = named_files(text)
    if not files:
        print("[demo-smoke] the demo named no file")
        return 1
    failed = 0
    for path in files:
        problem = problem_with(path)
        print(f"[demo-smoke] {'FAIL' if problem else 'ok  '} {path}{': ' + problem if problem else ''}")
        failed += bool(problem)
    print(f"[demo-smoke] {len(files) - failed} of {len(files)} files decode")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
