/* FIB counters in shared memory and the statistics API over them.
 *
 * The FIB manager creates the counters; the packet path adds to them (relaxed atomic adds, no
 * lock); a statistics host process reads and clears them through the getters and clearers
 * below, each of which checks its request, takes the global window lock, copies or resets
 * counters and releases the lock. Reads of live counters subtract a baseline that the clears
 * move, so a clear never races a packet thread's add.
 *
 * Records in shared memory (all written by the FIB manager unless said otherwise):
 *  - the global counters of the IPv4 and IPv6 windows: the window header's counter pointer
 *    leads to the live array of 54 u64, followed by the baseline array of 54 u64; the header's
 *    size word gives the bytes behind the pointer (0 none, 432 live only, 864 both);
 *  - the MPLS root record fib_mpls_root_st (MPLS window root, mpls_root);
 *  - the L2TPv3 local tunnel record fib_l2tpv3_local_tunnel_st (IPv4 window root, local_tunnel);
 *  - per interface: the uRPF record of an IP extension (fib_rpf_info_st, fib_swfwd.h), the BGP
 *    policy-accounting records fib_bgp_pa_acct_st of an IP extension (bgp_pa_in, bgp_pa_out),
 *    the MPLS uRPF counters fib_mpls_rpf_counters_st of an MPLS extension (rpf_counters).
 *
 * Requests are the caller's records; nothing of them is kept after the call. Entry areas have
 * the layouts of the statistics bags (fib_statistics_bags.h). */
#ifndef FIB_STATS_H
#define FIB_STATS_H

#include <stddef.h>
#include <stdint.h>

#include "fib_db_cl.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

/* Codes of the statistics API. */
#define FIB_STATS_ZERK_BAD_ARG 0x4ff40200u   /* request refused, or counter arrays missing */
#define FIB_STATS_ZERK_NOT_READY 0x8ff40c00u /* common, IPv4 or IPv6 window not open or not ready */
#define FIB_STATS_ZERK_NO_TUNNEL 0x4ff40600u /* no L2TPv3 local tunnel for the handle */
#define FIB_STATS_ZERK_NO_BGP_PA 0x4ff44200u /* per interface: no IP extension (BGP policy accounting) */
#define FIB_STATS_RESULT_NOT_FOUND 2u        /* per interface: interface or extension not found */
#define FIB_STATS_RESULT_NO_URPF 19u         /* per interface: no uRPF record to clear */

/* ---- The 54 global counters of a protocol ----
 * One row per counter: X(index, name, group). Groups: D drops, E exceptions, T traffic; the
 * clear kinds address them. 52 and 53 have no name; they are carried, read and cleared like
 * the others. */
#define FIB_IP_GLBL_STATS_TABLE(X)            \
    X(0, no_route_drop, D)                    \
    X(1, no_route, D)                         \
    X(2, ttl_expired_drop, D)                 \
    X(3, fragmentation_with_df_drop, D)       \
    X(4, encapsulation_failed_drop, D)        \
    X(5, no_adjacency_drop, D)                \
    X(6, unresolved_drop, D)                  \
    X(7, unsupported_drop, D)                 \
    X(8, discard_drop, D)                     \
    X(9, checksum_error_drop, D)              \
    X(10, fragmented_drop, D)                 \
    X(11, fragmentation_failed_drop, D)       \
    X(12, null0_drop, D)                      \
    X(13, no_table_drop, D)                   \
    X(14, unicast_rpf_drop, D)                \
    X(15, unicast_rpf_acl_suppressed_drop, D) \
    X(16, rp_destined_drop, D)                \
    X(17, mpls_drop, D)                       \
    X(18, gre_lkup_fail_drop, D)              \
    X(19, gre_error_drop, D)                  \
    X(20, lisp_punt_drop, D)                  \
    X(21, lisp_encap_err_drop, D)             \
    X(22, lisp_decap_err_drop, D)             \
    X(23, switched, E)                        \
    X(24, received, E)                        \
    X(25, consumed, E)                        \
    X(26, broadcast, E)                       \
    X(27, max_deliver, E)                     \
    X(28, ttl_expired, E)                     \
    X(29, redirect, E)                        \
    X(30, fragmentation_with_df, E)           \
    X(31, max_icmp, E)                        \
    X(32, ip_options, E)                      \
    X(33, unsupported, E)                     \
    X(34, max_punt, E)                        \
    X(35, fragmented, E)                      \
    X(36, slow_encapsulation, E)              \
    X(37, hop_count, T)                       \
    X(38, format_error, T)                    \
    X(39, bad_source, T)                      \
    X(40, bad_header, T)                      \
    X(41, no_protocol, T)                     \
    X(42, no_gateway, T)                      \
    X(43, broadcast_in, T)                    \
    X(44, broadcast_out, T)                   \
    X(45, number_of_fragments, T)             \
    X(46, forced_drop, T)                     \
    X(47, lisp_v4_encap, T)                   \
    X(48, lisp_v4_decap, T)                   \
    X(49, lisp_v6_encap, T)                   \
    X(50, lisp_v6_decap, T)                   \
    X(51, multi_label_drop, T)                \
    X(52, unnamed52, T)                       \
    X(53, unnamed53, T)

