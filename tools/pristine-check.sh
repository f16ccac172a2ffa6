#!/usr/bin/env bash
# Runs README's two commands as a new user would, in pristine Debian roots
# made here: debootstrap --variant=minbase of each release (kept as a
# tarball, so only the first run pays for it), git and make installed as
# README says, a fresh clone of the committed HEAD, then `make demo` (which
# must write its picture) and `make test`.
# Usage: tools/pristine-check.sh [RELEASE ...]   (default: bookworm trixie)
# Environment: PRISTINE_ROOT (default build-pristine), PRISTINE_CACHE (where
# the tarballs stay, default ~/.cache/cubetools-pristine), PRISTINE_MIRROR,
# PRISTINE_MORE (more make targets, run in the same root after the two:
# say "check-builds memcheck package bench").
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=(bookworm trixie)
root_dir=$(realpath -m "${PRISTINE_ROOT:-$top/build-pristine}")
cache=${PRISTINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/cubetools-pristine}
mirror=${PRISTINE_MIRROR:-http://deb.debian.org/debian}
more=${PRISTINE_MORE:-}

if [ "$(id -u)" -ne 0 ]; then
  cat >&2 <<EOF
The pristine-root check needs root (debootstrap, chroot and mount). It would:
  - make a minimal Debian root of each of: ${releases[*]}
    (debootstrap --variant=minbase, kept as a tarball in $cache),
  - unpack it into $root_dir/<release>, mount /proc there,
  - install git and make, clone the committed HEAD of this repository,
  - run 'make demo' (which must write build/demo/registration.png) and
    'make test' inside, then unmount /proc.
Run it as root: sudo make pristine-check
EOF
  exit 1
fi

tools/ensure-packages.sh debootstrap

# Whatever stops the run, nothing keeps running inside a root and no /proc
# stays mounted there.
mounted=()
stop_root() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$1" ] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  return 0
}
cleanup() {
  local m
  for m in "${mounted[@]}"; do
    stop_root "${m%/proc}"
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
  done
  mounted=()
}
bundle=
trap 'cleanup; [ -z "$bundle" ] || rm -f "$bundle"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

commit=$(git rev-parse HEAD)
bundle=$(mktemp --suffix=.bundle)
git bundle create -q "$bundle" HEAD

# Runs a shell command inside the root with a clean environment, as root.
in_root() {
  chroot "$1" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -euo pipefail -c "$2"
}

check_release() {
  local release=$1 root=$root_dir/$1 tarball=$cache/$1-minbase.tar.gz start=$SECONDS
  mkdir -p "$cache"
  if [ ! -f "$tarball" ]; then
    echo "== $release: debootstrap --variant=minbase (once; kept as $tarball)"
    rm -rf "$root.bootstrap"
    debootstrap --variant=minbase "$release" "$root.bootstrap" "$mirror" >"$root_dir/$release-debootstrap.log" 2>&1 ||
      { tail -n 20 "$root_dir/$release-debootstrap.log"; return 1; }
    tar -C "$root.bootstrap" -czf "$tarball.part" . && mv "$tarball.part" "$tarball"
    rm -rf "$root.bootstrap"
  fi
  echo "== $release: fresh root from $tarball"
  rm -rf "$root"
  mkdir -p "$root"
  tar -C "$root" -xzf "$tarball"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  cp "$bundle" "$root/root/cubetools.bundle"
  mount -t proc proc "$root/proc"
  mounted+=("$root/proc")

  local log=$root_dir/$release.log
  echo "== $release: README's prerequisites, a fresh clone of $commit, make demo, make test (log: $log)"
  in_root "$root" "
      export DEBIAN_FRONTEND=noninteractive
      apt-get update -qq && apt-get install -y -qq --no-install-recommends git make >/dev/null
      git clone -q /root/cubetools.bundle /root/cubetools
      cd /root/cubetools
      test \"\$(git rev-parse HEAD)\" = $commit
      . /etc/os-release; echo \"release: \$PRETTY_NAME\"
      s=\$SECONDS; make demo; echo \"make demo took \$((SECONDS - s)) s\"
      test -s build/demo/registration.png
      s=\$SECONDS; make test; echo \"make test took \$((SECONDS - s)) s\"
      for t in $more; do s=\$SECONDS; make \$t; echo \"make \$t took \$((SECONDS - s)) s\"; done
    " >"$log" 2>&1 &
  # Waiting on a background job lets a signal stop the check at once.
  if wait $!; then
    grep -E '^release:|took [0-9]+ s|tests passed|^picture:' "$log" | sed 's/^/   /'
    echo "== $release: passed in $((SECONDS - start)) s"
    cleanup
    rm -rf "$root"
  else
    tail -n 40 "$log"
    echo "== $release: FAILED after $((SECONDS - start)) s (the root is kept in $root)"
    cleanup
    return 1
  fi
}

mkdir -p "$root_dir"
failed=()
for r in "${releases[@]}"; do
  check_release "$r" || failed+=("$r")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "pristine roots that failed: ${failed[*]}"
  exit 1
fi
echo "README's commands pass in pristine roots of: ${releases[*]}"
