#!/usr/bin/env bash
# Builds everything and runs the whole test suite; without a display the tests run under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

cd build
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure -j2
else
    exec ctest --output-on-failure -j2
fi
