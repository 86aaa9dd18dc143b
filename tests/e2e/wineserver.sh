#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts (start) or stops (stop) a persistent wineserver for the test run,
# creating the Wine prefix on first use. $2 is the Wine loader.
set -u
action=$1
loader=${2:-}
if [ -z "$loader" ] || [ ! -x "$loader" ]; then
  echo "Wine is not installed: nothing to $action (the .exe tests skip themselves)"
  exit 0
fi
server=$(dirname "$loader")/wineserver
[ -x "$server" ] || server=wineserver
case $action in
  start)
    mkdir -p "$WINEPREFIX"
    # Detached from the test's output, which ctest waits to see closed. One
    # already running for this prefix (a run cut short) serves as well.
    "$server" -p >/dev/null 2>&1 </dev/null || true
    # The first start of a new prefix takes a while; do it here, not in a test.
    "$loader" cmd /c exit 0 >/dev/null 2>&1 </dev/null
    ;;
  stop)
    "$server" -k
    exit 0
    ;;
esac
