/* Saved routes: a leaf keeps up to 14 encoded route updates of other route sources (updates that
 * are not the active one), in a list sorted by ascending source whose head is the leaf's
 * saved_routes word. The FIB manager writes the lists; clients find a record by source and
 * decode it back into a decoded route (fudr) exactly as an update from the wire. Nothing here
 * takes a lock: the caller reads the list as its context allows. */
#ifndef FIB_SAVED_ROUTE_H
#define FIB_SAVED_ROUTE_H

#include <stdbool.h>
#include <stdint.h>

#include "fib_objects.h"
#include "fib_upd_msg_decode.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

/* Records a list holds at most. */
#define FIB_ROUTE_SAVED_MAX 14u

/* flags (u16 at 26) */
#define FIB_ROUTE_SAVED_FLAG_MARK_SAVED 0x0002u /* mark the decoded route as saved */
#define FIB_ROUTE_SAVED_FLAG_SVD_REMOTE 0x0008u
#define FIB_ROUTE_SAVED_FLAG_ATTACHED 0x0010u
#define FIB_ROUTE_SAVED_FLAG_CONNECTED 0x0020u
#define FIB_ROUTE_SAVED_FLAG_NO_SANITY 0x0800u /* skip the label sanity check */

/* Label that the sanity check reports in an output label stack. */
#define FIB_ROUTE_SAVED_UNKNOWN_LABEL 0x100002u

/* Saved-route record: this header, then `len` bytes of the encoded route message. */
typedef struct fib_route_saved_st {
    struct fib_route_saved_st *next; /* 0 */
    uint8_t reserved8[16];
    uint16_t len;   /* 24: bytes of the encoded route */
    uint16_t flags; /* 26 */
    uint8_t reserved28[4];
    uint8_t source; /* 32: fib_route_source_type of the saved update */
    uint8_t reserved33[15];
    /* 48: the encoded route */
} fib_route_saved_st;

/* The encoded route of a record. */
static inline const uint8_t *fib_route_saved_encoded(const fib_route_saved_st *rec) {
    return (const uint8_t *)(rec + 1);
}

/* The record of `source`, or null (a null leaf too). */
FWD_EXPORT fib_route_saved_st *fib_route_saved_find(fib_leaf_st *leaf, uint32_t source);
/* As find; *prev (when given) becomes the last record of a smaller source, the insertion point of
 * a new record, or null. A list that goes on past 14 smaller sources is reported: null. */
FWD_EXPORT fib_route_saved_st *fib_route_saved_find_internal(fib_leaf_st *leaf, uint32_t source,
                                                             fib_route_saved_st **prev);

FWD_EXPORT bool fib_route_saved_is_svd_remote(const fib_route_saved_st *rec);
FWD_EXPORT bool fib_route_saved_is_attached(const fib_route_saved_st *rec);
FWD_EXPORT bool fib_route_saved_is_connected(const fib_route_saved_st *rec);

/* Clears and fills the decoded table context embedded in `route`: the table (its id and
 * protocol), or without one the protocol behind `protocol`; the route source; the calling
 * thread's per-thread data. The context. */
FWD_EXPORT fudt *fib_route_saved_init_fudt_ctx(fudr *route, fib_table_st *table, const uint32_t *protocol,
                                               uint32_t source);

/* Decodes the record into `route` with `source` as the route source of the decode; a record of
 * another source has its own written as the label source afterwards. Encoded routes of up to
 * 512 bytes are copied into the route's inline buffer, longer ones into a heap buffer that the
 * route's clean-up frees. *out = route on success, else null (and the route holds nothing to
 * clean up). 0; 0x4ff40200 for a missing table, record or route; 0xcff40800 without memory; the
 * decode's code. */
FWD_EXPORT zerkno fib_route_saved_extract_to_fudr_w_src(fib_table_st *table, const fib_route_saved_st *rec,
                                                        uint32_t source, fudr *route, fudr **out);
/* With the record's own source. */
FWD_EXPORT zerkno fib_route_saved_extract_to_fudr(fib_table_st *table, const fib_route_saved_st *rec,
                                                  fudr *route, fudr **out);
/* With the leaf's table and the record's own source. */
FWD_EXPORT zerkno fib_route_saved_extract_to_fudr_w_leaf(const fib_leaf_st *leaf,
                                                         const fib_route_saved_st *rec, fudr *route,
                                                         fudr **out);

/* Reports each output label 0x100002 of the route's paths; changes nothing. */
FWD_EXPORT void fib_route_saved_sanity_check_fudr(const fudr *route);

FWD_END_C

#ifdef __cplusplus
static_assert(offsetof(fib_route_saved_st, len) == 24 && offsetof(fib_route_saved_st, flags) == 26);
static_assert(offsetof(fib_route_saved_st, source) == 32 && sizeof(fib_route_saved_st) == 48);
#endif

#endif
