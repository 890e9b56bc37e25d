#!/bin/sh
# The manual page renders without a warning and names exactly the flags that
# --help lists.  Usage: manual_page_test.sh METERLY MANUAL_PAGE
set -eu
meterly=$1 page=$2
flags() { grep -o -- '--[a-z][a-z-]*' | sort -u; }

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "the manual page renders with warnings:"; echo "$warnings"; exit 1; }

help=$("$meterly" --help | flags)
manual=$(LC_ALL=C.UTF-8 MANWIDTH=1000 man -l "$page" 2>/dev/null | sed 's/\xe2\x80\x90//g' | flags)
if [ "$help" != "$manual" ]; then
  echo "--help and the manual page name different flags:"
  work=$(mktemp -d)
  printf '%s\n' "$help" >"$work/help"
  printf '%s\n' "$manual" >"$work/manual"
  diff "$work/help" "$work/manual" || true
  rm -rf "$work"
  exit 1
fi
echo "the manual page names the $(printf '%s\n' "$help" | wc -l) flags of --help"
