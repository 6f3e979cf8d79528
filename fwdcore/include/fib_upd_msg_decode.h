/* Decode layer of the FIB update stream.
 *
 * The stream is a sequence of elements, each behind a 4-byte header (u16 id, u16 size, both
 * big-endian). A buffer starts with element 1 ("hdr"), which encloses the rest, and right behind
 * it element 2 ("global"). The bodies are wire messages (fib_upd_msg.h), decoded here without
 * copying byte fields: addresses, labels and repeated fields of a decoded record point into the
 * caller's buffer or into decoder-owned arrays, so the buffer must outlive the record.
 *
 * What the layer gives:
 *  - framing: the element header and the check of a buffer's head;
 *  - process-wide settings: the FIB manager's function table, the cached answer whether
 *    next-hop ids are supported, the via-label switch;
 *  - prefix conversion of an address-prefix message into a fib_prefix_st;
 *  - decodes of routes (fudr, with one fudp per path), ecd interface lists (fudeil), RIB
 *    adjacency keys and data, and the SRv6 global update with its decoded view;
 *  - one accessor per field or derived fact of the decoded records (the table in
 *    fib_upd_msg_decode_acc.def), which keeps defaults, presence rules and limits in one place.
 *
 * Codes: 0 success, 0x4ff47200 (FIB_ZERK_INCONSISTENT) decode failure, 0x4ff40200 bad argument.
 * Everything else that is wrong with the input is reported (fib_assert_do) and repaired: counts
 * are cut to the limits below, missing elements skipped. */
#ifndef FIB_UPD_MSG_DECODE_H
#define FIB_UPD_MSG_DECODE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "fib_shm.h"
#include "fib_types.h"
#include "fib_upd_msg.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

/* ---- framing ---------------------------------------------------------------------------- */

/* Element header on the wire: 4 bytes, no alignment. */
typedef struct fib_upd_msg_hdr_st {
    uint8_t id[2];   /* big-endian fib_upd_msg_id_t */
    uint8_t size[2]; /* big-endian: bytes of the element behind the header */
} fib_upd_msg_hdr_st;

typedef uint32_t fib_upd_msg_id_t;
#define FIB_UPD_MSG_ID_INVALID 0u
#define FIB_UPD_MSG_ID_HDR 1u
#define FIB_UPD_MSG_ID_GLOBAL 2u
#define FIB_UPD_MSG_ID_TABLE_ROUTE_HDR 3u
#define FIB_UPD_MSG_ID_TABLE 4u
#define FIB_UPD_MSG_ID_ROUTE 5u
#define FIB_UPD_MSG_ID_ATTRIBUTE 6u
#define FIB_UPD_MSG_ID_NHID 7u
#define FIB_UPD_MSG_ID_INTF_LIST 8u
#define FIB_UPD_MSG_ID_OPAQUE 9u
#define FIB_UPD_MSG_ID_ROUTE_LABEL_VERIFY 10u
#define FIB_UPD_MSG_ID_RCMD_MARKER 11u
#define FIB_UPD_MSG_ID_EXT_INTF 12u
#define FIB_UPD_MSG_ID_SRV6_GBL_UPD 13u
#define FIB_UPD_MSG_ID_ECD_INTF_LIST 14u

/* Limits of the decoded records. */
#define FIB_UPD_MSG_MAX_PATHS 1024u
#define FIB_UPD_MSG_INLINE_PATHS 128u
#define FIB_UPD_MSG_MAX_LABELS 12u
#define FIB_UPD_MSG_MAX_TOS_LOCALES 9u
#define FIB_UPD_MSG_MAX_NNHS 128u
#define FIB_UPD_MSG_MAX_LBL_NBRS 32u
#define FIB_UPD_MSG_MAX_ECD_ELEMS 2048u
#define FIB_UPD_MSG_MAX_INTF_LIST_ELEMS 256u
#define FIB_UPD_MSG_ADDR_STORAGE 24u /* every in-process address storage: a 20-byte key fits */

/* Labels and ids. */
#define FIB_UPD_MSG_LABEL_NONE 0x100001u
#define FIB_UPD_MSG_LABEL_POP 0x100004u
#define FIB_UPD_MSG_ENCAP_ID_NONE 0xfffffffffffffffeull
#define FIB_UPD_MSG_SITE_OBJECT_ID_NONE 0xfffffffffffffffeull

