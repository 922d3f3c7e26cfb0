#!/bin/sh
# Installs what building, running and testing the program need, on Debian 12
# (bookworm) or 13 (trixie), as root. Only what is missing is installed.
#
# The release comes from /etc/os-release. Both package the same clang
# (19): the fuzz build and the format check use it on either, so the
# formatting never depends on which clang-format is the machine's default.
set -eu

. /etc/os-release
case "${ID:-}:${VERSION_ID:-}" in
  debian:12) ;;
  debian:13) ;;
  *)
    echo "tools/deps.sh: this is ${PRETTY_NAME:-an unknown system}; it knows Debian 12 and 13" >&2
    exit 1
    ;;
esac

PACKAGES="build-essential cmake ninja-build pkg-config git ca-certificates
  qt6-base-dev libxcb1-dev libxcb-xtest0-dev libsdl2-mixer-dev libcurl4-openssl-dev libssl-dev
  openssl duktape-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-format-19 clang-19 libclang-rt-19-dev
  xvfb xauth openbox xdotool x11-utils imagemagick fonts-wqy-microhei
  qt6-wayland weston xwayland
  sox libsox-fmt-mp3 lame desktop-file-utils dbus-daemon
  dpkg-dev lintian appstream python3-requests debootstrap"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # shellcheck disable=SC2086
  apt-get install -y -q --no-install-recommends $missing
fi
