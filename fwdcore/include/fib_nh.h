/* Next hops: lookups of next-hop records (data type 8 NHINFO) in the next-hop trees of
 * interface extensions, for client processes and the packet path; the small accessors of
 * next-hop records; the feature block of an interface; and the member interface of a bundle
 * through the adjacency information base (AIB).
 *
 * A next-hop record hangs in the NH tree of the interface extension of its link protocol
 * (extension 0 MPLS over IPv4, 1 IPv4, 2 MPLS over IPv6, 3 IPv6). Lookups build a search record
 * the way the FIB manager builds the records (fib_nh_setup_parms_* then fib_nh_populate_nhinfo)
 * and search the tree with fib_nh_compare. A miss gives NULL with *err = FIB_NH_ZERK_NOT_FOUND.
 * The search record lives in a buffer of the calling thread, so threads look up concurrently. */
#ifndef FIB_NH_H
#define FIB_NH_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "fib_db_cl.h"
#include "fib_objects.h"
#include "fib_proto_ops.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

#define FIB_NH_ZERK_NOT_FOUND 0x44024600u /* no next hop matches */
#define FIB_NH_ZERK_NO_INTF 0x4ff44000u   /* no interface record, extension or link */
#define FIB_NH_ZERK_NO_TREE 0x4ff42c00u   /* the extension has no NH tree */
#define FIB_NH_ZERK_SEARCH 0x4ff42600u    /* the tree search failed */
#define FIB_AIB_ZERK_NO_ADJ 0x4ff47a00u   /* no receive adjacency for the interface */

/* Packet protocol ids the lookups accept. */
#define FIB_PKT_PROTO_IPV4_ALT 30u
#define FIB_PKT_PROTO_IPV6_ALT 32u
#define FIB_PKT_PROTO_MPLS_ALT 35u

/* Next-hop flag word (fib_nh_base_st.type_word, byte 96). */
#define FIB_NH_IFTYPE(w) ((w)&7u)           /* bits 0-2: fib_nh_iftype */
#define FIB_NH_LINK(w) (((w) >> 7) & 7u)    /* bits 7-9: link protocol */
#define FIB_NH_EXT_ID(w) (((w) >> 10) & 7u) /* bits 10-12: interface-extension id */
#define FIB_NH_FLAG_INCOMPLETE 0x40u        /* header flags (fib_nhinfo_flags) */

/* Interface kinds (fib_nh_iftype) and next-hop kinds (fib_nh_type). */
enum {
    FIB_NH_IFTYPE_L2 = 0,
    FIB_NH_IFTYPE_TE_TUNNEL = 1,
    FIB_NH_IFTYPE_IP_TUNNEL = 2,
    FIB_NH_IFTYPE_BUNDLE = 3,
    FIB_NH_IFTYPE_MTE_TUNNEL = 4,
    FIB_NH_IFTYPE_GRE_TUNNEL = 5,
    FIB_NH_IFTYPE_PWHE = 6,
};
enum {
    FIB_NH_TYPE_LOCAL = 0,
    FIB_NH_TYPE_REMOTE = 1,
    FIB_NH_TYPE_SPECIAL = 2,
};

/* Words of an interface extension (fib_idb_ext_base_st) the lookups read. */
#define FIB_IDB_EXT_NH_TREE_OFFSET 24u      /* avl_tree_t *: its next hops */
#define FIB_IDB_EXT_IDB_OFFSET 80u          /* fib_idb_st *: its interface record */
#define FIB_IDB_EXT_FEATURE_TREE_OFFSET 96u /* avl_tree_t *: its feature blocks */

/* Interface flags (fib_idb_st header flags, fib_idb_flags_t). */
#define FIB_IDB_FLAG_REMOTE 0x10u
#define FIB_IDB_FLAG_P2P 0x20u

/* Parameters of a next-hop lookup (process memory). */
typedef struct fib_nh_lookup_params_st {
    uint32_t link; /* link type: 0 IPv4, 1 IPv6, 2 MPLS */
    uint32_t reserved4;
    const fib_prefix_st *key; /* the address the record is keyed by */
    uint32_t ifh;             /* first interface handle */
    uint32_t ifh2;            /* second interface handle, 0 for none */
    fib_idb_st *idb;          /* the interface record of the chosen handle, or null */
    uint32_t nh_kind;         /* FIB_NH_TYPE_REMOTE: keyed IP-less by the interface handle */
    uint32_t one;             /* always 1 */
    uint64_t ref;             /* copied into the key record's adjacency word (0 for lookups) */
    uint32_t edm;             /* EDM flag */
    uint32_t reserved52;
    fib_prefix_st prefix_copy; /* the caller's prefix record */
    uint8_t ifh_key[16];       /* the chosen handle, zero-padded: the IP-less key's address */
} fib_nh_lookup_params_st;

/* Entry of an interface extension's feature-block tree, keyed by its interface handle. */
typedef struct fib_feature_blk_avl_entry_st {
    uint32_t ifh;
    uint32_t reserved4;
} fib_feature_blk_avl_entry_st;