/* ---- decoded records -------------------------------------------------------------------- */

/* Decoded table context: built by the caller (the FIB manager, or the saved-route code). */
typedef struct fudt {
    uint64_t caller_words[2];
    fib_table_st *table;         /* may be null */
    fib_per_thread_data_st *ptd; /* the calling thread's per-thread record */
    uint32_t caller_word0;
    uint32_t default_priority; /* priority of a route without field 24 */
    uint32_t caller_word1;
    uint32_t table_id;
    uint32_t protocol;     /* fib_protocol_type */
    uint32_t route_source; /* also the label source of every route decoded with it */
    uint32_t caller_word2;
    uint32_t flush_opaques;
} fudt;

/* Decoded next-next hop. */
typedef struct fib_upd_msg_decode_nnh_st {
    uint32_t kind; /* 1 address, 2 interface index */
    uint32_t ifindex;
    fib_prefix_st addr;
    uint8_t addr_storage[FIB_UPD_MSG_ADDR_STORAGE];
} fib_upd_msg_decode_nnh_st;

/* Decoded label neighbour. */
typedef struct fib_upd_msg_decode_lbl_nbr_st {
    vexl_fib_upd_msg_lbl_nbr *msg;
    fib_prefix_st addr;
    uint8_t addr_storage[FIB_UPD_MSG_ADDR_STORAGE];
} fib_upd_msg_decode_lbl_nbr_st;

struct fudr;

/* Decoded path. */
typedef struct fudp {
    struct fudr *route;
    vexl_fib_upd_msg_path *path;
    uint32_t *labels; /* single_label, the message's label array, or null */
    uint32_t single_label;
    uint32_t next_hop_tableid;
    fib_prefix_st next_hop;
    fib_prefix_st p_node;
    fib_prefix_st q_node;
    fib_prefix_st li_backup_next_hop;
    uint8_t p_node_storage[FIB_UPD_MSG_ADDR_STORAGE];
    uint8_t q_node_storage[FIB_UPD_MSG_ADDR_STORAGE];
    uint8_t next_hop_storage[FIB_UPD_MSG_ADDR_STORAGE];
    uint8_t li_backup_next_hop_storage[FIB_UPD_MSG_ADDR_STORAGE];
    uint32_t label_flags[FIB_UPD_MSG_MAX_LABELS];
    fib_upd_msg_decode_nnh_st *nnhs;
    uint32_t nhid;
    uint16_t path_index;
    uint16_t nnh_count;
    uint8_t label_count;
    uint8_t cleared;
    uint8_t sid_count;
    uint8_t tos_locale_count;
    uint8_t sid[16];    /* the SID of a path with exactly one */
    uint8_t *sid_stack; /* 16 bytes per SID, two or more SIDs */
    vexl_fib_upd_msg_p2mp_locale *p2mp_locale;
    vexl_fib_upd_msg_p2mp_locale *tos_locales[FIB_UPD_MSG_MAX_TOS_LOCALES];
} fudp;

/* Summary flags of a decoded route (bit numbers of fudr.summary). */
#define FUDR_SUM_DECODED 0
#define FUDR_SUM_LABELED 1
#define FUDR_SUM_UNLABELED 2
#define FUDR_SUM_MULTI_LABEL 3
#define FUDR_SUM_SUBS_DATA 4
#define FUDR_SUM_SAVED 5
#define FUDR_SUM_MARK_P 6
#define FUDR_SUM_NHID 7
#define FUDR_SUM_SRV6 8
#define FUDR_SUM_SRV6_ENCAP 9
#define FUDR_SUM_SRV6_LOCAL_SID 10
#define FUDR_SUM_VIA_SRV6_SID 11
#define FUDR_SUM_EVPN_IID 12
#define FUDR_SUM_HOST_LABELED 13
#define FUDR_SUM_PRIMARY_LABELED 14
#define FUDR_SUM_VIA_LABEL 15
#define FUDR_SUM_NO_PATH_GROUP_ID 16
#define FUDR_SUM_NO_WEIGHT 17
#define FUDR_MORE_SUM_VXLAN 1