/* Index of each counter: FIB_GS_no_route_drop ... FIB_GS_unnamed53. The packet path counts
 * with fib_statistics_upd_ip_glbl_stats(link type, FIB_GS_<name>). */
#define FIB_GS_ENUM_ROW_(index, name, group) FIB_GS_##name = index,
typedef enum fib_ip_glbl_stats_index { FIB_IP_GLBL_STATS_TABLE(FIB_GS_ENUM_ROW_) } fib_ip_glbl_stats_index;
#undef FIB_GS_ENUM_ROW_

#ifndef FIB_IP_GLBL_STATS_COUNT
#define FIB_IP_GLBL_STATS_COUNT 54u
#endif
#define FIB_IP_GLBL_STATS_BLOCK_SIZE 432u /* the block a global read fills: 54 u64 in index order */

/* The 54 counters by name: the block of a global read, and each of the two arrays. */
#define FIB_GS_FIELD_ROW_(index, name, group) uint64_t name;
typedef struct fib_ip_glbl_stats_st {
    FIB_IP_GLBL_STATS_TABLE(FIB_GS_FIELD_ROW_)
} fib_ip_glbl_stats_st;
#undef FIB_GS_FIELD_ROW_

/* The clear kinds of fib_statistics_clear_global (any other value clears all 54). */
typedef enum fib_statistics_clear_kind {
    FIB_STATISTICS_CLEAR_DROPS = 1,      /* 0 to 22 */
    FIB_STATISTICS_CLEAR_EXCEPTIONS = 2, /* 23 to 36 */
    FIB_STATISTICS_CLEAR_TRAFFIC = 3,    /* 37 to 53 */
} fib_statistics_clear_kind;

/* ---- Records in shared memory ---- */

/* The MPLS root record (MPLS window). The packet threads add to the counters without a lock;
 * they have no baseline. */
typedef struct fib_mpls_root_st {
    uint32_t drops;
    uint32_t fragments;
    uint32_t failed_lookups;
    uint32_t rpf_drops;
    uint32_t rpf_multi_label_drops;
    uint32_t p2mp_fwd;
    uint32_t p2mp_disp2ip;
    uint32_t basecap_drops;
    uint32_t flags; /* bit 0 propagate TTL (transit), 1 LSP ping, 2 propagate TTL (TE pre-route) */
} fib_mpls_root_st;

/* The MPLS uRPF counters of an interface, referred to by its MPLS extensions. */
typedef struct fib_mpls_rpf_counters_st {
    uint64_t drops;
    uint64_t multi_label_drops;
} fib_mpls_rpf_counters_st;

/* The L2TPv3 local tunnel (one record, IPv4 window). Counter n of `live` pairs with counter n
 * of `baseline`; the packet path adds to live, a read moves the baseline. */
#define FIB_L2TPV3_COUNTERS 6u
typedef struct fib_l2tpv3_local_tunnel_st {
    uint32_t ifh; /* the tunnel interface handle */
    uint16_t mtu; /* 4: the tunnel's MTU (packet path) */
    uint16_t reserved6;
    uint64_t live[FIB_L2TPV3_COUNTERS];
    uint64_t baseline[FIB_L2TPV3_COUNTERS];
} fib_l2tpv3_local_tunnel_st;

/* BGP policy accounting of one direction of an IP extension: an optional source and an optional
 * destination table, each 64 pairs (packets, bytes) indexed by traffic index. */
#define FIB_BGP_PA_TRAFFIC_INDEXES 64u
typedef struct fib_bgp_pa_counter_st {
    uint64_t packets;
    uint64_t bytes;
} fib_bgp_pa_counter_st;
typedef struct fib_bgp_pa_table_st {
    fib_bgp_pa_counter_st entry[FIB_BGP_PA_TRAFFIC_INDEXES];
} fib_bgp_pa_table_st;
typedef struct fib_bgp_pa_acct_st {
    fib_bgp_pa_table_st *source;
    fib_bgp_pa_table_st *destination;
} fib_bgp_pa_acct_st;

