#!/usr/bin/env bash
# Starts or stops a three-node PostgreSQL cluster on loopback for the tests
# that need a failover: one etcd member, three Patroni nodes with streaming
# replication and synchronous mode (one synchronous standby), trust
# authentication for the postgres login. Short timings (a leader key that
# lives 10 s) so that a crash is followed by a new primary within seconds.
#   patronicluster.sh start DIR   -> writes DIR/ports ("P1 P2 P3", the nodes'
#                                    PostgreSQL ports), DIR/apis (their REST
#                                    ports) and DIR/port (the primary's) once
#                                    a primary takes writes and both standbys
#                                    stream from it
#   patronicluster.sh primary DIR -> prints the port of the node that is
#                                    primary now, once one takes writes
#   patronicluster.sh restart DIR N -> starts node N's Patroni again (after a
#                                    test killed it) and waits until it
#                                    streams as a standby
#   patronicluster.sh stop DIR    -> stops everything and removes the data
set -u
action=${1:?start, primary, restart or stop}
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

nodes=$(cat "$dir/nodesdir" 2>/dev/null)

# A free port block: etcd's two, then per node PostgreSQL and the REST API.
pick_ports() {
    local base
    for base in $(seq 56100 20 56500); do
        local busy=0 p
        for p in $(seq "$base" $((base + 7))); do
            if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then busy=1; break; fi
        done
        if [ "$busy" = 0 ]; then echo "$base"; return 0; fi
    done
    return 1
}

stop_pid() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill -CONT "$pid" 2>/dev/null
    kill "$pid" 2>/dev/null
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
}

stop_all() {
    if [ -n "$nodes" ]; then
        for n in 1 2 3; do
            stop_pid "$(cat "$nodes/node$n/patroni.pid" 2>/dev/null)"
            # A postmaster that outlived its Patroni (killed by a test).
            if [ -f "$nodes/node$n/data/postmaster.pid" ]; then
                kill -CONT $(pgrep -f -- "-D $nodes/node$n/data" 2>/dev/null) 2>/dev/null
                as_owner "$bindir/pg_ctl" -D "$nodes/node$n/data" -m immediate stop >/dev/null 2>&1
            fi
        done
        stop_pid "$(cat "$nodes/etcd.pid" 2>/dev/null)"
        rm -rf "$nodes"
    fi
    rm -f "$dir/ports" "$dir/apis" "$dir/port" "$dir/nodesdir"
    nodes=""
}

role_of() { # role_of PORT: t (standby), f (primary) or nothing
    psql -X -qtA -h 127.0.0.1 -p "$1" -U postgres -d postgres -c "select pg_is_in_recovery()" 2>/dev/null
}

primary_port() {
    local p
    for p in $(cat "$dir/ports"); do
        if [ "$(role_of "$p")" = f ] &&
            psql -X -qtA -h 127.0.0.1 -p "$p" -U postgres -d postgres \
                -c "select current_setting('transaction_read_only')" 2>/dev/null | grep -qx off; then
            echo "$p"; return 0
        fi
    done
    return 1
}

start_patroni() { # start_patroni N
    local n=$1
    local run=(setsid patroni)
    [ "$(id -u)" = 0 ] && run=(runuser -u postgres -- setsid patroni)
    # Nothing of the caller's stays open in it: ctest waits for its output
    # to close.
    (cd "$nodes/node$n" && exec "${run[@]}" "$nodes/node$n/patroni.yml") >> "$nodes/node$n/patroni.log" 2>&1 \
        < /dev/null &
    # The pid of the shell's child is the runuser or setsid; Patroni's own is
    # found by its configuration.
    for _ in $(seq 1 50); do
        local pid
        pid=$(pgrep -f -- "bin/patroni $nodes/node$n/patroni.yml" | head -n 1)
        if [ -n "$pid" ]; then echo "$pid" > "$nodes/node$n/patroni.pid"; return 0; fi
        sleep 0.1
    done
}

streaming_standbys() { # on the primary's port
    psql -X -qtA -h 127.0.0.1 -p "$1" -U postgres -d postgres \
        -c "select count(*) from pg_stat_replication where state = 'streaming'" 2>/dev/null
}

synchronous_standbys() { # on the primary's port
    psql -X -qtA -h 127.0.0.1 -p "$1" -U postgres -d postgres \
        -c "select count(*) from pg_stat_replication where sync_state = 'sync'" 2>/dev/null
}

wait_cluster() { # wait_cluster STANDBYS SECONDS
    local want=$1 deadline=$((SECONDS + $2)) p
    while [ $SECONDS -lt $deadline ]; do
        # In synchronous mode only the synchronous standby may be promoted,
        # once Patroni has recorded it (a loop or two after the server
        # names it): until then a crash of the primary leaves no primary.
        if p=$(primary_port) && [ "$(streaming_standbys "$p")" -ge "$want" ] 2>/dev/null &&
            [ "$(synchronous_standbys "$p")" -ge 1 ] 2>/dev/null; then
            sleep 3
            echo "$p" > "$dir/port"; return 0
        fi
        sleep 0.5
    done
    return 1
}

