#!/usr/bin/env bash
# Configures a project of its own that adds Clearhold with add_subdirectory,
# as a larger build would: every file of Clearhold's must be named from its
# own folder, not from the top of the build.
#   embed.sh SOURCE_FOLDER
set -euo pipefail
source=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/parent"
cat >"$scratch/parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(Parent LANGUAGES CXX)
add_subdirectory("$source" clearhold)
CMAKE
if ! cmake -S "$scratch/parent" -B "$scratch/build" -G Ninja >"$scratch/log" 2>&1; then
    cat "$scratch/log"
    echo "FAIL: a project that adds Clearhold with add_subdirectory does not configure" >&2
    exit 1
fi
# The icons and pictures compiled in are named from Clearhold's folder.
if ! cmake --build "$scratch/build" --target clearhold_widgets_resources_1 >"$scratch/log" 2>&1; then
    cat "$scratch/log"
    echo "FAIL: the resources do not build as a subdirectory of another project" >&2
    exit 1
fi
echo "PASS: configured, and the resources built, as a subdirectory of another project"
