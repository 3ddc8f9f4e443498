#!/usr/bin/env bash
# The plugin and its multi-threaded host test built with ThreadSanitizer, then
# run: two instances rendered from two threads at once, each with its own GL
# context, sharing the camera group. Only the GL driver's own reports are
# suppressed (tests/sanitizers/tsan.supp): it is not built with the sanitizer,
# so its internal locking is invisible to it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset tsan
cmake --build --preset tsan
TSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1" \
  build/tsan/tests/tarvido_thread_tests
