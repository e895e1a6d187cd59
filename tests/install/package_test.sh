#!/usr/bin/env bash
# Builds the Debian package of a build with cpack, unpacks it into a
# throw-away root with dpkg-deb -x, and checks that it stands on its own
# there: the programs run and find their libraries in that root, the
# segmenter finds its data at the system path the service uses, the units,
# their sandbox, the user and folder snippets and the environment file are
# in place, the package's Depends were read from the programs, and its
# postinst creates the user and the folders and starts nothing. When
# systemd-analyze is at hand, systemd must find nothing to fault in the
# units; without it that check is left out, with a line saying so.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "package test: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(find "$work/out" -maxdepth 1 -name 'varnex_*.deb' -print -quit)
[ -n "$deb" ] || fail "cpack wrote no varnex_*.deb"
root=$work/root
dpkg-deb -x "$deb" "$root"

# The package's control data.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libcurl4 libicu libsqlite3 libodbc; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/default/varnex "$work/control/conffiles" || fail "/etc/default/varnex is not a conffile"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "no executable $script"
done

# The programs, from the unpacked root alone.
varnex=$root/usr/bin/varnex
lexsplit=$root/usr/bin/lexsplit
"$varnex" --help >"$work/help" || fail "varnex --help failed"
grep -q serve "$work/help" || fail "varnex --help does not list serve"
"$lexsplit" --help >/dev/null || fail "lexsplit --help failed"
for program in "$varnex" "$lexsplit"; do
  ldd "$program" | grep -E 'lib(varnex|lexsplit)' | grep -vq "=> $root/" &&
    fail "$(basename "$program") loads a library from outside the package: $(ldd "$program" | grep -E 'libvarnex|liblexsplit')"
done
words=$("$lexsplit" --system-path "$root/usr/share/varnex" 中華人民共和國成立) || fail "lexsplit cannot use the packaged data"
[ "$words" = "中华 共和国 成立" ] || fail "lexsplit with the packaged data printed '$words'"

# What runs them as services.
units=$root/usr/lib/systemd/system
for file in "$units/varnex-serve.service" "$units/varnex-worker.service" \
            "$units/varnex-.service.d/sandbox.conf" \
            "$root/usr/lib/sysusers.d/varnex.conf" "$root/usr/lib/tmpfiles.d/varnex.conf"; do
  [ -f "$file" ] || fail "${file#"$root"} is missing"
done
for unit in varnex-serve varnex-worker; do
  grep -qx "EnvironmentFile=/etc/default/varnex" "$units/$unit.service" ||
    fail "$unit.service does not read /etc/default/varnex"
  grep -q "^ExecStart=/usr/bin/varnex ${unit#varnex-} " "$units/$unit.service" ||
    fail "$unit.service does not start /usr/bin/varnex ${unit#varnex-}"
done
grep -q -- "--system-path /usr/share/varnex " "$units/varnex-serve.service" ||
  fail "varnex-serve.service does not name the packaged data"
mode=$(dpkg-deb -c "$deb" | awk '$6 == "./etc/default/varnex" { print $1 }')
[ "$mode" = "-rw-r-----" ] || fail "/etc/default/varnex has the mode '$mode', not -rw-r-----"

# postinst, with the system's tools replaced by stubs that log their calls.
mkdir "$work/stubs"
for tool in systemd-sysusers systemd-tmpfiles systemctl adduser; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/calls" >"$work/stubs/$tool"
  chmod +x "$work/stubs/$tool"
done
PATH="$work/stubs:$PATH" "$work/control/postinst" configure "" || fail "postinst failed"
grep -qx "systemd-sysusers /usr/lib/sysusers.d/varnex.conf" "$work/calls" || fail "postinst made no user: $(cat "$work/calls")"
grep -qx "systemd-tmpfiles --create /usr/lib/tmpfiles.d/varnex.conf" "$work/calls" ||
  fail "postinst made no folders: $(cat "$work/calls")"
grep -Eq "systemctl.*(start|enable)" "$work/calls" && fail "postinst starts a service: $(cat "$work/calls")"

if ! command -v systemd-analyze >/dev/null; then
  echo "package test: systemd-analyze is missing; the units were not verified"
else
  # systemd needs its own units (sysinit.target, ...) beside ours.
  system_units=/lib/systemd/system
  [ -d "$system_units" ] || system_units=/usr/lib/systemd/system
  mkdir -p "$root/lib/systemd"
  cp -R "$system_units" "$root/lib/systemd/"
  verify=$(systemd-analyze verify --man=no --generators=no --root="$root" \
             varnex-serve.service varnex-worker.service 2>&1) || fail "systemd-analyze verify failed: $verify"
  [ -z "$verify" ] || fail "systemd-analyze verify faults the units: $verify"
fi
echo "the package works"
