#!/bin/sh
# Runs one fuzz target for a while, building it first (clang-19, in build-fuzz).
#   tools/fuzz.sh <target> [seconds] [corpus directory]
# Targets: text_fuzz url_header_fuzz cookies_fuzz set_cookie_fuzz
# ticker_read_fuzz json_read_fuzz live_answers_fuzz. Without a corpus
# directory the run starts from a scratch copy of the seed corpus
# (fuzz/corpus/<target>), so the repository is never written to; give a directory to keep what a long run finds and to go on
# from it later. An input that crashes, hangs or trips a sanitizer is written
# to build-fuzz/artifacts/<target>/ and the run fails.
set -eu
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: $0 <target> [seconds] [corpus directory]" >&2; exit 2; }
target=$1
seconds=${2:-60}
corpus=${3:-}
BUILD=${BUILD:-build-fuzz}
[ -d "fuzz/corpus/$target" ] || { echo "no fuzz target $target" >&2; exit 2; }

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DZANTREL_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
fi
cmake --build "$BUILD" -j"${JOBS:-2}" --target "$target" >/dev/null

scratch=""
if [ -z "$corpus" ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  corpus=$scratch
fi
mkdir -p "$corpus" "$BUILD/artifacts/$target"
cp -n "fuzz/corpus/$target"/* "$corpus"/

# The ticker read runs script with a time budget per call: give a read room
# to end on a busy machine before counting it as a hang.
timeout=10
[ "$target" = ticker_read_fuzz ] && timeout=60
log="$BUILD/artifacts/$target.log"
status=0
ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
"$BUILD/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout="$timeout" \
  -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$target/" "$corpus" >"$log" 2>&1 ||
  status=$?
if [ "$status" -eq 0 ]; then
  # Executions, their rate, coverage and corpus size.
  echo "$target: $(grep -e '^Done' "$log") $(grep -e 'DONE' "$log" | cut -f2)"
else
  # The report, without the progress lines (those stay in the log).
  grep -v -e '^#[0-9]' -e '^	NEW_FUNC' "$log" | tail -n 60
  echo "$target: failed ($status); the input is in $BUILD/artifacts/$target/, the log in $log" >&2
fi
exit "$status"
