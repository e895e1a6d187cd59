#!/usr/bin/env bash
# Load test of `varnex serve` with wrk (Debian package wrk): requests per
# second and latency percentiles of /api/search for a query whose result
# cache file exists. Everything runs on 127.0.0.1 and stops by itself.
#   bench/serve_wrk.sh [BUILD_DIR] [DURATION] [CONNECTIONS]   (default: build 10s 64)
#   bench/serve_wrk.sh --metrics-cost ROUNDS [BUILD_DIR] [DURATION] [CONNECTIONS]
#   bench/serve_wrk.sh --redis [BUILD_DIR] [DURATION] [CONNECTIONS]
# Two runs:
#   cached   --max-age 3600: a fresh cache file answers at once
#   agent    --max-age 0 (the default), no worker: every request queues its
#            search through Agent, which finds the existing file after its
#            first 500 ms pause
# With --redis, instead (needs redis-server; one of the script's own on a
# free port): the cached run with the cache folder and then with --redis,
# each while a second client makes 40 new searches one after another; the
# requests per second of each, their ratio, and the new searches' p50 beside
# the engine's own p50 (measured directly in the same run).
# With --metrics-cost, instead: ROUNDS pairs of cached runs, one without and
# one with --metrics, interleaved (the order alternating each round), then
# the requests per second of each run and the median of each side.
# The engines and their catalogue are the browser test's fixture (built with
# the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
metrics_rounds=0
redis_mode=0
if [ "${1:-}" = --redis ]; then
  redis_mode=1
  shift
elif [ "${1:-}" = --metrics-cost ]; then
  metrics_rounds=${2:?"serve_wrk: --metrics-cost needs a number of rounds"}
  shift 2
fi
build=${1:-build}
duration=${2:-10s}
connections=${3:-64}
varnex=$build/tools/varnex
fixture=$build/tests/browser/browser_fixture
command -v wrk >/dev/null || { echo "serve_wrk: wrk is missing (apt-get install wrk)" >&2; exit 1; }
for program in "$varnex" "$fixture"; do
  [ -x "$program" ] || { echo "serve_wrk: $program is missing; build first (scripts/setup)" >&2; exit 1; }
done

