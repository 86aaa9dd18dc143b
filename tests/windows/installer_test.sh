#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installer under Wine, in the fresh prefix at $WINEPREFIX: an earlier
# build (its .exe files carry an earlier version) installed silently, then
# this one over it, with a program running and without; removed silently,
# with a program running and without; into folders that hold the user's
# files, that are on the Path already, that it has to make; over Paths of
# every shape. It touches only what it installed: the user's files and Path
# entries stay, the Path keeps its bytes and its type, and a run that cannot
# do all its work does none of it and says so in its status.
# Arguments: the Wine loader, makensis, python3, cpack, the CPack
# configuration of the Windows build, a scratch folder, the version, the
# earlier version and the folder of the .exe files built at it.
set -euo pipefail
loader=$1 makensis=$2 python=$3 cpack=$4 config=$5 scratch=$6 version=$7
earlier_version=$8 earlier_programs=$9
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
# The command's exit status is $1.
status() {
  local expected=$1 got=0
  shift
  "$@" || got=$?
  equal "$got" "$expected"
}

# Names with Polish letters reach Wine as UTF-8.
export LC_ALL=C.UTF-8
wine() { "$loader" "$@"; }
unix() { wine winepath -u "$1" | tr -d '\r'; }
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\cipher_tools'
# A value as `reg query` shows it (nothing when there is none).
registry() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^    $2    REG_[A-Z_]*    //p"
}
# The user's Path as its type and its text, or "absent".
path_value() {
  local shown
  shown=$(wine reg query 'HKCU\Environment' /v Path 2>/dev/null | tr -d '\r' |
    sed -n 's/^    Path    \(REG_[A-Z_]*\)\( \{4\}\(.*\)\)\{0,1\}$/\1 \3/p')
  echo "${shown:-absent}"
}
set_path() { # TYPE TEXT, or "absent"
  if [ "$1" == absent ]; then
    wine reg delete 'HKCU\Environment' /v Path /f >/dev/null 2>&1 || true
  else
    wine reg add 'HKCU\Environment' /v Path /t "$1" /d "$2" /f >/dev/null
  fi
}
file_version() { "$python" "$here/pe_resources.py" "$1" | sed -n 's/^FILEVERSION //p'; }

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
"$cpack" --config "$config" -G NSIS -B "$scratch/new" -D CPACK_PACKAGE_FILE_NAME=new >/dev/null
# The earlier version: its own build of the programs, this one's documents
# and a file that this one no longer has.
staged=$(echo "$scratch"/new/_CPack_Packages/*/NSIS/new)
mkdir earlier_files
cp "$staged"/*.txt "$staged"/*.md earlier_files/
cp "$earlier_programs"/*.exe earlier_files/
echo "a file of the earlier version" >earlier_files/earlier_only.txt
"$cpack" --config "$config" -G NSIS -B "$scratch/earlier" -D CPACK_PACKAGE_FILE_NAME=earlier \
  -D CPACK_PACKAGE_VERSION="$earlier_version" -D CPACK_INSTALL_CMAKE_PROJECTS= \
  -D "CPACK_INSTALLED_DIRECTORIES=$scratch/earlier_files;." >/dev/null
new=new/new.exe earlier=earlier/earlier.exe

# Wine's 64-bit loader runs 64-bit programs only; nothing asks for elevation.
check "the installer is a 64-bit program" \
  grep -q "file format pei-x86-64" <(x86_64-w64-mingw32-objdump -f $new 2>/dev/null || objdump -f $new)
check "the installer runs as invoked" \
  grep -qxF "requestedExecutionLevel asInvoker" <("$python" "$here/pe_resources.py" $new)

local_data=$(wine cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
folder="$local_data\\Programs\\file-cipher"
unix_folder=$(unix "$folder")
installed=(file_cipher.exe text_cipher.exe text_cipher_cp852.exe file-cipher-README.md
  file-cipher-README.pl.md file-cipher-LICENSE.txt file_cipher.txt file_cipher.pl.txt text_cipher.txt text_cipher.pl.txt
  Uninstall.exe)
listing() { (cd "$1" && ls -A | LC_ALL=C sort); }
names() { printf '%s\n' "$@" | LC_ALL=C sort; }

# The silent uninstaller run as a script runs it (waiting for its status),
# then the copy it leaves to remove itself given time to end.
uninstall() { # STATUS FOLDER
  local unix_at
  unix_at=$(unix "$2")
  status "$1" wine "$2\\Uninstall.exe" /S "_?=$2"
  for _ in $(seq 100); do
    [ -e "$unix_at/Uninstall.exe" ] || break
    sleep 0.2
  done
}
# As a user types it in a console: /D= last and unquoted, blanks and all.
install_into() { # STATUS FOLDER
  status "$1" wine cmd /c "$(wine winepath -w "$scratch/$new" | tr -d '\r') /S /D=$2"
}
nothing_registered() { equal "$(registry "$uninstall_key" DisplayName)" ""; }

# file_cipher.exe from FOLDER waits at its key prompt until end_program
# ends its input (a process of its own holds the FIFO open, so that no
# process started meanwhile inherits it).
start_program() {
  mkfifo "$scratch/key"
  wine "$1\\file_cipher.exe" 'C:\windows\win.ini' <"$scratch/key" >/dev/null 2>&1 &
  program=$!
  sleep 600 >"$scratch/key" &
  writer=$!
  sleep 3
  rm "$scratch/key"
}
end_program() {
  kill $writer
  wait $program $writer || true
}

echo "-- an upgrade, first with the earlier version's file_cipher.exe running"
path_before='C:\tools;%USERPROFILE%\bin'
set_path REG_EXPAND_SZ "$path_before"
check "the earlier version installs silently" status 0 wine $earlier /S
check "and is registered" equal "$(registry "$uninstall_key" DisplayVersion)" "$earlier_version"
check "its file_cipher.exe carries its version" \
  equal "$(file_version "$unix_folder/file_cipher.exe")" "$earlier_version.0"
check "the Path gained the folder at its end" equal "$(path_value)" "REG_EXPAND_SZ $path_before;$folder"
echo "the user's notes" >"$unix_folder/notes.txt"
# The user moves the entry; an upgrade leaves it where it is.
path_moved="C:\\tools;$folder;%USERPROFILE%\\bin"
set_path REG_EXPAND_SZ "$path_moved"

start_program "$folder"
check "over a running file_cipher.exe this version fails with status 5" status 5 wine $new /S
check "the registration still shows the earlier version" \
  equal "$(registry "$uninstall_key" DisplayVersion)" "$earlier_version"
check "the running file_cipher.exe is the earlier one still" \
  equal "$(file_version "$unix_folder/file_cipher.exe")" "$earlier_version.0"
check "so are the programs that did not run" \
  equal "$(file_version "$unix_folder/text_cipher.exe")" "$earlier_version.0"
check "and the earlier version's own file stays" test -f "$unix_folder/earlier_only.txt"
end_program

check "with the program ended, this version installs silently" status 0 wine $new /S
check "the folder holds this version's files and the user's" \
  equal "$(listing "$unix_folder")" "$(names "${installed[@]}" notes.txt)"
for program in file_cipher text_cipher text_cipher_cp852; do
  check "$program.exe carries this version" equal "$(file_version "$unix_folder/$program.exe")" "$version.0"
done
check "the Path entry stayed where the user put it" equal "$(path_value)" "REG_EXPAND_SZ $path_moved"
check "the registration shows this version" equal "$(registry "$uninstall_key" DisplayVersion)" "$version"
check "the registration names the publisher" equal "$(registry "$uninstall_key" Publisher)" \
  "the file-cipher developers"
check "the registration names the folder" equal "$(registry "$uninstall_key" InstallLocation)" "$folder"
check "the registration holds the silent uninstaller, which waits" \
  equal "$(registry "$uninstall_key" QuietUninstallString)" "\"$folder\\Uninstall.exe\" /S _?=$folder"
size=$(registry "$uninstall_key" EstimatedSize)
check "the registration gives the size in KiB ($size)" test $((size)) -gt 1000
help=$(wine cmd /c file_cipher --help </dev/null | iconv -f CP852 -t UTF-8)
check "file_cipher --help runs from the Path" grep -q "Wywołanie: file_cipher" <<<"$help"

echo "-- an uninstall, first with file_cipher.exe running"
start_program "$folder"
check "the uninstaller fails with status 5" uninstall 5 "$folder"
check "and removes nothing" equal "$(listing "$unix_folder")" "$(names "${installed[@]}" notes.txt)"
check "the registration stays" equal "$(registry "$uninstall_key" DisplayVersion)" "$version"
check "the Path entry stays" equal "$(path_value)" "REG_EXPAND_SZ $path_moved"
end_program
check "with the program ended, the uninstaller succeeds" uninstall 0 "$folder"
check "only the user's file is left in the folder" equal "$(listing "$unix_folder")" notes.txt
check "the Path is as it was" equal "$(path_value)" "REG_EXPAND_SZ $path_before"
check "the registration is gone" nothing_registered
rm "$unix_folder/notes.txt"
rm -rf "$unix_folder"

echo "-- a folder of the user's files"
tools2=$(unix 'C:\tools2')
mkdir -p "$tools2"
echo "the user's readme" >"$tools2/README.md"
echo "the user's licence" >"$tools2/LICENSE"
check "installs beside them" install_into 0 'C:\tools2'
check "which stay as they were" equal "$(cat "$tools2/README.md" "$tools2/LICENSE")" \
  "$(printf "the user's readme\nthe user's licence")"
check "and stay after the uninstall, with their folder" uninstall 0 'C:\tools2'
check "alone" equal "$(listing "$tools2")" "$(names README.md LICENSE)"
echo "the user's notes on file_cipher" >"$tools2/file_cipher.txt"
path_before=$(path_value)
check "a file under one of the installer's names: status 4" install_into 4 'C:\tools2'
check "the file is the user's still" equal "$(cat "$tools2/file_cipher.txt")" "the user's notes on file_cipher"
check "nothing was installed" equal "$(listing "$tools2")" "$(names README.md LICENSE file_cipher.txt)"
check "nothing registered" nothing_registered
check "the Path untouched" equal "$(path_value)" "$path_before"

echo "-- a folder already on the Path"
set_path REG_EXPAND_SZ 'C:\windows;C:\tools;C:\y'
check "installs into it" install_into 0 'C:\tools'
check "without a second entry" equal "$(path_value)" 'REG_EXPAND_SZ C:\windows;C:\tools;C:\y'
check "uninstalls" uninstall 0 'C:\tools'
check "and the user's entry stays" equal "$(path_value)" 'REG_EXPAND_SZ C:\windows;C:\tools;C:\y'

echo "-- Paths of every shape, byte for byte and type for type after a round trip"
while IFS='|' read -r type text; do
  set_path "$type" "$text"
  before=$(path_value)
  check "$before: installs" status 0 wine $new /S
  added=$(path_value)
  check "$before: the entry is there" grep -qF ";$folder" <<<";${added#* }"
  [ "$type" == absent ] || check "$before: with its type" equal "${added%% *}" "$type"
  # The uninstaller as Settings runs it: it hands its work to a copy.
  wine "$folder\\Uninstall.exe" /S
  for _ in $(seq 100); do
    [ -n "$(registry "$uninstall_key" DisplayName)" ] || [ -e "$unix_folder/Uninstall.exe" ] || break
    sleep 0.2
  done
  check "$before: is as it was" equal "$(path_value)" "$before"
done <<'EOF'
REG_SZ|C:\a;;C:\b;
REG_EXPAND_SZ|%USERPROFILE%\bin;
REG_SZ|
REG_EXPAND_SZ|C:\a
absent|
EOF

echo "-- a folder whose name holds ;"
path_before=$(path_value)
check "is refused with status 3" install_into 3 'C:\a;b'
check "nothing was made" test ! -e "$(unix 'C:\a;b')"
check "nothing registered" nothing_registered
check "the Path untouched" equal "$(path_value)" "$path_before"

echo "-- folders the installer made"
check "installs into a new folder in a new folder" install_into 0 'C:\My Tools\zażółć ąę'
check "the programs are there" test -f "$(unix 'C:\My Tools\zażółć ąę')/file_cipher.exe"
check "uninstalls" uninstall 0 'C:\My Tools\zażółć ąę'
check "and both folders are gone" test ! -e "$(unix 'C:\My Tools')"
mkdir -p "$(unix 'C:\kept')"
check "installs into new folders in a folder that was there" install_into 0 'C:\kept\a\b'
check "uninstalls" uninstall 0 'C:\kept\a\b'
check "and only the new folders are gone" equal "$(ls -A "$(unix 'C:\kept')")" ""
rmdir "$(unix 'C:\kept')"

echo "-- Paths longer than the installer holds"
# A Path that the installer's strings cannot hold with the folder added, or
# at all (they hold 1023 characters), is left alone, never cut.
for long_path in "$(printf 'C:\\%01000d' 0)" "$(printf 'C:\\%0100d;' $(seq 11))"; do
  set_path REG_EXPAND_SZ "$long_path"
  check "a Path of ${#long_path} characters: the installer succeeds" status 0 wine $new /S
  check "and leaves the Path as it was" equal "$(path_value)" "REG_EXPAND_SZ $long_path"
  check "so does the uninstaller" uninstall 0 "$folder"
  check "which leaves the Path as it was too" equal "$(path_value)" "REG_EXPAND_SZ $long_path"
  check "and removes the rest" test ! -e "$unix_folder"
done

echo "-- one folder, however it is named"
set_path REG_EXPAND_SZ 'C:\tools'
own='C:\CipherTools'
unix_own=$(unix "$own")
check "installs into a folder of its own" install_into 0 "$own"
short='C:\'$(wine cmd /c 'dir /x C:\' | tr -d '\r' | sed -n 's/.*<DIR> *\([^ ]*\) *CipherTools$/\1/p')
check "which has a short name ($short)" grep -q '^C:\\[^\\]*~' <<<"$short"
[[ $short == *'~'* ]] || short='C:\no short name'
check "installs again under the short name" install_into 0 "$short"
check "the registration names the folder as before" \
  equal "$(registry "$uninstall_key" InstallLocation)" "$own"
check "the Path names it once" equal "$(path_value)" "REG_EXPAND_SZ C:\\tools;$own"
# Copies of some of its files, as the ZIP leaves them, and a file of the
# user's: in the default folder, and in another.
for copy in "$folder" 'C:\zipcopy'; do
  mkdir -p "$(unix "$copy")"
  cp "$unix_own"/{file_cipher.exe,file_cipher.txt,file-cipher-README.md} "$(unix "$copy")"
  echo "the user's notes" >"$(unix "$copy")/notes.txt"
done
path_before=$(path_value)
for copy in 'C:\zipcopy' "$folder"; do
  check "the uninstaller given $copy: status 3" status 3 wine "$own\\Uninstall.exe" /S "_?=$copy"
  check "the files there stay" equal "$(listing "$(unix "$copy")")" \
    "$(names file_cipher.exe file_cipher.txt file-cipher-README.md notes.txt)"
done
check "the installed files stay" equal "$(listing "$unix_own")" "$(names "${installed[@]}")"
# The switch with which the copy it leaves behind removes it.
echo "the user's program" >"$(unix 'C:\zipcopy')/Uninstall.exe"
wine "$own\\Uninstall.exe" /S '/finish=C:\zipcopy' '_?=C:\zipcopy' || true
check "nor does an Uninstall.exe of the user's there" \
  equal "$(cat "$(unix 'C:\zipcopy')/Uninstall.exe")" "the user's program"
check "so does the registration" equal "$(registry "$uninstall_key" InstallLocation)" "$own"
check "and the Path" equal "$(path_value)" "$path_before"
check "the uninstaller given the short name succeeds" uninstall 0 "$short"
check "and removes the folder" test ! -e "$unix_own"
check "and the Path entry" equal "$(path_value)" 'REG_EXPAND_SZ C:\tools'
programs=$(dirname "$unix_folder")
rm -rf "$(unix 'C:\zipcopy')" "$unix_folder"
rmdir "$programs"

echo "-- a file or folder of the user's under an installed name"
temp=$(unix "$(wine cmd /c 'echo %TEMP%' | tr -d '\r')")
# What NAME is in the folder: its kind, size and bytes.
shown() { (cd "$unix_folder" && find "$1" -printf '%y %s %p\n' -type f -exec sha256sum {} \;); }
while IFS='|' read -r what name make; do
  check "$what: installs" status 0 wine $new /S
  (cd "$unix_folder" && eval "$make")
  theirs=$(shown "$name")
  temp_before=$(listing "$temp")
  check "$what: installing again answers 4" status 4 wine $new /S
  check "$what: which leaves it as it was" equal "$(shown "$name")" "$theirs"
  check "$what: and nothing in %TEMP%" equal "$(listing "$temp")" "$temp_before"
  check "$what: uninstalls" uninstall 0 "$folder"
  check "$what: and leaves it alone, in the folder" equal "$(listing "$unix_folder")" "$name"
  check "$what: as it was" equal "$(shown "$name")" "$theirs"
  check "$what: the registration is gone" nothing_registered
  rm -rf "$unix_folder"
done <<'ROWS'
a file of the user's|file_cipher.exe|echo mine >file_cipher.exe
the same size, one byte changed|file_cipher.txt|sed -i '1s/^./X/' file_cipher.txt
a folder|file_cipher.pl.txt|rm file_cipher.pl.txt && mkdir file_cipher.pl.txt && echo x >file_cipher.pl.txt/notes
ROWS
rmdir "$programs"

echo "-- a Path entry that names the folder already"
check "(the Programs folder is not there)" test ! -e "$programs"
set_path REG_EXPAND_SZ 'C:\tools'
temp_before=$(listing "$temp")
check "installs" status 0 wine $new /S
check "and leaves nothing in %TEMP%" equal "$(listing "$temp")" "$temp_before"
# A registration that lists the files by name alone, as earlier installers
# wrote it, cannot tell their files from the user's.
for name in "${installed[@]}"; do
  wine reg add "$uninstall_key\\InstalledFiles" /v "$name" /d "" /f >/dev/null
done
touch -d @0 "$unix_folder"/*
check "over a list of names alone, installing answers 3" status 3 wine $new /S
check "and changes no file" equal "$(find "$unix_folder" -mindepth 1 -newermt @1)" ""
rm -rf "$unix_folder"
check "with its folder deleted by hand, installs again" status 0 wine $new /S
check "without a second entry" equal "$(path_value)" "REG_EXPAND_SZ C:\\tools;$folder"
check "uninstalls" uninstall 0 "$folder"
check "the Path is as it was" equal "$(path_value)" 'REG_EXPAND_SZ C:\tools'
check "and the Programs folder it made is gone" test ! -e "$programs"
# An entry names the folder when it does once expanded, as Windows reads
# the Path; a REG_SZ Path is not expanded.
while IFS='|' read -r type text added; do
  set_path "$type" "$text"
  check "$type $text: installs" status 0 wine $new /S
  check "$type $text: the Path is then" equal "$(path_value)" "$type $text$added"
  check "$type $text: uninstalls" uninstall 0 "$folder"
  check "$type $text: the Path is as it was" equal "$(path_value)" "$type $text"
done <<ROWS
REG_EXPAND_SZ|C:\\tools;%LOCALAPPDATA%\\Programs\\file-cipher|
REG_EXPAND_SZ|%localappdata%\\PROGRAMS\\File-Cipher\\;C:\\tools|
REG_SZ|C:\\tools;%LOCALAPPDATA%\\Programs\\file-cipher|;$folder
ROWS

echo "-- the longest Path that gets the folder"
# 1022 characters with the folder, whether the Path ends in ; or not (a
# string of the installer's holds 1023, and one that fills it may have been
# cut short).
for ending in '' ';'; do
  for result in 1022 1023; do
    separator=$((${#ending} == 0))
    filler=$((result - ${#folder} - separator - 3 - ${#ending}))
    long_path="C:\\$(printf "%0${filler}d" 0)$ending"
    if ((result > 1022)); then
      with=$long_path
    elif [ -n "$ending" ]; then
      with="$long_path$folder"
    else
      with="$long_path;$folder"
    fi
    set_path REG_EXPAND_SZ "$long_path"
    check "a Path ending in '$ending', $result long with the folder: installs" status 0 wine $new /S
    check "$result: the Path is then ${#with} long" equal "$(path_value)" "REG_EXPAND_SZ $with"
    check "$result: uninstalls" uninstall 0 "$folder"
    check "$result: the Path is as it was" equal "$(path_value)" "REG_EXPAND_SZ $long_path"
  done
done

checked
