/* Shared-memory records of the FIB database that the per-protocol operations and the lookups
 * read: next hops, paths and path lists, leaves, the protocol parts of interface extensions and
 * the platform capability record. The FIB manager writes them; every offset is fixed. Only the
 * fields the library reads are named; the rest is kept as padding. */
#ifndef FIB_OBJECTS_H
#define FIB_OBJECTS_H

#include <stddef.h>
#include <stdint.h>

#include "fib_db_cl.h"
#include "fib_types.h"
#include "fwd_export.h"

FWD_BEGIN_C

/* Next-hop record (data type 8 NHINFO). IPv4 records end at 120 bytes, IPv6 ones at 128; the
 * platform data follows. */
#define FIB_NH_SIZE_IPV4 120u
#define FIB_NH_SIZE_IPV6 128u
#define FIB_NH_ADDR_PROTO(type_word) (((type_word) >> 5) & 3u) /* bits 5-6 */
#define FIB_NH_KIND(type_word) (((type_word) >> 3) & 3u)       /* 0 local, 1 remote, 2 special */
struct fib_nh_base_st {
    fib_base_st base; /* flags at 12: fib_nhinfo_flags */
    fib_idb_st *idb;  /* 24 */
    uint64_t adj;     /* 32: adjacency, or the special type of a special next hop */
    uint64_t reserved40;
    void *rx_obj;      /* 48: receive-side companion */
    uint64_t sideband; /* 56 */
    uint8_t reserved64[24];
    uint32_t ifh; /* 88 */
    uint32_t reserved92;
    uint32_t type_word; /* 96: iftype 0-2, kind 3-4, address protocol 5-6, link 7-9, ext id 10-12 */
    uint32_t reserved100;
    fib_base_st *protection; /* 104: the FRR next hop of a protected next hop, or NULL */
    uint8_t nh_addr[16];     /* 112: 4 bytes (IPv4) or 16 */
};

/* A path of a path list: the common part, then the addresses of its protocol. */
typedef struct fib_path_base_st {
    uint32_t ifh;           /* 0: 0 for a recursive path */
    uint32_t table_id;      /* 4 */
    uint32_t upd_flags;     /* 8: 1 for routeless paths */
    uint32_t parent_ifh;    /* 12 */
    uint16_t intf_list_id;  /* 16 */
    uint16_t backup_index;  /* 18 */
    uint16_t path_index;    /* 20: index in its path list */
    uint8_t remapped_index; /* 22 */
    uint8_t recursion_len;  /* 23 */
    uint8_t fwd_class;      /* 24 */
    uint8_t reserved25;
    uint8_t fpb_type; /* 26: fib_path_type_t (0 ip, 1 labelled, 3 implicit-null, 7 interface list) */
    uint8_t reserved27;
    uint16_t type_flags;    /* 28 */
    uint8_t internal_flags; /* 30: bit 0 cross-table */
    uint8_t reserved31;
    uint32_t label; /* 32: 0x100001 = no label */
    uint32_t weight;
    uint32_t nhid;
    uint32_t opt_key;
    fib_path_list_st *fpb_pl; /* 48: back pointer to the path list */
    uint64_t reserved56;
} fib_path_base_st;

typedef struct fib_ipv4_path_st {
    fib_path_base_st base;
    uint8_t nh[4]; /* 64 */
    uint8_t p[4];  /* 68: P node, zero when none */
    uint8_t q[4];  /* 72: Q node, zero when none */
    uint32_t reserved76;
} fib_ipv4_path_st;

typedef struct fib_ipv6_path_st {
    fib_path_base_st base;
    uint8_t nh[16]; /* 64 */
    uint8_t p[16];  /* 80 */
    uint8_t q[16];  /* 96 */
} fib_ipv6_path_st;

