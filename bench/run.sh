#!/usr/bin/env bash
# Compares file_cipher with cat on a 1 GiB file held in memory, the two run
# alternately in the same session so that the machine's noise hits both.
# Prints the ratio of the median times and file_cipher's peak RSS.
#   bench/run.sh [path/to/file_cipher] [rounds]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$here/build/release/file_cipher/file_cipher}
rounds=${2:-11}
source_file=/dev/shm/file_cipher_bench.bin
timer=/usr/bin/time

if [ ! -x "$timer" ]; then
  echo "bench: /usr/bin/time is missing (apt-get install time)" >&2
  exit 1
fi
[ -x "$program" ] || { echo "bench: no program at $program (build the release preset)" >&2; exit 1; }

trap 'rm -f "$source_file" "$source_file".times.* "$source_file.rss"' EXIT
head -c 1G /dev/urandom >"$source_file"

# Each command's elapsed seconds and peak RSS (KiB), one line per run.
measure() {
  local name=$1
  shift
  local start=$EPOCHREALTIME
  "$timer" -o "$source_file.rss" -f '%M' "$@"
  local end=$EPOCHREALTIME
  echo "$start $end $(cat "$source_file.rss")" |
    awk '{ printf "%.6f %d\n", $2 - $1, $3 }' >>"$source_file.times.$name"
}

for _ in $(seq "$rounds"); do
  measure cat sh -c 'exec cat "$0" >/dev/null' "$source_file"
  measure file sh -c 'printf "1234567890123\nT\n" | exec "$1" "$0" /dev/null >/dev/null' "$source_file" "$program"
  measure display sh -c 'printf "1234567890123\n-1\n" | exec "$1" "$0" >/dev/null' "$source_file" "$program"
done

median() { cut -d' ' -f1 "$1" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
peak() { cut -d' ' -f2 "$1" | sort -n | tail -n 1; }

cat_time=$(median "$source_file.times.cat")
for mode in file display; do
  t=$(median "$source_file.times.$mode")
  awk -v m="$mode" -v t="$t" -v c="$cat_time" -v r="$(peak "$source_file.times.$mode")" \
    'BEGIN { printf "%-8s median %.3f s, cat %.3f s, ratio %.3f, peak RSS %.1f MiB\n", m, t, c, t / c, r / 1024 }'
done
