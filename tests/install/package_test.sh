#!/usr/bin/env bash
# Builds the Debian package of a build with cpack, unpacks it into a
# throw-away root with dpkg-deb -x, and checks that it stands on its own
# there: the programs run and find their libraries in that root, the
# segmenter finds its data at the system path the service uses, the units,
# their sandbox, the user and folder snippets and the environment file are
# in place, the package's Depends were read from the programs, and its
# postinst creates the user and the folders and starts nothing, a purge
# keeps the catalogue and the cache unless asked (and says so), lintian
# finds no error and no warning that packaging/debian/lintian-overrides does
# not explain, the manual pages, copyright, changelog and ldconfig trigger
# are there, and systemd finds nothing to fault in the units.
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
grep -qx "activate-noawait ldconfig" "$work/control/triggers" || fail "no ldconfig trigger"

# What Debian asks of every package, as lintian checks it (scripts/setup
# installs lintian). Errors, and warnings not explained in the overrides,
# fail; its notes on running as root do not.
command -v lintian >/dev/null || fail "lintian is missing: scripts/setup installs it"
lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || true
grep -E '^[EW]: ' "$work/lintian" && fail "lintian faults the package (see above)"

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
for page in varnex lexsplit lexsplit-data; do
  man=$root/usr/share/man/man1/$page.1.gz
  [ -f "$man" ] || fail "no manual page $page.1.gz"
  zcat "$man" | grep -q '^\.SH' || fail "$page.1.gz is not a manual page"
done
zcat "$root/usr/share/man/man1/varnex.1.gz" | grep -q 'public\\-url' ||
  fail "varnex.1 lacks the options of varnex serve"
for file in copyright changelog.Debian.gz; do
  [ -f "$root/usr/share/doc/varnex/$file" ] || fail "/usr/share/doc/varnex/$file is missing"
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
for tool in systemd-sysusers systemd-tmpfiles systemctl deb-systemd-invoke adduser; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/calls" >"$work/stubs/$tool"
  chmod +x "$work/stubs/$tool"
done
PATH="$work/stubs:$PATH" "$work/control/postinst" configure "" || fail "postinst failed"
grep -qx "systemd-sysusers /usr/lib/sysusers.d/varnex.conf" "$work/calls" || fail "postinst made no user: $(cat "$work/calls")"
grep -qx "systemd-tmpfiles --create /usr/lib/tmpfiles.d/varnex.conf" "$work/calls" ||
  fail "postinst made no folders: $(cat "$work/calls")"
grep -Eq "(systemctl|deb-systemd-invoke).* (start|enable)" "$work/calls" &&
  fail "postinst starts a service: $(cat "$work/calls")"

# A purge keeps the catalogue and the cache and says so, unless asked.
purge_root=$work/purge
mkdir -p "$purge_root/var/lib/varnex/queue" "$purge_root/var/cache/varnex/data"
touch "$purge_root/var/lib/varnex/rules.db"
said=$(DPKG_ROOT=$purge_root PATH="$work/stubs:$PATH" "$work/control/postrm" purge) || fail "postrm purge failed"
[ -f "$purge_root/var/lib/varnex/rules.db" ] && [ -d "$purge_root/var/cache/varnex/data" ] ||
  fail "a purge removed the catalogue or the cache"
[[ $said == *"kept the catalogue"*VARNEX_PURGE_DATA=yes* ]] || fail "a purge that keeps them says '$said'"
said=$(DPKG_ROOT=$purge_root VARNEX_PURGE_DATA=yes PATH="$work/stubs:$PATH" "$work/control/postrm" purge) ||
  fail "postrm purge failed"
[ ! -e "$purge_root/var/lib/varnex" ] && [ ! -e "$purge_root/var/cache/varnex" ] ||
  fail "a purge with VARNEX_PURGE_DATA=yes kept the catalogue or the cache"
[[ $said == *removed* ]] || fail "a purge that removes them says '$said'"

# The sandbox: only the queue folder and the cache are writable, link-local
# addresses are closed, memory, tasks and restarts are bounded, and files
# are private to the group; the packaged options trust the local proxy and
# bound the cache by the disk.
sandbox=$units/varnex-.service.d/sandbox.conf
for setting in "ReadWritePaths=/var/lib/varnex/queue /var/cache/varnex" "UMask=0027" \
               "IPAddressDeny=169.254.0.0/16 fe80::/10 fd00:ec2::254/128"; do
  grep -qx "$setting" "$sandbox" || fail "the sandbox lacks $setting"
done
for setting in MemoryMax TasksMax StartLimitIntervalSec StartLimitBurst; do
  grep -q "^$setting=" "$sandbox" || fail "the sandbox sets no $setting"
done
options=$(grep '^VARNEX_SERVE_OPTIONS=' "$root/etc/default/varnex")
for option in "--trusted-proxy 127.0.0.1" "--trusted-proxy ::1" "--cache-max-bytes"; do
  [[ $options == *"$option"* ]] || fail "the packaged serve options lack $option: $options"
done

command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing: scripts/setup installs systemd"
# systemd needs its own units (sysinit.target, ...) beside ours.
system_units=/lib/systemd/system
[ -d "$system_units" ] || system_units=/usr/lib/systemd/system
mkdir -p "$root/lib/systemd"
cp -R "$system_units" "$root/lib/systemd/"
verify=$(systemd-analyze verify --man=no --generators=no --root="$root" \
           varnex-serve.service varnex-worker.service 2>&1) || fail "systemd-analyze verify failed: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify faults the units: $verify"
echo "the package works"
