// Every wire message of the library as a row: name, descriptor, its exported functions behind
// type-free entry points, and its compare function (update family only). For the programs that
// run over all messages at once: property tests, interop tests, fuzzers, benchmarks.
#ifndef FWDCORE_UPDMSG_FIB_UPD_MSG_REGISTRY_H
#define FWDCORE_UPDMSG_FIB_UPD_MSG_REGISTRY_H

#include <cstring>
#include <string_view>

#include "fib_upd_msg_desc.h"

namespace fib_upd_msg_schema {

enum class Family { update, cofo, ipc };

struct MessageRow {
    const char *name;
    Family family;
    const vexl::Message *desc;
    const vexl::Foreign *fns;                     // the exported decode, encode, duplicate, free
    int (*compare)(const void *, const void *);  // the exported compare, or null
};

#define FIB_UPD_MSG_ROW(name, fam, cmp)                                                                   \
    MessageRow{#name, Family::fam, &name##_desc,                                                          \
               &vexl::foreign_ops<name, name##_decode_ext, name##_encode_ext, name##_duplicate, name##_free_ext>, \
               cmp},
#define FIB_UPD_MSG_CMP(name) \
    [](const void *a, const void *b) { return name##_compare(static_cast<const name *>(a), static_cast<const name *>(b)); }

inline constexpr MessageRow kMessages[] = {
#define VEXL_F VEXL_IGNORE_F
#define VEXL_M VEXL_IGNORE_M
#define VEXL_END VEXL_IGNORE_END
#define VEXL_MSG(name, ptype) FIB_UPD_MSG_ROW(name, update, FIB_UPD_MSG_CMP(name))
#include "fib_upd_msg.def"
#undef VEXL_MSG
#define VEXL_MSG(name, ptype) FIB_UPD_MSG_ROW(name, cofo, nullptr)
#include "fib_cofo_upd_msg.def"
#undef VEXL_MSG
#define VEXL_MSG(name, ptype) FIB_UPD_MSG_ROW(name, ipc, nullptr)
#include "fib_ipc_msg.def"
#undef VEXL_MSG
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END
};
#undef FIB_UPD_MSG_ROW
#undef FIB_UPD_MSG_CMP

inline constexpr size_t kMessageCount = sizeof kMessages / sizeof kMessages[0];

inline const MessageRow *find_message(std::string_view name) {
    for (const MessageRow &r : kMessages)
        if (name == r.name) return &r;
    return nullptr;
}

}  // namespace fib_upd_msg_schema

#endif
