#!/bin/sh
# The whole help of `varnex` for help2man, which reads one --help: the
# program's own, then each command's options under a heading of its own.
#   all-help.sh VARNEX --help
set -e
varnex=$1
"$varnex" --help
for command in $("$varnex" --help | sed -n 's/^  varnex \([a-z][a-z-]*\).*/\1/p' | sort -u); do
  printf '\n%s:\n' "varnex $command"
  "$varnex" "$command" --help | sed 's/^/  /'
done
