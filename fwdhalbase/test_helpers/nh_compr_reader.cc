// Another process of the platform: finds the compression table through the HAL window and
// uncompresses the ids given on the command line, one line per id: "<id> <found> <count> <hex>".
// With "walk", prints the ids of the table in walk order instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fwdhalbase.h"
#include "plat/pagebay.h"

namespace {

int print_id(uint32_t id, void *) {
    std::printf("%08x\n", id);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // The handle points into the HAL window: a reader keeps the window attached while it reads.
    uint64_t base = 0;
    uint64_t size = 0;
    void *header = nullptr;
    uint32_t window = 0;
    if (pagebay_platform_info(FIB_HAL_SHM_WINDOW, &base, &size) != 0 ||
        pagebay_open(FIB_HAL_SHM_WINDOW, base, size, 0, 0, &header, &window) != 0) {
        std::fprintf(stderr, "no HAL window\n");
        return 2;
    }
    auto *root = static_cast<nh_compr_lib_client_st *>(fib_hal_get_nhcompr_lib_hdl());
    if (root == nullptr) {
        std::fprintf(stderr, "no compression handle\n");
        return 2;
    }
    if (argc > 1 && std::strcmp(argv[1], "walk") == 0) {
        return nh_compr_lib_index_walk(root, print_id, nullptr) == 0 ? 0 : 3;
    }
    for (int i = 1; i < argc; ++i) {
        const auto id = static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 16));
        uint32_t found = 0;
        uint32_t count = 0;
        uint8_t address[16] = {};
        const zerkno rc = nh_compr_lib_uncompress_nh(root, id, &found, &count, address);
        std::printf("%08x %u %u %08x ", id, found, count, rc);
        for (uint8_t b : address) {
            std::printf("%02x", b);
        }
        std::printf("\n");
    }
    return 0;
}
