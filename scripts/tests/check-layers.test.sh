#!/usr/bin/env bash
# scripts/check-layers on small fixture trees: a tree whose includes stay within their layers, in every form
# that compiles, passes; a tree with one upward include (or one of test code into other code) fails and
# names that line, whatever form the include is written in.
set -euo pipefail
check="$(cd "$(dirname "$0")/.." && pwd)/check-layers"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# A fresh tree named $1 with two layers and test support over the upper one, every header the includes
# below reach, and $2 written to the file $3 (a git repository, as the script reads what git knows).
tree() {
  local dir="$work/$1"
  mkdir -p "$dir/cmake" "$dir/low/sub/high" "$dir/high/testing" "$dir/high/tests" "$dir/$(dirname "$3")"
  git -C "$dir" init -q
  cat >"$dir/cmake/layers.cmake" <<'TABLE'
tarn_layer(low DIRS low)
tarn_layer(high DIRS high BELOW low)
tarn_layer(high_testing DIRS high/testing BELOW high TESTING)
TABLE
  for header in low/b.hpp low/sub/high/a.hpp high/a.hpp high/beside.hpp high/testing/h.hpp; do
    echo "#pragma once" >"$dir/$header"
  done
  printf '%s\n' "$2" >>"$dir/$3"
  echo "$dir"
}

expect_pass() {
  local dir out
  dir=$(tree "$1" "$2" "$3")
  if ! out=$("$check" "$dir" 2>&1); then
    echo "FAIL $1: refused a tree whose includes stay within their layers:"
    echo "$out"
    failed=1
  fi
}

# $4: the text the refusal names after "<file>:1: includes ".
expect_refusal() {
  local dir out
  dir=$(tree "$1" "$2" "$3")
  if out=$("$check" "$dir" 2>&1); then
    echo "FAIL $1: passed $3 with: $2"
    failed=1
  elif [[ "$out" != *"$3:1: includes $4"* ]]; then
    echo "FAIL $1: $3 with \"$2\" was refused, but the report does not name it as expected ($4):"
    echo "$out"
    failed=1
  fi
}

# Includes within the layers: from the root, from beside the file, through "./" and "../", system headers,
# and test code from test code (its own layer's, and test support over its layer).
expect_pass clean "$(printf '%s\n' '#include "low/b.hpp"' '#include <low/b.hpp>' '#include "../low/b.hpp"' \
  '#include "beside.hpp"' '#include "./a.hpp"' '#  include  <vector>' '#include "../high/a.hpp"')" high/c.cpp
expect_pass beside-first "$(printf '%s\n' '#include "high/a.hpp"' '#include "../b.hpp"')" low/sub/c.cpp
expect_pass tests "$(printf '%s\n' '#include "../testing/h.hpp"' '#include <high/testing/h.hpp>')" high/tests/t.cpp

# One upward include each, in every form.
expect_refusal quoted-root '#include "high/a.hpp"' low/c.cpp '"high/a.hpp", of high'
expect_refusal angle '#include <high/a.hpp>' low/c.cpp '<high/a.hpp>, of high'
expect_refusal angle-spaced '  #  include   <high/a.hpp>  // why not' low/c.cpp '<high/a.hpp>, of high'
expect_refusal angle-dot '#include <./high/../high/a.hpp>' low/c.cpp '<./high/../high/a.hpp> (high/a.hpp), of high'
expect_refusal parent '#include "../high/a.hpp"' low/c.cpp '"../high/a.hpp" (high/a.hpp), of high'
expect_refusal grandparent '#include "../../high/a.hpp"' low/sub/c.cpp '"../../high/a.hpp" (high/a.hpp), of high'
expect_refusal through-beside '#include "sub/../../high/a.hpp"' low/c.cpp '"sub/../../high/a.hpp" (high/a.hpp), of high'
# Test code into code that is not a test.
expect_refusal test-code-angle '#include <high/testing/h.hpp>' high/c.cpp '<high/testing/h.hpp>, test code'
expect_refusal test-code-parent '#include "../high/testing/h.hpp"' low/c.cpp '"../high/testing/h.hpp" (high/testing/h.hpp), test code'

exit $failed
