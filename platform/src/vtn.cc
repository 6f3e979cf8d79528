/*
 * Gives the default table and VRF ids and packs table ids from their parts.
 */
#include "plat/vtn.h"

extern "C" uint32_t vtn_c_tbl_id_ipv4_ucast_dflt(void) { return 0xe0000000u; }
extern "C" uint32_t vtn_c_tbl_id_ipv6_ucast_dflt(void) { return 0xe0800000u; }
extern "C" uint32_t vtn_c_vrf_id_dflt(void) { return 0x60000000u; }
// Bits beyond each field are dropped. Space 1, afi 1, index 5 give 0xe1800005; 0, 1, 0 give the
// IPv6 default.
extern "C" uint32_t vtn_c_tbl_id_encode2(uint32_t space, uint32_t afi, uint32_t index) {
    return 0xe0000000u | (space & 0xfu) << 24 | (afi & 1u) << 23 | (index & 0x7fffffu);
}
