// Test helpers of libopaquewire: every message as a row (name, descriptor, its exported
// functions behind type-free entry points), for the tests, the interop test and the fuzzer.
// The engine-generic helpers (the heap behind the hooks, records, filling, hex) are those of
// the update-message tests.
#ifndef OPAQUEWIRE_OPAQUE_WIRE_TESTING_H
#define OPAQUEWIRE_OPAQUE_WIRE_TESTING_H

#include <ostream>
#include <string_view>

#include "fib_upd_msg_testing.h"
#include "vexl_fib_opaque_desc.h"

namespace opaque_wire_testing {

using namespace fib_upd_msg_testing;

struct OpaqueRow {
    const char *name;
    const vexl::Message *desc;
    const vexl::Foreign *fns;  // the exported decode, encode, duplicate, free
};

inline constexpr OpaqueRow kOpaqueMessages[] = {
#define VEXL_F VEXL_IGNORE_F
#define VEXL_M VEXL_IGNORE_M
#define VEXL_END VEXL_IGNORE_END
#define VEXL_MSG(name, ptype)                   \
    OpaqueRow{                                  \
        #name, &fib_opaque_schema::name##_desc, \
        &vexl::foreign_ops<name, name##_decode_ext, name##_encode_ext, name##_duplicate, name##_free_ext>},
#include "vexl_fib_opaque.def"
#undef VEXL_MSG
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END
};

// Test names and failure messages show the message's name.
inline void PrintTo(const OpaqueRow &r, std::ostream *os) { *os << r.name; }

inline const OpaqueRow &opaque_row(std::string_view name) {
    for (const OpaqueRow &r : kOpaqueMessages)
        if (name == r.name) return r;
    std::abort();
}

// The plain encoding through the exported encoder (dry run, then the real one).
inline Bytes encode(const OpaqueRow &r, const void *rec) {
    Bytes out(r.fns->encode(rec, nullptr, 0, nullptr, nullptr, 0));
    if (r.fns->encode(rec, out.data(), out.size(), nullptr, nullptr, 0) != out.size()) std::abort();
    return out;
}

}  // namespace opaque_wire_testing

#endif
