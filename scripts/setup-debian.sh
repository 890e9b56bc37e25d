#!/usr/bin/env bash
# Installs the Debian packages Meterly needs to build, test and run, and only
# those that are missing. Uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  nlohmann-json3-dev libhowardhinnant-date-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev libvterm-dev
  qt6-base-dev libgl-dev libsodium-dev libxcb1-dev fonts-dejavu-core fonts-dejavu-extra
  jq strace python3 procps
  libssl3 ca-certificates openssl
  xvfb xauth trayer xdotool imagemagick x11-utils dbus
  desktop-file-utils appstream lintian man-db groff-base
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
