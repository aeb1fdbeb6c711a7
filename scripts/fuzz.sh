#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz) and runs each for a bounded time on a
# copy of its seed corpus in tests/data/fuzz/; fails when a target crashes, leaks, hangs or
# runs out of memory. scripts/fuzz.sh [target...]   (targets: the names below without fuzz_)
# FUZZ_TIME=seconds per target (default 45). A crashing input is kept in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --ci

dir=build-fuzz
seconds=${FUZZ_TIME:-45}
all=(reassembly gunzip ini resource_list)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

bash scripts/build.sh "$dir" -DTARNWICK_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

# In memory where there is room: the settings target writes a file for every input.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for t in "${targets[@]}"; do
  bin=$dir/tests/fuzz/fuzz_$t
  if [ ! -x "$bin" ]; then
    echo "fuzz_$t: not built" >&2
    failed+=("$t")
    continue
  fi
  rm -rf "$dir/artifacts/$t"
  mkdir -p "$work/$t" "$dir/artifacts/$t"
  cp -r tests/data/fuzz/"$t"/. "$work/$t"/
  dict=()
  [ -f tests/fuzz/"$t".dict ] && dict=(-dict=tests/fuzz/"$t".dict)
  echo "== fuzz_$t (${seconds}s)"
  if TMPDIR=$work "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
      "${dict[@]}" -artifact_prefix="$dir/artifacts/$t/" "$work/$t" >"$work/$t.log" 2>&1; then
    # The last status line and the final rate, for the record.
    grep -E '^#[0-9]+' "$work/$t.log" | tail -n 1 || true
    grep -E 'average_exec_per_sec|peak_rss_mb' "$work/$t.log" || true
  else
    tail -n 80 "$work/$t.log"
    for f in "$dir/artifacts/$t"/*; do
      [ -f "$f" ] && echo "input kept in $f: $(head -c 4096 "$f" | base64 -w0)"
    done
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
