#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compares file_cipher with a plain copy on files held in memory, each pair
# run alternately in the same session so that the machine's noise hits both.
# Prints, per row, the median of the pair ratios and file_cipher's peak RSS:
#   file mode into /dev/null               vs cat          (1 GiB)
#   file mode into a new file (in memory)  vs cat > file   (1 GiB)
#   display mode, no line breaks (-1)      vs cat          (1 GiB)
#   display mode, width 80                 vs fold -b -w 80 (64 MiB)
#   display mode, width 80, on a UTF-8 pseudo-terminal that script(1) drains
#     as fast as it reads           vs fold -b -w 80 | iconv -f cp852 -t utf-8 (8 MiB)
# and, where openssl is installed, AES-128-CTR against cat for context.
#   bench/run.sh [path/to/file_cipher] [rounds]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$here/build/release/file_cipher/file_cipher}
rounds=${2:-11}
big=/dev/shm/file_cipher_bench.bin
small=/dev/shm/file_cipher_bench_64m.bin
shown=/dev/shm/file_cipher_bench_8m.bin
scratch=$(mktemp -d /dev/shm/file_cipher_bench.XXXXXX)
timer=/usr/bin/time

if [ ! -x "$timer" ]; then
  echo "bench: /usr/bin/time is missing (apt-get install time)" >&2
  exit 1
fi
[ -x "$program" ] || { echo "bench: no program at $program (build the release preset)" >&2; exit 1; }

trap 'rm -rf "$big" "$small" "$shown" "$scratch"' EXIT
head -c 1G /dev/urandom >"$big"
head -c 64M "$big" >"$small"
head -c 8M "$big" >"$shown"

# One run of a command: its elapsed seconds and peak RSS (KiB) appended to
# $scratch/NAME.
measure() {
  local name=$1
  shift
  local start=$EPOCHREALTIME
  "$timer" -o "$scratch/rss" -f '%M' "$@"
  local end=$EPOCHREALTIME
  echo "$start $end $(cat "$scratch/rss")" |
    awk '{ printf "%.6f %d\n", $2 - $1, $3 }' >>"$scratch/$name"
}

# Median of the ratios of NAME's runs to BASE's runs, round by round.
report() {
  local label=$1 name=$2 base=$3
  local ratio time peak
  ratio=$(paste -d' ' "$scratch/$name" "$scratch/$base" | awk '{ print $1 / $3 }' | sort -g |
    awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  time=$(cut -d' ' -f1 "$scratch/$name" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  peak=$(cut -d' ' -f2 "$scratch/$name" | sort -n | tail -n 1)
  awk -v l="$label" -v r="$ratio" -v t="$time" -v p="$peak" \
    'BEGIN { printf "%-46s median ratio %.3f (%.3f s), peak RSS %.1f MiB\n", l, r, t, p / 1024 }'
}

# Runs "sh -c COMMAND" on a pseudo-terminal of its own under a UTF-8 locale,
# with $SRC and $PROGRAM set; script copies all it shows to /dev/null as fast
# as it reads it.
on_terminal=(env LC_ALL=C.UTF-8 SRC="$shown" PROGRAM="$program" SHELL=/bin/sh
  sh -c 'exec script -q -e -c "$0" /dev/null >/dev/null')

have_openssl=false
command -v openssl >/dev/null && have_openssl=true
have_script=false
command -v script >/dev/null && have_script=true
for _ in $(seq "$rounds"); do
  measure cat sh -c 'exec cat "$0" >/dev/null' "$big"
  measure file sh -c 'printf "1234567890123\nT\n" | exec "$1" "$0" /dev/null >/dev/null' "$big" "$program"
  rm -f "$scratch/out"
  measure cat_file sh -c 'exec cat "$0" >"$1"' "$big" "$scratch/out"
  rm -f "$scratch/out"
  measure file_new sh -c 'printf "1234567890123\n" | exec "$1" "$0" "$2" >/dev/null' \
    "$big" "$program" "$scratch/out"
  rm -f "$scratch/out"
  measure cat2 sh -c 'exec cat "$0" >/dev/null' "$big"
  measure display sh -c 'printf "1234567890123\n-1\n" | exec "$1" "$0" >/dev/null' "$big" "$program"
  measure fold sh -c 'exec fold -b -w 80 "$0" >/dev/null' "$small"
  measure width80 sh -c 'printf "1234567890123\n80\n" | exec "$1" "$0" >/dev/null' "$small" "$program"
  if $have_script; then
    measure shown_fold "${on_terminal[@]}" 'fold -b -w 80 "$SRC" | iconv -f cp852 -t utf-8'
    measure shown_width80 "${on_terminal[@]}" 'printf "1234567890123\n80\n" | "$PROGRAM" "$SRC"'
  fi
  if $have_openssl; then
    measure cat3 sh -c 'exec cat "$0" >/dev/null' "$big"
    measure openssl sh -c 'exec openssl enc -aes-128-ctr -K 000102030405060708090a0b0c0d0e0f \
      -iv 00000000000000000000000000000000 -in "$0" -out /dev/null' "$big"
  fi
done

report "file mode into /dev/null vs cat" file cat
report "file mode into a new file vs cat > file" file_new cat_file
report "display mode, width -1, vs cat" display cat2
report "display mode, width 80 (64 MiB), vs fold" width80 fold
$have_script && report "on a terminal, width 80 (8 MiB), vs fold|iconv" shown_width80 shown_fold
$have_openssl && report "peer: openssl enc -aes-128-ctr vs cat" openssl cat3
exit 0
