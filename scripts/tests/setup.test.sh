#!/usr/bin/env bash
# scripts/setup in a folder of its own, with stand-ins for npm (which hands out a small hls.js tarball made
# here, its files stamped 1985 as npm stamps every packed file) and for dpkg-query (every package installed);
# the SQLCipher sources and the Node packages are marked as present. Nothing leaves the machine.
#
# Checks that the extracted hls.js carries the time of extraction: the static files answer its time as
# Last-Modified, and a file that kept the tarball's stamp would answer 304 to a browser holding the old one.
source "$(dirname "$0")/scratch.sh"

root="$work/tree"
mkdir -p "$root/scripts" "$root/templates/default" "$root/third_party/sqlcipher/src" \
  "$root/tests/browser/node_modules" "$work/bin" "$work/pack/package/dist"
cp "$source_root/scripts/setup" "$root/scripts/setup"
echo present > "$root/third_party/sqlcipher/tarball.sha256"
cp "$root/third_party/sqlcipher/tarball.sha256" "$root/third_party/sqlcipher/src/.tarball.sha256"
: > "$root/third_party/sqlcipher/src/sqlite3.c"
echo '{}' > "$root/tests/browser/package-lock.json"
sha256sum "$root/tests/browser/package-lock.json" | cut -d' ' -f1 > "$root/tests/browser/node_modules/.lock.sha256"

echo 'var Hls = "upgraded";' > "$work/pack/package/dist/hls.light.min.js"
echo 'license' > "$work/pack/package/LICENSE"
tarball="$work/hls.js-1.7.4.tgz"
tar -czf "$tarball" -C "$work/pack" --mtime='1985-10-26 08:15:00 UTC' package
sha256sum "$tarball" | cut -d' ' -f1 > "$root/templates/default/hls.js.sha256"

cat > "$work/bin/npm" <<STUB
#!/usr/bin/env bash
[ "\$*" = "pack --silent hls.js@1.7.4" ] || { echo "npm stand-in: unexpected \$*" >&2; exit 1; }
cp "$tarball" .
STUB
cat > "$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
printf 'install ok installed'
STUB
for refused in apt-get sudo; do
  printf '#!/usr/bin/env bash\necho "%s must not run" >&2\nexit 1\n' "$refused" > "$work/bin/$refused"
done
chmod +x "$work/bin"/*

before=$(date +%s)
PATH="$work/bin:$PATH" "$root/scripts/setup" || fail "setup failed"
js="$root/templates/default/statics/js"
[ "$(cat "$js/hls.light.min.js")" = 'var Hls = "upgraded";' ] || fail "hls.light.min.js is not the packed file"
for file in hls.light.min.js hls.LICENSE; do
  stamp=$(stat -c %Y "$js/$file")
  [ "$stamp" -ge "$before" ] || fail "$file keeps the time $(date -u -d "@$stamp" '+%F %T') instead of its extraction's"
done
echo "ok: hls.js extracted with the time of extraction"
