#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual pages render without a warning (the Polish ones without
# hyphenation), and the Debian package from the release build holds the
# description as written, passes lintian, installs, runs from the PATH, has its pages found by man, and is
# removed again.
# Needs a built release preset.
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

(cd build/release && cpack -G DEB)
deb=$(ls "$PWD"/build/release/packages/file-cipher_*.deb)
# The description as written: the summary, then every line of the rest
# indented by one blank (an empty line as " .").
expected=$(sed -e '1!s/^$/./' -e '1!s/^/ /' cmake/description.txt)
if ! diff <(echo "$expected") <(dpkg-deb -f "$deb" Description); then
  echo "the package's description is not the one written in cmake/description.txt"
  exit 1
fi
lintian --fail-on error "$deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb"
trap 'apt-get remove -y -qq file-cipher' EXIT
file_cipher --help | iconv -f CP852 -t UTF-8
man -w file_cipher
man -w -L pl file_cipher
man -w text_cipher_cp852
echo "package check passed"