case "$action" in
start)
    stop_all
    rm -f "$dir/unavailable"
    for tool in patroni etcd; do
        if ! command -v "$tool" >/dev/null; then
            echo "$tool is not installed" > "$dir/unavailable"; cat "$dir/unavailable"; exit 0
        fi
    done
    if [ -z "$bindir" ]; then
        echo "PostgreSQL server binaries are not installed" > "$dir/unavailable"; cat "$dir/unavailable"; exit 0
    fi
    base=$(pick_ports) || { echo "no free ports for the cluster" > "$dir/unavailable"; exit 1; }
    nodes=$(mktemp -d /tmp/clearhold-patroni.XXXXXX)
    echo "$nodes" > "$dir/nodesdir"
    [ "$(id -u)" = 0 ] && chown postgres "$nodes"
    etcd_client=$base etcd_peer=$((base + 1))
    as_owner etcd --name e1 --data-dir "$nodes/etcd" \
        --listen-client-urls "http://127.0.0.1:$etcd_client" --advertise-client-urls "http://127.0.0.1:$etcd_client" \
        --listen-peer-urls "http://127.0.0.1:$etcd_peer" --initial-advertise-peer-urls "http://127.0.0.1:$etcd_peer" \
        --initial-cluster "e1=http://127.0.0.1:$etcd_peer" --log-level error > "$nodes/etcd.log" 2>&1 < /dev/null &
    sleep 0.5
    pgrep -f -- "--data-dir $nodes/etcd" | head -n 1 > "$nodes/etcd.pid"
    ports="" apis=""
    for n in 1 2 3; do
        pg=$((base + 2 * n)) api=$((base + 2 * n + 1))
        ports="$ports $pg" apis="$apis $api"
        as_owner mkdir -p "$nodes/node$n"
        as_owner tee "$nodes/node$n/patroni.yml" > /dev/null <<EOF
scope: clearhold_test
name: node$n
log:
  level: WARNING
restapi:
  listen: 127.0.0.1:$api
  connect_address: 127.0.0.1:$api
etcd3:
  hosts: 127.0.0.1:$etcd_client
bootstrap:
  dcs:
    ttl: 10
    loop_wait: 1
    retry_timeout: 3
    maximum_lag_on_failover: 1048576
    synchronous_mode: true
    postgresql:
      # A crashed primary comes back as a standby: rewound (which needs
      # full page writes), else copied afresh.
      use_pg_rewind: true
      remove_data_directory_on_rewind_failure: true
      remove_data_directory_on_diverged_timelines: true
      parameters:
        wal_log_hints: 'on'
        fsync: 'off'
        max_connections: 50
        max_wal_senders: 10
        max_replication_slots: 10
        wal_keep_size: 64MB
  initdb:
  - encoding: UTF8
  - locale: C
  - auth: trust
  pg_hba:
  - local all all trust
  - host all all 127.0.0.1/32 trust
  - host replication all 127.0.0.1/32 trust
postgresql:
  listen: 127.0.0.1:$pg
  connect_address: 127.0.0.1:$pg
  data_dir: $nodes/node$n/data
  bin_dir: $bindir
  pgpass: $nodes/node$n/pgpass
  authentication:
    superuser:
      username: postgres
    replication:
      username: postgres
    rewind:
      username: postgres
  parameters:
    unix_socket_directories: '$nodes/node$n'
EOF
    done
    echo $ports > "$dir/ports"
    echo $apis > "$dir/apis"
    # The first node bootstraps the cluster, alone; the others copy it, one
    # after the other: a node that copied a standby still starting could
    # come out ahead of the primary's WAL and never stream.
    start_patroni 1
    for _ in $(seq 1 120); do primary_port >/dev/null && break; sleep 0.5; done
    start_patroni 2
    for _ in $(seq 1 120); do
        p=$(primary_port) && [ "$(streaming_standbys "$p")" -ge 1 ] 2>/dev/null && break
        sleep 0.5
    done
    start_patroni 3
    if ! wait_cluster 2 90; then
        # Once more from nothing: a start that went wrong (a standby that
        # never streams) seldom goes wrong twice.
        if [ -z "${CLEARHOLD_PATRONI_AGAIN:-}" ]; then
            echo "the Patroni cluster did not come up; starting it afresh"
            for n in 1 2 3; do echo "--- node$n"; tail -n 3 "$nodes/node$n/patroni.log"; done
            stop_all
            CLEARHOLD_PATRONI_AGAIN=1 exec bash "$0" start "$dir"
        fi
        echo "the Patroni cluster did not come up:"
        for n in 1 2 3; do echo "--- node$n"; tail -n 15 "$nodes/node$n/patroni.log"; done
        tail -n 5 "$nodes/etcd.log"
        echo "the Patroni cluster did not come up, see $nodes" > "$dir/unavailable"
        exit 1
    fi
    echo "Patroni cluster on 127.0.0.1:$(echo $ports | tr ' ' ','), primary $(cat "$dir/port")"
    exit 0
    ;;
primary)
    for _ in $(seq 1 120); do
        if p=$(primary_port); then echo "$p"; exit 0; fi
        sleep 0.5
    done
    exit 1
    ;;
restart)
    n=${3:?node}
    [ -n "$nodes" ] || exit 1
    pid=$(cat "$nodes/node$n/patroni.pid" 2>/dev/null)
    if [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null; then
        start_patroni "$n"
    fi
    wait_cluster 2 120 || exit 1
    exit 0
    ;;
stop)
    stop_all
    exit 0
    ;;
*)
    echo "usage: $0 start|primary|restart|stop DIR" >&2; exit 2 ;;
esac
