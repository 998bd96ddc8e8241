#!/usr/bin/env bash
# What ./run demo runs: the most complete real program the tree builds so far.
set -euo pipefail
BUILD=$1
echo "Velmora demo: the main program is not built yet; running the Core test suite instead."
"$BUILD"/bin/CoreTests --gtest_brief=1
