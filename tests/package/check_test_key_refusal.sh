#!/usr/bin/env bash
# The refusal of a test key when the package's files are installed (packaging/refuse-test-key.cmake),
# on stand-in program files in a stand-in source tree: the key the program holds decides, whether it
# is the build's own test key or another build folder's given as the release key.
# Usage: check_test_key_refusal.sh CMAKE SOURCE_DIR
set -euo pipefail
cmake=$1
source_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/orvalen-refusal-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

tree="$work/source"
mkdir -p "$tree/build" "$tree/build-release" "$tree/scripts"
cp "$source_dir/scripts/sign-update" "$tree/scripts/"
openssl genpkey -algorithm ed25519 -out "$tree/build/update-test-key.pem" 2>/dev/null
openssl genpkey -algorithm ed25519 -out "$work/release.pem" 2>/dev/null
test_public=$(bash "$tree/scripts/sign-update" --public-key "$tree/build/update-test-key.pem")
release_public=$(bash "$tree/scripts/sign-update" --public-key "$work/release.pem")

# A program file holding the key as the build writes it in, among other bytes.
program_with() {
  printf '\177ELF\0\0some code\0ORVALEN-UPDATE-PUBLIC-KEY:%s\0more\0' "$1" >"$work/orvalen"
}
refusal() {
  "$cmake" -DORVALEN_PACKAGED_PROGRAM="$work/orvalen" -DORVALEN_SOURCE_DIR="$tree" \
    -DORVALEN_BINARY_DIR="$1" -DORVALEN_SIGN_UPDATE="$tree/scripts/sign-update" \
    -P "$source_dir/packaging/refuse-test-key.cmake" >"$work/out.log" 2>&1
}

cases=(
  # key in the program | build folder | refused?
  "$test_public|$tree/build|yes"
  "${test_public^^}|$tree/build|yes"
  "$test_public|$tree/build-release|yes"
  "$release_public|$tree/build-release|no"
  "$release_public|$tree/build|no"
  "|$tree/build|no"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r key folder refused <<<"$entry"
  program_with "$key"
  if refusal "$folder"; then outcome=no; else outcome=yes; fi
  [ "$outcome" = "$refused" ] ||
    fail "key '${key:0:8}…' in $(basename "$folder"): refused $outcome, expected $refused: $(cat "$work/out.log")"
  if [ "$refused" = yes ] && ! grep -q "must not be packaged" "$work/out.log"; then
    fail "the refusal does not say why: $(cat "$work/out.log")"
  fi
done

# The layout check's way past: the test key blanked in the installed copy, nothing else touched.
program_with "$test_public"
if ! ORVALEN_PACKAGE_LAYOUT_CHECK=1 refusal "$tree/build"; then
  fail "the layout check was refused: $(cat "$work/out.log")"
fi
grep -aq "ORVALEN-UPDATE-PUBLIC-KEY:$test_public" "$work/orvalen" && fail "the test key is still there"
grep -aq "more" "$work/orvalen" || fail "the rest of the program was changed"
[ "$(stat -c %s "$work/orvalen")" -eq $((4 + 2 + 10 + 26 + 64 + 6)) ] || fail "the program's size changed"

if [ "$failures" -ne 0 ]; then
  echo "refusal: $failures check(s) failed" >&2
  exit 1
fi
echo "refusal: all checks passed"
