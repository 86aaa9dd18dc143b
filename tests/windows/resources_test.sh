#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Each .exe carries a version resource in Polish and in English, with the
# project's version ($2), and a manifest for Windows 10 and 11 that asks for
# long names and no elevation. $1 is python3, the rest the .exe files.
set -euo pipefail
python=$1
version=$2
shift 2
if [ -z "$python" ]; then
  echo "skipped: python3 is not installed: the resources cannot be read"
  exit 77
fi
here=$(dirname "$0")
failed=0
for exe in "$@"; do
  program=$(basename "$exe" .exe)
  missing=0
  facts=$("$python" "$here/pe_resources.py" "$exe")
  expected=(
    "FILEVERSION $version.0"
    "PRODUCTVERSION $version.0"
    "Translation 0415 04B0 0409 04B0"
    "requestedExecutionLevel asInvoker"
    "supportedOS {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
    "longPathAware true")
  for language in 041504B0 040904B0; do
    expected+=(
      "$language/ProductName file-cipher"
      "$language/FileVersion $version"
      "$language/ProductVersion $version"
      "$language/OriginalFilename $program.exe")
  done
  for line in "${expected[@]}"; do
    if ! grep -qxF "$line" <<<"$facts"; then
      echo "$program.exe: no \"$line\""
      missing=1
    fi
  done
  # The descriptions name the program in each language, the copyright the
  # licence.
  for pattern in "^041504B0/FileDescription Szyfrowanie" "^040904B0/FileDescription Repeating-key XOR" \
    "^041504B0/LegalCopyright Copyright © .*licencja MIT$" "^040904B0/LegalCopyright Copyright © .*MIT License$" \
    "^041504B0/CompanyName ." "^040904B0/CompanyName ."; do
    if ! grep -q "$pattern" <<<"$facts"; then
      echo "$program.exe: nothing matches $pattern"
      missing=1
    fi
  done
  if [ $missing -ne 0 ]; then
    echo "$program.exe holds:"
    echo "$facts"
    failed=1
  fi
done
exit $failed
