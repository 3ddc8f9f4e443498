#!/usr/bin/env bash
# Builds both targets from the same sources: the Linux shared library with its
# tests, and the Windows x86-64 DLL with its test host.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux
cmake --build --preset linux
cmake --preset windows
cmake --build --preset windows