/* Decoded route: about 50 KB, never on a stack. The decode zeroes the block from dynamic_buf
 * through max_weight (and more_summary, overflow_paths); a record must be cleaned up before it
 * is decoded into again. */
typedef struct fudr {
    vexl_fib_upd_msg_route route;
    fudt embedded_ctx;
    uint8_t *dynamic_buf;
    fudt *ctx;
    fib_table_st *table;
    uint64_t timestamp;
    uint32_t table_id;
    uint16_t path_count;
    uint16_t primary_path_count;
    uint8_t lbl_nbr_count;
    uint32_t summary : 24;
    uint32_t min_weight;
    uint32_t max_weight;
    uint32_t more_summary;
    const uint8_t *encoded;
    uint64_t encoded_len;
    uint8_t p2mp_plat_data[256] __attribute__((aligned(8)));
    fudp paths[FIB_UPD_MSG_INLINE_PATHS];
    fib_upd_msg_decode_lbl_nbr_st lbl_nbrs[FIB_UPD_MSG_MAX_LBL_NBRS];
    fib_prefix_st prefix;
    uint8_t prefix_storage[FIB_UPD_MSG_ADDR_STORAGE];
    uint32_t route_source;
    uint32_t label_source;
    uint32_t route_flags; /* bit 0 delete, bit 1 default route */
    uint32_t local_label;
    fudp *overflow_paths;
    uint64_t site_object_id;
    uint8_t inline_encoded[512] __attribute__((aligned(8)));
} fudr;

/* Decoded ecd interface list. */
typedef vexl_fib_upd_msg_ecd_intf_list_elem *fib_upd_msg_ecd_elem_ptr;
typedef struct fudeil {
    vexl_fib_upd_msg_ecd_intf_list msg;
    fib_upd_msg_ecd_elem_ptr elems[FIB_UPD_MSG_MAX_ECD_ELEMS];
    void *ctx;
    uint32_t count;
    uint8_t decoded; /* bit 0 */
} fudeil;

/* Decoded RIB adjacency key and data. */
typedef struct fib_upd_msg_decode_adj_key_st {
    vexl_fib_upd_msg_adj_key msg;
    fib_prefix_st addr;
    uint8_t addr_storage[FIB_UPD_MSG_ADDR_STORAGE];
    uint8_t decoded; /* bit 0 */
} fib_upd_msg_decode_adj_key_st;

typedef struct fib_upd_msg_decode_adj_data_st {
    vexl_fib_upd_msg_adj_data msg;
    uint8_t decoded; /* bit 0 */
} fib_upd_msg_decode_adj_data_st;

/* SRv6 global update and its decoded view. */
typedef struct fib_upd_msg_srv6_gbl_addr_st {
    uint8_t addr[16];
    uint8_t len;
} fib_upd_msg_srv6_gbl_addr_st;

typedef struct fib_upd_msg_srv6_gbl_mode_st {
    vexl_fib_upd_msg_srv6_gbl_mode *msg; /* null once the message is freed */
    uint32_t mode1;
    uint32_t mode2;
    uint16_t mode3;
    fib_upd_msg_srv6_gbl_addr_st pfx1;
    fib_upd_msg_srv6_gbl_addr_st pfx2;
} fib_upd_msg_srv6_gbl_mode_st;

#define FIB_UPD_MSG_SRV6_KIND_SA 0x2u
#define FIB_UPD_MSG_SRV6_KIND_HOPLIMIT 0x4u
#define FIB_UPD_MSG_SRV6_KIND_TC 0x8u
#define FIB_UPD_MSG_SRV6_KIND_EVPN_NH 0x10u
#define FIB_UPD_MSG_SRV6_KIND_MODES 0x20u
#define FIB_UPD_MSG_SRV6_KIND_USID_MERGE 0x40u

