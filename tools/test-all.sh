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
#
# Beside the full run on the machine's own release, the other release
# (Debian 13 on a Debian 12 machine, 12 on 13) gets the build with warnings
# as errors and the tests that are not whole-program, in a fresh root of
# that release, and its Debian package is installed and started in another
# (tools/test-release.sh). A machine that cannot make such a root lists that
# stage as skipped, which fails the run like a skipped whole-program test.
#
# tools/test-all.sh --quick: only the format check, the build with warnings
# as errors and its tests but those of the whole program (the other
# release's stage runs this).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-2}
ALLOW_SKIPS=${ZANTREL_ALLOW_SKIPS:-0}
QUICK=0
[ "${1:-}" = --quick ] && QUICK=1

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

# The C++ sources: git's list in a clone; in an unpacked source archive (no
# .git), the same files found on disk, leaving out the build trees.
sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files '*.h' '*.cpp'
  else
    find . \( -path './build*' -o -path './.cache' \) -prune -o \
      -type f \( -name '*.h' -o -name '*.cpp' \) -print | sed 's|^\./||' | LC_ALL=C sort
  fi
}

tools/deps.sh

# One clang-format for everyone, whatever the machine's default is: the one
# tools/deps.sh installs on every release this builds on.
echo "== format (clang-format-19)"
sources | xargs clang-format-19 --dry-run --Werror

if [ "$QUICK" = 1 ]; then
  echo "== build and test (warnings as errors, the tests that are not whole-program)"
else
  echo "== build and test (warnings as errors, and the two-minute soak of the whole program)"
fi
cmake -S . -B build -G Ninja -DZANTREL_WERROR=ON >/dev/null
cmake --build build -j"$JOBS"

echo "== text beyond ASCII only in the GBK sources"
# shellcheck disable=SC2046
build/tools/check_literals build/gbk-sources.txt $(sources)

if [ "$QUICK" = 1 ]; then
  run_tests build -LE whole-program
  exit 0
fi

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

echo "== fuzz targets (clang-19, libFuzzer, ASan+UBSan; 30 s each from the seed corpus)"
cmake -S . -B build-fuzz -G Ninja -DZANTREL_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
cmake --build build-fuzz -j"$JOBS"
for target in text_fuzz url_header_fuzz cookies_fuzz set_cookie_fuzz ticker_read_fuzz json_read_fuzz \
  live_answers_fuzz; do
  tools/fuzz.sh "$target" 30
done

. /etc/os-release
case "${VERSION_ID:-}" in
  12) other=trixie ;;
  *) other=bookworm ;;
esac
echo "== the other release ($other): build and tests in a fresh root, the package installed"
status=0
tools/test-release.sh "$other" "$skipped" || status=$?
if [ "$status" -eq 77 ]; then
  if [ "$ALLOW_SKIPS" != 1 ]; then
    echo "The $other stage skipped (reason below); ZANTREL_ALLOW_SKIPS=1 lets the run pass." >&2
    exit 1
  fi
elif [ "$status" -ne 0 ]; then
  exit "$status"
fi
