#!/bin/sh
# SPDX-License-Identifier: MIT
# Run by ctest after the tests, in the build folder (CTEST_CUSTOM_POST_TEST):
# why each skipped test was skipped, which ctest's own summary does not say.
# It reads the log ctest keeps of the run: a test's output holds the reason,
# after GoogleTest's "<file>:<line>: Skipped" or a script's "skipped: ".
log=Testing/Temporary/LastTest.log.tmp
[ -r "$log" ] || log=Testing/Temporary/LastTest.log
[ -r "$log" ] || exit 0
awk '
  function report(  i, why, after) {
    why = ""
    after = 0
    for (i = 1; i <= n; ++i) {
      if (after && (line[i] == "" || line[i] ~ /^\[/)) after = 0
      if (after) why = why (why == "" ? "" : " ") line[i]
      if (line[i] ~ /: Skipped$/) after = 1
      if (line[i] ~ /^skipped: /) why = why (why == "" ? "" : " ") substr(line[i], 10)
    }
    if (!told++) print "\nWhy the skipped tests did not run:"
    print "  " name ": " (why == "" ? "(no reason given)" : why)
  }
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); n = 0; next }
  /^Output:$/ { reading = 1; getline; next }
  /^<end of output>$/ { reading = 0; next }
  reading { line[++n] = $0; next }
  /^Skip regular expression found/ { report() }
' "$log"
exit 0
