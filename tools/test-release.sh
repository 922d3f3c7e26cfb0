#!/bin/bash
# The other release's stage of tools/test-all.sh: on a Debian 12 machine,
# Debian 13 (GCC 14, Qt 6.8), and the other way round.
#
#   tools/test-release.sh trixie|bookworm [skip list]
#
# In a fresh root of that release (tools/fresh-root.sh) with a clone of HEAD:
# the format check, the build with warnings as errors and its tests but those
# of the whole program (tools/test-all.sh --quick). Then the Debian package
# made there is installed with apt into a second fresh root of the release,
# checked by lintian, started without a desktop, and removed.
#
# Appends what skipped, one a line, to the skip list (test-all.sh's). Exits
# 77 when the machine cannot make such a root (not root, no debootstrap, no
# archive, no namespaces), with the reason on that list.
set -euo pipefail
cd "$(dirname "$0")/.."
case ${1:-} in
  bookworm) version=12 ;;
  trixie) version=13 ;;
  *) echo "usage: $0 trixie|bookworm [skip list]" >&2; exit 2 ;;
esac
release=$1
skipped=${2:-/dev/stderr}
stage="Debian $version stage"
JOBS=${JOBS:-2}
work=$(mktemp -d "/var/tmp/zantrel-$release.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT

skip() {
  echo "skipped: $stage: $1" >>"$skipped"
  echo "$stage skipped: $1" >&2
  exit 77
}
[ "$(id -u)" = 0 ] || skip "not root (fresh-root.sh makes its root with debootstrap and namespaces)"
if ! command -v debootstrap >/dev/null; then
  # tools/deps.sh installs it; a machine whose archive cannot be reached
  # cannot have it, nor a fresh root.
  skip "debootstrap is not installed and could not be (apt-get install debootstrap)"
fi
unshare --mount --uts true 2>/dev/null || skip "this machine allows no mount or UTS namespace"

start=$SECONDS
status=0
tools/fresh-root.sh --root "$work/build-root" -e JOBS="$JOBS" \
  -e ZANTREL_ALLOW_SKIPS="${ZANTREL_ALLOW_SKIPS:-0}" "$release" \
  'tools/test-all.sh --quick && cmake --build build -j"$JOBS" --target zantrel >/dev/null &&
   (cd build && cpack -G DEB -B /root/package >/dev/null) && ls /root/package/*.deb' \
  2>&1 | tee "$work/build.log" || status=$?
# The quick run's own skips go on the list.
sed -n '/^== skipped$/,$p' "$work/build.log" | grep '^skipped: ' | grep -v '^skipped: none$' |
  sed "s/^skipped: /skipped: $stage: /" >>"$skipped" || true
if [ "$status" -eq 3 ] && ! grep -q '^== format' "$work/build.log"; then
  skip "no fresh Debian $version root could be made (debootstrap failed: no archive?)"
fi
[ "$status" -eq 0 ] || exit "$status"
echo "== Debian $version: build and tests took $((SECONDS - start)) s"

# The package, as a user of a fresh machine of the release installs it: apt, from the
# file, with every library it names; then it starts and runs for a few
# seconds without a desktop (offscreen) and is removed again.
start=$SECONDS
deb=$(ls "$work"/build-root/root/package/zantrel_*~deb"$version"_*.deb)
tools/fresh-root.sh --no-clone --copy "$deb" "$release" "
  set -e
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null
  apt-get install -y -q ./$(basename "$deb") >/tmp/install.log || { cat /tmp/install.log; exit 1; }
  apt-get install -y -q --no-install-recommends lintian >/dev/null
  lintian --allow-root --fail-on error,warning ./$(basename "$deb")
  status=0
  QT_QPA_PLATFORM=offscreen timeout 5 zantrel >/tmp/run.log 2>&1 || status=\$?
  cat /tmp/run.log
  [ \$status = 124 ] || { echo \"zantrel exited with \$status before 5 s\"; exit 1; }
  apt-get remove -y -q zantrel >/dev/null
  echo 'installed with apt, started, removed'"
echo "== Debian $version: the package took $((SECONDS - start)) s"