typedef struct fib_upd_msg_srv6_gbl_view_st {
    uint8_t kinds;
    uint8_t sa_storage[FIB_UPD_MSG_ADDR_STORAGE];
    fib_prefix_st sa; /* always points at sa_storage (or nowhere) */
    uint32_t hoplimit1;
    uint32_t hoplimit2;
    uint8_t hoplimit;
    uint32_t tc1;
    uint32_t tc2;
    uint8_t tc;
    uint8_t evpn_nexthdr;
    uint32_t usid_merge_mode;
    uint32_t status;
    fib_upd_msg_srv6_gbl_mode_st modes[3];
} fib_upd_msg_srv6_gbl_view_st;

typedef struct fib_upd_msg_srv6_gbl_upd_st {
    vexl_fib_upd_msg_srv6_gbl_upd msg;
    fib_upd_msg_srv6_gbl_view_st view;
    uint64_t word;
    uint8_t decoded; /* bit 0 */
} fib_upd_msg_srv6_gbl_upd_st;

/* Handler table of the SRv6 global decode: slot 13 is called with (record, argument). */
typedef void (*fib_upd_msg_decode_handler_t)(void *record, void *arg);
#define FIB_UPD_MSG_SRV6_GBL_HANDLER_SLOT 13u

/* Records the FIB manager builds around other elements (the message by value first). */
typedef struct fib_upd_msg_decode_nhid_st {
    vexl_fib_upd_msg_nhid msg;
    fib_prefix_st next_hop;
    uint8_t next_hop_storage[FIB_UPD_MSG_ADDR_STORAGE];
    fudt *ctx;
} fib_upd_msg_decode_nhid_st;

typedef struct fib_upd_msg_decode_attribute_st {
    vexl_fib_upd_msg_attribute msg;
    fudt *ctx;
    uint8_t area[8128] __attribute__((aligned(8)));
} fib_upd_msg_decode_attribute_st;

typedef vexl_fib_upd_msg_intf_list_elem *fib_upd_msg_intf_list_elem_ptr;
typedef struct fib_upd_msg_decode_intf_list_st {
    vexl_fib_upd_msg_intf_list msg;
    fib_upd_msg_intf_list_elem_ptr elems[FIB_UPD_MSG_MAX_INTF_LIST_ELEMS];
    uint8_t count;
} fib_upd_msg_decode_intf_list_st;

typedef struct fib_upd_msg_decode_opaque_st {
    vexl_fib_upd_msg_opaque msg;
    fudt *ctx;
    uint8_t key_area[256] __attribute__((aligned(8)));
    uint8_t data_area[4608] __attribute__((aligned(8)));
} fib_upd_msg_decode_opaque_st;

typedef struct fib_upd_msg_decode_route_label_verify_st {
    vexl_fib_upd_msg_route_label_verify msg;
    fudt *ctx;
    uint8_t area[65536] __attribute__((aligned(8)));
} fib_upd_msg_decode_route_label_verify_st;

typedef struct fib_upd_msg_decode_rcmd_st {
    vexl_fib_upd_msg_rcmd msg;
    void *ptr;
    uint8_t area[60] __attribute__((aligned(8)));
} fib_upd_msg_decode_rcmd_st;

/* Element pointers the locale accessors take the address of. */
typedef vexl_fib_upd_msg_p2mp_locale *fib_upd_msg_p2mp_locale_ptr;

/* The FIB manager's function table (any slot may be null). */
typedef struct fib_upd_msg_decode_fib_mgr_ft_st {
    uint32_t (*nhid_supported)(const fudr *route);
    fib_table_st *(*get_table)(uint32_t protocol, uint32_t table_id);
    fib_table_st *(*get_mpls_table)(uint32_t protocol);
} fib_upd_msg_decode_fib_mgr_ft_st;

/* ---- framing and settings --------------------------------------------------------------- */

/* Reads the header at *cursor (4 readable bytes guaranteed by the caller) and advances it. */
FWD_EXPORT void fib_upd_msg_decode_read_hdr(const uint8_t **cursor, uint32_t *id, size_t *size);
/* Checks elements 1 and 2 at the head of a buffer; flags = low byte of global field 1,
 * field2 = global field 2 (both 0 on failure). A null output: 0x4ff40200, the other one 0. */
FWD_EXPORT zerkno fib_upd_msg_get_global_buf_params(const uint8_t *buf, size_t len, uint8_t *flags,
                                                    uint32_t *field2);

