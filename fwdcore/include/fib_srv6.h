/* SRv6 in the software forwarding path: the per-lookup SRv6 data record that the lookup fills
 * and the SRv6 rewrite consumes, the router's SRv6 source address, and the transit operations
 * (SRH insertion, IPv6 + SRH encapsulation) that the rewrite entry runs before the
 * encapsulation walk. The endpoint behaviours (fib_srv6_end.h) share the IPv6 header access and
 * head trimming declared here.
 *
 * Everything here runs on the calling packet thread, takes no lock (except
 * fib_encap_srv6_get_src_addr, around its read of the global object) and allocates nothing. */
#ifndef FIB_SRV6_H
#define FIB_SRV6_H

#include <stddef.h>
#include <stdint.h>

#include "fib_encap.h"
#include "fib_ldi.h"
#include "fib_proto_ops.h"
#include "fib_swfwd.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "plat/pak.h"
#include "zerkno.h"

FWD_BEGIN_C

/* Codes. */
#define FIB_SRV6_ZERK_BAD_ARG 0x4ff40200u      /* bad input, header unreadable, SRH encoding failed */
#define FIB_SRV6_ZERK_UNSUPPORTED 0x4ff40400u  /* code out of range, too many levels or SIDs */
#define FIB_SRV6_ZERK_DISABLED 0x4ff40e00u     /* forwarding disabled */
#define FIB_SRV6_ZERK_NO_GLOBAL 0x4ff41e00u    /* no SRv6 global object or window */
#define FIB_SRV6_ZERK_NO_COOKIE 0x4ff43000u    /* no next-hop cookie on the packet */
#define FIB_SRV6_ZERK_NO_TABLE 0x4ff43c00u     /* no table in the data record */
#define FIB_SRV6_ZERK_PAK_WRITE 0x4ff45400u    /* packet read, write or trim failure */
#define FIB_SRV6_ZERK_RECYCLE 0x4ff47200u      /* recycling entry not an internal-recycle stack */
#define FIB_SRV6_ZERK_RECYCLE_LEAF 0x4ff47a00u /* recycling leaf without SR6A object */
#define FIB_SRV6_ZERK_PUNTED 0x8ff40c00u       /* the packet went to a punt path */

/* Shape of the record. */
#define FIB_SRV6_MAX_LVLS 3u
#define FIB_SRV6_MAX_ADDRS 10u
/* Steps a recycling chain may take before the fill gives up (a cycle in shared memory). */
#define FIB_SRV6_MAX_RECYCLE_STEPS 10u

/* flags of the record. */
#define FIB_SRV6_DATA_FLAG_LOCAL_SID 0x01u

/* Object flags read by the fill. */
#define FIB_SR6A_FLAG_LOCAL_SID 0x40u
#define FIB_SR6I_FLAG_INT_RECYCLE_SID 0x1000u
#define FIB_SR6I_FLAG_RECYCLED_STK 0x2000u
#define FIB_SR6I_FLAG_USID_OUMERGE_DISABLE 0x4000u

/* Punt reasons of the endpoint stage. */
#define FIB_SRV6_PUNT_NONE 0u
#define FIB_SRV6_PUNT_TTL 1u
#define FIB_SRV6_PUNT_FOR_US 2u
#define FIB_SRV6_PUNT_PARAM_PROBLEM 3u
#define FIB_SRV6_PUNT_FRAGMENTED 4u

/* SRv6 global object (data type 62), reached from the IPv6 protocol root. */
#define FIB_SRV6_GBL_PROPAGATE 0x01u   /* take the packet's value */
#define FIB_SRV6_GBL_USE_DEFAULT 0x02u /* take the default (hop limit 64, traffic class 0) */
typedef struct fib_srv6_global_st {
    fib_base_st base;
    uint8_t reserved24[8];
    uint8_t src_addr[16];    /* 32 */
    uint8_t hop_limit_flags; /* 48: FIB_SRV6_GBL_* */
    uint8_t hop_limit;       /* 49: 0 means 64 */
    uint8_t tc_flags;        /* 50: FIB_SRV6_GBL_* */
    uint8_t tc;              /* 51 */
    uint8_t reserved52[12];
} fib_srv6_global_st;

/* The SRv6 data of one lookup. The external lookup copies it as bytes: the layout is fixed. */
typedef struct fib_encap_srv6_data_st {
    uint8_t num_lvl_with_srv6_encap_lvls; /* 0: levels with SRv6 data, 0 to 3 */
    uint8_t deagg;                        /* 1: the element is a LOOKUP object */
    uint8_t reserved2[6];
    uint32_t end_oper[FIB_SRV6_MAX_LVLS];      /* 8 */
    uint32_t transit_oper[FIB_SRV6_MAX_LVLS];  /* 20 */
    uint32_t local_sid_fmt[FIB_SRV6_MAX_LVLS]; /* 32: low nibble of the SR6I format byte */
    uint8_t num_addrs[FIB_SRV6_MAX_LVLS];      /* 44 */
    uint8_t reserved47;
    uint32_t sid_fmt[FIB_SRV6_MAX_LVLS]; /* 48: high nibble of the SR6I format byte */
    uint8_t reserved60[4];
    uint8_t addrs[FIB_SRV6_MAX_ADDRS][16]; /* 64: each level last segment first */
    uint8_t src_addr[16];                  /* 224 */
    uint32_t flow_label;                   /* 240: 20 bits */
    uint8_t leaf_plen;                     /* 244 */
    uint8_t flags;                         /* 245: FIB_SRV6_DATA_FLAG_* */
    uint8_t reserved246[2];
    fib_table_st *table; /* 248 */
} fib_encap_srv6_data_st;

