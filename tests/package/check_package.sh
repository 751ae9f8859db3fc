#!/usr/bin/env bash
# Makes the Debian package of this build with CPack, into a temporary folder, and checks it as apt
# and the desktop would see it: the control fields, the files it installs (and nothing else), the
# desktop entry and its icons. A build with the update test key (the development presets) must be
# refused with a message that says how to set the release key, whatever cpack is told; its layout
# is then checked from a package whose program has that key blanked (it accepts no update).
# Usage: check_package.sh CPACK CPACK_CONFIG PROJECT_VERSION UPDATE_KEY_KIND
set -euo pipefail
cpack=$1
config=$2
version=$3
key_kind=$4

for tool in dpkg-deb dpkg-shlibdeps desktop-file-validate readelf; do
  command -v "$tool" >/dev/null || { echo "package: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orvalen-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# ---- A build with the test key is refused ------------------------------------------------------
layout_check=()
if [ "$key_kind" = test ]; then
  # Plain, and told that the key is a release's: the key in the program decides.
  for told in "" "-D CPACK_ORVALEN_UPDATE_KEY=release"; do
    # shellcheck disable=SC2086
    if "$cpack" $told --config "$config" -B "$work/refused" >"$work/refused.log" 2>&1; then
      fail "a build with the update test key was packaged ($told)"
    fi
    if [ -n "$(find "$work/refused" -maxdepth 1 -name '*.deb' 2>/dev/null)" ]; then
      fail "a build with the update test key left a package ($told)"
    fi
    # CMake wraps the message: one line, single spaces.
    refusal=$(tr -s ' \n' '  ' <"$work/refused.log")
    for text in "must not be packaged" "ORVALEN_UPDATE_PUBLIC_KEY" "sign-update --public-key" \
        "--target package"; do
      grep -qF -- "$text" <<<"$refusal" || fail "the refusal does not say '$text' ($told)"
    done
  done
  echo "package: a build with the update test key is refused"
  layout_check=(env ORVALEN_PACKAGE_LAYOUT_CHECK=1)
fi

if ! "${layout_check[@]}" "$cpack" --config "$config" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "package: cpack failed" >&2
  exit 1
fi
mapfile -t debs < <(find "$work/out" -maxdepth 1 -name '*.deb')
if [ "${#debs[@]}" -ne 1 ]; then
  cat "$work/cpack.log" >&2
  echo "package: expected one .deb, found ${#debs[@]}" >&2
  exit 1
fi
deb=${debs[0]}
arch=$(dpkg --print-architecture)
echo "package: $(basename "$deb")"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
[ "$(basename "$deb")" = "orvalen_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"

# ---- Control fields ----------------------------------------------------------------------------
check_field() {
  local name=$1 expected=$2 actual
  actual=$(dpkg-deb -f "$deb" "$name")
  [ "$actual" = "$expected" ] || fail "$name is '$actual', expected '$expected'"
}
check_field Package orvalen
check_field Version "$version"
check_field Architecture "$arch"
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "Depends is empty"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no Description"

# ---- Files: exactly these, so no development server or anything else of the build ---------------
root="$work/root"
dpkg -x "$deb" "$root"
expected_files=(
  usr/bin/orvalen
  usr/bin/orvalen-cli
  usr/libexec/orvalen/orvalen-cli-run
  usr/lib/systemd/user/orvalen.service
  usr/share/bash-completion/completions/orvalen-cli
  usr/share/dbus-1/interfaces/org.orvalen.Orvalen1.xml
  usr/share/doc/orvalen/examples/run.env
  usr/share/man/man1/orvalen-cli.1.gz
  usr/share/applications/org.orvalen.Orvalen.desktop
  usr/share/icons/hicolor/128x128/apps/orvalen.png
  usr/share/icons/hicolor/256x256/apps/orvalen.png
  usr/share/icons/hicolor/48x48/apps/orvalen.png
)
actual_files=$(cd "$root" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
wanted_files=$(printf '%s\n' "${expected_files[@]}" | LC_ALL=C sort)
if [ "$actual_files" != "$wanted_files" ]; then
  fail "the package holds other files than expected:"
  diff <(echo "$wanted_files") <(echo "$actual_files") >&2 || true
fi
if dpkg-deb -c "$deb" | grep -qi devserver; then
  fail "the development server is in the package"
fi

# ---- The programs: executables, whose every library Depends brings in -------------------------
# The package that ships a library, by its soname on this machine.
package_of() {
  local path candidate owner
  path=$(ldconfig -p | awk -v so="$1" '$1 == so && /x86-64|x86_64|aarch64|AArch64/ { print $NF; exit }')
  [ -n "$path" ] || path=$(ldconfig -p | awk -v so="$1" '$1 == so { print $NF; exit }')
  [ -n "$path" ] || return 1
  for candidate in "$path" "$(readlink -f "$path")" "/usr${path}" "${path#/usr}"; do
    owner=$(dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1) && [ -n "$owner" ] &&
      { echo "$owner"; return 0; }
  done
  return 1
}
# The package names in Depends, alternatives included, without their versions.
depended=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/[[:space:]]//g' | sed '/^$/d')
for name in orvalen orvalen-cli; do
  program="$root/usr/bin/$name"
  if [ -x "$program" ] && [ "$(head -c 4 "$program" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    [ -n "$needed" ] || fail "$name links no shared library"
    for so in $needed; do
      owner=$(package_of "$so") || { fail "no package ships $so"; continue; }
      grep -Fxq "$owner" <<<"$depended" || fail "Depends lacks $owner (for $so): $depends"
    done
  else
    fail "usr/bin/$name is not an executable program"
  fi
done
# A package made past the refusal holds no key at all: its program accepts no update.
if [ "$key_kind" = test ] &&
    LC_ALL=C grep -aqE 'ORVALEN-UPDATE-PUBLIC-KEY:[0-9A-Fa-f]{64}' "$root/usr/bin/orvalen"; then
  fail "the layout check's package holds the test key"
fi
# The command line has no Qt Widgets: it runs where no desktop is installed.
for cli in usr/bin/orvalen-cli usr/libexec/orvalen/orvalen-cli-run; do
  if readelf -d "$root/$cli" 2>/dev/null | grep -q 'libQt6'; then
    fail "$cli links Qt"
  fi
done
# The one-shot commands are a bus call: sd-bus and the C++ runtime, nothing of the session.
if readelf -d "$root/usr/bin/orvalen-cli" 2>/dev/null |
    grep -qE 'libthrift|libssl|libcrypto|libsecret|libgio|libglib'; then
  fail "orvalen-cli links the session's libraries"
fi

# ---- orvalen-cli's unit, manual page and completion --------------------------------------------
unit="$root/usr/lib/systemd/user/orvalen.service"
if [ -f "$unit" ]; then
  exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
  [ "${exec_start%% *}" = /usr/bin/orvalen-cli ] || fail "the unit runs '$exec_start'"
  grep -q ' run' <<<"$exec_start" || fail "the unit does not run 'orvalen-cli run'"
  grep -q '^WantedBy=default.target' "$unit" || fail "the unit is not wanted by the user's session"
fi
manual="$root/usr/share/man/man1/orvalen-cli.1.gz"
if [ -f "$manual" ]; then
  gzip -dc "$manual" | grep -q '^\.TH ORVALEN-CLI 1' || fail "the manual page is not a man page"
  gzip -dc "$manual" | grep -q 'the server refused the sign-in' || fail "the manual lacks the exit codes"
fi
completion="$root/usr/share/bash-completion/completions/orvalen-cli"
[ ! -f "$completion" ] || bash -n "$completion" || fail "the bash completion does not parse"
[ ! -f "$completion" ] || grep -q 'complete -F _orvalen_cli orvalen-cli' "$completion" ||
  fail "the completion is not for orvalen-cli"

# ---- Desktop entry -----------------------------------------------------------------------------
entry="$root/usr/share/applications/org.orvalen.Orvalen.desktop"
if [ -f "$entry" ]; then
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
  key() { sed -n "s/^$1=//p" "$entry"; }
  [ "$(key Name)" = Orvalen ] || fail "Name is '$(key Name)'"
  [ "$(key Type)" = Application ] || fail "Type is '$(key Type)'"
  [ "$(key Icon)" = orvalen ] || fail "Icon is '$(key Icon)'"
  [ "$(key Categories)" = "Network;" ] || fail "Categories is '$(key Categories)'"
  comment=$(key Comment)
  [ -n "$comment" ] && LC_ALL=C grep -q '^[[:print:]]*$' <<<"$comment" ||
    fail "the Comment is not English text: '$comment'"
  # Chinese: at least one character of the CJK block (three UTF-8 bytes from E4..E9).
  key 'Comment\[zh_CN\]' | LC_ALL=C grep -q $'[\xe4-\xe9][\x80-\xbf][\x80-\xbf]' ||
    fail "no Chinese Comment[zh_CN]"
  exec_program=$(key Exec | cut -d' ' -f1)
  [ -x "$root/usr/bin/$exec_program" ] || fail "Exec runs '$exec_program', not the packaged program"
else
  fail "no desktop entry"
fi

# ---- Icons: the hicolor sizes, each a PNG of its size ------------------------------------------
for size in 48 128 256; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/orvalen.png"
  [ -f "$icon" ] || { fail "no ${size}x${size} icon"; continue; }
  signature=$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')
  [ "$signature" = 89504e470d0a1a0a ] || { fail "the ${size}x${size} icon is no PNG"; continue; }
  # IHDR: width and height, big-endian, at bytes 16 and 20.
  width=$((16#$(od -An -tx1 -j16 -N4 "$icon" | tr -d ' \n')))
  height=$((16#$(od -An -tx1 -j20 -N4 "$icon" | tr -d ' \n')))
  [ "$width" -eq "$size" ] && [ "$height" -eq "$size" ] ||
    fail "the ${size}x${size} icon is ${width}x${height}"
done

if [ "$failures" -ne 0 ]; then
  echo "package: $failures check(s) failed" >&2
  exit 1
fi
echo "package: all checks passed"
