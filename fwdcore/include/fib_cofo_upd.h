/* Decoded cofo-update messages: the key and data blobs of cofo opaque objects.
 *
 * A cofo opaque object carries a local key (SDR id and, as remote-key bytes, the inner key or
 * data message) and a data blob (route data or next-next-hop info data). Every decode here
 * copies: strings, bytes and arrays belong to the decoded message and are released by its
 * cleanup, which frees whatever the decode left and may be called after a failed decode.
 *
 * Codes: 0 success, 0x4ff47200 (FIB_ZERK_INCONSISTENT) decode failure, 0x4ff40200 bad argument,
 * 0xcff40800 out of memory. */
#ifndef FIB_COFO_UPD_H
#define FIB_COFO_UPD_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "fib_types.h"
#include "fib_upd_msg.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

#define FIB_COFO_UPD_MAX_PATHS 1024u
#define FIB_COFO_UPD_MAX_ADDRS 64u
#define FIB_COFO_UPD_MAX_BMIS 64u
#define FIB_COFO_UPD_RD_SIZE 8u

/* Bits of the decoded-mark bytes. */
#define FIB_COFO_UPD_DECODED 0x1u
#define FIB_COFO_UPD_PIC_HOST 0x2u /* the PIC words are in host order already */

typedef struct fib_cofo_upd_msg_decode_route_key_st {
    vexl_fib_cofo_upd_msg_route_key msg;
    fib_prefix_st prefix;
    uint8_t prefix_storage[24];
    uint8_t decoded;
} fib_cofo_upd_msg_decode_route_key_st;

typedef struct fib_cofo_upd_msg_decode_path_st {
    vexl_fib_cofo_upd_msg_path *path;
    fib_prefix_st next_hop;
    uint8_t next_hop_storage[32];
} fib_cofo_upd_msg_decode_path_st;

typedef struct fib_cofo_upd_msg_decode_route_data_st {
    vexl_fib_cofo_upd_msg_route_data msg;
    fib_cofo_upd_msg_decode_path_st paths[FIB_COFO_UPD_MAX_PATHS];
    uint16_t path_count;
    uint8_t decoded;
} fib_cofo_upd_msg_decode_route_data_st;

typedef struct fib_cofo_upd_msg_decode_nnh_info_key_st {
    vexl_fib_cofo_upd_msg_nnh_info_key msg;
    uint8_t decoded;
} fib_cofo_upd_msg_decode_nnh_info_key_st;

/* A bundle member: the member message and whether its PIC words are in host order already. */
typedef struct fib_cofo_upd_msg_decode_bmi_st {
    vexl_fib_cofo_upd_msg_bundle_member_info *bmi;
    uint8_t pic_host;
} fib_cofo_upd_msg_decode_bmi_st;

typedef struct fib_cofo_upd_msg_decode_nnh_info_data_st {
    vexl_fib_cofo_upd_msg_nnh_info_data msg;
    fib_prefix_st addresses[FIB_COFO_UPD_MAX_ADDRS];
    uint8_t address_storage[FIB_COFO_UPD_MAX_ADDRS][24];
    fib_cofo_upd_msg_decode_bmi_st bmis[FIB_COFO_UPD_MAX_BMIS];
    uint16_t address_count;
    uint8_t bmi_count;
    uint8_t decoded; /* FIB_COFO_UPD_DECODED, FIB_COFO_UPD_PIC_HOST */
} fib_cofo_upd_msg_decode_nnh_info_data_st;

typedef struct fib_cofo_upd_msg_decode_local_key_st {
    vexl_fib_cofo_upd_msg_local_key msg;
    uint8_t decoded;
} fib_cofo_upd_msg_decode_local_key_st;

typedef fib_cofo_upd_msg_decode_route_key_st fcurk;
typedef fib_cofo_upd_msg_decode_route_data_st fcurd;
typedef fib_cofo_upd_msg_decode_path_st fcup;
typedef fib_cofo_upd_msg_decode_nnh_info_key_st fcunk;
typedef fib_cofo_upd_msg_decode_nnh_info_data_st fcund;
typedef fib_cofo_upd_msg_decode_bmi_st fcubmi;
typedef fib_cofo_upd_msg_decode_local_key_st fculk;

/* ---- decodes and cleanups ---------------------------------------------------------------- */

/* Failure: reported, 0x4ff47200, unmarked. Success: the prefix converted (prefix mode). */
FWD_EXPORT zerkno fib_cofo_upd_msg_decode_route_key(const uint8_t *buf, uint32_t len, fcurk *rec);
FWD_EXPORT void fib_cofo_upd_msg_decode_route_key_cleanup(fcurk *rec);
/* Null buffer, zero length or null record: 0x4ff40200. More than 1024 paths: reported, 1024
 * kept. Failure: reported, 0x4ff47200, unmarked. */
