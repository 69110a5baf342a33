#!/usr/bin/env bash
# The README's key line and back-up line, taken out of README.md as written and each run twice in a folder of
# its own: a scratch git repository holding the project's .gitignore and a database folder, with a scratch HOME.
# Someone following the README again runs them again, so a second run must not lose what the first one made.
#
# The key line: its second run is refused and leaves the key file as it was, byte for byte and mode (new keys
# would lock the files made with the old ones for good), and git does not offer the file to a commit.
# The back-up line: two runs, in one second or a second apart (a stand-in `date` gives the time), leave two
# whole copies side by side or refuse the second, never the second copy inside the first, which the way back
# would put in place of the database folder.
source "$(dirname "$0")/scratch.sh"

# The first line of README.md that matches $1, without its indent: a line of a code block as it is, or the
# `…` span that holds the match in prose.
readme_line() {
  local line
  line=$(grep -m1 -e "$1" "$source_root/README.md") || fail "README.md has no line matching $1"
  if [[ $line == *'`'* ]]; then
    line=$(grep -o -e "\`[^\`]*$1[^\`]*\`" <<<"$line" | tr -d '`')
  fi
  printf '%s\n' "${line#"${line%%[![:space:]]*}"}"
}
key_line=$(readme_line 'umask 077;.*> tarn\.env')
backup_line=$(readme_line 'cp -a storage/data/tarn/web/db')
echo "key line: $key_line"
echo "back-up line: $backup_line"

# A project folder as an operator has it: a git repository with the project's .gitignore, on a version of its
# own, and a database folder holding a file with its -wal file.
project() {
  local dir=$1
  mkdir -p "$dir/storage/data/tarn/web/db"
  cp "$source_root/.gitignore" "$dir/.gitignore"
  git -C "$dir" init -q
  git -C "$dir" add .gitignore
  git -C "$dir" -c user.name=t -c user.email=t@t commit -q -m v1
  head -c 4096 /dev/urandom > "$dir/storage/data/tarn/web/db/tarn_vod.db"
  head -c 1024 /dev/urandom > "$dir/storage/data/tarn/web/db/tarn_vod.db-wal"
}

# Runs a README line in $1 with HOME set to $2, a shell of its own as a reader's would be (umask 022).
run_line() {
  (cd "$1" && umask 022 && HOME=$2 bash -c "$3")
}

# The key line, run twice.
key_line_case() {
  local repo="$work/keys"
  project "$repo"
  mkdir "$work/keys-home"
  run_line "$repo" "$work/keys-home" "$key_line" || fail "the key line's first run failed"
  [ "$(stat -c %a "$repo/tarn.env")" = 600 ] || fail "tarn.env is of mode $(stat -c %a "$repo/tarn.env"), not 600"
  grep -Eqvx 'TARN_(LOG|WEB|RSRC|VOD)_DB_KEY=[A-Za-z0-9]{32}' "$repo/tarn.env" &&
    fail "tarn.env holds a line that is not a key of 32 letters and digits: $(cat "$repo/tarn.env")"
  [ "$(cut -d= -f1 "$repo/tarn.env" | sort | tr '\n' ' ')" = "TARN_LOG_DB_KEY TARN_RSRC_DB_KEY TARN_VOD_DB_KEY TARN_WEB_DB_KEY " ] ||
    fail "tarn.env does not hold the four keys once each: $(cat "$repo/tarn.env")"
  cp -p "$repo/tarn.env" "$work/tarn.env.first"
  if run_line "$repo" "$work/keys-home" "$key_line" 2>"$work/second.err"; then
    fail "the key line's second run succeeded where tarn.env exists"
  fi
  cmp -s "$repo/tarn.env" "$work/tarn.env.first" || fail "the key line's second run wrote over the keys of the first"
  [ "$(stat -c %a "$repo/tarn.env")" = 600 ] || fail "the key line's second run left tarn.env of mode $(stat -c %a "$repo/tarn.env")"
  if git -C "$repo" status --porcelain | grep -F tarn.env; then
    fail "git status offers tarn.env to a commit"
  fi
  echo "ok: the key line refuses its second run ($(cat "$work/second.err")) and git ignores tarn.env"
}

# The back-up line, run twice at the times given.
backups_case() {
  local name=$1 first=$2 second=$3
  local dir="$work/$name" home="$work/$name-home"
  project "$dir"
  mkdir -p "$home" "$work/$name-bin"
  printf '#!/bin/sh\nexec %s -d "$TEST_NOW" "$@"\n' "$(command -v date)" > "$work/$name-bin/date"
  chmod +x "$work/$name-bin/date"
  local status=0
  PATH="$work/$name-bin:$PATH" TEST_NOW=$first run_line "$dir" "$home" "$backup_line" >/dev/null ||
    fail "$name: the back-up line's first run failed"
  PATH="$work/$name-bin:$PATH" TEST_NOW=$second run_line "$dir" "$home" "$backup_line" >/dev/null 2>&1 || status=$?
  # Every folder under HOME that holds the database file is a copy; none may lie inside another.
  local copies
  mapfile -t copies < <(find "$home" -name tarn_vod.db -printf '%h\n' | sort)
  local a b
  for a in "${copies[@]}"; do
    for b in "${copies[@]}"; do
      [[ $b == "$a"/* ]] && fail "$name: the second copy went inside the first: $b"
    done
    diff -r "$dir/storage/data/tarn/web/db" "$a" >/dev/null || fail "$name: $a is not a whole copy of the database folder"
  done
  local want=2
  ((status == 0)) || want=1
  ((${#copies[@]} == want)) || fail "$name: the second run ended with status $status and left ${#copies[@]} copies: ${copies[*]}"
  echo "ok: $name: second run status $status, copies: ${copies[*]#"$home"/}"
}

# Each case in a process of its own, where errexit holds and a failure ends that case only, so that one
# failure does not hide another.
failures=0
check() {
  "$@" &
  wait $! || failures=$((failures + 1))
}
check key_line_case
check backups_case "in-one-second" '2026-01-01 08:00:00' '2026-01-01 08:00:00'
check backups_case "a-second-apart" '2026-01-01 08:00:00' '2026-01-01 08:00:01'
((failures == 0)) || fail "$failures of 3 cases"
