#!/usr/bin/env bash
# The /api/ pass-through against nginx as a plain proxy_pass reverse proxy and
# against the upstream reached directly, in one run with wrk. The upstream is
# nginx serving static files, started by corvaned itself as its (self-contained)
# backend child, so all three rows hit the very same process. Figures only,
# nothing asserted; not part of make test. wrk waits up to 30 s per response so
# slow large bodies show as latency rather than as timeouts.
# usage: bench/proxy_bench.sh [build dir] [seconds per run]
# PROXY_BENCH_WRAP prefixes the daemon's command line (e.g. a profiler).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
secs=${2:-10}
bin=$build/corvaned/corvaned
[[ -x $bin ]] || { echo "build $bin first (cmake --build build --target corvaned)" >&2; exit 1; }

missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || missing+=(nginx)
if ((${#missing[@]})); then
  sudo=""; [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  # the backend nginx is corvaned's child: corvaned stops it, but make sure
  if [[ -f $tmp/backend/nginx.pid ]]; then kill -TERM "$(cat "$tmp/backend/nginx.pid")" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# nginx config for a prefix dir ($1), listen port ($2) and server body ($3)
nginx_conf() {
  cat <<EOF
worker_processes auto;
daemon off;
pid $1/nginx.pid;
error_log stderr warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $1/tmp/body;
  proxy_temp_path $1/tmp/proxy;
  fastcgi_temp_path $1/tmp/fastcgi;
  uwsgi_temp_path $1/tmp/uwsgi;
  scgi_temp_path $1/tmp/scgi;
  default_type application/octet-stream;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$2;
$3
  }
}
EOF
}

# Upstream content: a small file and a 10 MB file under /api/.
mkdir -p "$tmp/www/api" "$tmp/backend/tmp" "$tmp/front/tmp" "$tmp/storage"
# nginx workers started as root drop to an unprivileged user: let them read the files
chmod 755 "$tmp" "$tmp/www" "$tmp/www/api"
printf 'hello from the upstream\n' >"$tmp/www/api/small.txt"
head -c $((10 * 1024 * 1024)) /dev/urandom >"$tmp/www/api/big.bin"
chmod 644 "$tmp/www/api/small.txt" "$tmp/www/api/big.bin"

# The backend wrapper: corvaned hands it the backend port in PORT.
declare -f nginx_conf >"$tmp/nginx_conf.sh"
cat >"$tmp/backend.sh" <<EOF
#!/usr/bin/env bash
set -e
source "$tmp/nginx_conf.sh"
nginx_conf "$tmp/backend" "\$PORT" '    location = /readyz { return 200 "ok\n"; }
    location /api/ { root $tmp/www; }' >"$tmp/backend/nginx.conf"
exec "$nginx_bin" -p "$tmp/backend" -c "$tmp/backend/nginx.conf" -e stderr
EOF
chmod +x "$tmp/backend.sh"

backend_port=$(free_port)
daemon_port=$(free_port)
while [[ $daemon_port == "$backend_port" ]]; do daemon_port=$(free_port); done
STORAGE_DIR=$tmp/storage CORVANE_BACKEND_DIR=$tmp CORVANE_PYTHON=$tmp/backend.sh CORVANE_BACKEND_FROZEN=1 \
  CORVANE_BACKEND_PORT=$backend_port CORVANED_PORT=$daemon_port CORVANED_PULSE_SCHEDULER=off \
  CORVANE_ENV=production ${PROXY_BENCH_WRAP:-} "$bin" >"$tmp/corvaned.log" 2>&1 &
pids+=($!)

front_port=$(free_port)
nginx_conf "$tmp/front" "$front_port" "    location / { proxy_pass http://127.0.0.1:$backend_port; }" >"$tmp/front/nginx.conf"
"$nginx_bin" -p "$tmp/front" -c "$tmp/front/nginx.conf" -e stderr >"$tmp/front.log" 2>&1 &
pids+=($!)

# Wait until the daemon reports the backend ready and both paths answer.
ready=""
for _ in $(seq 1 1200); do
  if curl -fsS -o /dev/null "http://127.0.0.1:$daemon_port/api/small.txt" 2>/dev/null &&
     curl -fsS -o /dev/null "http://127.0.0.1:$front_port/api/small.txt" 2>/dev/null; then
    ready=1; break
  fi
  sleep 0.1
done
if [[ -z $ready ]]; then
  echo "daemon or proxy did not come up; logs:" >&2
  tail -n 20 "$tmp/corvaned.log" "$tmp/front.log" >&2
  exit 1
fi
big_len=$(curl -fsS -o /dev/null -w '%{size_download}' "http://127.0.0.1:$daemon_port/api/big.bin")
[[ $big_len == $((10 * 1024 * 1024)) ]] || { echo "10 MB body came back as $big_len bytes" >&2; exit 1; }

declare -A names=([direct]=$backend_port [nginx]=$front_port [corvaned]=$daemon_port)
order=(direct nginx corvaned)

# wrk --latency output -> "rps p50_ms p99_ms errors"
parse() {
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /m$/) return v * 60000; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec:/ { rps = $2 }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    /Non-2xx|Socket errors/ { err = err $0 ";" }
    END { printf "%s %.3f %.3f %s\n", rps, p50, p99, (err == "" ? "-" : err) }'
}

declare -A result
run() {  # label path threads connections
  local label=$1 path=$2 threads=$3 conns=$4 who out
  for who in "${order[@]}"; do
    out=$(wrk -t"$threads" -c"$conns" -d"${secs}s" --timeout 30s --latency "http://127.0.0.1:${names[$who]}$path")
    result[$label,$who]=$(parse <<<"$out")
  done
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)  cores: $(nproc)  wrk ${secs}s per row"
run small /api/small.txt 2 32
run big /api/big.bin 2 4
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

for label in small big; do
  case $label in
    small) echo; echo "small GET (24 B body), 2 threads, 32 connections" ;;
    big) echo; echo "10 MB body GET, 2 threads, 4 connections" ;;
  esac
  printf '%-10s %12s %10s %10s  %s\n' target "requests/s" "p50 ms" "p99 ms" errors
  for who in "${order[@]}"; do
    read -r rps p50 p99 err <<<"${result[$label,$who]}"
    printf '%-10s %12s %10s %10s  %s\n' "$who" "$rps" "$p50" "$p99" "$err"
  done
  read -r c_rps _ c_p99 _ <<<"${result[$label,corvaned]}"
  read -r n_rps _ _ _ <<<"${result[$label,nginx]}"
  read -r _ _ d_p99 _ <<<"${result[$label,direct]}"
  awk -v c="$c_rps" -v n="$n_rps" -v cp="$c_p99" -v dp="$d_p99" \
    'BEGIN { printf "corvaned rps / nginx rps = %.2f   corvaned p99 - direct p99 = %.3f ms\n", (n > 0 ? c / n : 0), cp - dp }'
done