FWD_EXPORT zerkno fib_cofo_upd_msg_decode_route_data(const uint8_t *buf, uint32_t len, fcurd *rec);
FWD_EXPORT void fib_cofo_upd_msg_decode_route_data_cleanup(fcurd *rec);
/* Marked also after a failure (0x4ff47200). */
FWD_EXPORT zerkno fib_cofo_upd_msg_decode_nnh_info_key(const uint8_t *buf, uint32_t len, fcunk *rec);
FWD_EXPORT void fib_cofo_upd_msg_decode_nnh_info_key_cleanup(fcunk *rec);
/* A failure is reported and the rest converted all the same (0x4ff47200). The first 64
 * addresses are kept silently; more than 64 bundle members are reported and cut to 64. */
FWD_EXPORT zerkno fib_cofo_upd_msg_decode_nnh_info_data(const uint8_t *buf, uint32_t len, fcund *rec);
FWD_EXPORT void fib_cofo_upd_msg_decode_nnh_info_data_cleanup(fcund *rec);
/* Marked also after a failure (0x4ff47200). */
FWD_EXPORT zerkno fib_cofo_upd_msg_decode_local_key(const uint8_t *buf, uint32_t len, fculk *rec);
FWD_EXPORT void fib_cofo_upd_msg_decode_local_key_cleanup(fculk *rec);

/* A zeroed local-key record on the heap; freed (and *rec set to null) by _free. */
FWD_EXPORT zerkno fib_cofo_upd_msg_decode_local_key_alloc(fculk **out);
FWD_EXPORT void fib_cofo_upd_msg_decode_local_key_free(fculk **rec);

/* ---- accessors ----------------------------------------------------------------------------- */

FWD_EXPORT bool fib_cofo_upd_msg_decode_route_key_has_prefix(const fcurk *rec);
FWD_EXPORT const fib_prefix_st *fib_cofo_upd_msg_decode_route_key_get_prefix(const fcurk *rec);
FWD_EXPORT bool fib_cofo_upd_msg_decode_route_key_has_vrf_name(const fcurk *rec);
FWD_EXPORT const char *fib_cofo_upd_msg_decode_route_key_get_vrf_name(const fcurk *rec);
FWD_EXPORT bool fib_cofo_upd_msg_decode_route_key_has_rd(const fcurk *rec);
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_route_key_get_rd(const fcurk *rec, const uint8_t **out);
FWD_EXPORT bool fib_cofo_upd_msg_decode_route_key_has_local_label(const fcurk *rec);
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_route_key_get_local_label(const fcurk *rec);

FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_route_data_get_path_num(const fcurd *rec);
FWD_EXPORT const fcup *fib_cofo_upd_msg_decode_route_get_path(const fcurd *rec, uint32_t idx);
FWD_EXPORT bool fib_cofo_upd_msg_decode_path_has_ifindex(const fcup *p);
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_path_get_ifindex(const fcup *p);
FWD_EXPORT bool fib_cofo_upd_msg_decode_path_has_vrf_name(const fcup *p);
FWD_EXPORT const char *fib_cofo_upd_msg_decode_path_get_vrf_name(const fcup *p);
FWD_EXPORT bool fib_cofo_upd_msg_decode_path_has_rd(const fcup *p);
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_path_get_rd(const fcup *p, const uint8_t **out);
FWD_EXPORT bool fib_cofo_upd_msg_decode_path_has_next_hop(const fcup *p);
FWD_EXPORT const fib_prefix_st *fib_cofo_upd_msg_decode_path_get_next_hop_prefix(const fcup *p);

FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_key_has_ifindex(const fcunk *rec);
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_nnh_info_key_get_ifindex(const fcunk *rec);

FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_data_has_iftype(const fcund *rec);
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_nnh_info_data_get_iftype(const fcund *rec);
FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_data_has_parent_ifindex(const fcund *rec);
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_nnh_info_data_get_parent_ifindex(const fcund *rec);
FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_data_has_parent_iftype(const fcund *rec);
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_nnh_info_data_get_parent_iftype(const fcund *rec);
FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_data_has_ifstate(const fcund *rec);
FWD_EXPORT uint8_t fib_cofo_upd_msg_decode_nnh_info_data_get_ifstate(const fcund *rec);
FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_data_has_address(const fcund *rec);
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_nnh_info_data_get_num_of_address(const fcund *rec);
FWD_EXPORT const fib_prefix_st *fib_cofo_upd_msg_decode_nnh_info_data_get_address(const fcund *rec,
                                                                                  uint32_t idx);
FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_data_has_vrf_name(const fcund *rec);
FWD_EXPORT const char *fib_cofo_upd_msg_decode_nnh_info_data_get_vrf_name(const fcund *rec);
FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_data_has_rd(const fcund *rec);
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_nnh_info_data_get_rd(const fcund *rec, const uint8_t **out);
/* PIC getters: the words in host order (converted from big-endian once per record), their
 * number as the result; *out (when given) is null without a PIC list. */
FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_data_has_pic(const fcund *rec);
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_nnh_info_data_get_pic(fcund *rec, const uint64_t **out);
FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_data_has_bmi(const fcund *rec);
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_nnh_info_data_get_bmi_num(const fcund *rec);
FWD_EXPORT fcubmi *fib_cofo_upd_msg_decode_nnh_info_data_get_bmi(fcund *rec, uint32_t idx);

FWD_EXPORT bool fib_cofo_upd_msg_decode_bmi_has_ifindex(const fcubmi *b);
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_bmi_get_ifindex(const fcubmi *b);
FWD_EXPORT bool fib_cofo_upd_msg_decode_bmi_has_ul_id(const fcubmi *b);
FWD_EXPORT uint8_t fib_cofo_upd_msg_decode_bmi_get_ul_id(const fcubmi *b);
FWD_EXPORT bool fib_cofo_upd_msg_decode_bmi_has_weight(const fcubmi *b);
FWD_EXPORT uint8_t fib_cofo_upd_msg_decode_bmi_get_weight(const fcubmi *b);
FWD_EXPORT bool fib_cofo_upd_msg_decode_bmi_has_order_num(const fcubmi *b);
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_bmi_get_order_num(const fcubmi *b);
FWD_EXPORT bool fib_cofo_upd_msg_decode_bmi_has_pic(const fcubmi *b);
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_bmi_get_pic(fcubmi *b, const uint64_t **out);

FWD_EXPORT bool fib_cofo_upd_msg_decode_local_key_has_sdr_id(const fculk *rec);
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_local_key_get_sdr_id(const fculk *rec);
FWD_EXPORT bool fib_cofo_upd_msg_decode_local_key_has_remote_key(const fculk *rec);
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_local_key_get_remote_key(const fculk *rec, const uint8_t **out);

/* ---- printers -------------------------------------------------------------------------------- */

/* One line of show text for a key, or a key and its data. Blob lengths and the text size count
 * their low 16 bits; the text never runs past the size. A key blob that fails to decode gives
 * its code; one without remote key, or a missing data blob, leaves the text untouched (0). */
FWD_EXPORT zerkno fib_cofo_upd_msg_decode_opaque_nnh_info_key(const uint8_t *key, uint32_t key_len,
                                                              char *text, uint32_t size);
FWD_EXPORT zerkno fib_cofo_upd_msg_decode_opaque_nnh_info_data(const uint8_t *key, uint32_t key_len,
                                                               const uint8_t *data, uint32_t data_len,
                                                               char *text, uint32_t size);
FWD_EXPORT zerkno fib_cofo_upd_msg_decode_opaque_route_key(const uint8_t *key, uint32_t key_len, char *text,
                                                           uint32_t size);
FWD_EXPORT zerkno fib_cofo_upd_msg_decode_opaque_route_data(const uint8_t *key, uint32_t key_len,
                                                            const uint8_t *data, uint32_t data_len,
                                                            char *text, uint32_t size);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(vexl_fib_cofo_upd_msg_route_key) == 80);
static_assert(offsetof(fcurk, prefix) == 80 && offsetof(fcurk, prefix_storage) == 96);
static_assert(offsetof(fcurk, decoded) == 120 && sizeof(fcurk) == 128);
static_assert(offsetof(fcup, path) == 0 && offsetof(fcup, next_hop) == 8);
static_assert(offsetof(fcup, next_hop_storage) == 24 && sizeof(fcup) == 56);
static_assert(sizeof(vexl_fib_cofo_upd_msg_route_data) == 16 && offsetof(fcurd, paths) == 16);
static_assert(offsetof(fcurd, path_count) == 57360 && offsetof(fcurd, decoded) == 57362);
static_assert(sizeof(fcurd) == 57368);
static_assert(sizeof(vexl_fib_cofo_upd_msg_nnh_info_key) == 8 && offsetof(fcunk, decoded) == 8);
static_assert(sizeof(fcunk) == 12);
static_assert(offsetof(fcubmi, bmi) == 0 && offsetof(fcubmi, pic_host) == 8 && sizeof(fcubmi) == 16);
static_assert(sizeof(vexl_fib_cofo_upd_msg_nnh_info_data) == 96 && offsetof(fcund, addresses) == 96);
static_assert(offsetof(fcund, address_storage) == 1120 && offsetof(fcund, bmis) == 2656);
static_assert(offsetof(fcund, address_count) == 3680 && offsetof(fcund, bmi_count) == 3682);
static_assert(offsetof(fcund, decoded) == 3683 && sizeof(fcund) == 3688);
static_assert(sizeof(vexl_fib_cofo_upd_msg_local_key) == 24 && offsetof(fculk, decoded) == 24);
static_assert(sizeof(fculk) == 32);
#endif

#endif