work=$(mktemp -d)
fixture_pid='' serve_pid='' redis_pid=''
cleanup() {
  [ -n "$redis_pid" ] && kill -TERM "$redis_pid" 2>/dev/null && wait "$redis_pid" 2>/dev/null || true
  [ -n "$serve_pid" ] && kill -TERM "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null || true
  [ -n "$fixture_pid" ] && kill -TERM "$fixture_pid" 2>/dev/null && wait "$fixture_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/cache" "$work/server"
mkfifo "$work/fixture.in"
"$fixture" "$work/rules.db" < "$work/fixture.in" > "$work/fixture.out" &
fixture_pid=$!
exec 3> "$work/fixture.in"  # the fixture serves until this closes
for _ in $(seq 100); do grep -q ready "$work/fixture.out" 2>/dev/null && break; sleep 0.1; done

# start_server MAX_AGE [OPTIONS...]: sets serve_pid and url
start_server() {
  local max_age=$1
  shift
  local places=(--cache "$work/cache" --server-path "$work/server")
  if [ "${1:-}" = --redis ]; then places=(); fi  # --redis URL replaces both
  "$varnex" serve --db "$work/rules.db" "${places[@]}" \
    --listen 127.0.0.1:0 --max-age "$max_age" --max-client-connections 0 "$@" \
    > "$work/serve.out" 2> "$work/serve.log" &
  serve_pid=$!
  for _ in $(seq 100); do grep -q '^listening on' "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
  url=$(sed -n 's|^listening on \(http://[^ ]*\)/$|\1|p' "$work/serve.out")
  [ -n "$url" ] || { echo "serve_wrk: varnex serve did not start" >&2; cat "$work/serve.log" >&2; exit 1; }
}

stop_server() {
  kill -TERM "$serve_pid"
  wait "$serve_pid" || true
  serve_pid=''
}

query='/api/search?sort=web&q=hello%20world'

# cached_rate FILE [SERVE_OPTIONS...]: one cached run; appends its requests
# per second to FILE.
cached_rate() {
  local file=$1
  shift
  start_server 3600 "$@"
  curl -fsS "$url$query" | grep -q '"found":true' || { echo "serve_wrk: no result file" >&2; exit 1; }
  wrk -t4 -c"$connections" -d"$duration" "$url$query" > "$work/wrk.out"
  stop_server
  sed -n 's/^Requests\/sec: *//p' "$work/wrk.out" >> "$file"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# new_search_times FILE COUNT: COUNT new searches one after another (a new
# keyword each), their times in ms appended to FILE.
new_search_times() {
  local file=$1 count=$2 i
  for i in $(seq "$count"); do
    curl -sS -o /dev/null -w '%{time_total}\n' "$url/api/search?sort=web&q=new$RANDOM$i" |
      awk '{ printf "%.3f\n", $1 * 1000 }' >> "$file"
  done
}

p50() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

if [ "$redis_mode" -eq 1 ]; then
  command -v redis-server >/dev/null || { echo "serve_wrk: redis-server is missing" >&2; exit 1; }
  redis_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no > "$work/redis.log" 2>&1 &
  redis_pid=$!
  for _ in $(seq 100); do grep -q "Ready to accept" "$work/redis.log" 2>/dev/null && break; sleep 0.1; done
  # The engine's own time: one engine's page, asked directly.
  engine_url=$(sqlite3 "$work/rules.db" "SELECT URL FROM Engine ORDER BY ID LIMIT 1")
  : > "$work/engine"
  for i in $(seq 40); do
    curl -sS -o /dev/null -w '%{time_total}\n' "${engine_url/\[keyword\]/probe$i}" |
      awk '{ printf "%.3f\n", $1 * 1000 }' >> "$work/engine"
  done
  for side in folder redis; do
    if [ "$side" = redis ]; then
      start_server 3600 --redis "redis://127.0.0.1:$redis_port" --search-limit 0
    else
      start_server 3600 --search-limit 0
    fi
    curl -fsS "$url$query" | grep -q '"found":true' || { echo "serve_wrk: no result entry" >&2; exit 1; }
    echo "== cached, $side: wrk -t4 -c$connections -d$duration --latency $url$query (--max-age 3600)"
    wrk -t4 -c"$connections" -d"$duration" --latency "$url$query" > "$work/wrk.$side" &
    wrk_pid=$!
    sleep 1
    : > "$work/new.$side"
    new_search_times "$work/new.$side" 40
    wait "$wrk_pid"
    cat "$work/wrk.$side"
    stop_server
  done
  folder=$(sed -n 's/^Requests\/sec: *//p' "$work/wrk.folder")
  redis=$(sed -n 's/^Requests\/sec: *//p' "$work/wrk.redis")
  echo
  echo "requests/s: folder $folder, redis $redis; redis/folder $(awk -v a="$redis" -v b="$folder" 'BEGIN { printf "%.2f", a / b }')"
  echo "engine p50 $(p50 < "$work/engine") ms; new search p50 under the flood:" \
    "folder $(p50 < "$work/new.folder") ms, redis $(p50 < "$work/new.redis") ms"
  exit 0
fi

if [ "$metrics_rounds" -gt 0 ]; then
  echo "== metrics cost: $metrics_rounds rounds of wrk -t4 -c$connections -d$duration $query (--max-age 3600)"
  : > "$work/off"
  : > "$work/on"
  for round in $(seq "$metrics_rounds"); do
    if [ $((round % 2)) -eq 1 ]; then order="off on"; else order="on off"; fi
    for side in $order; do
      if [ "$side" = on ]; then cached_rate "$work/on" --metrics; else cached_rate "$work/off"; fi
      echo "round $round, metrics $side: $(tail -n 1 "$work/$side") requests/s"
    done
  done
  off=$(median < "$work/off")
  on=$(median < "$work/on")
  echo "median without --metrics: $off requests/s; with: $on requests/s;" \
    "difference $(awk -v a="$off" -v b="$on" 'BEGIN { printf "%.1f", (a - b) / a * 100 }')%"
  exit 0
fi

start_server 3600 ${VARNEX_SERVE_OPTIONS:-}
# The first request runs the search and writes the cache file.
curl -fsS "$url$query" | grep -q '"found":true' || { echo "serve_wrk: no result file" >&2; exit 1; }
echo "== cached: wrk -t4 -c$connections -d$duration --latency $url$query (--max-age 3600)"
wrk -t4 -c"$connections" -d"$duration" --latency "$url$query"
stop_server

start_server 0 --no-worker --search-limit 0  # every request is a new search
echo
echo "== agent: wrk -t4 -c$connections -d$duration --latency $url$query (--max-age 0, --no-worker)"
wrk -t4 -c"$connections" -d"$duration" --timeout 10s --latency "$url$query"
stop_server
