#!/bin/bash
# Makes a fresh root of Debian 12 or 13 (debootstrap --variant=minbase), puts
# a clone of this project in it at /root/zantrel, and runs a command there as
# root, with the root as its own "/": a private mount namespace, pivot_root,
# /proc, /sys and /dev bound in, /run and /dev/shm fresh, its own host name,
# and /etc/hosts, /etc/machine-id and APT's sources as an installed machine
# has them. This is how to try the program as a new user would.
#
#   tools/fresh-root.sh [options] RELEASE [COMMAND]
#
# RELEASE is bookworm or trixie (12 and 13 are taken too). COMMAND is run by
# bash in /root/zantrel (or /root with --no-clone); without one, an
# interactive shell. The exit status is the command's.
#
# Options:
#   --root DIR     the root to use: made there when DIR does not exist, used
#                  again as it is when it does (a root made by this script);
#                  kept afterwards. Without it, a new root under
#                  $ZANTREL_ROOTS (/var/tmp/zantrel-roots) is removed after
#                  the command unless --keep is given.
#   --keep         keep the new root and print where it is.
#   --worktree     copy the work tree's files as they are (tracked and new,
#                  not ignored), without .git, instead of cloning HEAD: an
#                  unpacked source archive.
#   --no-clone     no project inside.
#   --copy FILE    copy FILE into /root (repeatable).
#   -e NAME=VALUE  set NAME in the command's environment (repeatable).
#   --no-apt-cache do not keep downloaded packages between runs.
#   --refresh      debootstrap again instead of using the cached base.
#
# The first run of a release debootstraps it from Debian's archive
# ($ZANTREL_MIRROR) and keeps a tar of the fresh root in $ZANTREL_CACHE
# (/var/cache/zantrel), so later roots unpack in seconds; packages that apt
# downloads in a root are kept there too (apt-archives-RELEASE: linked into
# a new root's /var/cache/apt/archives, and what apt added there linked back
# afterwards) unless --no-apt-cache. Needs root, debootstrap, and the right
# to make mount and UTS namespaces.
set -euo pipefail

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

MIRROR=${ZANTREL_MIRROR:-http://deb.debian.org/debian}
SECURITY_MIRROR=${ZANTREL_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
CACHE=${ZANTREL_CACHE:-/var/cache/zantrel}
ROOTS=${ZANTREL_ROOTS:-/var/tmp/zantrel-roots}
project=$(cd "$(dirname "$0")/.." && pwd)

# The part that runs inside the new namespaces: $root becomes "/".
if [ "${1:-}" = --inside ]; then
  root=$2 hostname=$3 workdir=$4 command=$5
  shift 5  # the rest: NAME=VALUE for the command's environment
  mount --make-rprivate /
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --make-rslave "$root/sys"
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  mount -t tmpfs -o mode=755,nosuid,nodev run "$root/run"
  mkdir -p "$root/run/lock" && chmod 1777 "$root/run/lock"
  echo "$hostname" >/proc/sys/kernel/hostname
  cd "$root"
  mkdir -p .old-root
  pivot_root . .old-root
  # From here on every program is the new root's own.
  cd /
  exec /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    TERM="${TERM:-dumb}" "$@" \
    /bin/bash -c 'umount -l /.old-root && rmdir /.old-root && cd "$1" && eval "$2"' \
    fresh-root "$workdir" "$command"
fi

root="" keep=0 source=clone apt_cache=1 refresh=0
copies=() envs=()
while [ $# -gt 0 ]; do
  case $1 in
    --root) root=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --worktree) source=worktree; shift ;;
    --no-clone) source=none; shift ;;
    --copy) copies+=("$(realpath "$2")"); shift 2 ;;
    -e) envs+=("$2"); shift 2 ;;
    --no-apt-cache) apt_cache=0; shift ;;
    --refresh) refresh=1; shift ;;
    -h|--help) usage ;;
    -*) echo "fresh-root.sh: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || usage
case $1 in
  bookworm|12) release=bookworm version=12 ;;
  trixie|13) release=trixie version=13 ;;
  *) echo "fresh-root.sh: $1 is not a release this script knows (bookworm, trixie)" >&2; exit 2 ;;
esac
shift
command=${1:-"exec bash -i"}
[ "$(id -u)" = 0 ] || { echo "fresh-root.sh: run as root" >&2; exit 2; }