/* Path list (data type 7), 200 bytes. */
#define FIB_PATH_LIST_SIZE 200u
#define FIB_PATH_LIST_INFO_SIZE 72u
struct fib_path_list_st {
    fib_base_st base; /* flags at 12: fib_pl_flags */
    uint8_t reserved24[8];
    uint16_t fpl_count; /* 32 */
    uint8_t fpl_source; /* 34: bits 0-6 the route source */
    uint8_t reserved35;
    uint8_t fpl_nh_proto;      /* 36: low three bits, the next hop's protocol */
    uint8_t fpl_pbts_class;    /* 37 */
    uint8_t fpl_per_path_size; /* 38 */
    uint8_t fpl_family;        /* 39: bits 4-6 */
    uint8_t reserved40[16];
    uint8_t *fpl_paths; /* 56 */
    void *fpl_objs;     /* 64 */
    uint8_t reserved72[16];
    void *fpl_ext; /* 88: LSPA or SR6A */
    uint8_t reserved96[104];
};

/* Prefix leaf (data type 5) as the library reads it; the trie's own header sits in front.
 * The leaves of one route (its IP leaf and label leaves) form a ring through next_leaf; readers
 * walk it without locks, so a walk stops after FIB_LEAF_LIST_MAX_LEAVES leaves. */
#define FIB_LEAF_LIST_MAX_LEAVES 1024u
struct fib_leaf_st {
    fib_base_st base;    /* flags at 12 */
    void *ldi;           /* 24 */
    uint64_t reserved32; /* 32 */
    void *ext;           /* 40: LEAF_NH_EXT or SUBS_INFO */
    uint8_t reserved48[16];
    fib_path_list_st *pl; /* 64: path list, or an MPLS output list */
    void *lbl_ext;        /* 72: LSPA or SR6A */
    uint64_t version;     /* 80: route version */
    fib_leaf_st *next_leaf; /* 88: next leaf of the route's ring of leaves, or null */
    uint16_t leaf_word;     /* 96: copied for the software lookup's caller */
    uint8_t traffic_index;  /* 98: BGP policy-accounting traffic index, 0 to 63 valid */
    uint8_t reserved99[21];
    fib_table_st *table; /* 120 */
    void *saved_routes;  /* 128 */
};

/* Interface extension as the per-protocol operations see it: the common 120 bytes, then the
 * part of its protocol and the platform data. The flags word is the header's (0x10 enabled,
 * 0x40 forwarding on). */
#define FIB_IDB_EXT_FLAG_FWD_ENABLED 0x40u
typedef struct fib_idb_ext_st {
    fib_idb_ext_base_st base;
    uint32_t mtu; /* 112 */
    uint32_t reserved116;
} fib_idb_ext_st;

typedef struct fib_idb_ext_ip_part_st {
    uint32_t cfg_bits;       /* 120: bit 0 of the configuration value */
    uint32_t intf_cfg_flags; /* 124 */
    void *urpf;              /* 128 */
    void *bgp_pa_in;         /* 136 */
    void *bgp_pa_out;        /* 144 */
    uint8_t reserved152[24];
} fib_idb_ext_ip_part_st;

typedef struct fib_idb_ext_ipv4_st {
    fib_idb_ext_st cmn;
    fib_idb_ext_ip_part_st ip;
    uint32_t addr; /* 176: the interface's IPv4 address (network order) */
    uint32_t reserved180;
} fib_idb_ext_ipv4_st;

typedef struct fib_idb_ext_ipv6_st {
    fib_idb_ext_st cmn;
    fib_idb_ext_ip_part_st ip;
    uint8_t ll_addr[16]; /* 176 */
    uint8_t addr[16];    /* 192 */
} fib_idb_ext_ipv6_st;

typedef struct fib_idb_ext_mpls_st {
    fib_idb_ext_st cmn;
    uint64_t mpls_word; /* 120 */
    void *rpf_counters; /* 128: the interface's MPLS uRPF counters (fib_mpls_rpf_counters_st), or null */
    uint8_t reserved136[8];
} fib_idb_ext_mpls_st;

