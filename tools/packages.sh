# Debian packages the project needs, and a helper that installs the missing ones.
# Sourced by ./run and ./test.

BUILD_PACKAGES="cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-svg-dev unixodbc-dev"
RUN_PACKAGES="libqt6svg6 unixodbc libsqliteodbc sqlite3 fonts-liberation2"
TEST_PACKAGES="odbc-postgresql postgresql postgresql-client postgresql-15-postgis-3 odbc-mariadb mariadb-server mariadb-client galera-4 rsync clang libclang-rt-14-dev
    dpkg-dev file lintian desktop-file-utils shared-mime-info man-db python3-jsonschema bsdutils
    python3-pytest ruby-rspec nodejs graphviz patroni etcd-server"

ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" != 0 ]; then
        command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; return 1; }
        sudo="sudo"
    fi
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# build_project [--target TARGET]... [FOLDER [CMAKE OPTIONS...]]
# Configures FOLDER (build by default) and builds the targets named, or all.
build_project() {
    local targets=()
    while [ "${1:-}" = "--target" ]; do
        targets+=(--target "$2")
        shift 2
    done
    local folder="${1:-build}"
    shift || true
    cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$folder" "${targets[@]}"
}