FWD_EXPORT void fib_upd_msg_decode_set_fib_mgr_ft(const fib_upd_msg_decode_fib_mgr_ft_st *ft);
FWD_EXPORT const fib_upd_msg_decode_fib_mgr_ft_st *fib_upd_msg_decode_get_fib_mgr_ft(void);
FWD_EXPORT void fib_upd_msg_decode_config_via_label_ignore_nh(uint32_t value);
/* Asked once per process; the answer is kept. */
FWD_EXPORT uint32_t fib_upd_msg_decode_nhid_supported(const fudr *route);
FWD_EXPORT fib_table_st *fib_upd_msg_decode_get_table(uint32_t protocol, uint32_t table_id);
FWD_EXPORT fib_table_st *fib_upd_msg_decode_lookup_table(const fudt *ctx);

/* ---- prefix conversion ------------------------------------------------------------------ */

FWD_EXPORT fib_protocol_type fib_upd_msg_prefix_get_protocol(const vexl_fib_upd_msg_prefix *msg);
/* `storage` holds 20 bytes: an IPv6 key of 20 bytes may be copied there. An IPv6 address of 16
 * or 20 bytes on an 8-byte boundary is referenced in place. */
FWD_EXPORT void fib_upd_msg_decode_address2fib_prefix(const vexl_fib_upd_msg_prefix *msg, fib_prefix_st *pfx,
                                                      uint8_t *storage);
FWD_EXPORT void fib_upd_msg_decode_prefix2fib_prefix(const vexl_fib_upd_msg_prefix *msg, fib_prefix_st *pfx,
                                                     uint8_t *storage);
/* Writes label << 12 | 0x800 big-endian at pfx->addr (set by the caller): protocol 2, length 21.
 * A label wider than 20 bits has no key: reported, and the record gets protocol 2, length 0 (no
 * prefix) with four zero bytes at pfx->addr. */
FWD_EXPORT void fib_upd_msg_decode_create_mpls_prefix(fib_prefix_st *pfx, uint32_t label);

/* ---- element decodes -------------------------------------------------------------------- */

FWD_EXPORT zerkno fib_upd_msg_decode_ecd_intf_list_into_fudeil(void *ctx, const uint8_t *buf, size_t len,
                                                               fudeil *rec);
FWD_EXPORT void fib_upd_msg_decode_ecd_intf_list_fudeil_cleanup(fudeil *rec);

FWD_EXPORT zerkno fib_upd_msg_decode_adj_key(const uint8_t *buf, size_t len,
                                             fib_upd_msg_decode_adj_key_st *rec);
FWD_EXPORT void fib_upd_msg_decode_adj_key_cleanup(fib_upd_msg_decode_adj_key_st *rec);
FWD_EXPORT zerkno fib_upd_msg_decode_adj_key_print(const uint8_t *buf, size_t len, char *text, size_t size);
FWD_EXPORT zerkno fib_upd_msg_decode_adj_data(const uint8_t *buf, size_t len,
                                              fib_upd_msg_decode_adj_data_st *rec);
FWD_EXPORT void fib_upd_msg_decode_adj_data_cleanup(fib_upd_msg_decode_adj_data_st *rec);
FWD_EXPORT zerkno fib_upd_msg_decode_adj_data_print(const uint8_t *buf, size_t len, char *text, size_t size);

/* Decodes into rec (always returns 0; rec->decoded tells), then calls handlers[13] when set. */
FWD_EXPORT zerkno fib_upd_msg_decode_srv6_gbl_upd(const uint8_t *buf, size_t len,
                                                  fib_upd_msg_srv6_gbl_upd_st *rec,
                                                  const fib_upd_msg_decode_handler_t *handlers, void *arg);
