#!/bin/bash
# Installs what is missing, checks the formatting, then builds and runs every
# test three ways: warnings as errors, ASan+UBSan, and TSan for the code that
# runs on more than one thread; then the fuzz targets for a while each.
#
# It ends with every skipped test and why, one a line, or "skipped: none".
# A skipped test of the whole program (label whole-program: the real program
# in its sandbox or X session) fails the run: such a test can only skip where
# the machine lacks something it needs. ZANTREL_ALLOW_SKIPS=1 lets the run go
# on and pass without them, on a machine that cannot have it (a container
# without the right to make namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-2}
ALLOW_SKIPS=${ZANTREL_ALLOW_SKIPS:-0}

skipped=$(mktemp)
summary() {
  local status=$?
  echo "== skipped"
  if [ -s "$skipped" ]; then cat "$skipped"; else echo "skipped: none"; fi
  rm -f "$skipped"
  exit "$status"
}
trap summary EXIT

# run_tests BUILD [ctest options]: runs the build's tests, adds what skipped
# to the list, and stops the run when a test failed or a test of the whole
# program skipped.
run_tests() {
  local build=$1
  shift
  # Each test executable writes its skips to skips/<test>.txt
  # (tests/support/TestMain.h): none may be left from an earlier run.
  rm -rf "$build/skips"
  local log="$build/ctest-output.txt" status=0
  ctest --test-dir "$build" --output-on-failure -j"$JOBS" "$@" | tee "$log" || status=$?

  # The tests CTest reports as skipped, and the reasons they gave.
  local tests
  tests=$(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (Skipped)$/\1/p' "$log")
  local file name test reason
  for file in "$build"/skips/*.txt; do
    [ -e "$file" ] || continue
    name=$(basename "$file" .txt)
    while IFS=$'\t' read -r test reason; do
      echo "skipped: $build/$name $test: $reason" >>"$skipped"
    done <"$file"
  done
  for name in $tests; do
    [ -e "$build/skips/$name.txt" ] || echo "skipped: $build/$name: no reason recorded" >>"$skipped"
  done
  [ "$status" -eq 0 ] || exit "$status"

  local whole=""
  for name in $tests; do
    if ctest --test-dir "$build" -N -L whole-program | grep -q " Test *#[0-9]*: $name\$"; then
      whole="$whole $name"
    fi
  done
  if [ -n "$whole" ] && [ "$ALLOW_SKIPS" != 1 ]; then
    cat >&2 <<EOF
Tests of the whole program skipped in $build:$whole (reasons below).
They need root, private network and mount namespaces, and the X, Wayland and
D-Bus programs that tools/deps.sh installs: run this command as root on a
machine or VM that allows namespaces. Where that cannot be, run the rest with
ZANTREL_ALLOW_SKIPS=1 tools/test-all.sh (the skips are still listed).
EOF
    exit 1
  fi
}

tools/deps.sh

echo "== format"
git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror

echo "== build and test (warnings as errors, and the two-minute soak of the whole program)"
cmake -S . -B build -G Ninja -DZANTREL_WERROR=ON >/dev/null
cmake --build build -j"$JOBS"

echo "== text beyond ASCII only in the GBK sources"
sources=$(git ls-files '*.h' '*.cpp')
# shellcheck disable=SC2086
build/tools/check_literals build/gbk-sources.txt $sources

# With the two-minute soak of the whole program, whose memory this build
# holds flat; the ASan build leaves it out, the TSan build runs it again.
run_tests build

echo "== build and test (ASan+UBSan)"
cmake -S . -B build-asan -G Ninja -DZANTREL_WERROR=ON -DZANTREL_BENCH=OFF \
  -DZANTREL_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$JOBS"
run_tests build-asan -LE soak

echo "== build and test (TSan, threaded code, and the two-minute soak of the whole program)"
cmake -S . -B build-tsan -G Ninja -DZANTREL_WERROR=ON -DZANTREL_BENCH=OFF \
  -DZANTREL_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan -j"$JOBS"
run_tests build-tsan -L tsan

echo "== fuzz targets (clang, libFuzzer, ASan+UBSan; 30 s each from the seed corpus)"
cmake -S . -B build-fuzz -G Ninja -DZANTREL_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j"$JOBS"
for target in text_fuzz url_header_fuzz cookies_fuzz set_cookie_fuzz ticker_read_fuzz \
  live_answers_fuzz; do
  tools/fuzz.sh "$target" 30
done
