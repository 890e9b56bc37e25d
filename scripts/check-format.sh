#!/bin/sh
# Whether every C++ file of the checkout is formatted as .clang-format says,
# by clang-format 14 (Debian 12's): later versions lay out some constructs
# otherwise, so under another version the check is skipped (status 77).
# Usage: scripts/check-format.sh CHECKOUT
cd "$1" || exit 1
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "not a git checkout: nothing to check"; exit 77; }
version=$(clang-format --version | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p')
if [ "$version" != 14 ]; then
  echo "clang-format ${version:-unknown} is not clang-format 14, which the style is checked with: skipped"
  exit 77
fi
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