/* ---- Requests ---- */

/* Read of the global block (size 432, data the block) and of uRPF counters (count entries of
 * `size` bytes from `data`: fib_statistics_bag_rpf, at least 24 bytes, or
 * fib_statistics_bag_extended_rpf, at least 40). On entry a non-zero result skips its
 * interface; on return each visited interface holds 0 or a failure code. */
typedef struct fib_statistics_req_st {
    uint32_t link_type; /* packet protocol id: 12/30 IPv4, 19/32 IPv6, 13/35 MPLS */
    uint32_t count;
    uint32_t size;
    uint32_t reserved12;
    void *data;
    ifhtype *ifhs;
    uint32_t *results;
} fib_statistics_req_st;

/* Read of BGP policy-accounting counters into count fib_statistics_bag_bgp_pa entries. */
#define FIB_STATS_BGP_PA_ENTRY_SIZE 4128u
#define FIB_STATS_BGP_PA_SOURCE 0x1u      /* tables mask: a source table was copied */
#define FIB_STATS_BGP_PA_DESTINATION 0x2u /* tables mask: a destination table was copied */
typedef struct fib_statistics_bgp_pa_req_st {
    uint32_t link_type;
    uint32_t input_configured; /* set to 1 when an interface with input accounting was met */
    uint32_t input_tables;     /* FIB_STATS_BGP_PA_SOURCE | FIB_STATS_BGP_PA_DESTINATION */
    uint32_t output_configured;
    uint32_t output_tables;
    uint32_t count;
    uint32_t size; /* at least 4128 */
    uint32_t reserved28;
    void *data;
    ifhtype *ifhs;
    uint32_t *results;
} fib_statistics_bgp_pa_req_st;

/* Clear of BGP policy-accounting or uRPF counters per interface. */
typedef struct fib_statistics_clear_req_st {
    uint32_t link_type;
    uint32_t count;
    ifhtype *ifhs;
    uint32_t *results;
} fib_statistics_clear_req_st;

/* Clear of global counters. */
typedef struct fib_statistics_clear_global_req_st {
    uint32_t link_type;
    uint32_t node_id;    /* not read */
    uint32_t clear_kind; /* fib_statistics_clear_kind */
} fib_statistics_clear_global_req_st;

/* Read of the L2TPv3 local tunnel's counters since the previous read. Mask bits: 0 counters 0
 * and 1, 1 counters 2 and 3, 2 counter 5, 3 counter 4; data word n takes counter n. */
#define FIB_STATS_L2TPV3_DATA_SIZE 48u
typedef struct fib_statistics_l2tpv3_req_st {
    uint32_t link_type; /* 12 or 30 */
    uint32_t count;     /* 1 */
    uint32_t mask;      /* 1 to 15 */
    uint32_t size;      /* at least 48 */
    ifhtype *ifhs;      /* the first is the tunnel interface */
    uint64_t *data;     /* six u64 */
    uint32_t *results;  /* must be present; not written */
} fib_statistics_l2tpv3_req_st;

/* ---- Operations ---- */

/* Packet path: adds 1 (relaxed atomic) to live global counter `index` (below 54) of the IPv4
 * (link 12, 30) or IPv6 (19, 32) window; no lock, no result. */
FWD_EXPORT void fib_statistics_upd_ip_glbl_stats(uint32_t link, uint32_t index);
/* Packet path: adds `amount` (relaxed atomic) to live counter `counter` (0 to 5) of the L2TPv3
 * local tunnel `ifh`; IPv4 link types only. */
FWD_EXPORT zerkno fib_statistics_incr_l2tpv3_stat(uint32_t link, uint32_t ifh, uint32_t counter,
                                                  uint32_t amount);

FWD_EXPORT zerkno fib_statistics_get_global(fib_statistics_req_st *req);
FWD_EXPORT zerkno fib_statistics_clear_global(const fib_statistics_clear_global_req_st *req);
FWD_EXPORT zerkno fib_statistics_get_bgp_pa(fib_statistics_bgp_pa_req_st *req);
FWD_EXPORT zerkno fib_statistics_clear_bgp_pa(fib_statistics_clear_req_st *req);
FWD_EXPORT zerkno fib_statistics_get_rpf(fib_statistics_req_st *req);
FWD_EXPORT zerkno fib_statistics_get_ext_rpf(fib_statistics_req_st *req);
FWD_EXPORT zerkno fib_statistics_clear_rpf(fib_statistics_clear_req_st *req);
FWD_EXPORT zerkno fib_statistics_get_l2tpv3_tunnel(fib_statistics_l2tpv3_req_st *req);

