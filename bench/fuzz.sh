#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UBSan in build-fuzz and runs
# each for a given time:
#   bash bench/fuzz.sh [seconds-per-target] [target...]
# Default: 600 s for each of fuzz_number_text fuzz_decimal_register fuzz_ini_file
# fuzz_hex_line, one at a time; FUZZ_JOBS=2 runs two at once. The corpus grows in
# build-fuzz/corpus/<target> (seeded from fuzz/seeds/<target>), findings land in
# build-fuzz/findings/<target>, logs in build-fuzz/logs (a run clears its target's old
# findings: keep a reproducer by copying it to fuzz/regressions/<target>, whose inputs are
# replayed before each run).
# Exits non-zero when anything was found.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_number_text fuzz_decimal_register fuzz_ini_file fuzz_hex_line)
jobs=${FUZZ_JOBS:-1}

bash scripts/deps.sh clang libclang-rt-14-dev

build=build-fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
flags+=" -fno-omit-frame-pointer -g"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "-DCMAKE_CXX_FLAGS=$flags" \
  -DPORVIK_FUZZ=ON -DPORVIK_SANITIZE=OFF -DPORVIK_TESTS=OFF -DPORVIK_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_target() {
  local t=$1
  local corpus=$build/corpus/$t findings=$build/findings/$t log=$build/logs/$t.log
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings" "$build/logs"
  : >"$log"
  if compgen -G "fuzz/regressions/$t/*" >/dev/null; then
    "$build/fuzz/$t" fuzz/regressions/$t/* >>"$log" 2>&1 \
      || echo "$t: a regression input fails, see $log" >>"$log"
  fi
  local seeds=()
  [ -d "fuzz/seeds/$t" ] && seeds=("fuzz/seeds/$t")
  "$build/fuzz/$t" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" >>"$log" 2>&1 || true
}

summary() {
  local t=$1 log=$build/logs/$1.log
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  echo "$t: ${runs:-?} executions, corpus $(find "$build/corpus/$t" -type f | wc -l) inputs"
  grep -h 'PROPERTY FAILED\|ERROR: \(AddressSanitizer\|LeakSanitizer\|libFuzzer\)\|runtime error\|regression input fails' \
    "$log" | head -5 | sed 's/^/  /'
  local found
  found=$(find "$build/findings/$t" -type f | sort)
  if [ -n "$found" ]; then
    echo "  findings:"
    sed 's/^/    /' <<<"$found"
    return 1
  fi
}

echo "Fuzzing ${targets[*]} for ${seconds}s each, $jobs at a time"
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  run_target "$t" &
done
wait

status=0
for t in "${targets[@]}"; do
  summary "$t" || status=1
done
exit $status
