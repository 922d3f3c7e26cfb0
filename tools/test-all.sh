#!/bin/sh
# Installs what is missing, checks the formatting, then builds and runs every
# test three ways: warnings as errors, ASan+UBSan, and TSan for the code that
# runs on more than one thread.
set -eu
cd "$(dirname "$0")/.."
JOBS=${JOBS:-2}

tools/deps.sh

echo "== format"
git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror

echo "== build and test (warnings as errors)"
cmake -S . -B build -G Ninja -DZANTREL_WERROR=ON >/dev/null
cmake --build build -j"$JOBS"

echo "== text beyond ASCII only in the GBK sources"
# shellcheck disable=SC2046
build/tools/check_literals build/gbk-sources.txt $(git ls-files '*.h' '*.cpp')

# The soak runs once, in the TSan build below.
ctest --test-dir build --output-on-failure -j"$JOBS" -LE soak

echo "== build and test (ASan+UBSan)"
cmake -S . -B build-asan -G Ninja -DZANTREL_WERROR=ON -DZANTREL_BENCH=OFF \
  -DZANTREL_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$JOBS"
ctest --test-dir build-asan --output-on-failure -j"$JOBS" -LE soak

echo "== build and test (TSan, threaded code, and the two-minute soak of the whole program)"
cmake -S . -B build-tsan -G Ninja -DZANTREL_WERROR=ON -DZANTREL_BENCH=OFF \
  -DZANTREL_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan -j"$JOBS"
ctest --test-dir build-tsan --output-on-failure -j"$JOBS" -L tsan

echo "== fuzz targets (clang, libFuzzer, ASan+UBSan; 30 s each from the seed corpus)"
cmake -S . -B build-fuzz -G Ninja -DZANTREL_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j"$JOBS"
for target in text_fuzz url_header_fuzz cookies_fuzz set_cookie_fuzz ticker_read_fuzz; do
  tools/fuzz.sh "$target" 30
done
