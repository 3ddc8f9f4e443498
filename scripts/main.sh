#!/usr/bin/env bash
# The main job: set up, build both targets, and show what a Windows host reads
# from the DLL (identity, parameters, a few frames) under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
bash scripts/build.sh
bash scripts/test-windows.sh build/windows
