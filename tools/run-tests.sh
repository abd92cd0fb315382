#!/usr/bin/env bash
# Builds everything and runs the whole test suite; without a display the tests run under Xvfb.
# With CI set (as .ci/run does), any compiler warning in the project's own code fails the build.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ -n "${CI:-}" ] && options+=(-DVELMARINE_WARNINGS_AS_ERRORS=ON)
cmake -S . -B build "${options[@]}" >/dev/null
# one build at a time on a shared machine
flock /tmp/velmarine-build.lock cmake --build build -j"$(nproc)"

cd build
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure -j2
else
    exec ctest --output-on-failure -j2
fi
