#!/usr/bin/env bash
# Starts or stops the PostgreSQL server the tests use: its own cluster in the
# build tree, trust authentication, listening on 127.0.0.1 only.
#   pgserver.sh start DIR   -> writes DIR/port once the server accepts connections
#   pgserver.sh stop DIR    -> stops it and removes the cluster
set -u
action=${1:?start or stop}
dir=${2:?state directory}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

bindir=""
for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    if [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ]; then bindir=$d; break; fi
done

as_owner() {
    if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

datadir() { cat "$dir/datadir" 2>/dev/null; }

case "$action" in
start)
    rm -f "$dir/port" "$dir/unavailable"
    if [ -z "$bindir" ]; then
        echo "PostgreSQL server binaries are not installed (/usr/lib/postgresql/*/bin/initdb)" > "$dir/unavailable"
        cat "$dir/unavailable"; exit 0
    fi
    if [ "$(id -u)" = 0 ] && ! id postgres >/dev/null 2>&1; then
        echo "the postgres system user is missing" > "$dir/unavailable"; cat "$dir/unavailable"; exit 0
    fi
    old=$(datadir)
    if [ -n "$old" ] && [ -d "$old" ]; then
        as_owner "$bindir/pg_ctl" -D "$old" -m immediate stop >/dev/null 2>&1
        rm -rf "$old"
    fi
    # The cluster lives in the build tree when the server's user can reach it,
    # else in a private folder under /tmp.
    data="$dir/data"
    if [ "$(id -u)" = 0 ]; then
        chown postgres "$dir"
        if ! runuser -u postgres -- test -w "$dir"; then
            data=$(mktemp -d /tmp/clearhold-pg.XXXXXX)
        fi
    fi
    echo "$data" > "$dir/datadir"
    if [ "$(id -u)" = 0 ]; then
        install -d -o postgres "$data"
    else
        mkdir -p "$data"
    fi
    if ! as_owner "$bindir/initdb" -D "$data" -U postgres --auth=trust -E UTF8 --locale=C --no-sync \
            > "$dir/initdb.log" 2>&1; then
        echo "initdb failed:"; cat "$dir/initdb.log"
        echo "initdb failed, see $dir/initdb.log" > "$dir/unavailable"; exit 1
    fi
    for port in $(seq 55432 55462); do
        if as_owner "$bindir/pg_ctl" -D "$data" -l "$data/server.log" -w -t 30 \
                -o "-p $port -k /tmp -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=50" \
                start > "$dir/pg_ctl.log" 2>&1; then
            echo "$port" > "$dir/port"
            echo "PostgreSQL listening on 127.0.0.1:$port (cluster $data)"
            exit 0
        fi
    done
    echo "the PostgreSQL server did not start:"; cat "$dir/pg_ctl.log"; tail -n 20 "$data/server.log" 2>/dev/null
    echo "the PostgreSQL server did not start, see $data/server.log" > "$dir/unavailable"
    exit 1
    ;;
stop)
    data=$(datadir)
    if [ -n "$data" ] && [ -d "$data" ] && [ -n "$bindir" ]; then
        as_owner "$bindir/pg_ctl" -D "$data" -m fast -w stop >/dev/null 2>&1
        rm -rf "$data"
    fi
    rm -f "$dir/port" "$dir/datadir"
    exit 0
    ;;
*)
    echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
