#!/usr/bin/env bash
# Starts or stops the MariaDB server the tests use: its own data folder in the
# build tree, TCP on 127.0.0.1 only, and a test login clearhold/clearhold.
#   mariadbserver.sh start DIR   -> writes DIR/port once the server answers
#   mariadbserver.sh stop DIR    -> stops it and removes its data
set -u
# The script logs in as root without a password; a caller's password for the
# test login must not be sent instead.
unset MYSQL_PWD
action=${1:?start or stop}
dir=${2:?state directory}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
data="$dir/data"
# The socket path must stay short; the server's own folder may be deep.
sock_file="$dir/socketpath"

stop_server() {
    local pid
    pid=$(cat "$dir/pid" 2>/dev/null)
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null
    fi
    rm -f "$dir/pid" "$dir/port"
    local sock
    sock=$(cat "$sock_file" 2>/dev/null)
    [ -n "$sock" ] && rm -rf "$(dirname "$sock")"
    rm -f "$sock_file"
}

case "$action" in
start)
    rm -f "$dir/unavailable"
    stop_server
    if ! command -v mariadbd >/dev/null && ! [ -x /usr/sbin/mariadbd ]; then
        echo "the MariaDB server is not installed (mariadbd)" > "$dir/unavailable"; cat "$dir/unavailable"; exit 0
    fi
    server=$(command -v mariadbd || echo /usr/sbin/mariadbd)
    user_opt=()
    [ "$(id -u)" = 0 ] && user_opt=(--user=root)
    rm -rf "$data"
    mkdir -p "$data"
    if ! mariadb-install-db --no-defaults --datadir="$data" "${user_opt[@]}" --auth-root-authentication-method=normal \
            --skip-test-db > "$dir/install.log" 2>&1; then
        echo "mariadb-install-db failed:"; cat "$dir/install.log"
        echo "mariadb-install-db failed, see $dir/install.log" > "$dir/unavailable"; exit 1
    fi
    sockdir=$(mktemp -d /tmp/clearhold-mariadb.XXXXXX)
    sock="$sockdir/mariadb.sock"
    echo "$sock" > "$sock_file"
    # Names compared as written (lower_case_table_names=0, Linux's default, said
    # outright: the tests of names that differ in letter case only depend on it).
    for port in $(seq 53306 53336); do
        "$server" --no-defaults --datadir="$data" "${user_opt[@]}" --bind-address=127.0.0.1 --port="$port" \
            --socket="$sock" --pid-file="$dir/server.pid" --log-error="$dir/server.log" \
            --innodb-buffer-pool-size=64M --innodb-log-file-size=16M --innodb-flush-log-at-trx-commit=0 \
            --skip-name-resolve --max-connections=50 --lower-case-table-names=0 >> "$dir/server.log" 2>&1 &
        echo $! > "$dir/pid"
        for _ in $(seq 1 100); do
            if mariadb-admin --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1; then
                mariadb --no-defaults --socket="$sock" -uroot -e \
                    "CREATE USER IF NOT EXISTS 'clearhold'@'127.0.0.1' IDENTIFIED BY 'clearhold';
                     GRANT ALL ON *.* TO 'clearhold'@'127.0.0.1' WITH GRANT OPTION;"
                echo "$port" > "$dir/port"
                echo "MariaDB listening on 127.0.0.1:$port (data $data)"
                exit 0
            fi
            kill -0 "$(cat "$dir/pid")" 2>/dev/null || break
            sleep 0.2
        done
        stop_server
        echo "$sock" > "$sock_file"
        mkdir -p "$sockdir"
    done
    echo "the MariaDB server did not start:"; tail -n 20 "$dir/server.log" 2>/dev/null
    echo "the MariaDB server did not start, see $dir/server.log" > "$dir/unavailable"
    exit 1
    ;;
stop)
    stop_server
    rm -rf "$data"
    exit 0
    ;;
*)
    echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
