#!/usr/bin/env bash
# Builds a release build into build-bench/ (or $BENCH_BUILD_DIR), starts nginx
# on 127.0.0.1 and a free port serving a GBK search page for every path under
# /search/, runs the benchmark matrix (bench/report.py; its options pass
# through, e.g. --quick) and stops nginx on the way out, whatever happened.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BENCH_BUILD_DIR:-build-bench}

# Every program the benchmark starts gets a home and XDG folders of its own
# under $1 (the Python scripts make new ones for each program they start), so
# that no run reads or writes the user's history, journals or settings.
own_folders() {
  mkdir -p "$1/home" "$1/data" "$1/config" "$1/cache"
  export HOME="$1/home" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config" XDG_CACHE_HOME="$1/cache"
}

# --pace: the automatic pace against simulated services in virtual time, no
# nginx; the options after it go to bench_pace.
if [ "${1:-}" = "--pace" ]; then
  shift
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOMVELA_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD_DIR" --target bench_pace
  HOMES=$(mktemp -d /tmp/domvela-bench-home.XXXXXX)
  trap 'rm -rf "$HOMES"' EXIT
  own_folders "$HOMES"
  "$BUILD_DIR/bench/bench_pace" "$@"
  exit
fi
# --pace-real: the window's run and domvela-cli at n=4 with default settings
# against bench/throttle_server.py on 127.0.0.1, in real time (rates scaled
# up); the options after it go to bench/pace_real.py.
if [ "${1:-}" = "--pace-real" ]; then
  shift
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOMVELA_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD_DIR" --target bench_batch domvela-cli
  HOMES=$(mktemp -d /tmp/domvela-bench-home.XXXXXX)
  trap 'rm -rf "$HOMES"' EXIT
  own_folders "$HOMES"
  python3 bench/pace_real.py --build "$BUILD_DIR" "$@"
  exit
fi

if ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nginx-light >/dev/null
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOMVELA_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j2

WORK=$(mktemp -d /tmp/domvela-bench.XXXXXX)
# nginx's workers run as an unprivileged user and must read the page.
chmod 755 "$WORK"
NGINX_PID=
cleanup() {
  if [ -n "$NGINX_PID" ] && kill -0 "$NGINX_PID" 2>/dev/null; then
    kill -TERM "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$WORK/www"
python3 bench/page_gbk.py "$WORK/www/page.html"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Another process may take the chosen port before nginx binds it: try again.
for attempt in 1 2 3 4 5; do
  PORT=$(free_port)
  sed -e "s|@DIR@|$WORK|g" -e "s|@PORT@|$PORT|g" bench/nginx.conf.in >"$WORK/nginx.conf"
  "$NGINX" -p "$WORK" -c "$WORK/nginx.conf" -e "$WORK/error.log" &
  NGINX_PID=$!
  for _ in $(seq 50); do
    if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $PORT), 0.2)" 2>/dev/null; then
      break 2
    fi
    kill -0 "$NGINX_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$NGINX_PID" 2>/dev/null || true
  wait "$NGINX_PID" 2>/dev/null || true
  NGINX_PID=
done
if [ -z "$NGINX_PID" ]; then
  echo "nginx did not start:" >&2
  cat "$WORK/error.log" >&2 || true
  exit 1
fi
echo "nginx on 127.0.0.1:$PORT (pid $NGINX_PID)"
python3 - "http://127.0.0.1:$PORT/search/probe.example.cn" <<'PY'
import sys, urllib.request
answer = urllib.request.build_opener(urllib.request.ProxyHandler({})).open(sys.argv[1])
assert answer.headers["Content-Type"] == "text/html; charset=GBK", answer.headers["Content-Type"]
assert "京ICP备" in answer.read().decode("gbk")
PY

own_folders "$WORK/own"
python3 bench/report.py --build "$BUILD_DIR" --url "http://127.0.0.1:$PORT" --nginx-pid "$NGINX_PID" "$@"