# The base: debootstrapped once, then unpacked from the cache.
base="$CACHE/$release-minbase-$(dpkg --print-architecture).tar"
if [ ! -s "$base" ] || [ "$refresh" = 1 ]; then
  command -v debootstrap >/dev/null || {
    echo "fresh-root.sh: debootstrap is not installed (apt-get install debootstrap)" >&2
    exit 3
  }
  mkdir -p "$CACHE"
  staging=$(mktemp -d "$CACHE/$release.XXXXXX")
  trap 'rm -rf --one-file-system "$staging"' EXIT
  echo "fresh-root.sh: debootstrap --variant=minbase $release (once; kept in $base)" >&2
  start=$SECONDS
  debootstrap --variant=minbase "$release" "$staging/root" "$MIRROR" >"$staging/log" 2>&1 || {
    tail -20 "$staging/log" >&2
    echo "fresh-root.sh: debootstrap failed (whole log: $staging/log)" >&2
    trap - EXIT
    exit 3
  }
  rm -rf "$staging/root/var/cache/apt/archives/"*.deb "$staging/root/var/lib/apt/lists/"*_Packages
  tar -C "$staging/root" --numeric-owner -cf "$base.new" .
  mv "$base.new" "$base"
  rm -rf --one-file-system "$staging"
  trap - EXIT
  echo "fresh-root.sh: debootstrap took $((SECONDS - start)) s" >&2
fi

made=0
if [ -z "$root" ]; then
  mkdir -p "$ROOTS"
  root=$(mktemp -d "$ROOTS/$release.XXXXXX")
  made=1
elif [ ! -e "$root" ]; then
  mkdir -p "$root"
  root=$(realpath "$root")
  made=1
  keep=1
else
  root=$(realpath "$root")
  keep=1
  [ -e "$root/etc/zantrel-fresh-root" ] || {
    echo "fresh-root.sh: $root is not a root made by this script" >&2
    exit 2
  }
fi
if [ "$made" = 1 ] && [ "$keep" = 0 ]; then
  trap 'rm -rf --one-file-system "$root"' EXIT
fi

hostname="zantrel-$release"
if [ "$made" = 1 ]; then
  tar -C "$root" --numeric-owner -xf "$base"
  echo "$release" >"$root/etc/zantrel-fresh-root"
  # What the installer writes and a fresh machine has: its name, the
  # loopback names, a machine id of its own, the release's archive with
  # its updates and security updates, and a resolver.
  echo "$hostname" >"$root/etc/hostname"
  cat >"$root/etc/hosts" <<EOF
127.0.0.1	localhost
127.0.1.1	$hostname

# The following lines are desirable for IPv6 capable hosts
::1     localhost ip6-localhost ip6-loopback
ff02::1 ip6-allnodes
ff02::2 ip6-allrouters
EOF
  od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$root/etc/machine-id"
  echo >>"$root/etc/machine-id"
  chmod 444 "$root/etc/machine-id"
  rm -f "$root/etc/apt/sources.list"
  cat >"$root/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $MIRROR
Suites: $release $release-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $SECURITY_MIRROR
Suites: $release-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

  workdir=/root
  case $source in
    clone)
      if git -C "$project" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git clone -q --no-hardlinks "$project" "$root/root/zantrel"
        git -C "$root/root/zantrel" checkout -q --detach "$(git -C "$project" rev-parse HEAD)"
        if [ -n "$(git -C "$project" status --porcelain --untracked-files=no)" ]; then
          echo "fresh-root.sh: the clone holds HEAD, not the uncommitted changes" \
            "(--worktree copies them)" >&2
        fi
      else
        source=worktree
      fi
      ;;
  esac
  if [ "$source" = worktree ]; then
    mkdir -p "$root/root/zantrel"
    if git -C "$project" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
      git -C "$project" ls-files -z --cached --others --exclude-standard |
        (cd "$project" && xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) |
        tar -C "$project" --null -T - -cf - | tar -C "$root/root/zantrel" -xf -
    else
      tar -C "$project" --exclude='./build*' -cf - . | tar -C "$root/root/zantrel" -xf -
    fi
  fi
  for file in "${copies[@]}"; do cp "$file" "$root/root/"; done
fi
[ -d "$root/root/zantrel" ] && workdir=/root/zantrel || workdir=/root

# The packages downloaded in earlier roots: apt finds them in its own
# archive directory (hard links, each root its own directory and lock).
saved="$CACHE/apt-archives-$release"
if [ "$apt_cache" = 1 ] && [ "$made" = 1 ]; then
  mkdir -p "$saved"
  find "$saved" -maxdepth 1 -name '*.deb' -exec ln -f -t "$root/var/cache/apt/archives" {} + 2>/dev/null ||
    find "$saved" -maxdepth 1 -name '*.deb' -exec cp -t "$root/var/cache/apt/archives" {} +
fi
status=0
unshare --mount --uts --propagation private \
  "$0" --inside "$root" "$hostname" "$workdir" "$command" "${envs[@]}" || status=$?
if [ "$apt_cache" = 1 ]; then
  mkdir -p "$saved"
  find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -links 1 \
    -exec ln -t "$saved" {} + 2>/dev/null || true
fi
[ "$keep" = 1 ] && echo "fresh-root.sh: the root is $root" >&2
exit "$status"
