#!/usr/bin/env bash
# The suite's own PostgreSQL server: a cluster of Debian's postgresql package
# in a temporary folder, listening on 127.0.0.1 only, started before the tests
# that need it and removed after them.
#
#   pg-cluster.sh start STATE   starts it and writes into STATE:
#                                 uri       postgresql://domvela@127.0.0.1:PORT/domvela
#                                 password  the role's password (not in the uri)
#                                 pgpass    a PGPASSFILE holding it
#   pg-cluster.sh stop STATE    stops it and removes its data
#
# The role domvela owns the database domvela and may create roles and
# databases, so a test can make a role with fewer privileges. The server
# refuses to run as root: under root (CI) it runs as the postgres user that
# the package creates, with its data outside the build tree.
set -euo pipefail

action=${1:?start or stop}
state=${2:?state folder}

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ]; then
  echo "pg-cluster: PostgreSQL is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

stop() {
  [ -f "$state/datadir" ] || return 0
  local data
  data=$(cat "$state/datadir")
  if [ -f "$data/postmaster.pid" ]; then
    as_owner "$bindir/pg_ctl" -D "$data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$data"
  rm -f "$state/datadir"
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

case "$action" in
stop)
  stop
  ;;
start)
  stop
  rm -rf "$state"
  mkdir -p "$state"
  data=$(mktemp -d "${TMPDIR:-/tmp}/domvela-pg.XXXXXX")
  echo "$data" >"$state/datadir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$data"
  password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
  printf '%s\n' "$password" >"$data/.pw"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$data/.pw"
  as_owner "$bindir/initdb" -D "$data/db" -U domvela --pwfile="$data/.pw" \
    --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 \
    >"$data/initdb.log" 2>&1 || { cat "$data/initdb.log" >&2; exit 1; }
  rm -f "$data/.pw"
  started=
  for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" && continue
    if as_owner "$bindir/pg_ctl" -D "$data/db" -l "$data/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories='$data' -c fsync=off -c max_connections=200" \
      start >/dev/null; then
      started=1
      break
    fi
  done
  if [ -z "$started" ]; then
    cat "$data/server.log" >&2 || true
    echo "pg-cluster: the server did not start" >&2
    exit 1
  fi
  printf '127.0.0.1:%s:*:domvela:%s\n' "$port" "$password" >"$state/pgpass"
  chmod 600 "$state/pgpass"
  printf '%s\n' "$password" >"$state/password"
  chmod 600 "$state/password"
  PGPASSFILE="$state/pgpass" "$bindir/psql" -q -X -v ON_ERROR_STOP=1 \
    "postgresql://domvela@127.0.0.1:$port/postgres" -c 'CREATE DATABASE domvela' >/dev/null
  printf 'postgresql://domvela@127.0.0.1:%s/domvela\n' "$port" >"$state/uri"
  echo "pg-cluster: PostgreSQL on 127.0.0.1:$port ($data)"
  ;;
*)
  echo "pg-cluster: start or stop" >&2
  exit 2
  ;;
esac
