/* Entry points of the packet path that do not run the whole software lookup: packet details,
 * GRE and routed-subscriber egress into the encapsulation walk, glean handling, predicates on
 * the packet's next-hop cookie, packet sanity, the router id and load-balancing fields of the
 * common window, imported receive routes, the minimum-TTL pass counter, and the one-shot
 * start-up and locked lookup of a process outside the packet path.
 *
 * Everything runs on the caller's thread; only fib_lookup_external takes a lock (the global
 * window lock around the lookup). The three caches are words written once with the same value. */
#ifndef FIB_WIREPATH_H
#define FIB_WIREPATH_H

#include <stddef.h>
#include <stdint.h>

#include "fib_proto_ops.h"
#include "fib_swfwd.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "plat/pak.h"
#include "zerkno.h"

FWD_BEGIN_C

/* Codes of the entries (beside FIB_SWFWD_ZERK_BAD_ARG and FIB_SWFWD_ZERK_DISABLED). */
#define FIB_WP_ZERK_REFUSED 0x4ff40400u   /* a refused packet or link type, a multicast result */
#define FIB_WP_ZERK_ABSENT 0x4ff40600u    /* no output interface, no table */
#define FIB_WP_ZERK_NO_LEAF 0x4ff43a00u   /* no leaf for an imported-receive destination */
#define FIB_WP_ZERK_NOT_READY 0x8ff40c00u /* common window absent or not ready */

/* The next hop's platform data and interface, read from the packet's next-hop cookie. */
typedef struct fib_nh_fwdinfo_st {
    void *pddata; /* 0: the platform data right after the next-hop record */
    uint32_t ifh; /* 8 */
    uint32_t reserved12;
} fib_nh_fwdinfo_st;

/* A receive route imported from another table: in the first three fields, out the rest. */
typedef struct fib_imported_receive_st {
    uint32_t table_id; /* 0 */
    uint32_t reserved4;
    const void *dst;       /* 8: destination address */
    void *pak;             /* 16: debug context only */
    uint32_t is_receive;   /* 24 */
    uint32_t imported;     /* 28 */
    uint32_t src_vrf_id;   /* 32: of the table the route came from */
    uint32_t src_table_id; /* 36 */
} fib_imported_receive_st;

/* Request of fib_lookup_external. */
typedef struct fib_lookup_ext_req_st {
    uint32_t link_type; /* 0: packet protocol id of the lookup */
    uint32_t reserved4;
    const void *src;      /* 8 */
    const void *dst;      /* 16 */
    uint32_t table_id;    /* 24 */
    uint16_t src_port;    /* 28 */
    uint16_t dst_port;    /* 30 */
    uint32_t input_ifh;   /* 32 */
    uint32_t flow_label;  /* 36 */
    uint64_t flow_word64; /* 40 */
    uint32_t flow_word32; /* 48 */
    uint32_t nhid_flag;   /* 52 */
} fib_lookup_ext_req_st;

#define FIB_LOOKUP_EXT_LABELS 23u
#define FIB_LOOKUP_EXT_SRV6_BYTES 240u

/* Result of fib_lookup_external. */
typedef struct fib_lookup_ext_result_st {
    uint32_t ifh;       /* 0 */
    uint8_t num_labels; /* 4 */
    uint8_t reserved5[3];
    uint32_t labels[FIB_LOOKUP_EXT_LABELS]; /* 8: 0x100001 marks an empty slot */
    uint32_t tunnel_encap;                  /* 100 */
    uint32_t receive;                       /* 104 */
    uint8_t srv6_levels;                    /* 108 */
    uint8_t reserved109[3];
    uint8_t srv6_data[FIB_LOOKUP_EXT_SRV6_BYTES]; /* 112 */
    uint32_t nhid;                                /* 352 */
    uint32_t reserved356;
} fib_lookup_ext_result_st;

FWD_EXPORT zerkno fib_wirepath_get_pak_detail(void *pak, fib_pak_details_st *details);
/* `pak_ref` is a record whose first word is the packet; `dst` an outer destination record
 * (family byte first, 2 for IPv4; the address from byte 4) in table `table_id` (0 default). */
