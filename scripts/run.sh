#!/usr/bin/env bash
# Installs what is missing, builds Porvik and starts it on the built-in loopback device.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPORVIK_TESTS=OFF -DPORVIK_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)" --target porvik

# The run folder holds the settings file; it maps COM3 to the loopback device
# so Porvik works without serial hardware. An existing file is left as it is.
mkdir -p run
if [ ! -f run/porvik.ini ]; then
  printf '[Ports]\nCOM3=loop://\n' > run/porvik.ini
fi
cd run
exec ../"$build"/src/app/porvik