/* Outer tunnel header of a next hop's adjacency (fib_aib_get_tunl_encap_string). */
typedef struct fib_aib_tunl_encap_st {
    uint32_t ipv4; /* 1: ipv4_hdr holds the header */
    uint32_t ipv6; /* 1: ipv6_hdr holds the header */
    uint8_t ipv4_hdr[20];
    uint8_t ipv6_hdr[40];
} fib_aib_tunl_encap_st;

/* ---- Order of the NH and feature-block trees: 0 smaller, 1 equal, 2 greater ---- */
FWD_EXPORT int fib_nh_compare(const void *first, const void *second);
FWD_EXPORT fib_avl_compare_t get_fib_nh_compare(void);
FWD_EXPORT int fib_feature_blk_compare(const void *first, const void *second);
FWD_EXPORT fib_avl_compare_t get_fib_feature_blk_compare(void);

/* ---- Accessors ---- */
FWD_EXPORT fib_idb_ext_base_st *fib_nh_get_idb_ext(const fib_nh_base_st *nh);
FWD_EXPORT void *fib_nh_get_pddata(const fib_nh_base_st *nh);
FWD_EXPORT uint32_t fib_nh_cl_get_link_proto(const fib_nh_base_st *nh);
FWD_EXPORT fib_nh_base_st *fib_nh_get_rx(const fib_nh_base_st *nh);
FWD_EXPORT uint32_t fib_nh_get_special_nhinfo_type(const fib_nh_base_st *nh);
FWD_EXPORT void fib_nh_set_special_nhinfo(uint32_t type, fib_nh_base_st *nh);
FWD_EXPORT bool fib_nh_is_special(const fib_nh_base_st *nh, uint32_t *type);
/* "N/A", the special type's name, or the address text (a pooled buffer). */
FWD_EXPORT const char *fib_nh_get_addr_str(const fib_nh_base_st *nh);
FWD_EXPORT fib_base_st *fib_nh_get_nh_base(fib_base_st *obj);
FWD_EXPORT fib_nh_base_st *fib_nh_or_frrnh_get_nh_base(fib_base_st *obj);
FWD_EXPORT bool fib_cl_nh_init(void);

/* ---- Lookups ---- */
FWD_EXPORT fib_nh_base_st *fib_nh_cl_lookup(const uint8_t *addr, uint32_t fproto, uint32_t link, ifhtype ifh,
                                            zerkno *err);
FWD_EXPORT fib_nh_base_st *fib_wirepath_nh_cl_lookup(const uint8_t *addr, uint32_t fproto, uint32_t link,
                                                     ifhtype ifh, zerkno *err);
FWD_EXPORT zerkno fib_nh_setup_parms_for_lookup(fib_nh_lookup_params_st *params, uint32_t link,
                                                const fib_prefix_st *pfx, const uint32_t *ifh,
                                                const uint32_t *ifh2, fib_prefix_st *out, uint32_t edm);
FWD_EXPORT zerkno fib_nh_setup_parms_for_lookup_edm(fib_nh_lookup_params_st *params, uint32_t link,
                                                    const fib_prefix_st *pfx, const uint32_t *ifh,
                                                    const uint32_t *ifh2, fib_prefix_st *out,
                                                    uint32_t forced);
FWD_EXPORT zerkno fib_wirepath_nh_setup_parms_for_lookup(fib_nh_lookup_params_st *params, uint32_t link,
                                                         const fib_prefix_st *pfx, const uint32_t *ifh,
                                                         fib_prefix_st *out, uint32_t edm, bool remote);
FWD_EXPORT zerkno fib_nh_populate_nhinfo(const fib_nh_lookup_params_st *params, fib_idb_st *idb,
                                         fib_nh_base_st *rec);
/* The caller holds the global window lock (the search key is shared). */
FWD_EXPORT fib_feature_blk_avl_entry_st *fib_feature_blk_avl_lookup(ifhtype ifh,
                                                                    const fib_idb_ext_base_st *ext);

/* ---- Bundle member through the AIB ---- */
FWD_EXPORT bool fib_aib_cl_init(void);
FWD_EXPORT zerkno fib_aib_get_bm(ifhtype ifh, fib_protocol_type proto, const void *src, const void *dst,
                                 fib_lba_info_st *lba, ifhtype *member);
FWD_EXPORT void fib_aib_get_tunl_encap_string(const fib_nh_base_st *nh, fib_aib_tunl_encap_st *out);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_aib_tunl_encap_st) == 68);
static_assert(offsetof(fib_aib_tunl_encap_st, ipv6) == 4);
static_assert(offsetof(fib_aib_tunl_encap_st, ipv4_hdr) == 8);
static_assert(offsetof(fib_aib_tunl_encap_st, ipv6_hdr) == 28);
static_assert(offsetof(fib_feature_blk_avl_entry_st, ifh) == 0);
#endif

#endif
