#!/usr/bin/env bash
# Starts or stops a three-node MariaDB Galera cluster on loopback for the tests
# that need one: each node its own folder, client port and replication ports,
# and the test login clearhold/clearhold on every node.
#   galeracluster.sh start DIR   -> writes DIR/ports ("P1 P2 P3", client ports)
#                                   and DIR/port (node 1's) once every node is
#                                   synced
#   galeracluster.sh rejoin DIR N -> starts node N again (after a test killed
#                                   it) and waits until it is synced
#   galeracluster.sh stop DIR    -> stops the nodes and removes their data
#
# Normally no full state transfer runs: node 1 is set up alone, stopped cleanly, and its
# folder copied to the others, so each joiner needs only the few transactions
# since (an incremental transfer from node 1's cache). The rsync method still
# hands over a marker file through its daemon, which as root drops to nobody:
# the nodes live in a folder of their own under /tmp that nobody may write.
set -u
action=${1:?start or stop}
dir=${2:?state directory}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
provider=/usr/lib/galera/libgalera_smm.so
# The script logs in as root without a password; a caller's password for the
# test login must not be sent instead.
unset MYSQL_PWD

nodes=$(cat "$dir/nodesdir" 2>/dev/null)

node_pid() { [ -n "$nodes" ] && cat "$nodes/node$1/pid" 2>/dev/null; }

stop_node() {
    local pid
    pid=$(node_pid "$1")
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill -CONT "$pid" 2>/dev/null
        kill "$pid"
        for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null
    fi
    [ -n "$nodes" ] && rm -f "$nodes/node$1/pid"
}

stop_all() {
    for n in 3 2 1; do stop_node "$n"; done
    rm -f "$dir/ports" "$dir/port"
    [ -n "$nodes" ] && rm -rf "$nodes"
    rm -f "$dir/nodesdir"
    nodes=""
}

# start_node N EXTRA...: starts node N in the background.
start_node() {
    local n=$1; shift
    local i=$((n - 1))
    local node="$nodes/node$n"
    "$server" --no-defaults --datadir="$node/data" "${user_opt[@]}" \
        --bind-address=127.0.0.1 --port="${client_ports[$i]}" --socket="$nodes/node$n.sock" \
        --pid-file="$node/server.pid" --log-error="$node/server.log" \
        --innodb-buffer-pool-size=32M --innodb-log-file-size=16M --innodb-flush-log-at-trx-commit=0 \
        --skip-name-resolve --max-connections=50 \
        --binlog-format=ROW --default-storage-engine=InnoDB --innodb-autoinc-lock-mode=2 \
        --wsrep-on=ON --wsrep-provider="$provider" --wsrep-cluster-name=clearhold_test \
        --wsrep-node-name="node$n" --wsrep-node-address="127.0.0.1:${group_ports[$i]}" \
        --wsrep-node-incoming-address="127.0.0.1:${client_ports[$i]}" \
        --wsrep-cluster-address="gcomm://$cluster_address" \
        --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:${group_ports[$i]};ist.recv_addr=127.0.0.1:${ist_ports[$i]};gcache.size=16M;evs.inactive_check_period=PT0.5S;evs.suspect_timeout=PT3S;evs.inactive_timeout=PT6S;evs.install_timeout=PT6S" \
        --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:${sst_ports[$i]}" \
        "$@" >> "$node/server.log" 2>&1 &
    echo $! > "$node/pid"
}

status_of() {
    mariadb --no-defaults --socket="$nodes/node$1.sock" -uroot -N -e "show status like '$2'" 2>/dev/null | cut -f2
}

