/*
 * Gives the address width in bits by family, with 0 for null or unknown.
 */
#include "plat/ip_addr_pfx.h"

extern "C" uint32_t ip_addr_get_max_pfx_length(const ip_addr_t *addr) {
    if (addr == nullptr) {
        return 0;
    }
    switch (addr->family) {
        case 2:
            return 32;
        case 10:
            return 128;
        default:
            return 0;
    }
}