/* Platform capability record, filled by the platform's init slot in the FIB manager. */
struct fib_platform_capabilities_st {
    uint8_t label_levels; /* 0 */
    uint8_t reserved1;
    uint16_t label_paths; /* 2 */
    uint16_t label_paths2;
    uint16_t reserved6;
    uint16_t ucmp_paths; /* 8 */
    uint8_t fwd_stages;  /* 10: 1 single stage */
    uint8_t reserved11;
    uint32_t label_split;           /* 12 */
    const uint8_t *ldi_num_buckets; /* 16 */
    uint32_t stats_support;         /* 24 */
    uint32_t plat_ready_wait;       /* 28 */
    uint8_t byte32;
    uint8_t reserved33[3];
    uint32_t upd_disable_v4; /* 36 */
    uint32_t upd_disable_v6; /* 40 */
    uint32_t reserved44;
    uint32_t mraps;         /* 48 */
    uint32_t pbts_default;  /* 52 */
    uint32_t lisp_decap[2]; /* 56, 60 */
    uint8_t reserved64[8];
    uint32_t lisp_decap3; /* 72 */
    uint8_t reserved76[16];
    uint32_t ucmp[2]; /* 92, 96 */
    uint8_t reserved100[20];
    uint32_t nhid; /* 120 */
    uint32_t reserved124;
    uint32_t mpls_v6_nh; /* 128: MPLS over an IPv6 next hop */
    uint32_t reserved132;
    uint32_t dlb;       /* 136 */
    uint8_t pfx_filter; /* 140 */
    uint8_t reserved141[15];
    uint32_t ext_lookup_suppress; /* 156 */
    uint8_t reserved160[32];
    uint32_t plat_nsr_ready; /* 192 */
    uint8_t reserved196[12];
};

FWD_END_C

#ifdef __cplusplus
static_assert(offsetof(fib_nh_base_st, idb) == 24 && offsetof(fib_nh_base_st, adj) == 32);
static_assert(offsetof(fib_nh_base_st, rx_obj) == 48 && offsetof(fib_nh_base_st, sideband) == 56);
static_assert(offsetof(fib_nh_base_st, ifh) == 88 && offsetof(fib_nh_base_st, type_word) == 96);
static_assert(offsetof(fib_nh_base_st, protection) == 104);
static_assert(offsetof(fib_nh_base_st, nh_addr) == 112 && sizeof(fib_nh_base_st) == FIB_NH_SIZE_IPV6);
static_assert(sizeof(fib_path_base_st) == 64);
static_assert(offsetof(fib_path_base_st, table_id) == 4 && offsetof(fib_path_base_st, upd_flags) == 8);
static_assert(offsetof(fib_path_base_st, intf_list_id) == 16 && offsetof(fib_path_base_st, path_index) == 20);
static_assert(offsetof(fib_path_base_st, remapped_index) == 22 && offsetof(fib_path_base_st, fpb_type) == 26);
static_assert(offsetof(fib_path_base_st, type_flags) == 28 && offsetof(fib_path_base_st, label) == 32);
static_assert(offsetof(fib_path_base_st, fpb_pl) == 48);
static_assert(sizeof(fib_ipv4_path_st) == 80 && offsetof(fib_ipv4_path_st, p) == 68 &&
              offsetof(fib_ipv4_path_st, q) == 72);
static_assert(sizeof(fib_ipv6_path_st) == 112 && offsetof(fib_ipv6_path_st, p) == 80 &&
              offsetof(fib_ipv6_path_st, q) == 96);
static_assert(sizeof(fib_path_list_st) == FIB_PATH_LIST_SIZE);
static_assert(offsetof(fib_path_list_st, fpl_count) == 32 && offsetof(fib_path_list_st, fpl_nh_proto) == 36);
static_assert(offsetof(fib_path_list_st, fpl_pbts_class) == 37);
static_assert(offsetof(fib_path_list_st, fpl_source) == 34);
static_assert(offsetof(fib_path_list_st, fpl_per_path_size) == 38 &&
              offsetof(fib_path_list_st, fpl_family) == 39);
