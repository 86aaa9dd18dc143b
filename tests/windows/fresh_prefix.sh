#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# start: a fresh Wine prefix at $WINEPREFIX, served by a persistent
# wineserver; stop: the wineserver ended and the prefix removed. $2 is the
# Wine loader.
set -u
action=$1
loader=${2:-}
e2e=$(dirname "$0")/../e2e
if [ -z "$loader" ] || [ ! -x "$loader" ]; then
  echo "skipped: Wine is not installed (apt-get install wine64): no prefix to $action"
  exit 77
fi
case $action in
  start)
    server=$(dirname "$loader")/wineserver
    [ -x "$server" ] || server=wineserver
    # A run cut short may have left its server and its prefix.
    "$server" -k 2>/dev/null
    rm -rf "$WINEPREFIX"
    bash "$e2e/wineserver.sh" start "$loader"
    ;;
  stop)
    bash "$e2e/wineserver.sh" stop "$loader"
    rm -rf "$WINEPREFIX"
    ;;
esac