/* The router's SRv6 source address (16 bytes). 0, FIB_SRV6_ZERK_DISABLED,
 * FIB_SRV6_ZERK_NO_GLOBAL, or the code of the window lock. */
FWD_EXPORT zerkno fib_encap_srv6_get_src_addr(uint8_t *addr);

/* Notes in `data` whether `leaf` is a local SID (flag bit 0) and then its prefix length. */
FWD_EXPORT void fib_encap_srv6_fill_leaf_data(fib_encap_srv6_data_st *data, fib_leaf_st *leaf);

/* Copies the SID stacks of the walk's SRv6 levels into the lookup's data record and chooses the
 * table and next hop to go on with. The next hop (result 0), or NULL with result 14 (look the
 * decapsulated packet up in data->table) or 7 (no SRv6 data can be built). */
FWD_EXPORT fib_nh_base_st *fib_encap_srv6_fill_data(fib_lookup_param_st *param, fib_base_st *fwd,
                                                    fib_ldi_walk_results_st *walk,
                                                    fib_switch_result_type *result);

/* The SRv6 rewrite of the packet path: the SRv6 operation, then the encapsulation walk or the
 * layer-2 transport chain. `proto` 0 IPv4, 1 IPv6, 2 MPLS; `flag` non-zero for the ingress
 * stage of a two-stage platform. 0 when handed on or nothing to do; otherwise the packet was
 * not handed on and `*punted` (may be NULL) says whether a punt path took it. */
FWD_EXPORT zerkno fib_encap_srv6_rewrite_hdlr_int(uint32_t proto, pak_wirepath_type *pak,
                                                  fib_encap_srv6_data_st *data, uint32_t flag,
                                                  uint32_t *punted);

/* The SRv6 packet operation: the endpoint stage for a local SID, then per level insertion or
 * encapsulation into args->fea_encap_buf, written in front of the packet. 0 ready for the walk
 * (or no rewrite), FIB_SRV6_ZERK_PUNTED when punted, another code to drop. */
FWD_EXPORT zerkno fib_encap_srv6_process(pak_wirepath_type *pak, fib_encap_args_st *args,
                                         fib_encap_srv6_data_st *data, uint32_t *punted);

/* Offset of the packet's network header from its data start; with `hdr`, its 40 bytes. */
FWD_EXPORT zerkno fib_encap_srv6_get_ipv6_hdr(pak_wirepath_type *pak, uint8_t *hdr, uint32_t *offset);

/* Removes `size` bytes from the head of the packet and makes the data start its network start. */
FWD_EXPORT zerkno fib_encap_srv6_trim_headers(pak_wirepath_type *pak, fib_pak_details_st *details,
                                              uint32_t size);

/* Number of SIDs of the header that level *lvl starts; advances *addr_idx past them and *lvl
 * to the last level the header takes in; *reduced asks for the reduced SRH. */
FWD_EXPORT uint8_t fib_encap_srv6_collect_addrs(fib_encap_srv6_data_st *data, uint8_t *addr_idx, uint8_t *lvl,
                                                uint32_t *reduced);

FWD_END_C

#ifdef __cplusplus
static_assert(offsetof(fib_encap_srv6_data_st, deagg) == 1);
static_assert(offsetof(fib_encap_srv6_data_st, end_oper) == 8);
static_assert(offsetof(fib_encap_srv6_data_st, transit_oper) == 20);
static_assert(offsetof(fib_encap_srv6_data_st, local_sid_fmt) == 32);
static_assert(offsetof(fib_encap_srv6_data_st, num_addrs) == 44);
static_assert(offsetof(fib_encap_srv6_data_st, sid_fmt) == 48);
static_assert(offsetof(fib_encap_srv6_data_st, addrs) == 64);
static_assert(offsetof(fib_encap_srv6_data_st, src_addr) == 224);
static_assert(offsetof(fib_encap_srv6_data_st, flow_label) == 240);
static_assert(offsetof(fib_encap_srv6_data_st, leaf_plen) == 244);
static_assert(offsetof(fib_encap_srv6_data_st, flags) == 245);
static_assert(offsetof(fib_encap_srv6_data_st, table) == 248);
static_assert(sizeof(fib_encap_srv6_data_st) == 256);
static_assert(offsetof(fib_srv6_global_st, src_addr) == 32);
static_assert(offsetof(fib_srv6_global_st, hop_limit_flags) == 48);
static_assert(sizeof(fib_srv6_global_st) == 64);
#endif

#endif
