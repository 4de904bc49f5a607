#!/usr/bin/env bash
# The end-to-end receive benchmark: installs Xvfb and libxcb's headers when missing, builds
# Porvik and the benchmark in Release and runs it. Arguments go to bench_receive, for example
# --runs 1 --only idle,fast --seconds 10 (see the top of bench/bench_receive.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh xvfb libxcb1-dev libxcb-xtest0-dev pkgconf

build=build-rel
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORVIK_TESTS=OFF >/dev/null
cmake --build "$build" --target porvik bench_receive
exec "$build/bench/bench_receive" --program "$build/src/app/porvik" "$@"
