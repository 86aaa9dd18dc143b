#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# clang-format, clang-tidy and cppcheck over the programs' sources, with the
# configuration kept in the repository (.clang-format, .clang-tidy).
# Needs a configured dev build for its compile_commands.json.
set -euo pipefail
cd "$(dirname "$0")/.."

# The Windows files are built only by the cross compiler: clang-tidy here
# has no compile command for them.
sources=()
for file in file_cipher/*.cpp file_cipher/target_writer/*.cpp text_cipher/*.cpp console/*.cpp; do
  [[ $file == *_windows.cpp ]] || sources+=("$file")
done
formatted=$(find console file_cipher text_cipher fuzz tests -name '*.cpp' -o -name '*.hpp' | sort)

echo "clang-format: checking ${formatted//$'\n'/ }"
clang-format --dry-run --Werror $formatted

# A .clang-tidy that does not parse leaves clang-tidy on its defaults, and
# it still exits 0.
if config_errors=$(clang-tidy --dump-config 2>&1 >/dev/null) && [[ -n $config_errors ]]; then
  echo "$config_errors"
  exit 1
fi
echo "clang-tidy: ${sources[*]}"
# One clang-tidy per core, a few files each.
if ! report=$(printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -n 3 clang-tidy -p build/dev --quiet 2>&1); then
  grep -v 'warnings generated' <<<"$report"
  exit 1
fi

echo "cppcheck"
cppcheck --quiet --std=c++20 --language=c++ --enable=warning,style,performance,portability \
  --error-exitcode=1 --inline-suppr --suppress=missingIncludeSystem \
  -I . file_cipher text_cipher console fuzz
echo "static checks passed"
