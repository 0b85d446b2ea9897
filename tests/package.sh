#!/usr/bin/env bash
# Installs the built program into scratch roots, once with cmake --install and
# once from the Debian package that cpack makes, and checks each install as
# the desktop and a user would find it: files in place, the launcher and the
# file type valid, the manual page readable, the program running a project.
#   package.sh BUILD_FOLDER
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The width and height a PNG file declares.
png_size() {
    local bytes
    read -ra bytes <<<"$(od -An -tu1 -j16 -N8 "$1")"
    echo "$(((bytes[0] << 24) + (bytes[1] << 16) + (bytes[2] << 8) + bytes[3]))x$(((bytes[4] << 24) + (bytes[5] << 16) + (bytes[6] << 8) + bytes[7]))"
}

# check_install PREFIX: everything under PREFIX as the install left it.
check_install() {
    local p=$1 f size
    echo "checking $p"
    for f in bin/clearhold share/applications/clearhold.desktop share/mime/packages/clearhold.xml \
        share/icons/hicolor/scalable/apps/clearhold.svg share/man/man1/clearhold.1.gz \
        share/doc/clearhold/README.md share/doc/clearhold/LICENSE; do
        [ -f "$p/$f" ] || fail "$p/$f is missing"
    done
    [ -x "$p/bin/clearhold" ] || fail "$p/bin/clearhold is not executable"
    compgen -G "$p/lib/*/clearhold/clearhold-window.so" >/dev/null || compgen -G "$p/lib/clearhold/clearhold-window.so" >/dev/null ||
        fail "no window module under $p/lib"
    for size in 16 22 24 32 48 64 128 256; do
        f="$p/share/icons/hicolor/${size}x${size}/apps/clearhold.png"
        [ -f "$f" ] || fail "$f is missing"
        [ "$(png_size "$f")" = "${size}x${size}" ] || fail "$f is $(png_size "$f")"
    done

    desktop-file-validate "$p/share/applications/clearhold.desktop" || fail "the launcher does not validate"
    grep -qx 'Exec=clearhold %f' "$p/share/applications/clearhold.desktop" || fail "Exec line"
    grep -qx 'MimeType=application/x-clearhold-project;' "$p/share/applications/clearhold.desktop" || fail "MimeType line"

    # With the install's own data folder searched, as a desktop using it would.
    XDG_DATA_DIRS="$p/share" update-mime-database "$p/share/mime"
    grep -qx '50:application/x-clearhold-project:\*\.clh' "$p/share/mime/globs2" || fail "*.clh is not in the MIME globs"
    grep -q 'Clearhold project' "$p/share/mime/application/x-clearhold-project.xml" || fail "the MIME type has no comment"

    man --warnings -l "$p/share/man/man1/clearhold.1.gz" >"$scratch/man.txt" 2>"$scratch/man.err" || fail "man failed"
    [ ! -s "$scratch/man.err" ] || fail "man warns: $(cat "$scratch/man.err")"
    grep -q -- '--run' "$scratch/man.txt" || fail "the manual page does not describe --run"

    # The program from there: a run without a window, and the window module
    # found from the installed program (it refuses two project files).
    "$p/bin/clearhold" --version | grep -qx 'Clearhold [0-9.]*' || fail "--version"
    rm -f "$scratch/shop.db"
    sqlite3 "$scratch/shop.db" 'create table a (x); create table b (x); insert into a values (1); insert into b values (2);'
    "$build/clearhold_make_demo" "$scratch/shop.db" "$scratch/shop.clh" a b
    env -u DISPLAY -u WAYLAND_DISPLAY "$p/bin/clearhold" --run "$scratch/shop.clh" >"$scratch/run.txt" ||
        fail "--run failed: $(cat "$scratch/run.txt")"
    [ "$(sqlite3 "$scratch/shop.db" 'select count(*) from a; select count(*) from b;' | tr '\n' ' ')" = "0 0 " ] ||
        fail "the run left rows"
    local status=0
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$p/bin/clearhold" a.clh b.clh 2>"$scratch/window.err" || status=$?
    [ "$status" = 2 ] && grep -q 'only one project file' "$scratch/window.err" ||
        fail "the window module was not loaded: status $status, $(cat "$scratch/window.err")"
}

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
check_install "$scratch/prefix"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/package" >/dev/null
deb=$(compgen -G "$scratch/package/clearhold_*.deb")
dpkg-deb -x "$deb" "$scratch/root"
check_install "$scratch/root/usr"
for dependency in libodbc2 libqt6widgets6 libqt6svg6; do
    dpkg-deb -f "$deb" Depends | grep -q "$dependency" || fail "Depends lacks $dependency"
done
for driver in libsqliteodbc odbc-postgresql odbc-mariadb; do
    dpkg-deb -f "$deb" Recommends | grep -q "$driver" || fail "Recommends lacks $driver"
done
# Errors fail the test; warnings and notes are printed for the reader.
lintian --fail-on error --display-info "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports an error"
echo "PASS: $(basename "$deb") and cmake --install"
