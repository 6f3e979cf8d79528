#!/usr/bin/env bash
# Installs what the build needs, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
. ./.ci/packages.sh
install_packages
cmake --preset default
cmake --build --preset default
ctest --preset default