/* Fills the view of a decoded record and frees its message (the view keeps copies only). */
FWD_EXPORT void fib_upd_msg_srv6_gbl_upd_decode(fib_upd_msg_srv6_gbl_upd_st *rec);
FWD_EXPORT void fib_upd_msg_decode_srv6_gbl_upd_type(fib_upd_msg_srv6_gbl_upd_st *rec);
FWD_EXPORT void fib_upd_msg_decode_srv6_gbl_status(fib_upd_msg_srv6_gbl_upd_st *rec);
FWD_EXPORT void fib_upd_msg_decode_srv6_gbl_upd_sa(fib_upd_msg_srv6_gbl_upd_st *rec);
FWD_EXPORT void fib_upd_msg_decode_srv6_gbl_upd_encap_hoplimit(fib_upd_msg_srv6_gbl_upd_st *rec);
FWD_EXPORT void fib_upd_msg_decode_srv6_gbl_upd_encap_tc(fib_upd_msg_srv6_gbl_upd_st *rec);
FWD_EXPORT void fib_upd_msg_decode_srv6_gbl_upd_encap_evpn_nexthdr_proto(fib_upd_msg_srv6_gbl_upd_st *rec);
FWD_EXPORT void fib_upd_msg_decode_srv6_gbl_upd_usid_oumerge_mode(fib_upd_msg_srv6_gbl_upd_st *rec);
FWD_EXPORT void fib_upd_msg_decode_srv6_gbl_upd_mode_info(fib_upd_msg_srv6_gbl_upd_st *rec);

/* ---- route decode ----------------------------------------------------------------------- */

/* 0, or 0x4ff47200 when the codec fails (record unmarked) or the route type is unknown
 * (record marked: clean it up). */
FWD_EXPORT zerkno fib_upd_msg_decode_route_into_fudr(fudt *ctx, const uint8_t *buf, size_t len, fudr *rec);
FWD_EXPORT void fib_upd_msg_decode_route_fudr_cleanup(fudr *rec);
FWD_EXPORT void fib_upd_msg_decode_route_cleanup(fudr **rec);
FWD_EXPORT void fib_upd_msg_decode_route_set_dynamic_gpb_buf(fudr *rec, uint8_t *buf);
FWD_EXPORT void fib_upd_msg_decode_route_set_version(fudr *rec, uint64_t version);
FWD_EXPORT void fib_upd_msg_decode_route_set_site_object_id(fudr *rec, uint64_t id);
FWD_EXPORT void fib_upd_msg_decode_route_set_label_source(fudr *rec, uint32_t source);
FWD_EXPORT void fib_upd_msg_decode_path_set_nhid(fudp *path, uint32_t nhid);
FWD_EXPORT void fib_upd_msg_decode_path_srv6_override_nexthop(fudp *path);
FWD_EXPORT void fib_upd_msg_decode_path_via_srv6_sid_override_nexthop(fudp *path);

/* ---- accessors -------------------------------------------------------------------------- */

/* The table-driven ones: one declaration per row of fib_upd_msg_decode_acc.def. */
#define FUDA_GET(REC, NAME, NUM, MEMBER, TYPE, DFLT) FWD_EXPORT TYPE NAME(const REC *rec);
#define FUDA_LOW(REC, NAME, NUM, MEMBER) FWD_EXPORT uint8_t NAME(const REC *rec);
#define FUDA_FLAG(REC, NAME, NUM, MEMBER, BIT) FWD_EXPORT bool NAME(const REC *rec);
#define FUDA_HAS(REC, NAME, NUM) FWD_EXPORT bool NAME(const REC *rec);
#define FUDA_ADDR(REC, NAME, NUM, DECODED) FWD_EXPORT const fib_prefix_st *NAME(const REC *rec);
#define FUDA_REC(REC, NAME, MEMBER, TYPE) FWD_EXPORT TYPE NAME(const REC *rec);
#define FUDA_RECBIT(REC, NAME, MEMBER, BIT) FWD_EXPORT bool NAME(const REC *rec);
#define FUDA_P2MP(NAME, NUM, MEMBER, TYPE, DFLT) FWD_EXPORT TYPE NAME(const fudr *rec);
#define FUDA_CTX(REC, NAME, WHAT, TYPE) FWD_EXPORT TYPE NAME(const REC *rec);
#define FUDA_DATA(REC, NAME, NUM, MEMBER, AREA) FWD_EXPORT size_t NAME(REC *rec, const uint8_t **data);
#include "fib_upd_msg_decode_acc.def"