static_assert(offsetof(fib_path_list_st, fpl_paths) == 56 && offsetof(fib_path_list_st, fpl_objs) == 64);
static_assert(offsetof(fib_path_list_st, fpl_ext) == 88);
static_assert(offsetof(fib_leaf_st, ldi) == 24 && offsetof(fib_leaf_st, reserved32) == 32);
static_assert(offsetof(fib_leaf_st, ext) == 40 && offsetof(fib_leaf_st, pl) == 64);
static_assert(offsetof(fib_leaf_st, lbl_ext) == 72 && offsetof(fib_leaf_st, table) == 120);
static_assert(offsetof(fib_leaf_st, version) == 80 && offsetof(fib_leaf_st, next_leaf) == 88);
static_assert(offsetof(fib_leaf_st, saved_routes) == 128 && sizeof(fib_leaf_st) == 136);
static_assert(offsetof(fib_leaf_st, leaf_word) == 96 && offsetof(fib_leaf_st, traffic_index) == 98);
static_assert(sizeof(fib_idb_ext_st) == 120 && offsetof(fib_idb_ext_st, mtu) == 112);
static_assert(sizeof(fib_idb_ext_ip_part_st) == 56);
static_assert(offsetof(fib_idb_ext_ipv4_st, ip) == 120 && offsetof(fib_idb_ext_ipv4_st, addr) == 176);
static_assert(sizeof(fib_idb_ext_ipv4_st) == 184);
static_assert(offsetof(fib_idb_ext_ipv6_st, ll_addr) == 176 && offsetof(fib_idb_ext_ipv6_st, addr) == 192);
static_assert(sizeof(fib_idb_ext_ipv6_st) == 208);
static_assert(offsetof(fib_idb_ext_mpls_st, mpls_word) == 120 && sizeof(fib_idb_ext_mpls_st) == 144);
static_assert(offsetof(fib_idb_ext_mpls_st, rpf_counters) == 128);
static_assert(offsetof(fib_platform_capabilities_st, label_paths) == 2);
static_assert(offsetof(fib_platform_capabilities_st, ucmp_paths) == 8);
static_assert(offsetof(fib_platform_capabilities_st, fwd_stages) == 10);
static_assert(offsetof(fib_platform_capabilities_st, label_split) == 12);
static_assert(offsetof(fib_platform_capabilities_st, ldi_num_buckets) == 16);
static_assert(offsetof(fib_platform_capabilities_st, stats_support) == 24);
static_assert(offsetof(fib_platform_capabilities_st, plat_ready_wait) == 28);
static_assert(offsetof(fib_platform_capabilities_st, byte32) == 32);
static_assert(offsetof(fib_platform_capabilities_st, upd_disable_v4) == 36);
static_assert(offsetof(fib_platform_capabilities_st, upd_disable_v6) == 40);
static_assert(offsetof(fib_platform_capabilities_st, mraps) == 48);
static_assert(offsetof(fib_platform_capabilities_st, pbts_default) == 52);
static_assert(offsetof(fib_platform_capabilities_st, lisp_decap) == 56);
static_assert(offsetof(fib_platform_capabilities_st, lisp_decap3) == 72);
static_assert(offsetof(fib_platform_capabilities_st, ucmp) == 92);
static_assert(offsetof(fib_platform_capabilities_st, nhid) == 120);
static_assert(offsetof(fib_platform_capabilities_st, mpls_v6_nh) == 128);
static_assert(offsetof(fib_platform_capabilities_st, dlb) == 136);
static_assert(offsetof(fib_platform_capabilities_st, pfx_filter) == 140);
static_assert(offsetof(fib_platform_capabilities_st, ext_lookup_suppress) == 156);
static_assert(offsetof(fib_platform_capabilities_st, plat_nsr_ready) == 192);
static_assert(sizeof(fib_platform_capabilities_st) == 208);
#endif

#endif
