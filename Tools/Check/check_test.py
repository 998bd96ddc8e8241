#!/usr/bin/env python3
"""Each check of check.py finds a violation planted in a small generated tree, and stays silent on
the same tree without it."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check  # noqa: E402
import demo_smoke  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class CheckTest(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="velmora-check-")
        self.addCleanup(shutil.rmtree, self.tree)

    def test_format_reports_the_first_unformatted_line_of_each_file(self):
        shutil.copy(os.path.join(ROOT, ".clang-format"), self.tree)
        write(os.path.join(self.tree, "A/Good.cpp"), "int Good()\n{\n    return 1;\n}\n")
        write(os.path.join(self.tree, "A/Bad.cpp"), "int Good()\n{\n    return 1;\n}\nint   Bad( ){return 2;}\n")
        findings = check.check_format(self.tree, ["A/Good.cpp", "A/Bad.cpp"])
        self.assertEqual(findings, ["A/Bad.cpp:5: differs from clang-format --style=file"])

    def test_private_include_of_another_module_is_reported_with_its_line(self):
        write(os.path.join(self.tree, "Mod/A/Private/Secret.h"), "#pragma once\n")
        write(os.path.join(self.tree, "Mod/A/Public/Open.h"), "#pragma once\n")
        write(os.path.join(self.tree, "Mod/A/Tests/OwnTest.cpp"), '#include "Secret.h"\n')
        write(os.path.join(self.tree, "Mod/B/Private/User.cpp"), '#include "Open.h"\n\n#include "Secret.h"\n')
        flags = f"-I{self.tree}/Mod/A/Public -I{self.tree}/Mod/A/Private"
        commands = [
            {"directory": self.tree, "file": "Mod/B/Private/User.cpp", "command": f"g++ {flags} -c x.cpp"},
            {"directory": self.tree, "file": "Mod/A/Tests/OwnTest.cpp", "command": f"g++ {flags} -c x.cpp"},
        ]
        findings = check.check_private_includes(self.tree, commands)
        self.assertEqual(len(findings), 1)
        self.assertTrue(findings[0].startswith("Mod/B/Private/User.cpp:3: "), findings[0])

    def test_a_class_defined_in_two_files_of_one_program_is_reported(self):
        if not shutil.which("llvm-dwarfdump-14"):
            self.skipTest("llvm-dwarfdump-14 is not installed")
        src = os.path.join(self.tree, "Source")
        write(os.path.join(src, "One.h"), "struct FTwice { int A; };\nint UseOne();\n")
        write(os.path.join(src, "Two.h"), "struct FTwice { float B; };\nint UseTwo();\n")
        write(os.path.join(src, "One.cpp"), '#include "One.h"\nint UseOne() { FTwice T{1}; return T.A; }\n')
        write(os.path.join(src, "Two.cpp"), '#include "Two.h"\nint UseTwo() { FTwice T{2}; return (int)T.B; }\n')
        write(os.path.join(src, "Main.cpp"), '#include "One.h"\nint main() { return UseOne(); }\n')

        def link(name, sources):
            program = os.path.join(self.tree, name)
            subprocess.run(["g++", "-g", "-O0", "-o", program] + [os.path.join(src, s) for s in sources],
                           check=True)
            return program

        clean = link("Clean", ["Main.cpp", "One.cpp"])
        twice = link("Twice", ["Main.cpp", "One.cpp", "Two.cpp"])
        self.assertEqual(check.check_odr([clean]), [])
        findings = check.check_odr([twice], root=self.tree)
        self.assertEqual(len(findings), 1)
        self.assertIn("FTwice is also defined in", findings[0])
        self.assertIn("One.h", findings[0])
        self.assertIn("Two.h", findings[0])


    def test_demo_smoke_fails_on_a_missing_or_broken_file_the_summary_names(self):
        good = os.path.join(self.tree, "good.json")
        broken = os.path.join(self.tree, "broken.png")
        write(good, "{}")
        # A PNG signature and nothing after it.
        with open(broken, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
        missing = os.path.join(self.tree, "missing.webp")
        log = f"LogX: Log: wrote {missing}\n  still: {good}\n"
        self.assertEqual(demo_smoke.named_files(log), [good])
        self.assertIsNone(demo_smoke.problem_with(good))
        self.assertEqual(demo_smoke.problem_with(missing), "missing")
        if shutil.which("ffmpeg"):
            self.assertIn("does not decode", demo_smoke.problem_with(broken))


if __name__ == "__main__":
    unittest.main()
