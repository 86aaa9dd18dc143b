#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installer under Wine, in the fresh prefix at $WINEPREFIX: an older
# version (from before the project's one name, in its own folder)
# installed silently, then this one over it, then removed silently.
# The user's Path keeps its other entries throughout, the Apps list holds
# the registration while it is installed, the programs run from the Path,
# and what is left at the end is what the user put in the folder.
# Arguments: the Wine loader, makensis, python3, cpack, the CPack
# configuration of the Windows build, a scratch folder, the version.
set -euo pipefail
loader=$1 makensis=$2 python=$3 cpack=$4 config=$5 scratch=$6 version=$7
if [ -z "$loader" ] || [ ! -x "$loader" ]; then
  echo "skipped: Wine is not installed (apt-get install wine64): the installer cannot be tried"
  exit 77
fi
if [ -z "$makensis" ] || [ -z "$python" ]; then
  echo "skipped: makensis or python3 is not installed (apt-get install nsis python3): no installer to try"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
. "$here/check.sh"
equal() { [ "$1" == "$2" ] || { echo "  got:      $1" && echo "  expected: $2" && false; }; }

wine() { "$loader" "$@"; }
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\cipher_tools'
# A value as `reg query` shows it (nothing when there is none).
registry() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^    $2    REG_[A-Z_]*    //p"
}

rm -rf "$scratch"
mkdir -p "$scratch/old_only"
cd "$scratch"
# The older version: an earlier number, the earlier name and folder, and a
# file that this one no longer has.
echo "a file of the older version" >old_only/old_only.txt
"$cpack" --config "$config" -G NSIS -B "$scratch/old" -D CPACK_PACKAGE_FILE_NAME=old \
  -D CPACK_PACKAGE_NAME=cipher_tools -D CPACK_PACKAGE_INSTALL_DIRECTORY=cipher_tools \
  -D CPACK_PACKAGE_VERSION=0.9.0 -D CPACK_PACKAGE_VERSION_MAJOR=0 -D CPACK_PACKAGE_VERSION_MINOR=9 \
  -D CPACK_PACKAGE_VERSION_PATCH=0 -D "CPACK_INSTALLED_DIRECTORIES=$scratch/old_only;." >/dev/null
"$cpack" --config "$config" -G NSIS -B "$scratch/new" -D CPACK_PACKAGE_FILE_NAME=new >/dev/null

# Wine's 64-bit loader runs 64-bit programs only; nothing asks for elevation.
check "the installer is a 64-bit program" \
  grep -q "file format pei-x86-64" <(x86_64-w64-mingw32-objdump -f new/new.exe 2>/dev/null || objdump -f new/new.exe)
check "the installer runs as invoked" \
  grep -qxF "requestedExecutionLevel asInvoker" <("$python" "$here/pe_resources.py" new/new.exe)

local_data=$(wine cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
# The folder the next checks look at, as Windows and as this side name it.
use_folder() {
  folder="$local_data\\Programs\\$1"
  unix_folder=$(wine winepath -u "$folder" | tr -d '\r')
}
# This version, over the older one, goes where that one was.
use_folder cipher_tools
path_before='C:\tools;%USERPROFILE%\bin'
wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$path_before" /f >/dev/null

check "the older version installs silently" wine old/old.exe /S
check "the older version is registered" equal "$(registry "$uninstall_key" DisplayVersion)" 0.9.0
check "the older version's own file is there" test -f "$unix_folder/old_only.txt"
echo "the user's notes" >"$unix_folder/notes.txt"

check "this version installs silently over it" wine new/new.exe /S
installed=(file_cipher.exe text_cipher.exe text_cipher_cp852.exe README.md docs LICENSE file_cipher.txt
  file_cipher.pl.txt text_cipher.txt text_cipher.pl.txt Uninstall.exe notes.txt)
check "the folder holds the programs, the documents and the uninstaller" \
  equal "$(ls "$unix_folder" | sort)" "$(printf '%s\n' "${installed[@]}" | sort)"
check "the installed file_cipher.exe carries this version" \
  grep -qxF "FILEVERSION $version.0" <("$python" "$here/pe_resources.py" "$unix_folder/file_cipher.exe")
check "the Path gained the folder once and kept its entries" \
  equal "$(registry 'HKCU\Environment' Path)" "$path_before;$folder"
check "the registration shows this version" equal "$(registry "$uninstall_key" DisplayVersion)" "$version"
check "the registration shows the project's name" \
  equal "$(registry "$uninstall_key" DisplayName)" file-cipher
check "the registration names the publisher" equal "$(registry "$uninstall_key" Publisher)" \
  "the file-cipher developers"
check "the registration names the folder" equal "$(registry "$uninstall_key" InstallLocation)" "$folder"
check "the registration holds the silent uninstaller" \
  equal "$(registry "$uninstall_key" QuietUninstallString)" "\"$folder\\Uninstall.exe\" /S"
size=$(registry "$uninstall_key" EstimatedSize)
check "the registration gives the size in KiB ($size)" test $((size)) -gt 1000

# A new process finds file_cipher on the Path.
help=$(wine cmd /c file_cipher --help </dev/null | iconv -f CP852 -t UTF-8)
check "file_cipher --help runs from the Path" grep -q "Wywołanie: file_cipher" <<<"$help"

uninstall() {
  check "the uninstaller runs silently" wine "$folder\\Uninstall.exe" /S
  # It goes on from a copy of itself in the temporary folder.
  for _ in $(seq 60); do
    [ -e "$unix_folder/Uninstall.exe" ] || [ -n "$(registry "$uninstall_key" DisplayName)" ] || break
    sleep 0.5
  done
}
uninstall
check "only the user's file is left in the folder" equal "$(ls "$unix_folder")" notes.txt
check "the Path is as it was" equal "$(registry 'HKCU\Environment' Path)" "$path_before"
check "the registration is gone" equal "$(registry "$uninstall_key" DisplayName)" ""

# Installed afresh, it takes its own folder; the user's file there too.
use_folder file-cipher
mkdir -p "$unix_folder"
echo "the user's notes" >"$unix_folder/notes.txt"

# No Path at all: the folder becomes the Path, and the value goes with it.
wine reg delete 'HKCU\Environment' /v Path /f >/dev/null
wine new/new.exe /S
check "a Path made for the folder alone" equal "$(registry 'HKCU\Environment' Path)" "$folder"
uninstall
check "is removed with it" eval "! wine reg query 'HKCU\Environment' /v Path >/dev/null 2>&1"

# A Path that the installer's strings cannot hold with the folder added, or
# at all (they hold 1023 characters), is left alone, never cut.
for long_path in "$(printf 'C:\\%01000d' 0)" "$(printf 'C:\\%0100d;' $(seq 11))"; do
  wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$long_path" /f >/dev/null
  check "a Path of ${#long_path} characters: the installer succeeds" wine new/new.exe /S
  check "and leaves the Path as it was" equal "$(registry 'HKCU\Environment' Path)" "$long_path"
  uninstall
  check "so does the uninstaller" equal "$(registry 'HKCU\Environment' Path)" "$long_path"
  check "which removes the rest" equal "$(ls "$unix_folder")" notes.txt
done

checked
