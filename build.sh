#!/usr/bin/env bash
# Installs what the build needs, builds, installs into ./install and runs the example.
set -euo pipefail
cd "$(dirname "$0")"
. ./.ci/packages.sh
install_packages
cmake --preset default
cmake --build --preset default
cmake --install build/default --prefix "$PWD/install"
cmake -S examples -B build/examples -G Ninja -DCMAKE_PREFIX_PATH="$PWD/install"
cmake --build build/examples
./build/examples/fib_diag_demo
echo
./build/examples/fib_wire_demo
echo
./build/examples/fib_upd_stream_dump
echo
./build/examples/fwdhal_nh_demo
./build/examples/fib_obj_fmt_demo
./build/examples/fib_forward_demo build/examples/fib_forward_demo.pcap
echo
./build/examples/fib_stats_host
echo
./build/examples/fib_ext_stats_reader
