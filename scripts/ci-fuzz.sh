#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang, ASan + UBSan) and runs
# each one for a short fixed time on its seed corpus.  A property failure,
# a sanitizer report or an input that takes over 10 s fails the stage; the
# input is kept in build/fuzz/artifacts/.
#
#   scripts/ci-fuzz.sh              20 s per target (under 3 minutes of fuzzing)
#   FUZZ_SECONDS=600 scripts/ci-fuzz.sh   a longer run
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin=build/fuzz/tests/fuzz
artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Seeds: each target's own corpus, plus the test fixtures it reads.
declare -A fixtures=([firmware]=tests/data/upgrade [param_file]=tests/data/params [data_log]=tests/data/log)

for source in tests/fuzz/fuzz_*.cpp; do
  target=$(basename "$source" .cpp)
  target=${target#fuzz_}
  seeds=("tests/fuzz/corpus/$target")
  if [[ -n ${fixtures[$target]:-} ]]; then seeds+=("${fixtures[$target]}"); fi
  mkdir -p "$work/$target"
  echo "== fuzz_$target: ${seconds} s"
  log="$work/$target.log"
  if ! "$bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts/fuzz_$target-" "$work/$target" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz_$target failed; the input is in $artifacts/" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$log"
done
