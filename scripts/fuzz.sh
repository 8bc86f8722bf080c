#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang-14 into build-fuzz/ and runs
# each one for a while, starting from its seed corpus in fuzz/corpus/<name>/
# (new inputs go to build-fuzz/corpus/<name>/, the seeds stay as they are).
# A crash, a sanitizer report or a hang is a finding: its input is kept in
# build-fuzz/findings/<target>/ and the script fails.
#   bash scripts/fuzz.sh                               # each target 30 s
#   FUZZ_SECONDS=600 FUZZ_PARALLEL=6 bash scripts/fuzz.sh   # 10 min each, all at once
#   bash scripts/fuzz.sh fuzz_m3u fuzz_decode_text     # chosen targets
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build-fuzz}"
FUZZ_SECONDS="${FUZZ_SECONDS:-30}"
FUZZ_PARALLEL="${FUZZ_PARALLEL:-1}"

CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR" -G "Unix Makefiles" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DTAVIK_FUZZ=ON >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target fuzz_all
echo "fuzz: configured and built in $SECONDS s"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_auth_reply fuzz_sync_lists fuzz_details fuzz_episodes fuzz_m3u fuzz_decode_text
    fuzz_m3u_playlist fuzz_kept_names fuzz_xmltv)
fi

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
# The sync target writes its store for every input: keep it in memory.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

run_one() {
  local target="$1" name="${1#fuzz_}"
  local work="$BUILD_DIR/corpus/$name" findings="$BUILD_DIR/findings/$target"
  mkdir -p "$work" "$findings"
  "$BUILD_DIR/fuzz/$target" -max_total_time="$FUZZ_SECONDS" -timeout=20 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$work" "fuzz/corpus/$name" >"$BUILD_DIR/$target.log" 2>&1
}

failed=0
pids=()
names=()
for target in "${targets[@]}"; do
  run_one "$target" &
  pids+=($!)
  names+=("$target")
  if [ ${#pids[@]} -ge "$FUZZ_PARALLEL" ]; then
    if ! wait "${pids[0]}"; then failed=1; echo "FINDING: ${names[0]} (see $BUILD_DIR/${names[0]}.log)"; fi
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then failed=1; echo "FINDING: ${names[$i]} (see $BUILD_DIR/${names[$i]}.log)"; fi
done

printf '%-18s %12s %10s %8s %8s\n' target runs runs/s cov rss_mb
for target in "${targets[@]}"; do
  log="$BUILD_DIR/$target.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  printf '%-18s %12s %10s %8s %8s\n' "$target" "${runs:--}" "${speed:--}" "${cov:--}" "${rss:--}"
done
exit "$failed"
