#!/usr/bin/env bash
# Installs the Debian packages given as arguments when any is missing: with
# apt-get when run as root, otherwise it prints the one command to run.
# Without recommends, so every package a command needs is named here.
set -euo pipefail

missing=()
for pkg in $(printf '%s\n' "$@" | awk '!seen[$0]++'); do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing with apt-get, with what they depend on (about a minute on a new machine):"
  echo "  ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  echo "Installed."
else
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