FWD_END_C

#ifdef __cplusplus
#define FIB_GS_OFFSET_ROW_(index, name, group) \
    static_assert(offsetof(fib_ip_glbl_stats_st, name) == 8 * (index));
FIB_IP_GLBL_STATS_TABLE(FIB_GS_OFFSET_ROW_)
#undef FIB_GS_OFFSET_ROW_
static_assert(sizeof(fib_ip_glbl_stats_st) == FIB_IP_GLBL_STATS_BLOCK_SIZE);
static_assert(FIB_IP_GLBL_STATS_COUNT * 8 == FIB_IP_GLBL_STATS_BLOCK_SIZE);

static_assert(sizeof(fib_mpls_root_st) == 36);
static_assert(offsetof(fib_mpls_root_st, drops) == 0 && offsetof(fib_mpls_root_st, fragments) == 4);
static_assert(offsetof(fib_mpls_root_st, failed_lookups) == 8 && offsetof(fib_mpls_root_st, rpf_drops) == 12);
static_assert(offsetof(fib_mpls_root_st, rpf_multi_label_drops) == 16 &&
              offsetof(fib_mpls_root_st, flags) == 32);
static_assert(sizeof(fib_mpls_rpf_counters_st) == 16 &&
              offsetof(fib_mpls_rpf_counters_st, multi_label_drops) == 8);
static_assert(sizeof(fib_l2tpv3_local_tunnel_st) == 104 && offsetof(fib_l2tpv3_local_tunnel_st, mtu) == 4);
static_assert(offsetof(fib_l2tpv3_local_tunnel_st, live) == 8 &&
              offsetof(fib_l2tpv3_local_tunnel_st, baseline) == 56);
static_assert(sizeof(fib_bgp_pa_counter_st) == 16 && sizeof(fib_bgp_pa_table_st) == 1024);
static_assert(sizeof(fib_bgp_pa_acct_st) == 16 && offsetof(fib_bgp_pa_acct_st, destination) == 8);

static_assert(sizeof(fib_statistics_req_st) == 40);
static_assert(offsetof(fib_statistics_req_st, count) == 4 && offsetof(fib_statistics_req_st, size) == 8);
static_assert(offsetof(fib_statistics_req_st, data) == 16 && offsetof(fib_statistics_req_st, ifhs) == 24);
static_assert(offsetof(fib_statistics_req_st, results) == 32);
static_assert(sizeof(fib_statistics_bgp_pa_req_st) == 56);
static_assert(offsetof(fib_statistics_bgp_pa_req_st, input_configured) == 4 &&
              offsetof(fib_statistics_bgp_pa_req_st, input_tables) == 8);
static_assert(offsetof(fib_statistics_bgp_pa_req_st, output_configured) == 12 &&
              offsetof(fib_statistics_bgp_pa_req_st, output_tables) == 16);
static_assert(offsetof(fib_statistics_bgp_pa_req_st, count) == 20 &&
              offsetof(fib_statistics_bgp_pa_req_st, size) == 24);
static_assert(offsetof(fib_statistics_bgp_pa_req_st, data) == 32 &&
              offsetof(fib_statistics_bgp_pa_req_st, ifhs) == 40);
static_assert(offsetof(fib_statistics_bgp_pa_req_st, results) == 48);
static_assert(sizeof(fib_statistics_clear_req_st) == 24);
static_assert(offsetof(fib_statistics_clear_req_st, ifhs) == 8 &&
              offsetof(fib_statistics_clear_req_st, results) == 16);
static_assert(sizeof(fib_statistics_clear_global_req_st) == 12);
static_assert(offsetof(fib_statistics_clear_global_req_st, node_id) == 4 &&
              offsetof(fib_statistics_clear_global_req_st, clear_kind) == 8);
static_assert(sizeof(fib_statistics_l2tpv3_req_st) == 40);
static_assert(offsetof(fib_statistics_l2tpv3_req_st, mask) == 8 &&
              offsetof(fib_statistics_l2tpv3_req_st, size) == 12);
static_assert(offsetof(fib_statistics_l2tpv3_req_st, ifhs) == 16 &&
              offsetof(fib_statistics_l2tpv3_req_st, data) == 24);
static_assert(offsetof(fib_statistics_l2tpv3_req_st, results) == 32);
#endif

#endif
