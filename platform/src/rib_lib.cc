/*
 * Reads two big-endian numbers from a 16-byte prefix: bytes 4 to 7 give *vrf_id, bytes 8 to 15
 * give *aft_id, and bytes 0 to 3 are ignored.
 */
#include "plat/rib_lib.h"

extern "C" int rib_lib_iid_get_vrf_aft_ids_from_prefix(const uint8_t *prefix, uint32_t *vrf_id,
                                                       uint64_t *aft_id) {
    if (prefix == nullptr || vrf_id == nullptr || aft_id == nullptr) {
        return -1;
    }
    uint32_t vrf = 0;
    for (int i = 4; i < 8; i++) vrf = vrf << 8 | prefix[i];
    uint64_t aft = 0;
    for (int i = 8; i < 16; i++) aft = aft << 8 | prefix[i];
    *vrf_id = vrf;
    *aft_id = aft;
    return 0;
}
