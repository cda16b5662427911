#!/usr/bin/env bash
# The /api/ pass-through of corvaned against nginx as a reverse proxy, and
# against the upstream reached directly, with wrk. Figures only, nothing
# asserted; not part of make test.
#
# Fair by construction: a benchmark that compares against a reference must give
# the reference its normal production settings, so nginx runs as a reverse
# proxy is normally run for this job: an upstream block with keep-alive
# connections, HTTP/1.1 to the upstream with the Connection header cleared,
# request and response buffering off (it streams, as corvaned does), as many
# workers as corvaned has event loops, access log off on both. Every target is
# fed by the same upstream (nginx serving static files) and measured with the
# same wrk settings. Each target is warmed up first; then the targets run
# interleaved (A B C A B C ...) for several rounds, and the median and the
# spread (min-max) of the rounds are printed, with the load average of the
# machine at each run, since other work on the machine shows in the figures.
# Each run also prints the CPU time the target spent per request (user +
# system, all its threads or worker processes; for "direct", the upstream's),
# which shows the cost of a request even when a busy machine makes the
# request rates swing.
#
# Two proxy set-ups: "1 loop" pins corvaned and a one-worker nginx to the same
# single CPU (corvaned sizes its event loops from the CPUs it may use, so it
# runs one); "all cores" pins both to every CPU this run may use, with as many
# loops/workers as there are of them (counted as corvaned counts them: the
# affinity mask, lowered to a cgroup CPU quota; scripts/budget.sh cores).
# With 4 CPUs or more, wrk gets two of them and the upstream the rest but the
# 1-loop CPU, so a 1-loop proxy has its CPU to itself while an all-cores one
# shares its CPUs with wrk and the upstream (the targets run one at a time);
# with fewer, wrk and the upstream run on every usable CPU too.
#
# usage: bench/proxy_bench.sh [build dir] [seconds per run] [rounds]
# Without a build dir it builds and uses build-release (bench/optimised_tree.sh).
# Environment: BENCH_PROXY_CORE (the core of the 1-loop rows), BENCH_WRK_CORES,
# BENCH_UPSTREAM_CORES (taskset lists), BENCH_ONLY=small|big (one body size),
# BENCH_NICE (a nice value for every process of the run alike, e.g. -5 on a
# machine busy with other work; needs root below 0),
# PROXY_BENCH_WRAP prefixes the all-cores daemon's command line (a profiler).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(bash "$root/bench/optimised_tree.sh" "${1:-}" corvaned)
secs=${2:-10}
rounds=${3:-3}
bin=$build/corvaned/corvaned

missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || missing+=(nginx)
if ((${#missing[@]})); then
  sudo=""; [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
# every process of the run, upstream, proxies and client alike, at one priority
if [[ -n ${BENCH_NICE:-} ]]; then renice -n "$BENCH_NICE" -p $$ >/dev/null; fi

# The CPUs this process may use (under taskset, not necessarily 0 to n-1), in order.
read -ra usable <<<"$(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')"
cpu_list() { local IFS=,; echo "$*"; }
# How many CPUs a process pinned to a list may use: fewer than the list under a quota.
cpus_in() { taskset -c "$1" bash "$root/scripts/budget.sh" cores; }
all_cores=$(cpu_list "${usable[@]}")
cores=$(cpus_in "$all_cores")
# Default layout over the first $cores usable CPUs (all of them without a
# quota): the last for the 1-loop proxies, the two before it for wrk, the rest
# for the upstream.
if ((cores >= 4)); then
  proxy_core=${BENCH_PROXY_CORE:-${usable[cores - 1]}}
  wrk_cores=${BENCH_WRK_CORES:-$(cpu_list "${usable[@]:cores-3:2}")}
  upstream_cores=${BENCH_UPSTREAM_CORES:-$(cpu_list "${usable[@]:0:cores-3}")}
else
  proxy_core=${BENCH_PROXY_CORE:-${usable[0]}}
  wrk_cores=${BENCH_WRK_CORES:-$all_cores}
  upstream_cores=${BENCH_UPSTREAM_CORES:-$all_cores}
fi
all_loops=$cores

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# nginx config: prefix dir ($1), workers ($2), listen port ($3), http-level
# lines ($4), server body ($5)
nginx_conf() {
  cat <<EOF
worker_processes $2;
daemon off;
pid $1/nginx.pid;
error_log stderr warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $1/tmp/body;
  proxy_temp_path $1/tmp/proxy;
  fastcgi_temp_path $1/tmp/fastcgi;
  uwsgi_temp_path $1/tmp/uwsgi;
  scgi_temp_path $1/tmp/scgi;
  default_type application/octet-stream;
$4
  server {
    listen 127.0.0.1:$3;
$5
  }
}
EOF
}

# The reference proxy, as a reverse proxy is run in production.
proxy_conf() {  # prefix workers listen-port
  nginx_conf "$1" "$2" "$3" "  upstream backend {
    server 127.0.0.1:$upstream_port;
    keepalive 64;
  }" "    location / {
      proxy_pass http://backend;
      proxy_http_version 1.1;
      proxy_set_header Connection \"\";
      proxy_buffering off;
      proxy_request_buffering off;
    }"
}

# Upstream content: a small file and a 10 MB file under /api/.
mkdir -p "$tmp/www/api" "$tmp/storage"
# nginx workers started as root drop to an unprivileged user: let them read the files
chmod 755 "$tmp" "$tmp/www" "$tmp/www/api"
printf 'hello from the upstream\n' >"$tmp/www/api/small.txt"
head -c $((10 * 1024 * 1024)) /dev/urandom >"$tmp/www/api/big.bin"
chmod 644 "$tmp/www/api/small.txt" "$tmp/www/api/big.bin"

declare -A proc  # the process of each target
start_nginx() {  # name taskset-list conf-text
  mkdir -p "$tmp/$1/tmp"
  printf '%s\n' "$3" >"$tmp/$1/nginx.conf"
  taskset -c "$2" "$nginx_bin" -p "$tmp/$1" -c "$tmp/$1/nginx.conf" -e stderr >"$tmp/$1.log" 2>&1 &
  pids+=($!)
  proc[$1]=$!
}

upstream_port=$(free_port)
upstream_workers=$(cpus_in "$upstream_cores")
start_nginx upstream "$upstream_cores" "$(nginx_conf "$tmp/upstream" "$upstream_workers" "$upstream_port" "" \
  "    location = /readyz { return 200 \"ok\n\"; }
    location /api/ { root $tmp/www; }")"

# corvaned's backend child only has to stay up: the shared upstream above is
# already listening on the backend port and answers the ready probe.
printf '#!/bin/sh\nexec sleep 1000000\n' >"$tmp/backend.sh"
chmod +x "$tmp/backend.sh"

declare -A port
start_corvaned() {  # name taskset-list [wrapper...]
  local name=$1 cpus=$2; shift 2
  port[$name]=$(free_port)
  STORAGE_DIR=$tmp/storage CORVANE_BACKEND_DIR=$tmp CORVANE_PYTHON=$tmp/backend.sh CORVANE_BACKEND_FROZEN=1 \
    CORVANE_BACKEND_PORT=$upstream_port CORVANED_PORT=${port[$name]} CORVANED_PULSE_SCHEDULER=off \
    CORVANE_ENV=production taskset -c "$cpus" "$@" "$bin" >"$tmp/$name.log" 2>&1 &
  pids+=($!)
  proc[$name]=$!
}

port[direct]=$upstream_port
proc[direct]=${proc[upstream]}
port[nginx-1]=$(free_port)
start_nginx nginx-1 "$proxy_core" "$(proxy_conf "$tmp/nginx-1" 1 "${port[nginx-1]}")"
port[nginx-all]=$(free_port)
start_nginx nginx-all "$all_cores" "$(proxy_conf "$tmp/nginx-all" "$all_loops" "${port[nginx-all]}")"
start_corvaned corvaned-1 "$proxy_core"
# shellcheck disable=SC2086
start_corvaned corvaned-all "$all_cores" ${PROXY_BENCH_WRAP:-}

targets=(direct nginx-1 corvaned-1 nginx-all corvaned-all)

# Wait until every target answers.
for who in "${targets[@]}"; do
  ready=""
  for _ in $(seq 1 1200); do
    if curl -fsS -o /dev/null "http://127.0.0.1:${port[$who]}/api/small.txt" 2>/dev/null; then ready=1; break; fi
    sleep 0.1
  done
  if [[ -z $ready ]]; then
    echo "$who did not come up; logs:" >&2
    tail -n 20 "$tmp"/*.log >&2
    exit 1
  fi
  big_len=$(curl -fsS -o /dev/null -w '%{size_download}' "http://127.0.0.1:${port[$who]}/api/big.bin")
  [[ $big_len == $((10 * 1024 * 1024)) ]] || { echo "$who: 10 MB body came back as $big_len bytes" >&2; exit 1; }
done

echo "reference proxy configuration (1-loop rows; the all-cores rows differ only in worker_processes $all_loops):"
sed 's/^/  | /' "$tmp/nginx-1/nginx.conf"
echo
echo "CPUs: $all_cores ($cores usable)  1-loop proxies on CPU $proxy_core  all-cores proxies on $all_cores ($all_loops loops/workers)"
echo "wrk on CPUs $wrk_cores, upstream nginx ($upstream_workers workers) on CPUs $upstream_cores"
echo "${secs}s per run, $rounds rounds, targets interleaved"

# CPU time (clock ticks, user + system) of a target: a daemon's own threads,
# or an nginx master's worker processes
tick_hz=$(getconf CLK_TCK)
cpu_ticks() {  # target
  local p=${proc[$1]} all
  all="$p $(pgrep -P "$p" | tr '\n' ' ')"
  # shellcheck disable=SC2086
  awk '{ sub(/^.*\) /, ""); t += $12 + $13 } END { print t + 0 }' $(printf '/proc/%s/stat ' $all) 2>/dev/null
}

# wrk --latency output -> "rps p50_ms p99_ms mb_per_s errors requests"
parse() {
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /m$/) return v * 60000; if (v ~ /s$/) return v * 1000; return v }
    function mb(v) { if (v ~ /GB$/) return v * 1024; if (v ~ /MB$/) return v + 0; if (v ~ /KB$/) return v / 1024; if (v ~ /B$/) return v / 1048576; return v }
    /Requests\/sec:/ { rps = $2 }
    /Transfer\/sec:/ { mbs = mb($2) }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    /Non-2xx|Socket errors/ { gsub(/ /, "_"); err = err $0 ";" }
    / requests in / { reqs = $1 }
    END { printf "%s %.3f %.3f %.1f %s %s\n", rps, p50, p99, mbs, (err == "" ? "-" : err), reqs + 0 }'
}

wrk_run() {  # seconds threads connections url
  taskset -c "$wrk_cores" wrk -t"$2" -c"$3" -d"$1s" --timeout 30s --latency "$4"
}

declare -A samples
sizes=(small big)
[[ -n ${BENCH_ONLY:-} ]] && sizes=("$BENCH_ONLY")
declare -A path=([small]=/api/small.txt [big]=/api/big.bin)
declare -A threads=([small]=2 [big]=2)
declare -A conns=([small]=32 [big]=4)

echo
echo "warm-up: 3 s per target and body size"
for size in "${sizes[@]}"; do
  for who in "${targets[@]}"; do
    wrk_run 3 "${threads[$size]}" "${conns[$size]}" "http://127.0.0.1:${port[$who]}${path[$size]}" >/dev/null
  done
done

for ((round = 1; round <= rounds; round++)); do
  for size in "${sizes[@]}"; do
    for who in "${targets[@]}"; do
      load=$(cut -d' ' -f1-3 /proc/loadavg)
      before=$(cpu_ticks "$who")
      out=$(wrk_run "$secs" "${threads[$size]}" "${conns[$size]}" "http://127.0.0.1:${port[$who]}${path[$size]}")
      after=$(cpu_ticks "$who")
      read -r rps p50 p99 mbs err reqs <<<"$(parse <<<"$out")"
      cpu=$(awk -v t=$((after - before)) -v hz="$tick_hz" -v n="$reqs" 'BEGIN { printf "%.1f", (n > 0 ? t * 1e6 / hz / n : 0) }')
      samples[$size,$who]+="$rps $p50 $p99 $mbs $cpu"$'\n'
      printf 'round %d  %-5s  %-12s  load %-16s  %10s req/s  p50 %7s ms  p99 %8s ms  %8s MB/s  %7s us CPU/req  %s\n' \
        "$round" "$size" "$who" "$load" "$rps" "$p50" "$p99" "$mbs" "$cpu" "$err"
    done
  done
done

# median and min-max of column $1 over the samples on stdin
stat() {
  grep -v '^$' | sort -g -k"$1","$1" | awk -v c="$1" '{ v[NR] = $c } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%s %s %s\n", m, v[1], v[NR] }'
}

for size in "${sizes[@]}"; do
  echo
  case $size in
    small) echo "small GET (24 B body), wrk 2 threads, 32 connections: median (min-max) of $rounds rounds" ;;
    big) echo "10 MB body GET, wrk 2 threads, 4 connections: median (min-max) of $rounds rounds" ;;
  esac
  printf '%-13s %26s %22s %22s %24s %24s\n' target "requests/s" "p50 ms" "p99 ms" "MB/s" "CPU us/request"
  declare -A med=()
  for who in "${targets[@]}"; do
    s=${samples[$size,$who]}
    read -r r r_lo r_hi <<<"$(stat 1 <<<"$s")"
    read -r a a_lo a_hi <<<"$(stat 2 <<<"$s")"
    read -r b b_lo b_hi <<<"$(stat 3 <<<"$s")"
    read -r m m_lo m_hi <<<"$(stat 4 <<<"$s")"
    read -r u u_lo u_hi <<<"$(stat 5 <<<"$s")"
    med[$who]="$r $b $m $u"
    printf '%-13s %10.0f (%6.0f-%6.0f) %7.3f (%6.3f-%6.3f) %7.3f (%6.3f-%6.3f) %8.1f (%6.1f-%6.1f) %8.1f (%6.1f-%6.1f)\n' \
      "$who" "$r" "$r_lo" "$r_hi" "$a" "$a_lo" "$a_hi" "$b" "$b_lo" "$b_hi" "$m" "$m_lo" "$m_hi" "$u" "$u_lo" "$u_hi"
  done
  read -r d_r d_p99 _ <<<"${med[direct]}"
  for set in 1 all; do
    read -r n_r n_p99 n_mb n_cpu <<<"${med[nginx-$set]}"
    read -r c_r c_p99 c_mb c_cpu <<<"${med[corvaned-$set]}"
    # MB/s counts response heads too, which differ between the proxies: only
    # the large bodies compare by it
    awk -v set="$set" -v c="$c_r" -v n="$n_r" -v cp="$c_p99" -v np="$n_p99" -v dp="$d_p99" -v cm="$c_mb" -v nm="$n_mb" \
      -v size="$size" -v cu="$c_cpu" -v nu="$n_cpu" \
      'BEGIN { printf "%-4s loops: corvaned/nginx requests/s %.2fx  CPU/request %.2fx", set, (n > 0 ? c / n : 0), (nu > 0 ? cu / nu : 0)
               if (size == "big") printf "  MB/s %.2fx", (nm > 0 ? cm / nm : 0)
               printf "   p99 added over direct: corvaned %.3f ms, nginx %.3f ms\n", cp - dp, np - dp }'
  done
done
