// The shape shared by the object formatters.
#include "format/fib_fmt_obj_common.h"

#include <cstdarg>
#include <iterator>

#include "fib_assert.h"
#include "fib_fmt_obj.h"
#include "fib_fmt_values.h"
#include "fib_shm.h"

namespace fib::fmt {

namespace {

// Indexed by raw protocol numbers in lower_proto_name and by the FIB_PROTOCOL_ constants in
// pkt_proto_name, so the order of the names has to follow those constants.
constexpr const char *kLowerProtoNames[] = {"ipv4", "ipv6", "mpls", "common"};

}  // namespace

Out &Out::put(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // add() caps the count at the room: with room 10 and 8 used, a result of 5 moves the count to
    // 10, not 13, and later pieces find left() at 0.
    add(fib_vsnprintf(cur(), left(), format, args));
    va_end(args);
    return *this;
}

// Passing the text through "%s" keeps a percent sign in it from being read as a conversion.
Out &Out::text(const char *s) { return put("%s", s); }

Out &Out::newline(uint32_t indent) {
    // "%*c" with width 0 would still print its one blank, so indentation 0 has to leave before the
    // put.
    if (indent == 0) {
        return *this;
    }
    return put("\n%*c", static_cast<int>(indent), ' ');
}

Out &Out::obj_id(fib_dbg_lvl_type level, const fib_base_st *obj) { return call(fib_fmt_obj_id, level, obj); }

Out &Out::ptr(fib_dbg_lvl_type level, const void *p) {
    if (!is_pointer_level(level)) {
        return *this;
    }
    return put("[%p]", p);
}

Out &Out::flags(FlagPrinter printer, uint32_t value, const char *separator, const char *empty_text) {
    // With no room left, left() - 1 would wrap to the largest size_t and the printer would be
    // offered space that does not exist.
    if (left() == 0) {
        return *this;
    }
    const size_t length = left() - 1;
    // The printer takes a 32-bit length, and a bare cast would turn 2^32 into 0, so larger rooms
    // are clamped.
    return add(printer(cur(), static_cast<uint32_t>(length < UINT32_MAX ? length : UINT32_MAX), value,
                       separator, empty_text));
}

Out &Out::child(uint32_t indent, fib_dbg_lvl_type level, const void *obj) {
    return call(fib_fmt_fib_base, indent, level, static_cast<const fib_base_st *>(obj));
}

Out &Out::age(const fib_base_st *obj) { return text(age_text(obj)); }

Out &Out::parent_text(const fib_trkr_st *trkr) {
    const auto *parent = static_cast<const fib_base_st *>(fib_trkr_get_parent(trkr));
    if (parent == nullptr) {
        return put(" parent:%p", static_cast<const void *>(nullptr));
    }
    return put(", %s parent:%p", fib_dbg_fmt_data_type(parent->fb_type), static_cast<const void *>(parent));
}

Out &Out::encap_id_item(const char *label, uint64_t encap_id) {
    if (encap_id == FIB_ENCAP_ID_NONE) {
        return *this;
    }
    return text(label).call(fib_fmt_encap_id, encap_id);
}

const char *age_text(const fib_base_st *obj) {
    // age_hi is widened before the shift so that its bits survive: age_hi 1 and age_lo 5 give
    // 4294967301.
    const uint64_t stamp = uint64_t{obj->age_lo} | (uint64_t{obj->age_hi} << 32);
    constexpr uint64_t kNsecPerMsec = 1000000;
    return fib_dbg_fmt_time_nsec(fib_shm_get_abs_ts_since_reset(stamp) * kNsecPerMsec);
}

const char *lower_proto_name(uint32_t proto) {
    if (proto < std::size(kLowerProtoNames)) {
        return kLowerProtoNames[proto];
    }
    // A buffer of the calling thread's ring: another thread's text never lands in it.
    char *text = fib_fmt_get_buffer();
    // The number is printed signed, so 4 gives "proto_err 4" and 0xffffffff gives "proto_err -1".
    fib_snprintf(text, FIB_FMT_BUF_SIZE, "proto_err %d", static_cast<int>(proto));
    return text;
}

const char *pkt_proto_name(uint32_t pkt_proto) {
    switch (pkt_proto) {
        case 12:
        case 30:
            return kLowerProtoNames[FIB_PROTOCOL_IPV4];
        case 19:
        case 32:
            return kLowerProtoNames[FIB_PROTOCOL_IPV6];
        case 13:
        case 35:
            return kLowerProtoNames[FIB_PROTOCOL_MPLS];
        default:
            // An unlisted id reads as "common" and never as an error text, unlike in
            // lower_proto_name.
            return kLowerProtoNames[FIB_PROTOCOL_COMMON];
    }
}

char *take_buffer(Ring ring, fib_dbg_lvl_type level, size_t *size) {
    switch (ring) {
        case Ring::kByLevel:
            // When no buffer comes back for the level, control leaves the switch and takes the
            // small buffer, whose size then replaces whatever *size held.
            if (char *buf = fib_fmt_get_buffer_for_verbosity(level, size); buf != nullptr) {
                return buf;
            }
            break;
        case Ring::kLarge:
            *size = FIB_FMT_HUGE_BUF_SIZE;
            return fib_fmt_get_huge_buffer();
        case Ring::kSmall:
            break;
    }
    *size = FIB_FMT_BUF_SIZE;
    return fib_fmt_get_buffer();
}

}  // namespace fib::fmt