# wait_answers N: waits until node N takes connections.
wait_answers() {
    for _ in $(seq 1 300); do
        mariadb-admin --no-defaults --socket="$nodes/node$1.sock" -uroot ping >/dev/null 2>&1 && return 0
        kill -0 "$(node_pid "$1")" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# wait_synced N: waits until node N answers and reports itself synced.
wait_synced() {
    local n=$1
    for _ in $(seq 1 300); do
        [ "$(status_of "$n" wsrep_local_state_comment)" = Synced ] && return 0
        kill -0 "$(node_pid "$n")" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

fail() {
    echo "$1"
    for n in 1 2 3; do
        [ -f "$nodes/node$n/server.log" ] && { echo "--- node $n"; tail -n 15 "$nodes/node$n/server.log"; }
    done
    echo "$1" > "$dir/unavailable"
    stop_all
    exit 1
}

set_ports() {
    client_ports=($base $((base + 1)) $((base + 2)))
    group_ports=($((base + 3)) $((base + 4)) $((base + 5)))
    ist_ports=($((base + 6)) $((base + 7)) $((base + 8)))
    sst_ports=($((base + 9)) $((base + 10)) $((base + 11)))
    cluster_address="127.0.0.1:${group_ports[0]},127.0.0.1:${group_ports[1]},127.0.0.1:${group_ports[2]}"
}

# join_afresh N: starts node N on an empty folder, so that it takes the whole
# state from a donor, and waits until it is synced. A killed node does not know
# its position, and a joiner whose first start failed may have been left half
# way; the transfer's daemon runs as nobody, so nobody owns the folder. A
# transfer that fails (a donor busy catching up itself) is tried again.
join_afresh() {
    local n=$1 attempt other
    for attempt in 1 2 3; do
        stop_node "$n"
        rm -rf "$nodes/node$n/data"
        mkdir -p "$nodes/node$n/data"
        [ "$(id -u)" = 0 ] && chown nobody "$nodes/node$n/data"
        start_node "$n"
        wait_synced "$n" && return 0
        echo "node $n did not join (attempt $attempt)"
        tail -n 20 "$nodes/node$n/server.log"
        for other in 1 2 3; do
            [ "$other" = "$n" ] || grep -h "WSREP_SST\|rsync:\|ERROR" "$nodes/node$other/server.log" | tail -n 5
        done
        sleep 1
    done
    return 1
}

server=$(command -v mariadbd || echo /usr/sbin/mariadbd)
user_opt=()
[ "$(id -u)" = 0 ] && user_opt=(--user=root)

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

case "$action" in
start)
    rm -f "$dir/unavailable"
    stop_all
    if [ ! -f "$provider" ]; then
        echo "the Galera library is not installed ($provider)" > "$dir/unavailable"; cat "$dir/unavailable"; exit 0
    fi
    # Four ports a node: client, group communication, incremental and full
    # state transfer. The first block of twelve free ports from 24306 on:
    # below the kernel's range of ports for outgoing connections (32768 and
    # up), one of which took a node's port from under it once, between the
    # check here and the node's start.
    base=""
    for candidate in $(seq 24306 20 24906); do
        ok=1
        for p in $(seq "$candidate" $((candidate + 11))); do port_free "$p" || { ok=0; break; }; done
        [ $ok = 1 ] && { base=$candidate; break; }
    done
    [ -n "$base" ] || fail "no free ports for the cluster"
    set_ports
    nodes=$(mktemp -d /tmp/clearhold-galera.XXXXXX)
    chmod 755 "$nodes"
    echo "$nodes" > "$dir/nodesdir"

    mkdir -p "$nodes/node1/data"
    mariadb-install-db --no-defaults --datadir="$nodes/node1/data" "${user_opt[@]}" \
        --auth-root-authentication-method=normal --skip-test-db > "$nodes/node1/install.log" 2>&1 \
        || fail "mariadb-install-db failed, see $nodes/node1/install.log"

    # Node 1 alone: a new cluster, the test login, then a clean stop that
    # records its position in grastate.dat.
    start_node 1 --wsrep-new-cluster
    wait_synced 1 || fail "node 1 did not start"
    mariadb --no-defaults --socket="$nodes/node1.sock" -uroot -e \
        "CREATE USER IF NOT EXISTS 'clearhold'@'127.0.0.1' IDENTIFIED BY 'clearhold';
         GRANT ALL ON *.* TO 'clearhold'@'127.0.0.1' WITH GRANT OPTION;" || fail "the test login was not made"
    stop_node 1
    for n in 2 3; do
        mkdir -p "$nodes/node$n"
        cp -a "$nodes/node1/data" "$nodes/node$n/data"
    done
    chmod -R a+rwX "$nodes"

    start_node 1 --wsrep-new-cluster
    wait_synced 1 || fail "node 1 did not start again"
    # One joiner at a time: two nodes joining together on a loaded machine
    # were seen to drop out of the group half way through. A joiner whose
    # copy did not take gets the whole state instead.
    for n in 2 3; do
        start_node "$n"
        wait_synced "$n" || join_afresh "$n" || fail "node $n did not join"
    done
    echo "$base" > "$nodes/base"
    echo "${client_ports[*]}" > "$dir/ports"
    echo "${client_ports[0]}" > "$dir/port"
    echo "Galera cluster of three nodes on 127.0.0.1:${client_ports[*]}"
    exit 0
    ;;
rejoin)
    n=${3:?node number}
    [ -n "$nodes" ] && [ -f "$nodes/base" ] || { echo "no cluster in $dir" >&2; exit 1; }
    base=$(cat "$nodes/base")
    set_ports
    join_afresh "$n"
    exit
    ;;
stop)
    stop_all
    exit 0
    ;;
*)
    echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
