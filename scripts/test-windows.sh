#!/usr/bin/env bash
# The Windows stage: installs mingw-w64 and Wine, cross-builds the Qt-free part (the cores,
# porvik-linktest and their tests), runs the tests under Wine, and runs porvik-linktest.exe on
# loop:// and on a pty against the Linux build's counts; then the window against Qt for
# mingw-w64 (scripts/build-qt-mingw.sh), its tests under Wine, the zip and its smoke run.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)

need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
command -v wine64 >/dev/null || command -v wine >/dev/null || need+=(wine wine64)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
[ -d /usr/share/fonts/truetype/dejavu ] || need+=(fonts-dejavu-core)
command -v zip >/dev/null || need+=(zip)
command -v unzip >/dev/null || need+=(unzip)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# A Wine of its own, quiet, without the Mono and Gecko installers' prompts.
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/porvik-wine.XXXXXX)
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
wine=$(command -v wine64 || command -v wine)
"$wine" wineboot -i >/dev/null 2>&1 || true

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
build=build-windows
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPORVIK_GUI=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "${launcher[@]}"
cmake --build "$build" --parallel "$(nproc)"

# Wine's COM5 on a pty: entered in Wine's own port table, which its server reads when it
# starts (so Wine lists COM5 as a port, and would put the table's pty back at a restart), and
# linked in dosdevices at once.
map_com5() { # pty
  "$wine" reg add 'HKLM\Software\Wine\Ports' /v COM5 /d "$1" /f >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1 || true
  ln -sfn "$1" "$WINEPREFIX/dosdevices/com5"
}
# A far end that echoes (its first frames come back whole) for the tests on a real COM port.
out=$(mktemp -d /tmp/porvik-linktest.XXXXXX)
python3 scripts/corrupting_far_end.py 16 >"$out/pty" &
far=$!
for _ in $(seq 100); do [ -s "$out/pty" ] && break; sleep 0.1; done
map_com5 "$(cat "$out/pty")"
PORVIK_TEST_COM=COM5 ctest --test-dir "$build" --output-on-failure
kill "$far"; wait "$far" 2>/dev/null || true
rm -f "$out/pty"

# porvik-linktest on both builds, with the counts of each run compared field by field.
linux=build-linktest-linux
cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORVIK_GUI=OFF -DPORVIK_TESTS=OFF \
  -DPORVIK_BENCH=OFF "${launcher[@]}"
cmake --build "$linux" --parallel "$(nproc)" --target porvik-linktest
compare() { # name frames verified mismatches timedout
  python3 - "$out/linux.json" "$out/windows.json" "$@" <<'PY'
import json, sys
name, frames, verified, mismatches, timed_out = sys.argv[3], *map(int, sys.argv[4:8])
counts = ("framesSent", "echoOk", "realigned", "mismatches", "timedOut", "notVerified",
          "shortWrites", "failing", "bytesSent", "bytesInError", "bitsInError")
linux, windows = (json.load(open(p))["figures"] for p in sys.argv[1:3])
want = {"framesSent": frames, "echoOk": verified, "mismatches": mismatches,
        "timedOut": timed_out}
for side, figures in (("Linux", linux), ("Windows", windows)):
    off = {k: (figures[k], v) for k, v in want.items() if figures[k] != v}
    if off:
        sys.exit(f"{name}: {side} counts off (got, wanted): {json.dumps(off)}")
diff = {k: (linux[k], windows[k]) for k in counts if linux[k] != windows[k]}
if diff:
    sys.exit(f"{name}: counts differ (Linux, Windows): {json.dumps(diff)}")
print(f"{name}: {frames} frames, {verified} verified, {mismatches} mismatches, "
      f"{timed_out} timed out, on Windows as on Linux")
PY
}

# loop://: every frame comes back verified.
args=(--device loop:// --frames 500 --payload counting:32 --echo --wait-tx-empty --rts-before
      --rts-after)
"$linux/src/cli/porvik-linktest" "${args[@]}" --json "$out/linux.json" >/dev/null 2>&1
"$wine" "$build/src/cli/porvik-linktest.exe" "${args[@]}" --json "$out/windows.json" \
  >/dev/null 2>&1
compare "loop://" 500 500 0 0

