# The Debian packages the build and the tests need, and those the benchmark programs add (their
# peers: Google Benchmark, protobuf-c, libprotobuf, DPDK). tshark dissects the packet tests'
# pcap files (it installs without questions under DEBIAN_FRONTEND=noninteractive).
FWD_PACKAGES="cmake ninja-build g++ libgtest-dev libgmock-dev pkg-config binutils protobuf-compiler libprotobuf-dev protobuf-c-compiler libprotobuf-c-dev tshark"
FWD_BENCH_PACKAGES="libbenchmark-dev dpdk-dev"

# install_packages [bench]
install_packages() {
    local wanted="$FWD_PACKAGES"
    [ "${1:-}" = bench ] && wanted="$wanted $FWD_BENCH_PACKAGES"
    local missing=""
    for p in $wanted; do
        dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
}
