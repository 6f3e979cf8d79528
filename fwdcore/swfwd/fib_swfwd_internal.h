// What the forwarding core's sources share: the debug types they print under, the print that
// also feeds the platform-update failure monitor, and typed views of the objects they read.
#pragma once

#include <cstdint>

#include "db/db_common.h"
#include "db/pd_update_monitor.h"
#include "fib_debug.h"
#include "fib_swfwd.h"

namespace fib::swfwd {

constexpr uint32_t kDltErrors = FIB_DLT_ERRORS;
constexpr uint32_t kDltPacket = 3;
constexpr uint32_t kDltDrops = 4;
constexpr uint32_t kDltLib = 5;

inline uint8_t type_of(const void *obj) { return static_cast<const fib_base_st *>(obj)->fb_type; }
inline bool is_type(const void *obj, uint32_t type) { return obj != nullptr && type_of(obj) == type; }

// FIB protocol of a packet protocol id (12/30 IPv4, 19/32 IPv6, 13/35 MPLS, others 3).
inline fib_protocol_type proto_of_pkt_proto(uint32_t id) {
    return static_cast<fib_protocol_type>(fib::db::protocol_of_pkt_proto(id));
}

}  // namespace fib::swfwd

// Print under one debug type; the arguments are evaluated only when it is on.
#define SWFWD_SAY(dlt, proto, ...)                                                                     \
    do {                                                                                               \
        if (fib::db::debug_on(dlt)) {                                                                  \
            fib_dbgout_wrapper(dlt, proto, nullptr, nullptr, 0, fib_path_copy, __LINE__, __VA_ARGS__); \
        }                                                                                              \
    } while (0)

// Print under one debug type and to the platform-update failure monitor while it is active.
#define SWFWD_SAY_MON(dlt, proto, ...)                                             \
    do {                                                                           \
        SWFWD_SAY(dlt, proto, __VA_ARGS__);                                        \
        if (fib::db::pd_update_monitor_on()) {                                     \
            fib_dbgout_pd_update_wrapper(proto, nullptr, nullptr, 0, __VA_ARGS__); \
        }                                                                          \
    } while (0)

// A drop line: under packet, and once more under drops.
#define SWFWD_SAY_DROP(proto, ...)                             \
    do {                                                       \
        SWFWD_SAY(fib::swfwd::kDltPacket, proto, __VA_ARGS__); \
        SWFWD_SAY(fib::swfwd::kDltDrops, proto, __VA_ARGS__);  \
    } while (0)
