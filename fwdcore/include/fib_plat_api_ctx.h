/* Platform update context: the record the FIB hands to the platform plug-in's update,
 * show-data and sharing slots, one object pointer per data type. */
#ifndef FIB_PLAT_API_CTX_H
#define FIB_PLAT_API_CTX_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "fib_types.h"

FWD_BEGIN_C

#define FIB_PLAT_API_CTX_OBJ_COUNT 101u /* data types 0 to 100 */

typedef struct fib_plat_api_ctx_st {
    uint32_t pkt_proto_id; /* 12 or 30 IPv4, 19 or 32 IPv6, 13 or 35 MPLS, else common */
    uint32_t reserved0;
    fib_table_st *table;      /* table of the update; context of debug output */
    fib_table_st *plat_table; /* table for the platform, filled from the object when unset */
    void *pfx_ctx;            /* prefix context of debug output */
    uint64_t reserved1;
    void *objs[FIB_PLAT_API_CTX_OBJ_COUNT]; /* the object of each data type */
    uint8_t reserved2[48];
    FILE *evtmon_file; /* event-monitor capture file (debug enable updates only) */
    uint64_t reserved3;
} fib_plat_api_ctx_st;

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_plat_api_ctx_st) == 912);
static_assert(offsetof(fib_plat_api_ctx_st, table) == 8);
static_assert(offsetof(fib_plat_api_ctx_st, plat_table) == 16);
static_assert(offsetof(fib_plat_api_ctx_st, pfx_ctx) == 24);
static_assert(offsetof(fib_plat_api_ctx_st, objs) == 40);
static_assert(offsetof(fib_plat_api_ctx_st, objs) + 8 * 2 == 56);   /* the table */
static_assert(offsetof(fib_plat_api_ctx_st, objs) + 8 * 5 == 80);   /* a leaf */
static_assert(offsetof(fib_plat_api_ctx_st, objs) + 8 * 18 == 184); /* a light-weight LDI */
static_assert(offsetof(fib_plat_api_ctx_st, evtmon_file) == 896);
#endif

#endif
