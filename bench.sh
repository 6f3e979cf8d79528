#!/usr/bin/env bash
# Installs the benchmark peers, builds the benchmark programs (Release) and runs the one named,
# or lists them: ./bench.sh [program] [Google Benchmark arguments...]
set -euo pipefail
cd "$(dirname "$0")"
. ./.ci/packages.sh
install_packages bench
cmake --preset bench >/dev/null
cmake --build --preset bench
if [ $# -eq 0 ]; then
    echo "benchmark programs:"
    find build/bench/bench -maxdepth 1 -type f -executable -printf '  %f\n'
    exit 0
fi
prog=$1
shift
exec "build/bench/bench/$prog" "$@"
