/* Event-count histograms of the FIB manager: per protocol, how often each route producer
 * caused each kind of update (PROD-HIST), how often the platform was asked to create, delete
 * or modify each object type and how often that failed (PLAT-HIST), object-specific events
 * (OBJ-HIST) and retries (RETRY-HIST). Every entry has a trace-point id; ids of one protocol
 * lie in [protocol * stride, (protocol + 1) * stride). */
#ifndef FIB_TALLY_LOG_H
#define FIB_TALLY_LOG_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"
#include "plat/ringlog.h"
#include "plat/tallylog.h"
#include "zerkno.h"

FWD_BEGIN_C

#define FIB_EC_PROTO_COUNT 4u
#define FIB_EC_HIST_COUNT 4u
#define FIB_EC_DATA_TYPES 101u
#define FIB_EC_OBJ_SPEC_COUNT 4u

typedef struct fib_tally_log_range_st {
    uint64_t rows;
    uint64_t columns; /* ids per row */
    uint64_t rows_used;
    uint64_t columns_used;
    uint32_t first_id;
    uint32_t last_id;
    uint64_t entry_count;
} fib_tally_log_range_st;

/* The stride, then per data type the index of its first object-specific event and their count. */
typedef struct fib_tally_log_proto_ranges_st {
    uint32_t stride;
    uint16_t obj_spec_first[FIB_EC_DATA_TYPES];
    uint8_t obj_spec_count[FIB_EC_DATA_TYPES];
} fib_tally_log_proto_ranges_st;

/* Object-specific events: data type * 100 + event number. */
FWD_EXPORT extern const uint32_t s_fib_ec_obj_spec_tpid[FIB_EC_OBJ_SPEC_COUNT];
FWD_EXPORT extern fib_tally_log_proto_ranges_st s_fib_tally_log_proto_ranges;

FWD_EXPORT zerkno fib_tally_log_init(void);
FWD_EXPORT ec_array_st *fib_tally_log_create_hist_array(uint32_t protocol, uint32_t histogram, zerkno *err);
FWD_EXPORT int fib_tally_log_decode_sum(const ringlog_entry_st *entry, const ringlog_decode_st *ctx,
                                        char *out, size_t size);
FWD_EXPORT const char *fib_tally_log_get_obj_name(uint32_t data_type);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_tally_log_range_st) == 48);
static_assert(offsetof(fib_tally_log_range_st, first_id) == 32);
static_assert(offsetof(fib_tally_log_range_st, entry_count) == 40);
static_assert(sizeof(fib_tally_log_proto_ranges_st) == 308);
static_assert(offsetof(fib_tally_log_proto_ranges_st, obj_spec_count) == 206);
#endif

#endif
