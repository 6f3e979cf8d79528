#include "plat/vtn.h"

extern "C" uint32_t vtn_c_tbl_id_ipv4_ucast_dflt(void) { return 0xe0000000u; }
extern "C" uint32_t vtn_c_tbl_id_ipv6_ucast_dflt(void) { return 0xe0800000u; }
