#!/usr/bin/env bash
# Installs the Debian packages Meterly needs, and only those that are missing:
# `run` what building and running it need, `test` that and the test tools
# (window tests, fuzzing, the package check). Uses sudo when not run as root,
# and neither sudo nor apt-get when nothing is missing. Debian 12 and 13: a
# library renamed between them is "old|new", and either counts.
# Usage: scripts/setup-debian.sh [run|test]
set -euo pipefail

what=${1:-test}
packages=(
  build-essential cmake pkg-config git
  nlohmann-json3-dev
  qt6-base-dev qt6-wayland libgl-dev libsodium-dev libsqlite3-dev libxcb1-dev fonts-dejavu-core fonts-dejavu-extra
  'libssl3|libssl3t64' ca-certificates libcurl4-openssl-dev
)
if [[ $what == test ]]; then
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev ccache
    clang clang-format libclang-rt-dev libvterm-dev
    jq strace python3 procps openssl linux-perf sqlite3
    xvfb xauth trayer polybar xdotool imagemagick x11-utils dbus at-spi2-core python3-pyatspi gir1.2-atspi-2.0
    orca speech-dispatcher
    sway waybar grim wtype util-linux xwayland
    lxqt-panel openbox xfce4-panel xfwm4
    desktop-file-utils appstream lintian man-db groff-base
  )
elif [[ $what != run ]]; then
  echo "usage: setup-debian.sh [run|test]" >&2
  exit 2
fi

installed() {
  [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true) == "install ok installed" ]]
}
missing=()
for entry in "${packages[@]}"; do
  IFS='|' read -r -a choices <<< "$entry"
  found=
  for package in "${choices[@]}"; do
    installed "$package" && found=$package && break
  done
  [[ -n $found ]] || missing+=("$entry")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
# Of a renamed library, the name this release's archive has.
for i in "${!missing[@]}"; do
  [[ ${missing[$i]} == *'|'* ]] || continue
  IFS='|' read -r -a choices <<< "${missing[$i]}"
  for package in "${choices[@]}"; do
    if [[ $(apt-cache policy "$package" 2>/dev/null | awk '/Candidate:/ {print $2}') =~ ^[0-9] ]]; then
      missing[$i]=$package
      break
    fi
  done
  missing[$i]=${missing[$i]%%|*}
done

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}"
# Another apt at work (automatic updates at login) is waited for, a few
# minutes, rather than failing at once on its lock.
# apt-get update does not wait for the lists' lock: it is tried again.
wait_for_lock=(-o DPkg::Lock::Timeout=300)
for attempt in $(seq 60); do
  if output=$("${sudo[@]}" apt-get "${wait_for_lock[@]}" update 2>&1); then
    echo "$output"
    break
  fi
  if [[ $output != *"Could not get lock"* || $attempt -eq 60 ]]; then
    echo "$output" >&2
    exit 1
  fi
  echo "Waiting for another package manager to finish"
  sleep 5
done
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${wait_for_lock[@]}" install -y --no-install-recommends "${missing[@]}"
