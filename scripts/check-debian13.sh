#!/usr/bin/env bash
# The README's two commands on a fresh Debian 13 ("trixie"), as a newcomer
# would meet them: a chroot made with debootstrap from Debian's mirror, an
# ordinary user `newcomer` with sudo, a clone of this checkout's HEAD in their
# home, then `make run` (which stops at its "no graphical session" line: the
# chroot has no desktop), `make check`, the Orca walk and the fuzzers, warnings as errors, in
# a PID namespace of their own so
# that nothing they start outlives the check or sees the machine's processes.
# Needs root (debootstrap, chroot, mounts). The chroot stays for the next run
# (in build-debian13/, or METERLY_DEBIAN13_ROOT); only the clone is made anew.
# Usage: scripts/check-debian13.sh
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD
root=${METERLY_DEBIAN13_ROOT:-$checkout/build-debian13/root}
mirror=${METERLY_DEBIAN_MIRROR:-http://deb.debian.org/debian}

if [[ $(id -u) -ne 0 ]]; then
  echo "check-debian13.sh makes a chroot: run it as root (sudo)" >&2
  exit 1
fi
for tool in debootstrap unshare chroot; do
  command -v "$tool" >/dev/null || { echo "check-debian13.sh needs $tool (apt-get install debootstrap util-linux)" >&2; exit 1; }
done

if [[ ! -f $root/etc/debian_version || $(cut -d. -f1 "$root/etc/debian_version") != 13 ]]; then
  mkdir -p "$root"
  debootstrap --variant=minbase --include=sudo,ca-certificates,git,make,locales trixie "$root" "$mirror"
fi

mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
for folder in dev dev/pts sys; do
  mount --bind "/$folder" "$root/$folder"
  mounted+=("$root/$folder")
done
mount -t tmpfs tmpfs "$root/tmp"
mounted+=("$root/tmp")
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp /etc/hosts "$root/etc/hosts"
hostname > "$root/etc/hostname"

if ! chroot "$root" id newcomer >/dev/null 2>&1; then
  chroot "$root" useradd --create-home --shell /bin/bash newcomer
  echo "newcomer ALL=(ALL) NOPASSWD: ALL" > "$root/etc/sudoers.d/newcomer"
  chmod 0440 "$root/etc/sudoers.d/newcomer"
fi
home=$root/home/newcomer
rm -rf "$home/meterly"
git clone --quiet --no-hardlinks "$checkout" "$home/meterly"
# The shared folder beside the checkout, where the project keeps it.
if [[ -d $checkout/../shared ]]; then
  rm -rf "$home/shared"
  cp -r "$checkout/../shared" "$home/shared"
fi
chroot "$root" chown -R newcomer:newcomer /home/newcomer

as_newcomer() {
  unshare --pid --fork --mount-proc="$root/proc" \
    chroot "$root" /usr/sbin/runuser -l newcomer -c "cd ~/meterly && $1"
}
echo "== make run, as newcomer on Debian $(cat "$root/etc/debian_version")"
set +e
as_newcomer "make run" 2>&1 | tee "$checkout/build-debian13/make-run.log"
run_status=${PIPESTATUS[0]}
# With warnings as errors, as CI builds: GCC 14 and Qt 6.8 warn of more.
echo "== make check WERROR=ON, as newcomer"
as_newcomer "make check WERROR=ON" > "$checkout/build-debian13/make-check.log" 2>&1
check_status=$?
tail -40 "$checkout/build-debian13/make-check.log"
# What Orca says depends on Orca's release most: its walk too (a slow test, which make check leaves out).
echo "== the Orca walk, as newcomer"
as_newcomer "ctest --test-dir build -R tray_orca --output-on-failure" > "$checkout/build-debian13/orca.log" 2>&1
orca_status=$?
tail -25 "$checkout/build-debian13/orca.log"
[[ $check_status -ne 0 ]] || check_status=$orca_status
# And the fuzzers under clang 19, briefly.
echo "== make fuzz WERROR=ON, as newcomer"
as_newcomer "make fuzz WERROR=ON FUZZ_SECONDS=5" > "$checkout/build-debian13/make-fuzz.log" 2>&1
fuzz_status=$?
set -e
tail -5 "$checkout/build-debian13/make-fuzz.log"
[[ $check_status -ne 0 ]] || check_status=$fuzz_status
echo "== make run ended with $run_status (the last lines above), make check and make fuzz with $check_status"
grep -q "no graphical session" "$checkout/build-debian13/make-run.log" || { echo "make run did not reach its line"; exit 1; }
exit "$check_status"
