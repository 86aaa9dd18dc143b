# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the tests here: `check WHAT COMMAND...` reports one check and
# counts it if it fails; `checked` ends the test, failed if any check did.
failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}
checked() { exit $((failures > 0)); }
