#!/usr/bin/env bash
# Checks the Debian package made by `make package`: lintian reports no error,
# it holds what a desktop needs, and (as root, as in CI) it installs, runs and
# removes cleanly.
set -euo pipefail
deb=$(ls "${1:-build-package}"/meterly_*.deb | head -1)
echo "Checking $deb"

lintian --fail-on error "$deb"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/meterly ./usr/lib/meterly/libmeterly-ui.so ./usr/lib/meterly/libmeterly-update.so \
  ./usr/share/meterly/Info.json \
  ./usr/share/applications/meterly.desktop ./usr/share/icons/hicolor/scalable/apps/meterly.svg \
  ./usr/share/icons/hicolor/48x48/apps/meterly.png ./usr/share/metainfo/app.meterly.Meterly.metainfo.xml \
  ./usr/share/man/man1/meterly.1.gz ./usr/share/doc/meterly/copyright; do
  grep -qx "$path" <<<"$contents" || { echo "missing from the package: $path"; exit 1; }
done

if [[ $(id -u) -ne 0 ]]; then
  echo "not root: the package is not installed here"
  exit 0
fi
installed() { dpkg-query -W -f='${Status}' meterly 2>/dev/null | grep -q 'install ok installed'; }
if installed; then
  echo "meterly is already installed on this machine; not touching it"
  exit 1
fi
home=$(mktemp -d)
trap 'rm -rf "$home"; if installed; then apt-get purge -y meterly >/dev/null; fi' EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "./$deb" >/dev/null
files=$(dpkg -L meterly)
[[ $(/usr/bin/meterly --version) == "Meterly "* ]] || { echo "the installed meterly --version failed"; exit 1; }
HOME=$home /usr/bin/meterly --check-connections | grep -q '^Installed providers: ' \
  || { echo "the installed meterly --check-connections failed"; exit 1; }
# The package's Info.json names no feed: the module loads and says so.
updater=$(HOME=$home /usr/bin/meterly --check-updater-configuration 2>&1 || true)
[[ $updater == "Meterly Updater configuration invalid: The update feed must be a valid HTTPS URL." ]] \
  || { echo "the installed meterly does not find its Info.json: $updater"; exit 1; }
DEBIAN_FRONTEND=noninteractive apt-get purge -y meterly >/dev/null
left=$(while read -r file; do
  if [[ -L $file || (-e $file && ! -d $file) ]]; then echo "$file"; fi
done <<<"$files")
[[ -z $left ]] || { echo "left behind after removal:"; echo "$left"; exit 1; }
echo "installed, ran and removed cleanly"
