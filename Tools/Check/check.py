#!/usr/bin/env python3
"""Tree checks run by ./run check after a build. Each prints file:line findings and the script
exits 1 when any check found something.

  format    tracked C++ files that differ from clang-format-14 --style=file
  private   includes that resolve to another module's Private/ folder
  odr       class or struct names defined in two files of one linked program (debug information)
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

CPP_SUFFIXES = (".cpp", ".cc", ".h", ".hpp", ".inl")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def tracked_cpp_files(root):
    out = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True, capture_output=True).stdout
    return [p for p in out.decode().split("\0") if p.endswith(CPP_SUFFIXES)]


def check_format(root, files, clang_format="clang-format-14"):
    """One finding per file: the first line clang-format would change."""
    findings = []

    def first_diff(rel):
        path = os.path.join(root, rel)
        res = subprocess.run([clang_format, "--style=file", "--dry-run", path], capture_output=True, text=True,
                             cwd=root)
        for line in res.stderr.splitlines():
            m = re.match(r"^(.*?):(\d+):\d+: (?:error|warning): code should be clang-formatted", line)
            if m:
                return f"{rel}:{m.group(2)}: differs from clang-format --style=file"
        return None

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        for finding in pool.map(first_diff, files):
            if finding:
                findings.append(finding)
    return sorted(findings)


def module_root_of(path):
    """The folder above a Public/Private/Tests folder, or the file's own folder for loose sources."""
    parts = path.split(os.sep)
    for i in range(len(parts) - 1, 0, -1):
        if parts[i] in ("Private", "Public", "Tests", "Internal"):
            return os.sep.join(parts[:i])
    return os.path.dirname(path)


def foreign_private(include_dir, source):
    """True when include_dir lies in a Private/ folder of a module other than the source's."""
    parts = include_dir.split(os.sep)
    if "Private" not in parts:
        return False
    owner = os.sep.join(parts[:parts.index("Private")])
    source_root = module_root_of(source)
    return not (source_root == owner or source_root.startswith(owner + os.sep))


def include_dirs_of(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    dirs = []
    i = 0
    while i < len(args):
        a = args[i]
        if a in ("-I", "-isystem", "-iquote") and i + 1 < len(args):
            dirs.append(args[i + 1])
            i += 2
            continue
        for flag in ("-I", "-isystem", "-iquote"):
            if a.startswith(flag) and len(a) > len(flag):
                dirs.append(a[len(flag):])
                break
        i += 1
    return [os.path.normpath(os.path.join(entry["directory"], d)) for d in dirs]


def check_private_includes(root, compile_commands):
    """Resolves each quoted include of every compiled source in the tree as the compiler would (the
    file's own folder first, then the -I folders in order) and reports hits in a foreign Private/."""
    root = os.path.realpath(root)
    findings = set()
    for entry in compile_commands:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        # Generated sources in build folders are not the tree's own.
        if not source.startswith(root + os.sep) or os.path.relpath(source, root).startswith("build"):
            continue
        dirs = [os.path.dirname(source)] + include_dirs_of(entry)
        try:
            lines = open(source, encoding="utf-8", errors="replace").read().splitlines()
        except OSError:
            continue
        for number, line in enumerate(lines, 1):
            m = INCLUDE_RE.match(line)
            if not m:
                continue
            for d in dirs:
                candidate = os.path.normpath(os.path.join(d, m.group(1)))
                if os.path.isfile(candidate):
                    if candidate.startswith(root + os.sep) and foreign_private(os.path.dirname(candidate), source):
                        rel = os.path.relpath(source, root)
                        findings.add(f"{rel}:{number}: includes another module's private "
                                     f"{os.path.relpath(candidate, root)}")
                    break
    return sorted(findings)


DIE_RE = re.compile(r"^0x[0-9a-f]+:\s+DW_TAG_(\w+)")
ATTR_RE = re.compile(r"^\s+DW_AT_(\w+)\s+\((.*)\)$")


TREE_TOPS = ("Engine", "Plugins", "Source", "Orvantis", "QMAIRunner", "Tools", "Samples")


def tree_relative(path):
    """A source path as the tree names it, whichever checkout or build folder compiled it (shared
    compiler caches can record another checkout's folder); None for files outside the tree."""
    parts = os.path.normpath(path).split(os.sep)
    for i, part in enumerate(parts):
        if part in TREE_TOPS and "build" not in parts[:i][-1:]:
            return os.sep.join(parts[i:])
    return None


def defined_types(program, dwarfdump="llvm-dwarfdump-14"):
    """Maps each top-level class/struct name defined in the program's debug information to the set
    of tree files that define it. Declarations, unnamed types and files outside the tree are left out."""
    res = subprocess.run([dwarfdump, "--debug-info", "--recurse-depth=1", program], capture_output=True, text=True)
    types = {}
    tag = None
    attrs = {}

    def flush():
        if tag in ("class_type", "structure_type") and "name" in attrs and "declaration" not in attrs:
            decl = tree_relative(attrs.get("decl_file", "").strip('"'))
            if decl:
                types.setdefault(attrs["name"].strip('"'), set()).add(decl)

    for line in res.stdout.splitlines():
        m = DIE_RE.match(line)
        if m:
            flush()
            tag, attrs = m.group(1), {}
            continue
        if tag not in ("class_type", "structure_type"):
            continue
        m = ATTR_RE.match(line)
        if m:
            attrs[m.group(1)] = m.group(2)
        elif not line.strip():
            flush()
            tag, attrs = None, {}
    flush()
    return types


def duplicates_in(program, dwarfdump="llvm-dwarfdump-14"):
    return [(name, sorted(files)) for name, files in defined_types(program, dwarfdump).items() if len(files) > 1]


def check_odr(programs, dwarfdump="llvm-dwarfdump-14", root=None):
    """Programs are parsed in separate processes: the dump of a large program is tens of MB."""
    findings = set()
    with concurrent.futures.ProcessPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        for program, duplicates in zip(programs, pool.map(duplicates_in, programs, [dwarfdump] * len(programs))):
            for name, files in duplicates:
                findings.add(f"{files[0]}:1: {name} is also defined in {', '.join(files[1:])} "
                             f"(both linked into {os.path.basename(program)})")
    return sorted(findings)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    parser.add_argument("--build", default="build")
    parser.add_argument("checks", nargs="*", default=["format", "private", "odr"])
    args = parser.parse_args()
    build = os.path.join(args.root, args.build) if not os.path.isabs(args.build) else args.build

    failed = False
    for check in args.checks:
        if check == "format":
            findings = check_format(args.root, tracked_cpp_files(args.root))
        elif check == "private":
            with open(os.path.join(build, "compile_commands.json")) as f:
                findings = check_private_includes(args.root, json.load(f))
        elif check == "odr":
            bindir = os.path.join(build, "bin")
            programs = [os.path.join(bindir, p) for p in sorted(os.listdir(bindir))
                        if os.access(os.path.join(bindir, p), os.X_OK) and not p.endswith(".so")]
            findings = check_odr(programs, root=args.root)
        else:
            parser.error(f"unknown check {check}")
        for finding in findings:
            print(finding)
        print(f"[check] {check}: {len(findings)} finding(s)", file=sys.stderr)
        failed = failed or bool(findings)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
