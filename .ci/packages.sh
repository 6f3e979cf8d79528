# The Debian packages the build and the tests need.
FWD_PACKAGES="cmake ninja-build g++ libgtest-dev libgmock-dev pkg-config binutils protobuf-compiler libprotobuf-dev protobuf-c-compiler libprotobuf-c-dev libbenchmark-dev"

install_packages() {
    local missing=""
    for p in $FWD_PACKAGES; do
        dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
}
