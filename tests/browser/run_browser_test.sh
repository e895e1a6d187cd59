#!/usr/bin/env bash
# Runs search_test.mjs: `varnex serve` with three local engines, in Debian's
# headless Chromium.
#   run_browser_test.sh VARNEX BROWSER_FIXTURE WORK_DIR SCREENSHOT_DIR
# playwright-core is installed from the npm registry into WORK_DIR/node, as
# package-lock.json pins it, once. Exits 77 (skipped) when Chromium, Node.js
# or the package cannot be had, unless CI is set: then that is a failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
varnex=$1 fixture=$2 work=$3 screenshots=$4

unavailable() {
  if [ -n "${CI:-}" ]; then
    echo "browser test: $1, which CI requires" >&2
    exit 1
  fi
  echo "browser test skipped: $1" >&2
  exit 77
}

[ -x /usr/bin/chromium ] || unavailable "/usr/bin/chromium is missing (Debian package chromium)"
command -v node >/dev/null || unavailable "node is missing"
command -v npm >/dev/null || unavailable "npm is missing"

node_dir=$work/node
mkdir -p "$node_dir"
if ! cmp -s "$here/package-lock.json" "$node_dir/package-lock.json" ||
   [ ! -f "$node_dir/node_modules/playwright-core/package.json" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$node_dir/"
  (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error) ||
    unavailable "npm could not install playwright-core"
fi
cp "$here/search_test.mjs" "$node_dir/"

export VARNEX_PROGRAM=$varnex BROWSER_FIXTURE=$fixture SCREENSHOT_DIR=$screenshots
if [ -d "$source_dir/var/system/dictionary" ]; then
  export SYSTEM_PATH=$source_dir/var/system
fi
cd "$node_dir"
exec node --test --test-reporter=spec search_test.mjs
