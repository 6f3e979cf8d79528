// Shared by the decode layer's sources: presence bits by field number, the conversion routine
// with its storage size, the allocation seam and the route text of reports.
#ifndef FWDCORE_UPDMSG_FIB_UPD_MSG_DECODE_INTERNAL_H
#define FWDCORE_UPDMSG_FIB_UPD_MSG_DECODE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "fib_upd_msg_decode.h"
#include "fib_upd_msg_desc.h"

namespace fib::updmsg {

// The descriptor of a message record type.
template <class M>
struct Desc;
#define VEXL_F VEXL_IGNORE_F
#define VEXL_M VEXL_IGNORE_M
#define VEXL_END VEXL_IGNORE_END
#define VEXL_MSG(name, ptype)                                                       \
    template <>                                                                     \
    struct Desc<name> {                                                             \
        static constexpr const vexl::Message *d = &fib_upd_msg_schema::name##_desc; \
    };
#include "fib_upd_msg.def"
#undef VEXL_MSG
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END

// Presence bit of field number N of message M (bits follow declaration order, not numbers).
template <class M, unsigned N>
constexpr uint64_t bit_of() {
    static_assert(N > 0 && N <= vexl::kMaxFieldNumber && Desc<M>::d->by_number[N] != 0, "field not declared");
    return uint64_t(1) << (Desc<M>::d->by_number[N] - 1);
}
template <unsigned N, class M>
inline bool has(const M &m) {
    return (m.presence & bit_of<M, N>()) != 0;
}
template <unsigned N, class M>
inline void set_has(M &m, bool on) {
    using P = decltype(m.presence);
    if (on) {
        m.presence = P(m.presence | P(bit_of<M, N>()));
    } else {
        m.presence = P(m.presence & P(~bit_of<M, N>()));
    }
}

// Whether any declared field of a message is present. A decode clears only the declared bits
// of a presence word, so the other bits keep whatever the caller's record held.
template <class M>
inline bool any_field(const M &m) {
    return (uint64_t(m.presence) & Desc<M>::d->mask) != 0;
}

// A nested prefix counts as given when its field is present or any of its own fields is.
template <unsigned N, class M>
inline bool has_prefix(const M &m, const vexl_fib_upd_msg_prefix &p) {
    return has<N>(m) || any_field(p);
}

// The address every absent prefix of a decoded record points at: 24 zero bytes.
extern const uint8_t kZeroAddr[FIB_UPD_MSG_ADDR_STORAGE];

enum class ConvMode { address, prefix };
// The conversion of a prefix message: `storage_size` bytes at `storage`; an IPv6 address that
// does not fit is refused with a report. `in_place`: an aligned full-size IPv6 address may be
// referenced in the message instead of copied.
void convert_prefix(const vexl_fib_upd_msg_prefix &msg, fib_prefix_st &out, uint8_t *storage,
                    size_t storage_size, ConvMode mode, bool in_place = true);
inline void set_absent(fib_prefix_st &p, uint32_t protocol) {
    p.protocol = uint16_t(protocol);
    p.length = 0;
    p.reserved = 0;
    p.addr = kZeroAddr;
}

// The layer's own arrays (overflow paths, NNH arrays, SID stacks): zeroed, failing where a test
// armed the fault point "fib_upd_msg_decode_alloc"; released with release().
void *alloc_zeroed(size_t count, size_t size);
void release(void *p);

// "prefix tableid" of a decoded route for reports.
const char *route_text(const fudr *r, uint32_t level);

// The item writer of the decoded-message texts.
size_t fmt_item(char *buf, size_t size, uint32_t level, int indent, const char *label, bool show_label,
                bool &first);

// Label-info type (used by the path accessors too).
uint32_t li_type(const fudr *r);

}  // namespace fib::updmsg

#endif
