/* Expansions of a message schema list.
 *
 * A schema list (a .def file or a list macro) names each message once, its fields in
 * declaration order:
 *
 *   VEXL_MSG(name, presence_type)
 *     VEXL_F(number, KIND, member)           KIND: U32 U64 BOOL FIXED32 FIXED64 BYTES STRING
 *                                                  PACKED_U32 REP_BYTES
 *     VEXL_M(number, KIND, member, child)    KIND: MSG (by value) REP_MSG (array)
 *   VEXL_END(name)
 *
 * The includer points VEXL_MSG, VEXL_F, VEXL_M and VEXL_END at one of the expansions below:
 * VEXL_STRUCT_* gives the C record types (members in list order, then `presence`),
 * VEXL_DESC_* (vexl/engine.h, C++) gives the descriptors the engine runs on. Both come from the
 * same list, so the layout the callers read and the tables the engine walks cannot drift. */
#ifndef VEXL_SCHEMA_H
#define VEXL_SCHEMA_H

#include "vexl/vexl.h"

/* Record members of each kind. */
#define VEXL_MEMBER_U32(m) uint32_t m;
#define VEXL_MEMBER_U64(m) uint64_t m;
#define VEXL_MEMBER_BOOL(m) uint8_t m;
#define VEXL_MEMBER_FIXED32(m) uint32_t m;
#define VEXL_MEMBER_FIXED64(m) uint64_t m;
#define VEXL_MEMBER_BYTES(m) vexl_bytes m;
#define VEXL_MEMBER_STRING(m) char *m;
#define VEXL_MEMBER_PACKED_U32(m) uint32_t *m; uint32_t m##_count;
#define VEXL_MEMBER_REP_BYTES(m) vexl_bytes *m; uint32_t m##_count;
#define VEXL_MEMBER_MSG(m, child) child m;
#define VEXL_MEMBER_REP_MSG(m, child) child *m; uint32_t m##_count;

/* C record types. */
#define VEXL_STRUCT_MSG(name, ptype) typedef ptype name##_presence_t; typedef struct name {
#define VEXL_STRUCT_F(num, kind, m) VEXL_MEMBER_##kind(m)
#define VEXL_STRUCT_M(num, kind, m, child) VEXL_MEMBER_##kind(m, child)
#define VEXL_STRUCT_END(name) name##_presence_t presence; } name;

/* Declarations of the contract functions of a message (inside an extern "C" block). */
#define VEXL_DECLARE_CODEC(M, EXPORT)                                                           \
    EXPORT int M##_decode_ext(M *msg, const uint8_t *buf, size_t len, vexl_alloc_fn_t alloc,    \
                              void *ctx, uint32_t flags);                                       \
    EXPORT size_t M##_encode_ext(const M *msg, uint8_t *buf, size_t buflen, vexl_iovec *iov,    \
                                 uint32_t *iov_count, uint32_t flags);                          \
    EXPORT int M##_duplicate(M *dst, const M *src, vexl_alloc_fn_t alloc, void *ctx);           \
    EXPORT void M##_free_ext(M *msg, vexl_free_fn_t free_fn, void *ctx, uint32_t flags);
#define VEXL_DECLARE_COMPARE(M, EXPORT) EXPORT int M##_compare(const M *a, const M *b);

/* Nothing: for expansions that skip fields or messages. */
#define VEXL_IGNORE_MSG(name, ptype)
#define VEXL_IGNORE_F(num, kind, m)
#define VEXL_IGNORE_M(num, kind, m, child)
#define VEXL_IGNORE_END(name)

#endif
