// Shared by the cofo-update decode and printers: presence bits of the cofo messages by field
// number and the route-distinguisher rules.
#ifndef FWDCORE_UPDMSG_FIB_COFO_UPD_INTERNAL_H
#define FWDCORE_UPDMSG_FIB_COFO_UPD_INTERNAL_H

#include "fib_cofo_upd.h"
#include "fib_upd_msg_decode_internal.h"

namespace fib::updmsg {

#define VEXL_F VEXL_IGNORE_F
#define VEXL_M VEXL_IGNORE_M
#define VEXL_END VEXL_IGNORE_END
#define VEXL_MSG(name, ptype)                                                       \
    template <>                                                                     \
    struct Desc<name> {                                                             \
        static constexpr const vexl::Message *d = &fib_upd_msg_schema::name##_desc; \
    };
#include "fib_cofo_upd_msg.def"
#undef VEXL_MSG
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END

// A nested route distinguisher counts as present when its field is or any of its own fields.
template <unsigned N, class M>
inline bool rd_present(const M &m) {
    return has<N>(m) || any_field(m.route_distinguisher);
}
// Present with RD bytes.
template <unsigned N, class M>
inline bool rd_has_bytes(const M &m) {
    return rd_present<N>(m) && has<2>(m.route_distinguisher);
}

// PIC words of a bytes field, big-endian on the wire, turned to host order in place once:
// `done` marks the conversion.
uint32_t pic_words(vexl_bytes &pic, uint8_t &done, uint8_t bit, const uint64_t **out);

}  // namespace fib::updmsg

#endif
