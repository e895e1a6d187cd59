#!/usr/bin/env bash
# Installs the build into a fresh prefix, moves the installed tree, and checks
# that it stands on its own there: a C program builds against it with cc (or
# $CC) and pkg-config alone and runs, the installed program runs, and the class
# registry is defined in the platform library only. An install over an
# earlier one keeps the settings of the environment file.
#   install_test.sh BUILD_DIR C_PROGRAM [CC_FLAG...]
set -euo pipefail
build=$1
program=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "install test: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$work/installed" >/dev/null
settings=$work/installed/etc/default/varnex
[ -f "$settings" ] || fail "no environment file installed"
echo "VARNEX_DB_PASSWORD=the operator's" >>"$settings"
cmake --install "$build" --prefix "$work/installed" >/dev/null
grep -qx "VARNEX_DB_PASSWORD=the operator's" "$settings" || fail "a second install replaced the environment file"
# Nothing may point back at the place of installation.
mv "$work/installed" "$work/moved"
prefix=$work/moved

pc_file=$(find "$prefix" -name varnex.pc -print -quit)
[ -n "$pc_file" ] || fail "no varnex.pc installed"
[ -f "$(dirname "$pc_file")/lexsplit.pc" ] || fail "no lexsplit.pc beside varnex.pc"
export PKG_CONFIG_PATH=$(dirname "$pc_file")
libdir=$(pkg-config --variable=libdir varnex)
[ -f "$(pkg-config --variable=includedir varnex)/varnex/automation_c.h" ] || fail "the C header is not where varnex.pc says"

for program_name in varnex lexsplit lexsplit-data; do
  [ -x "$prefix/bin/$program_name" ] || fail "the program $program_name is not installed"
done
out=$("$prefix/bin/varnex" encode gb2312 中国) || fail "the installed varnex does not run"
[ "$out" = "%D6%D0%B9%FA" ] || fail "the installed varnex printed '$out'"

# shellcheck disable=SC2046  # pkg-config's words are separate arguments
"${CC:-cc}" -std=c11 -Wall -Wextra -Werror "$@" -o "$work/c_program" "$program" \
  $(pkg-config --cflags --libs varnex lexsplit) || fail "the C program does not build"
LD_LIBRARY_PATH=$libdir "$work/c_program" || fail "the C program failed"

registry=_ZN8platform13ClassRegistry6GlobalEv
holders=()
for library in "$libdir"/lib*.so; do
  if nm -D --defined-only "$library" | grep -w "$registry" >/dev/null; then holders+=("$(basename "$library")"); fi
done
[ "${holders[*]}" = "libvarnex_platform.so" ] || fail "the class registry is defined in: ${holders[*]:-no library}"
echo "the installed tree works"