/* Route: the derived ones. */
FWD_EXPORT void fib_upd_msg_decode_route_modify_flags(fudr *rec, uint32_t set, uint32_t clear);
FWD_EXPORT uint32_t fib_upd_msg_decode_route_get_priority(const fudr *rec);
FWD_EXPORT size_t fib_upd_msg_decode_route_get_p2mp_plat_data(fudr *rec, const uint8_t **data);
FWD_EXPORT uint64_t fib_upd_msg_decode_route_get_aft_transaction_id(const fudr *rec);
FWD_EXPORT const fib_prefix_st *fib_upd_msg_decode_route_get_prefix(const fudr *rec);
FWD_EXPORT fib_protocol_type fib_upd_msg_decode_route_get_prefix_proto(const fudr *rec);
FWD_EXPORT bool fib_upd_msg_decode_route_has_local_label(const fudr *rec);
FWD_EXPORT void fib_upd_msg_decode_route_modify_local_label(fudr *rec, uint32_t label);
FWD_EXPORT bool fib_upd_msg_decode_route_path_is_path_ecmp(const fudr *rec);
FWD_EXPORT uint32_t fib_upd_msg_decode_route_get_li_type(const fudr *rec);
FWD_EXPORT uint32_t fib_upd_msg_decode_route_get_subs_type(const fudr *rec);
FWD_EXPORT const fudp *fib_upd_msg_decode_route_get_path(const fudr *rec, uint32_t index);
FWD_EXPORT fudp *fib_upd_msg_decode_route_get_path_non_const(fudr *rec, uint32_t index);
FWD_EXPORT const fib_upd_msg_decode_lbl_nbr_st *fib_upd_msg_decode_route_get_lbl_nbr(const fudr *rec,
                                                                                     uint32_t index);

/* Path: the derived ones. */
FWD_EXPORT const fudr *fib_upd_msg_decode_path_get_route(const fudp *path);
FWD_EXPORT const fib_prefix_st *fib_upd_msg_decode_path_get_next_hop(const fudp *path);
/* A null output is skipped. */
FWD_EXPORT void fib_upd_msg_decode_path_get_forwarding_class(const fudp *path, uint8_t *cls, uint32_t *dflt);
FWD_EXPORT uint8_t fib_upd_msg_decode_path_get_recursion_len(const fudp *path);
FWD_EXPORT uint8_t fib_upd_msg_decode_path_get_output_label_stack(const fudp *path, const uint32_t **labels);
FWD_EXPORT uint8_t fib_upd_msg_decode_path_get_output_label_flags(const fudp *path, const uint32_t **flags);
FWD_EXPORT uint32_t fib_upd_msg_decode_path_get_evni(const fudp *path);
FWD_EXPORT uint32_t fib_upd_msg_decode_path_get_li_flags(const fudp *path);
FWD_EXPORT uint32_t fib_upd_msg_decode_path_get_li_pq_flags(const fudp *path);
FWD_EXPORT uint8_t fib_upd_msg_decode_path_get_srv6_sid_stack(const fudp *path, const uint8_t **sids);
FWD_EXPORT bool fib_upd_msg_decode_path_has_srv6_sid_stack(const fudp *path);
FWD_EXPORT const uint8_t *fib_upd_msg_decode_path_get_via_srv6_sid(const fudp *path);
FWD_EXPORT uint32_t fib_upd_msg_decode_path_get_tunnel_id(const fudp *path);
FWD_EXPORT uint32_t fib_upd_msg_decode_path_get_tunnel_type_from_tunnel_id(const fudp *path);
FWD_EXPORT uint32_t fib_upd_msg_decode_path_get_li_backup_next_hop_v4(const fudp *path);
FWD_EXPORT size_t fib_upd_msg_decode_path_get_li_pd_data(const fudp *path, const uint8_t **data);
FWD_EXPORT fib_upd_msg_p2mp_locale_ptr *fib_upd_msg_decode_path_get_p2mp_locale(fudp *path);
FWD_EXPORT fib_upd_msg_p2mp_locale_ptr *fib_upd_msg_decode_path_get_p2mp_tos_locale(fudp *path,
                                                                                    uint32_t index);
FWD_EXPORT const fib_upd_msg_decode_nnh_st *fib_upd_msg_decode_path_get_nnh(const fudp *path, uint32_t index);

