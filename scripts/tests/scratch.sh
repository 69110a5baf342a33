# What a script test begins with, sourced by it: strict mode, `source_root` (this project's folder), `work` (a
# scratch folder removed at the exit) and `fail`, which ends the test with its message.
set -euo pipefail
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