# A pty far end that flips a bit in every 7th frame and leaves every 11th unanswered: on Linux
# as the pty itself, on Windows as COM5, which Wine maps to the pty through dosdevices. Wine's
# pty has no modem lines and no transmitter-empty event, so only transfers and time-outs run.
# Of 60 frames, 8 are mismatches and 5 time out; such a run exits 1 (limit missed).
far_end() {
  python3 scripts/corrupting_far_end.py 16 "$@" >"$out/pty" &
  far=$!
  for _ in $(seq 100); do [ -s "$out/pty" ] && break; sleep 0.1; done
}
args=(--frames 60 --payload counting:16 --echo)
far_end
status=0
"$linux/src/cli/porvik-linktest" --device "$(cat "$out/pty")" "${args[@]}" \
  --json "$out/linux.json" >/dev/null 2>&1 || status=$?
kill "$far"; wait "$far" 2>/dev/null || true
[ "$status" -eq 1 ] || { echo "porvik-linktest on a pty: exit $status, wanted 1"; exit 1; }
rm -f "$out/pty"
far_end
map_com5 "$(cat "$out/pty")"
status=0
"$wine" "$build/src/cli/porvik-linktest.exe" --device COM5 "${args[@]}" \
  --json "$out/windows.json" >/dev/null 2>&1 || status=$?
kill "$far"; wait "$far" 2>/dev/null || true
[ "$status" -eq 1 ] || { echo "porvik-linktest.exe on COM5: exit $status, wanted 1"; exit 1; }
compare "corrupting pty" 60 47 8 5

rm -rf "$out"

# The window: Qt for mingw-w64 from its cache outside the clone, porvik.exe and the window
# tests that run offscreen, under Wine with Qt's DLLs on its path; then the zip, and the smoke
# run from the unpacked zip in a fresh Wine prefix.
#
# Without the cache Qt is built first, which takes about an hour on 2 cores. Inside CI
# (.ci/run gives its start in PORVIK_CI_BEGIN) that is done only when the run's 90 minutes
# leave room for it; otherwise the window part is left out, loudly, and the stage passes on
# what it did run.
if ! qt=$(bash scripts/build-qt-mingw.sh --cached); then
  if [ -n "${PORVIK_CI_BEGIN:-}" ] &&
    [ $(( 5400 - ($(date +%s) - PORVIK_CI_BEGIN) )) -lt $(( ${PORVIK_QT_BUILD_MINUTES:-75} * 60 + 900 )) ]; then
    echo "NOT RUN: the window on Windows. Qt for mingw-w64 is not in the cache, and building"
    echo "it (about ${PORVIK_QT_BUILD_MINUTES:-75} minutes here) does not fit in what is left"
    echo "of this CI run. Run bash scripts/build-qt-mingw.sh once to fill the cache."
    echo "Windows stage: $(( $(date +%s) - start )) s"
    exit 0
  fi
  qt=$(bash scripts/build-qt-mingw.sh)
fi
gui=build-windows-gui
cmake -S . -B "$gui" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORVIK_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-qt.cmake -DPORVIK_QT_MINGW_PREFIX="$qt" "${launcher[@]}"
window_tests=(test_platform test_values test_numpad test_controls test_link test_app test_log
              test_linktest)
cmake --build "$gui" --parallel "$(nproc)" --target porvik porvik-linktest "${window_tests[@]}"
# Qt's offscreen platform on Windows draws text with the fonts in QT_QPA_FONTDIR.
# Two tests judge drawn glyphs and font widths, which under Wine differ from a real
# machine's; they run on Linux with the machine's own fonts:
#   Panes.ControlBytesAreDrawnVisiblyAndDistinctly, LogWindowFonts.KeepTheirSize/Large
WINEPATH=$(winepath -w "$qt/bin") QT_QPA_FONTDIR=$(winepath -w /usr/share/fonts/truetype/dejavu) \
  GTEST_FILTER='-Panes.ControlBytesAreDrawnVisiblyAndDistinctly:Variants/LogWindowFonts.KeepTheirSize/Large' \
  ctest --test-dir "$gui" --output-on-failure -L "^($(IFS='|'; echo "${window_tests[*]}"))\$"
# The zip goes to the build folder, with the rest of what the stage makes.
bash scripts/package-windows.sh "$gui" "$qt" "$gui/porvik-windows-x64.zip"
bash scripts/smoke-windows.sh "$gui/porvik-windows-x64.zip" /tmp/porvik-win

echo "Windows stage: $(( $(date +%s) - start )) s"