FWD_EXPORT zerkno fib_wirepath_gre_to_egress_adj(void *pak_ref);
FWD_EXPORT zerkno fib_wirepath_gre_to_egress_adj_redirect(const void *dst, uint32_t table_id, void *pak_ref);
FWD_EXPORT zerkno fib_wirepath_gre_encap(void *pak_ref);
FWD_EXPORT zerkno fib_wirepath_gre_encap_redirect(const void *dst, uint32_t table_id, void *pak_ref);
FWD_EXPORT zerkno fib_wirepath_subscriber_egress(const void *addr, uint32_t table_id, void *pak);
FWD_EXPORT zerkno fib_wirepath_packet_glean_hdlr(uint32_t pkt_proto_id, const void *nh_addr, uint32_t ifh,
                                                 uint32_t fabric, void *pak, wirepath_node_st **node);
FWD_EXPORT zerkno fib_client_wirepath_setup_for_glean(void *pak, ip_addr_t *addr);
FWD_EXPORT zerkno fib_pkt_has_glean_nh(void *pak);
FWD_EXPORT zerkno fib_pkt_needs_glean_nh(void *pak);
FWD_EXPORT zerkno fib_pkt_needs_nh_setup(void *pak);
FWD_EXPORT zerkno fib_get_nh_fwdinfo_from_pak(void *pak, fib_nh_fwdinfo_st *info);
FWD_EXPORT uint32_t fib_check_pak_sanity(uint32_t pkt_proto_id, const void *req);
FWD_EXPORT zerkno fib_wirepath_pak_get_details(fib_protocol_type protocol, void *pak,
                                               fib_pak_details_st *details);
FWD_EXPORT zerkno fib_get_rtrid(uint32_t *router_id);
FWD_EXPORT zerkno fib_get_lba_tuples_cfg(uint32_t *cfg);
FWD_EXPORT zerkno fib_check_imported_receive(uint32_t pkt_proto_id, fib_imported_receive_st *req);
FWD_EXPORT zerkno fib_bypass_init(void *event_manager);
FWD_EXPORT zerkno fib_lookup_external(const fib_lookup_ext_req_st *req, fib_lookup_ext_result_st *result);
/* The EID table id of a LISP instance, 0 for none. */
FWD_EXPORT uint32_t fib_lisp_wirepath_iid_to_eid_tbl(uint32_t rloc_pkt_proto, uint32_t rloc_table_id,
                                                     uint32_t iid, uint32_t eid_pkt_proto,
                                                     const uint8_t *eid);
FWD_EXPORT zerkno fib_wirepath_check_minittl(fib_protocol_type protocol, void *pak, uint32_t fsv_id,
                                             uint32_t *counter, uint32_t *result);
FWD_EXPORT void *fib_wirepath_nh_get_adj(const fib_nh_base_st *nh);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_nh_fwdinfo_st) == 16 && offsetof(fib_nh_fwdinfo_st, ifh) == 8);
static_assert(offsetof(fib_imported_receive_st, dst) == 8 && offsetof(fib_imported_receive_st, pak) == 16);
static_assert(offsetof(fib_imported_receive_st, is_receive) == 24 &&
              offsetof(fib_imported_receive_st, imported) == 28);
static_assert(offsetof(fib_imported_receive_st, src_vrf_id) == 32 &&
              offsetof(fib_imported_receive_st, src_table_id) == 36 && sizeof(fib_imported_receive_st) == 40);
static_assert(offsetof(fib_lookup_ext_req_st, src) == 8 && offsetof(fib_lookup_ext_req_st, dst) == 16);
static_assert(offsetof(fib_lookup_ext_req_st, table_id) == 24 &&
              offsetof(fib_lookup_ext_req_st, src_port) == 28);
static_assert(offsetof(fib_lookup_ext_req_st, dst_port) == 30 &&
              offsetof(fib_lookup_ext_req_st, input_ifh) == 32);
static_assert(offsetof(fib_lookup_ext_req_st, flow_label) == 36 &&
              offsetof(fib_lookup_ext_req_st, flow_word64) == 40);
static_assert(offsetof(fib_lookup_ext_req_st, flow_word32) == 48 &&
              offsetof(fib_lookup_ext_req_st, nhid_flag) == 52 && sizeof(fib_lookup_ext_req_st) == 56);
static_assert(offsetof(fib_lookup_ext_result_st, num_labels) == 4 &&
              offsetof(fib_lookup_ext_result_st, labels) == 8);
static_assert(offsetof(fib_lookup_ext_result_st, tunnel_encap) == 100 &&
              offsetof(fib_lookup_ext_result_st, receive) == 104);
static_assert(offsetof(fib_lookup_ext_result_st, srv6_levels) == 108 &&
              offsetof(fib_lookup_ext_result_st, srv6_data) == 112);
static_assert(offsetof(fib_lookup_ext_result_st, nhid) == 352 && sizeof(fib_lookup_ext_result_st) == 360);
#endif

#endif