/* Other records: the derived ones. */
FWD_EXPORT fib_table_st *fib_upd_msg_decode_attribute_get_table(const fib_upd_msg_decode_attribute_st *rec);
FWD_EXPORT fib_upd_msg_intf_list_elem_ptr *fib_upd_msg_decode_intf_list_get_elem(
    fib_upd_msg_decode_intf_list_st *rec, uint32_t index);
FWD_EXPORT fib_upd_msg_ecd_elem_ptr *fib_upd_msg_decode_ecd_intf_list_get_elem(fudeil *rec, uint32_t index);
/* The interface of element `index`; 0 (with a report) at or past the count. */
FWD_EXPORT uint32_t fib_upd_msg_decode_ecd_intf_list_get_ifh_from_elem(const fudeil *rec, uint32_t index);
FWD_EXPORT int fib_upd_msg_decode_ecd_intf_list_compare(const fudeil *a, const fudeil *b);
FWD_EXPORT uint32_t *fib_upd_msg_decode_opaque_get_flush_opaques_ptr(const fib_upd_msg_decode_opaque_st *rec);
FWD_EXPORT const fib_prefix_st *fib_upd_msg_decode_adj_key_get_addr(const fib_upd_msg_decode_adj_key_st *rec);

/* ---- adjacency writers ------------------------------------------------------------------ */

FWD_EXPORT size_t fib_fmt_upd_msg_decode_adj_key(char *buf, size_t size, uint32_t level,
                                                 const fib_upd_msg_decode_adj_key_st *rec);
FWD_EXPORT size_t fib_fmt_upd_msg_decode_adj_data(char *buf, size_t size, uint32_t level,
                                                  const fib_upd_msg_decode_adj_data_st *rec);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_upd_msg_hdr_st) == 4 && alignof(fib_upd_msg_hdr_st) == 1);
static_assert(sizeof(fudt) == 64);
static_assert(offsetof(fudt, table) == 16 && offsetof(fudt, ptd) == 24 && offsetof(fudt, caller_word0) == 32);
static_assert(offsetof(fudt, default_priority) == 36 && offsetof(fudt, table_id) == 44);
static_assert(offsetof(fudt, protocol) == 48 && offsetof(fudt, route_source) == 52);
static_assert(offsetof(fudt, flush_opaques) == 60);
static_assert(sizeof(fib_upd_msg_decode_nnh_st) == 48 && offsetof(fib_upd_msg_decode_nnh_st, addr) == 8);
static_assert(sizeof(fib_upd_msg_decode_lbl_nbr_st) == 48);
static_assert(offsetof(fudp, labels) == 16 && offsetof(fudp, single_label) == 24);
static_assert(offsetof(fudp, next_hop) == 32 && offsetof(fudp, li_backup_next_hop) == 80);
static_assert(offsetof(fudp, p_node_storage) == 96 && offsetof(fudp, li_backup_next_hop_storage) == 168);
static_assert(offsetof(fudp, label_flags) == 192 && offsetof(fudp, nnhs) == 240);
static_assert(offsetof(fudp, nhid) == 248 && offsetof(fudp, path_index) == 252 &&
              offsetof(fudp, nnh_count) == 254);
static_assert(offsetof(fudp, label_count) == 256 && offsetof(fudp, tos_locale_count) == 259);
static_assert(offsetof(fudp, sid) == 260 && offsetof(fudp, sid_stack) == 280);
static_assert(offsetof(fudp, tos_locales) == 296 && sizeof(fudp) == 368);
static_assert(offsetof(fudr, min_weight) - offsetof(fudr, lbl_nbr_count) == 4, "summary: 3 bytes");
static_assert(offsetof(fudr, p2mp_plat_data) % 8 == 0 && offsetof(fudr, inline_encoded) % 8 == 0);
static_assert(sizeof(fudr) > 48 * 1024 && sizeof(fudr) < 56 * 1024);
static_assert(offsetof(fudeil, elems) == sizeof(vexl_fib_upd_msg_ecd_intf_list));
static_assert(offsetof(fudeil, count) == offsetof(fudeil, ctx) + 8);
static_assert(sizeof(fib_upd_msg_srv6_gbl_addr_st) == 17 && sizeof(fib_upd_msg_srv6_gbl_mode_st) == 56);
#endif

#endif
