#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Names longer than 260 characters through file_cipher.exe's paths under
# Wine: the source read in file and display mode, a new target moved into
# place, an existing target replaced, both as relative names and in the
# \\?\ form. Arguments: the Wine loader, file_cipher.exe, a scratch folder.
set -euo pipefail
loader=$1 exe=$2 scratch=$3
if [ -z "$loader" ] || [ ! -x "$loader" ]; then
  echo "skipped: Wine is not installed (apt-get install wine64): the .exe cannot be tried"
  exit 77
fi

. "$(dirname "$0")/check.sh"

# Three folders of 100 characters and a file name of 100: each part within
# the file system's 255, the whole far beyond 260.
part() { printf "%${2}s" "" | tr ' ' "$1"; }
relative="$(part a 100)/$(part b 100)/$(part c 100)"
rm -rf "$scratch"
mkdir -p "$scratch/$relative"
folder="$scratch/$relative"
cd "$scratch"
# The \\?\ form of a folder's full name, on Wine's drive Z:.
windows_name() { printf '\\\\?\\Z:%s' "${1//\//\\}"; }
long_folder=$(windows_name "$folder")
echo "full names here are ${#long_folder} characters and more"

key=8412345678901
status=0
# Runs file_cipher.exe with $1 as its input; its status in $status.
cipher() {
  status=0
  printf '%s\n' "$1" | "$loader" "$exe" "${@:2}" >"$scratch/out" 2>"$scratch/err" || status=$?
}
head -c 70000 /dev/urandom >"$folder/source.bin"
target_name=$(part d 100).bin

cipher "$key" "$relative/source.bin" "$relative/$target_name"
check "a new target with a long relative name is written (status $status)" test $status -eq 0
transformed() { [ "$(stat -c %s "$1")" -eq 70000 ] && ! cmp -s "$folder/source.bin" "$1"; }
check "it holds the transformed bytes" transformed "$folder/$target_name"

cipher "$key" "$long_folder\\$target_name" "$long_folder\\back.bin"
check "a new target in the \\\\?\\ form is written (status $status)" test $status -eq 0
check "the round trip gives the source back" cmp -s "$folder/source.bin" "$folder/back.bin"

# Wine 8's GetFinalPathNameByHandleW holds no more than 260 characters:
# the program then replaces the target by its full name as given.
cp "$folder/source.bin" "$folder/existing.bin"
before=$(ls -A "$folder")
for form in relative '\\?\'; do
  existing=$relative/existing.bin
  [ "$form" == relative ] || existing="$long_folder\\existing.bin"
  cipher "$key t" "$relative/source.bin" "$existing"
  check "an existing target ($form) is replaced (status $status)" test $status -eq 0
  check "with nothing beside it" test "$(ls -A "$folder")" == "$before"
  cipher "$key t" "$relative/existing.bin" "$relative/again.bin"
  check "by the transformed bytes" cmp -s "$folder/source.bin" "$folder/again.bin"
  rm -f "$folder/again.bin"
  cp "$folder/source.bin" "$folder/existing.bin"
done

printf 'long names work' >"$folder/text.txt"
for form in relative '\\?\'; do
  source=$relative/text.txt
  [ "$form" == relative ] || source="$long_folder\\text.txt"
  cipher "0 0" "$source"
  check "display mode reads a source ($form) (status $status)" test $status -eq 0
  check "and shows it" grep -q "long names work" "$scratch/out"
done

checked
