// What resolution and the walks share: typed views of the objects they step through, the
// guarded path access and the prints that go to a debug type and the failure monitor.
#pragma once

#include <cstdint>

#include "db/pd_update_monitor.h"
#include "fib_debug.h"
#include "fib_ldi.h"

// Debug types of the prints here.
#define FIB_LDI_DLT_PKT 3u
#define FIB_LDI_DLT_EXT_CLIENT 7u

// Print to a debug type and to the platform-update failure monitor; the arguments are only
// evaluated when one of them listens.
#define FIB_LDI_SAY(dlt, proto, ...)                                                                   \
    do {                                                                                               \
        if (fib::db::debug_on(dlt)) {                                                                  \
            fib_dbgout_wrapper(dlt, proto, nullptr, nullptr, 0, fib_path_copy, __LINE__, __VA_ARGS__); \
        }                                                                                              \
        if (fib::db::pd_update_monitor_on()) {                                                         \
            fib_dbgout_pd_update_wrapper(proto, nullptr, nullptr, 0, __VA_ARGS__);                     \
        }                                                                                              \
    } while (0)

namespace fib::ldi {

inline uint8_t type_of(const void *obj) { return static_cast<const fib_base_st *>(obj)->fb_type; }
inline uint32_t flags_of(const void *obj) { return static_cast<const fib_base_st *>(obj)->flags; }
inline bool is_type(const void *obj, uint32_t type) { return obj != nullptr && type_of(obj) == type; }

// The protection object of an FRR next hop (word at 200) and its "frr active" flag.
constexpr uint32_t kFrrProtectOffset = 200;
constexpr uint32_t kFrrActiveFlag = 0x20;
const fib_base_st *frr_protection(const fib_base_st *frr);

// `pl` when it is a path list (data type 7), else null.
const fib_path_list_st *path_list_of(const void *pl);

// The first path entry of a path list (its 72-byte entry array at word 64), or null.
const fib_pl_entry_st *first_entry(const fib_path_list_st *pl);

// The leaf a recursive next hop resolves through: its path list when not unresolved, and the
// object of the first path entry, which must be a leaf. Null otherwise, and for objects of
// other types in the places of the next hop and its path list.
fib_leaf_st *resolving_leaf(const fib_rnh_st *rnh);

}  // namespace fib::ldi
