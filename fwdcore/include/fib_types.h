/* Records shared by every part of the FIB library: the common object header and the prefix. */
#ifndef FIB_TYPES_H
#define FIB_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

/* Protocols: 0 IPv4, 1 IPv6, 2 MPLS; 3 is the common (protocol-less) slot. */
typedef uint32_t fib_protocol_type;
#define FIB_PROTOCOL_IPV4 0u
#define FIB_PROTOCOL_IPV6 1u
#define FIB_PROTOCOL_MPLS 2u
#define FIB_PROTOCOL_COMMON 3u

typedef uint64_t fib_obj_id_t;

/* Data types of FIB objects (the type byte of their header). */
typedef enum fib_data_type {
#define FIB_DATA_TYPE(number, name) FIB_DATA_TYPE_##name = number,
#include "fib_data_types.def"
#undef FIB_DATA_TYPE
} fib_data_type;
#define FIB_DATA_TYPE_COUNT 101u /* data types 0 to 100 */

/* The header every FIB object in shared memory starts with. */
typedef struct fib_base_st {
    uint32_t refcount;
    uint32_t age_lo; /* age stamp, low 32 bits (ms since the FIB reset) */
    uint8_t age_hi;  /* age stamp, bits 32 to 39 */
    uint8_t fb_type; /* FIB_DATA_TYPE_* */
    uint8_t flags_ext;
    uint8_t type_byte;
    uint32_t flags;
    fib_obj_id_t obj_id;
} fib_base_st;

/* A prefix: the address bytes live elsewhere (network order). An IPv6 prefix of length 160 is
 * a link-local key of 20 bytes (host-order interface handle, then the address) only when its
 * reserved word says the address holds them (20 or more): the length alone comes from the wire
 * or shared memory and may sit on a 16-byte address. 0 means the protocol's address size. */
typedef struct fib_prefix_st {
    uint16_t protocol;
    uint16_t length;
    uint32_t reserved; /* IPv6: address bytes held, 0 = 16; MPLS: may hold the key itself */
    const uint8_t *addr;
} fib_prefix_st;

/* Objects the formatters and hooks name but whose records live in other modules. */
typedef struct fib_table_st fib_table_st;
typedef struct fib_leaf_st fib_leaf_st;
typedef struct fib_nh_base_st fib_nh_base_st;
typedef struct fib_path_list_st fib_path_list_st;

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_base_st) == 24);
static_assert(offsetof(fib_base_st, age_lo) == 4);
static_assert(offsetof(fib_base_st, age_hi) == 8);
static_assert(offsetof(fib_base_st, fb_type) == 9);
static_assert(offsetof(fib_base_st, flags_ext) == 10);
static_assert(offsetof(fib_base_st, type_byte) == 11);
static_assert(offsetof(fib_base_st, flags) == 12);
static_assert(offsetof(fib_base_st, obj_id) == 16);
static_assert(sizeof(fib_prefix_st) == 16);
static_assert(offsetof(fib_prefix_st, length) == 2);
static_assert(offsetof(fib_prefix_st, addr) == 8);
#endif

#endif
