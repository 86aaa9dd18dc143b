#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual pages render without a warning (the Polish ones without
# hyphenation). The package workflow, run twice on copies of this tree in
# folders of other names, a few seconds apart, the second run as another
# user under another umask and time zone, makes the same bytes: every
# package, SHA256SUMS, and the programs. The Debian package it made holds
# the description as written, passes lintian, installs, runs from the PATH,
# has its pages found by man, and is removed again.
set -euo pipefail
cd "$(dirname "$0")/.."

for page in man/*.1 man/pl/*.1; do
  echo "manual page: $page"
  mandoc -T lint -W warning "$page"
  warnings=$(groff -ww -z -man -K utf8 -T utf8 "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$warnings"
    exit 1
  fi
done

# The formatter has no Polish hyphenation patterns, so the Polish pages turn
# hyphenation off: at two line lengths they render the same as with it forced
# off from outside.
for page in man/pl/*.1; do
  for width in 60n 78n; do
    render() { groff -man -K utf8 -T utf8 -rLL=$width -P -cbou "$@" "$page"; }
    if ! diff <(render) <(render -rHY=0); then
      echo "$page: words hyphenated at line length $width"
      exit 1
    fi
  done
done

# The copies take the tree as it is, with its git data, so that the
# packages are dated by its commit as a checkout's are.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
first="$scratch/file-cipher"
second="$scratch/another/file-cipher-copy"
mkdir -p "$first" "$second"
if ! git rev-parse --git-dir >/dev/null 2>&1; then
  # Not a checkout: a fixed date for both.
  SOURCE_DATE_EPOCH=$(date -r CMakeLists.txt +%s)
  export SOURCE_DATE_EPOCH
fi
for copy in "$first" "$second"; do
  tar --exclude=./build --exclude=./fuzz-findings -cf - . | tar -xf - -C "$copy"
done
chown -R nobody:nogroup "$scratch/another"
chmod 755 "$scratch"
(cd "$first" && cmake --workflow --preset package)
sleep 3
# git reads the copy's history for nobody too, wherever it is kept.
(cd "$second" && umask 027 && setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env HOME="$scratch/another" TZ=Pacific/Kiritimati GIT_CONFIG_COUNT=1 \
  GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0='*' cmake --workflow --preset package)

packages="build/package/packages"
(cd "$first/$packages" && sha256sum -c SHA256SUMS)
listing() {
  case $1 in
    *.deb) ar tv "$1"; dpkg-deb -c "$1" ;;
    *.tar.gz) tar -tvzf "$1" --full-time ;;
    *.zip) python3 -c 'import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.date_time, oct(i.external_attr >> 16), i.extra.hex())' "$1" ;;
  esac
}
different=0
mapfile -t made < <(cd "$first" && ls "$packages"/file-cipher* "$packages"/SHA256SUMS \
  build/package/{file_cipher/file_cipher,text_cipher/text_cipher,text_cipher/text_cipher_cp852} \
  build/package/windows/*/*.exe)
for file in "${made[@]}"; do
  if cmp "$first/$file" "$second/$file"; then
    echo "the same bytes from both builds: $file"
  else
    different=1
    diff <(listing "$first/$file") <(listing "$second/$file") || true
  fi
done
[ $different -eq 0 ]

deb=$(ls "$first/$packages"/file-cipher_*.deb)
# The description as written: the summary, then every line of the rest
# indented by one blank (an empty line as " .").
expected=$(sed -e '1!s/^$/./' -e '1!s/^/ /' cmake/description.txt)
if ! diff <(echo "$expected") <(dpkg-deb -f "$deb" Description); then
  echo "the package's description is not the one written in cmake/description.txt"
  exit 1
fi
lintian --fail-on error "$deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb"
trap 'apt-get remove -y -qq file-cipher; rm -rf "$scratch"' EXIT
file_cipher --help | iconv -f CP852 -t UTF-8
man -w file_cipher
man -w -L pl file_cipher
man -w text_cipher_cp852
test -f /usr/share/doc/file-cipher/README.pl.md
echo "package check passed"
