#!/usr/bin/env bash
# lexsplit's line mode against @node-rs/jieba (the npm package, installed
# under BUILD_DIR/bench/jieba for this benchmark only) on one core, in the
# same run: both segment the same COUNT texts of 25 characters, one a line,
# pinned to the same CPU with taskset, ROUNDS times alternating.
#   bench/lexsplit_jieba.sh [BUILD_DIR] [SYSTEM_PATH] [COUNT] [ROUNDS]
#                                     (default: build var/system 200000 5)
# The texts are windows of 25 characters over the lines of the segmenter's
# test corpus (tests/segmentation/corpus/translations.txt), simplified and
# traditional Chinese with some Latin words. Printed for each side: the wall
# and CPU time of the whole program (start, dictionary and all texts); for
# jieba also of its cut loop alone (the texts already in memory, the
# dictionary loaded), the stricter bound. On a busy machine the CPU times
# are the steadier figures. lexsplit's output goes to /dev/null, jieba's words are
# joined and written there as well.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
system_path=${2:-var/system}
count=${3:-200000}
rounds=${4:-5}
lexsplit=$build/tools/lexsplit
[ -x "$lexsplit" ] || { echo "lexsplit_jieba: $lexsplit is missing; build first" >&2; exit 1; }
[ -f "$system_path/dictionary/wordlistZ.qwd" ] ||
  { echo "lexsplit_jieba: no dictionary under $system_path; run scripts/make-data" >&2; exit 1; }
command -v node >/dev/null && command -v npm >/dev/null ||
  { echo "lexsplit_jieba: node and npm are missing" >&2; exit 1; }

work=$build/bench/jieba
mkdir -p "$work"
if [ ! -d "$work/node_modules/@node-rs/jieba" ]; then
  (cd "$work" && npm init -y >/dev/null && npm install --no-audit --no-fund @node-rs/jieba >/dev/null)
fi
texts=$work/texts-$count.txt
if [ ! -f "$texts" ]; then
  python3 - "$count" tests/segmentation/corpus/translations.txt >"$texts" <<'PY'
import sys
count, corpus = int(sys.argv[1]), open(sys.argv[2], encoding="utf-8").read().split("\n")
stream = " ".join(line for line in corpus if line)
out, start, step = [], 0, 7
while len(out) < count:
    text = stream[start:start + 25]
    if len(text) == 25:
        out.append(text)
        start += 25
    else:
        start = len(out) * step % 25  # another round, windows shifted
sys.stdout.write("\n".join(out) + "\n")
PY
fi
cat >"$work/cut.js" <<'JS'
const fs = require('fs');
const { Jieba } = require('@node-rs/jieba');
const { dict } = require('@node-rs/jieba/dict');
const jieba = Jieba.withDict(dict);
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n');
if (lines[lines.length - 1] === '') lines.pop();
const start = process.hrtime.bigint();
const cpu = process.cpuUsage();
const out = fs.openSync('/dev/null', 'w');
let chunk = [];
for (const line of lines) {
  chunk.push(jieba.cut(line, false).join(' '));
  if (chunk.length === 4096) { fs.writeSync(out, chunk.join('\n') + '\n'); chunk = []; }
}
fs.writeSync(out, chunk.join('\n') + '\n');
const ms = Number(process.hrtime.bigint() - start) / 1e6;
const used = process.cpuUsage(cpu);
process.stderr.write(`${ms.toFixed(0)} ${((used.user + used.system) / 1e3).toFixed(0)}\n`);
JS

cpu=$(( $(nproc) - 1 ))
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# The CPU time (user and system, ms) of a program, from GNU time's output.
cpu_ms() { awk '{ printf "%d", ($1 + $2) * 1000 }' "$1"; }
l_wall=() l_cpu=() j_wall=() j_cpu=() c_wall=() c_cpu=()
for ((round = 1; round <= rounds; ++round)); do
  start=$(now_ms)
  /usr/bin/time -f '%U %S' -o "$work/time" taskset -c "$cpu" "$lexsplit" --system-path "$system_path" \
    <"$texts" >/dev/null
  l_wall+=($(( $(now_ms) - start ))) l_cpu+=("$(cpu_ms "$work/time")")
  start=$(now_ms)
  cut=$(cd "$work" && /usr/bin/time -f '%U %S' -o time taskset -c "$cpu" node cut.js "$(basename "$texts")" 2>&1 >/dev/null)
  j_wall+=($(( $(now_ms) - start ))) j_cpu+=("$(cpu_ms "$work/time")")
  read -r cut_wall cut_cpu <<<"$cut"
  c_wall+=("$cut_wall") c_cpu+=("$cut_cpu")
  echo "round $round: lexsplit ${l_wall[-1]} ms (CPU ${l_cpu[-1]} ms), jieba ${j_wall[-1]} ms" \
       "(CPU ${j_cpu[-1]} ms), its cut loop ${cut_wall} ms (CPU ${cut_cpu} ms)"
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
report() {  # NAME LEXSPLIT JIEBA JIEBA_CUT
  awk -v n="$1" -v l="$2" -v j="$3" -v c="$4" -v count="$count" 'BEGIN {
    printf "  %s: lexsplit %d ms (%d texts/s); jieba %d ms, its cut loop %d ms;", n, l, count * 1000 / l, j, c
    printf " lexsplit %.1f times as fast as the jieba program, %.1f times its cut loop\n", j / l, c / l }'
}
echo "$count texts of 25 characters on CPU $cpu, medians of $rounds rounds:"
report "wall time" "$(median "${l_wall[@]}")" "$(median "${j_wall[@]}")" "$(median "${c_wall[@]}")"
report "CPU time" "$(median "${l_cpu[@]}")" "$(median "${j_cpu[@]}")" "$(median "${c_cpu[@]}")"
