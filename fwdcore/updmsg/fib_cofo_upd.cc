// Decodes, cleanups and accessors of the cofo-update messages. Every decode copies (flags 0):
// the decoded message owns its strings, bytes and arrays until its cleanup.
#include <cstdlib>
#include <cstring>

#include "diag/report.h"
#include "fib_cofo_upd_internal.h"

// Turns a wire buffer into a record supplied by the caller and answers questions about it until
// the record's cleanup. A decode runs the vexl decoder through decode_msg, then prepares what the
// accessors hand out: converted prefixes, bounded counts and entries that point into the message.
// Presence accessors test field bits by number, while value accessors fall back to zero, null or a
// marker value. The PIC getters are the exception among the accessors: they rewrite the message on
// first use. Pointers handed out lead into the record or its message and end with the cleanup,
// which a failed decode needs as well.
FIB_DEFINE_PATH_COPY();

namespace fib::updmsg {

// Reads eight wire bytes, most significant first, and stores the number back over them: 00 00 00
// 00 00 00 01 02 becomes 258 whatever the host's byte order. As the field itself is rewritten, two
// threads must not make the first call on one record at the same time.
uint32_t pic_words(vexl_bytes &pic, uint8_t &done, uint8_t bit, const uint64_t **out) {
    // Only whole words count: a length of 20 gives 2, and the last 4 bytes are neither converted
    // nor counted.
    const size_t n = pic.len / 8;
    // Returns before out is written, which is why both PIC getters set it to null beforehand.
    if (pic.data == nullptr) {
        return 0;
    }
    // Without this test a second call on a little-endian host would swap the words back to wire
    // order.
    if (!(done & bit)) {
        for (size_t i = 0; i < n; i++) {
            uint8_t *w = pic.data + i * 8;
            uint64_t v = 0;
            for (int k = 0; k < 8; k++) {
                v = (v << 8) | w[k];
            }
            std::memcpy(w, &v, 8);
        }
        // OR keeps the other marks in the byte: for the info data it is the same byte that holds
        // FIB_COFO_UPD_DECODED.
        done = uint8_t(done | bit);
    }
    if (out != nullptr) {
        // A copying decode allocates the bytes through the heap hook: 8-byte aligned.
        *out = reinterpret_cast<const uint64_t *>(pic.data);
    }
    return uint32_t(n);
}

}  // namespace fib::updmsg

using namespace fib::updmsg;

namespace {

// Passed to the decode and to the free alike, so that the free releases by the same rule by which
// the decode allocated.
constexpr uint32_t kCopy = 0;

// M ties the decoder to the message, so a decoder of another message type does not compile. A
// failure is reported here once and returned as the vexl code; the callers turn it into
// FIB_ZERK_INCONSISTENT.
template <class M>
int decode_msg(int (*dec)(M *, const uint8_t *, size_t, vexl_alloc_fn_t, void *, uint32_t), M *msg,
               const uint8_t *buf, uint32_t len) {
    const int rc = dec(msg, buf, len, fib_upd_msg_decode_vexl_alloc, nullptr, kCopy);
    if (rc != VEXL_OK) {
        FIB_REPORT("rc %d unexpected", rc);
    }
    return rc;
}

// Releases what a decode left, whatever the mark says; the message is zeroed after so that a
// second cleanup frees nothing twice.
template <class M>
void free_msg(void (*free_ext)(M *, vexl_free_fn_t, void *, uint32_t), M *msg) {
    free_ext(msg, fib_upd_msg_decode_vexl_free, nullptr, kCopy);
    std::memset(static_cast<void *>(msg), 0, sizeof *msg);
}

// Hands out pointer and length without a copy, or null and 0 when field 2 is missing. The caller
// settles `present`, because the nested message has field number 1 in the route key and the path
// but 4 in the info data.
uint32_t rd_bytes(const vexl_fib_cofo_upd_msg_route_distinguisher &rd, bool present, const uint8_t **out) {
    if (out != nullptr) {
        *out = present && has<2>(rd) ? rd.rd.data : nullptr;
    }
    return present && has<2>(rd) ? uint32_t(rd.rd.len) : 0;
}

}  // namespace

// ---- decodes and cleanups -------------------------------------------------------------------

FWD_EXPORT zerkno fib_cofo_upd_msg_decode_route_key(const uint8_t *buf, uint32_t len, fcurk *rec) {
    if (rec == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    // Cleared first, so that a failed decode leaves the record unmarked even if it was marked by
    // an earlier one.
    rec->decoded = 0;
    // Returns without freeing: what the decoder left in the message is for the cleanup, which does
    // not look at the mark.
    if (decode_msg(vexl_fib_cofo_upd_msg_route_key_decode_ext, &rec->msg, buf, len) != VEXL_OK) {
        return FIB_ZERK_INCONSISTENT;
    }
    // Zeroed also when no prefix arrives, so that the prefix of an earlier decode does not linger
    // in a reused record.
    std::memset(&rec->prefix, 0, sizeof rec->prefix);
    if (has_prefix<2>(rec->msg, rec->msg.prefix)) {
        convert_prefix(rec->msg.prefix, rec->prefix, rec->prefix_storage, sizeof rec->prefix_storage,
                       ConvMode::prefix, false);
    }
    rec->decoded = FIB_COFO_UPD_DECODED;
    return ZERK_OK;
}

// Needs a record that was zeroed or has been through a decode. The free follows the pointers in
// the message, and in uninitialised memory it would take garbage for allocations.
FWD_EXPORT void fib_cofo_upd_msg_decode_route_key_cleanup(fcurk *rec) {
    if (rec == nullptr) {
        return;
    }
    free_msg(vexl_fib_cofo_upd_msg_route_key_free_ext, &rec->msg);
    rec->decoded = 0;
}

// Builds path entries beside the decoded message, pairing each path with its converted next hop.
// Mark and count are cleared before anything can fail, so after an error the record reports no
// paths.
FWD_EXPORT zerkno fib_cofo_upd_msg_decode_route_data(const uint8_t *buf, uint32_t len, fcurd *rec) {
    if (rec == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    rec->decoded = 0;
    rec->path_count = 0;
    if (buf == nullptr || len == 0) {
        // Nothing decoded, yet the cleanup that follows frees what the message holds: it must
        // hold nothing rather than what the caller's memory held.
        std::memset(static_cast<void *>(&rec->msg), 0, sizeof rec->msg);
        return FIB_ZERK_BAD_ARG;
    }
    if (decode_msg(vexl_fib_cofo_upd_msg_route_data_decode_ext, &rec->msg, buf, len) != VEXL_OK) {
        return FIB_ZERK_INCONSISTENT;
    }
    // The low 16 bits of the count are used, the width in which path_count is stored below: 65537
    // would be taken as 1. A count without an array gives 0.
    uint32_t n = rec->msg.path != nullptr ? (rec->msg.path_count & 0xffff) : 0;
    // Paths above the maximum do not fail the decode. They stay in the message and are freed with
    // it, but get no entry and cannot be reached by index.
    if (n > FIB_COFO_UPD_MAX_PATHS) {
        FIB_REPORT("Received %u paths for maximum %u of paths", n, FIB_COFO_UPD_MAX_PATHS);
        n = FIB_COFO_UPD_MAX_PATHS;
    }
    for (uint32_t i = 0; i < n; i++) {
        fcup &e = rec->paths[i];
        // Refers to the message's own array, so an entry kept by the caller is dead once the
        // record is cleaned up.
        e.path = &rec->msg.path[i];
        std::memset(&e.next_hop, 0, sizeof e.next_hop);
        // Without a next hop the entry keeps its zeroes, and the getter tests the field again to
        // tell this case from a real value. The mode is address here, while the route key converts
        // as prefix.
        if (has_prefix<2>(*e.path, e.path->next_hop)) {
            convert_prefix(e.path->next_hop, e.next_hop, e.next_hop_storage, sizeof e.next_hop_storage,
                           ConvMode::address, false);
        }
    }
    rec->path_count = uint16_t(n);
    rec->decoded = FIB_COFO_UPD_DECODED;
    return ZERK_OK;
}

FWD_EXPORT void fib_cofo_upd_msg_decode_route_data_cleanup(fcurd *rec) {
    if (rec == nullptr) {
        return;
    }
    free_msg(vexl_fib_cofo_upd_msg_route_data_free_ext, &rec->msg);
    // The entries keep their old pointers after the free; the zero count is what stops get_path
    // from handing them out.
    rec->path_count = 0;
    rec->decoded = 0;
}

// The mark is set whatever the decoder returned, unlike in the two route decodes. Here it says
// that a decode ran, and only the return code tells whether it succeeded.
FWD_EXPORT zerkno fib_cofo_upd_msg_decode_nnh_info_key(const uint8_t *buf, uint32_t len, fcunk *rec) {
    if (rec == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    const int rc = decode_msg(vexl_fib_cofo_upd_msg_nnh_info_key_decode_ext, &rec->msg, buf, len);
    rec->decoded = FIB_COFO_UPD_DECODED;
    return rc == VEXL_OK ? ZERK_OK : FIB_ZERK_INCONSISTENT;
}

FWD_EXPORT void fib_cofo_upd_msg_decode_nnh_info_key_cleanup(fcunk *rec) {
    if (rec == nullptr) {
        return;
    }
    free_msg(vexl_fib_cofo_upd_msg_nnh_info_key_free_ext, &rec->msg);
    rec->decoded = 0;
}

// Prepares addresses and bundle members before the decoder's code is turned into a result, so both
// lists are built from what the message holds in either case. The counts start at 0, and a missing
// field therefore means an empty list.
FWD_EXPORT zerkno fib_cofo_upd_msg_decode_nnh_info_data(const uint8_t *buf, uint32_t len, fcund *rec) {
    if (rec == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    const int rc = decode_msg(vexl_fib_cofo_upd_msg_nnh_info_data_decode_ext, &rec->msg, buf, len);
    vexl_fib_cofo_upd_msg_nnh_info_data &m = rec->msg;
    rec->address_count = 0;
    rec->bmi_count = 0;
    if (has<5>(m) && m.address != nullptr) {
        // Addresses above the maximum are dropped without a report, unlike the bundle members
        // further down.
        const uint32_t n =
            m.address_count < FIB_COFO_UPD_MAX_ADDRS ? m.address_count : FIB_COFO_UPD_MAX_ADDRS;
        for (uint32_t i = 0; i < n; i++) {
            std::memset(&rec->addresses[i], 0, sizeof rec->addresses[i]);
            // Address i converts into storage slot i, so the results do not share storage.
            convert_prefix(m.address[i], rec->addresses[i], rec->address_storage[i],
                           sizeof rec->address_storage[i], ConvMode::prefix, false);
        }
        rec->address_count = uint16_t(n);
    }
    if (has<7>(m) && m.bmi != nullptr) {
        // A count of 300 becomes 44, as 300 is 256 + 44. The maximum is applied after this cut.
        uint32_t n = uint8_t(m.bmi_count);  // the low byte of the number counts
        if (n > FIB_COFO_UPD_MAX_BMIS) {
            FIB_REPORT("Received %hhu bundle members for maximum %u", uint8_t(n), FIB_COFO_UPD_MAX_BMIS);
            n = FIB_COFO_UPD_MAX_BMIS;
        }
        for (uint32_t i = 0; i < n; i++) {
            rec->bmis[i].bmi = &m.bmi[i];
            // The new bytes are in wire order. A mark left from an earlier decode would make the
            // PIC getter skip their conversion.
            rec->bmis[i].pic_host = 0;
        }
        rec->bmi_count = uint8_t(n);
    }
    // Assigned rather than OR-ed, which also drops FIB_COFO_UPD_PIC_HOST from an earlier decode so
    // that the new PIC is converted on its first read.
    rec->decoded = FIB_COFO_UPD_DECODED;
    return rc == VEXL_OK ? ZERK_OK : FIB_ZERK_INCONSISTENT;
}

FWD_EXPORT void fib_cofo_upd_msg_decode_nnh_info_data_cleanup(fcund *rec) {
    if (rec == nullptr) {
        return;
    }
    free_msg(vexl_fib_cofo_upd_msg_nnh_info_data_free_ext, &rec->msg);
    // Address and member entries are not wiped; with the counts at 0 the index getters no longer
    // reach them.
    rec->address_count = 0;
    rec->bmi_count = 0;
    rec->decoded = 0;
}

// Decodes the outer key. Its remote key field carries the bytes of a further key message, which
// needs a decode of its own, as the opaque key printers do.
FWD_EXPORT zerkno fib_cofo_upd_msg_decode_local_key(const uint8_t *buf, uint32_t len, fculk *rec) {
    if (rec == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    const int rc = decode_msg(vexl_fib_cofo_upd_msg_local_key_decode_ext, &rec->msg, buf, len);
    rec->decoded = FIB_COFO_UPD_DECODED;
    return rc == VEXL_OK ? ZERK_OK : FIB_ZERK_INCONSISTENT;
}

FWD_EXPORT void fib_cofo_upd_msg_decode_local_key_cleanup(fculk *rec) {
    if (rec == nullptr) {
        return;
    }
    free_msg(vexl_fib_cofo_upd_msg_local_key_free_ext, &rec->msg);
    rec->decoded = 0;
}

// The record comes zeroed, so a cleanup before any decode finds nothing to free. On
// FIB_ZERK_NO_MEMORY the caller's pointer is null.
FWD_EXPORT zerkno fib_cofo_upd_msg_decode_local_key_alloc(fculk **out) {
    if (out == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    *out = static_cast<fculk *>(std::calloc(1, sizeof(fculk)));
    return *out != nullptr ? ZERK_OK : FIB_ZERK_NO_MEMORY;
}

// Releases the record alone. The bytes allocated by a decode belong to the cleanup, which has to
// run first, because the pointers to them are lost with the record.
FWD_EXPORT void fib_cofo_upd_msg_decode_local_key_free(fculk **rec) {
    if (rec == nullptr) {
        return;
    }
    // Freeing null does nothing, and the pointer is null afterwards, so a second call with the
    // same variable has no effect.
    std::free(*rec);
    *rec = nullptr;
}

// ---- route key ------------------------------------------------------------------------------

FWD_EXPORT bool fib_cofo_upd_msg_decode_route_key_has_prefix(const fcurk *rec) {
    return rec != nullptr && has_prefix<2>(rec->msg, rec->msg.prefix);
}
// Returns the value converted by the decode, not the message's field; it lives inside the record.
FWD_EXPORT const fib_prefix_st *fib_cofo_upd_msg_decode_route_key_get_prefix(const fcurk *rec) {
    return fib_cofo_upd_msg_decode_route_key_has_prefix(rec) ? &rec->prefix : nullptr;
}
FWD_EXPORT bool fib_cofo_upd_msg_decode_route_key_has_vrf_name(const fcurk *rec) {
    // Two conditions: the nested message counts as present and its field 1 is set. The RD bytes
    // are field 2, so name and bytes come independently of each other.
    return rec != nullptr && rd_present<1>(rec->msg) && has<1>(rec->msg.route_distinguisher);
}
FWD_EXPORT const char *fib_cofo_upd_msg_decode_route_key_get_vrf_name(const fcurk *rec) {
    return fib_cofo_upd_msg_decode_route_key_has_vrf_name(rec) ? rec->msg.route_distinguisher.vrf_name
                                                               : nullptr;
}
FWD_EXPORT bool fib_cofo_upd_msg_decode_route_key_has_rd(const fcurk *rec) {
    return rec != nullptr && rd_has_bytes<1>(rec->msg);
}
// A null out gives 0 here even when RD bytes exist. The path and info data versions still return
// the length in that case.
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_route_key_get_rd(const fcurk *rec, const uint8_t **out) {
    if (out == nullptr) {
        return 0;
    }
    *out = nullptr;
    return rec != nullptr ? rd_bytes(rec->msg.route_distinguisher, rd_present<1>(rec->msg), out) : 0;
}
FWD_EXPORT bool fib_cofo_upd_msg_decode_route_key_has_local_label(const fcurk *rec) {
    return rec != nullptr && has<3>(rec->msg);
}
// A missing label is not 0 but FIB_UPD_MSG_LABEL_NONE, so a caller that wants 0 has to ask for
// presence first, as the route key printer does.
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_route_key_get_local_label(const fcurk *rec) {
    return fib_cofo_upd_msg_decode_route_key_has_local_label(rec) ? rec->msg.local_label
                                                                  : FIB_UPD_MSG_LABEL_NONE;
}

// ---- route data and its paths ---------------------------------------------------------------

FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_route_data_get_path_num(const fcurd *rec) {
    return rec != nullptr ? rec->path_count : 0;
}
FWD_EXPORT const fcup *fib_cofo_upd_msg_decode_route_get_path(const fcurd *rec, uint32_t idx) {
    const uint32_t count = fib_cofo_upd_msg_decode_route_data_get_path_num(rec);
    // The low 16 bits of idx choose the path, so 65536 selects path 0. A miss is also reported, so
    // loops should stop at the path count instead of probing for null.
    if ((idx & 0xffff) < count) {
        return &rec->paths[idx & 0xffff];
    }
    FIB_REPORT("idx %u < %u num_paths", idx, count);
    return nullptr;
}
FWD_EXPORT bool fib_cofo_upd_msg_decode_path_has_ifindex(const fcup *p) {
    return p != nullptr && p->path != nullptr && has<3>(*p->path);
}
// 0 stands for a missing field as well as for a stored 0; the presence accessor tells them apart.
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_path_get_ifindex(const fcup *p) {
    return fib_cofo_upd_msg_decode_path_has_ifindex(p) ? p->path->ifindex : 0;
}
FWD_EXPORT bool fib_cofo_upd_msg_decode_path_has_vrf_name(const fcup *p) {
    return p != nullptr && p->path != nullptr && rd_present<1>(*p->path) &&
           has<1>(p->path->route_distinguisher);
}
// Depends on the nested message alone, while the route key's getter also asks for field 1. Compare
// the result with null before printing it.
FWD_EXPORT const char *fib_cofo_upd_msg_decode_path_get_vrf_name(const fcup *p) {
    if (p == nullptr || p->path == nullptr || !rd_present<1>(*p->path)) {
        return nullptr;
    }
    return p->path->route_distinguisher.vrf_name;
}
FWD_EXPORT bool fib_cofo_upd_msg_decode_path_has_rd(const fcup *p) {
    return p != nullptr && p->path != nullptr && rd_has_bytes<1>(*p->path);
}
// When the route distinguisher is absent *out is left as it was, so set it to null before the
// call, as the printers do.
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_path_get_rd(const fcup *p, const uint8_t **out) {
    if (p == nullptr || p->path == nullptr || !rd_present<1>(*p->path)) {
        return 0;
    }
    return rd_bytes(p->path->route_distinguisher, true, out);
}
FWD_EXPORT bool fib_cofo_upd_msg_decode_path_has_next_hop(const fcup *p) {
    return p != nullptr && p->path != nullptr && has_prefix<2>(*p->path, p->path->next_hop);
}
FWD_EXPORT const fib_prefix_st *fib_cofo_upd_msg_decode_path_get_next_hop_prefix(const fcup *p) {
    return fib_cofo_upd_msg_decode_path_has_next_hop(p) ? &p->next_hop : nullptr;
}

// ---- next-next-hop info key and data --------------------------------------------------------

FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_key_has_ifindex(const fcunk *rec) {
    return rec != nullptr && has<1>(rec->msg);
}
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_nnh_info_key_get_ifindex(const fcunk *rec) {
    return fib_cofo_upd_msg_decode_nnh_info_key_has_ifindex(rec) ? rec->msg.ifindex : 0;
}

FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_data_has_iftype(const fcund *rec) {
    return rec != nullptr && has<1>(rec->msg);
}
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_nnh_info_data_get_iftype(const fcund *rec) {
    return fib_cofo_upd_msg_decode_nnh_info_data_has_iftype(rec) ? rec->msg.iftype : 0;
}
FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_data_has_parent_ifindex(const fcund *rec) {
    return rec != nullptr && has<2>(rec->msg);
}
// Reads the field without a presence test. Ask has_parent_ifindex first where a missing field
// matters, as the printer does.
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_nnh_info_data_get_parent_ifindex(const fcund *rec) {
    return rec != nullptr ? rec->msg.parent_ifindex : 0;
}
FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_data_has_parent_iftype(const fcund *rec) {
    return rec != nullptr && has<9>(rec->msg);
}
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_nnh_info_data_get_parent_iftype(const fcund *rec) {
    return fib_cofo_upd_msg_decode_nnh_info_data_has_parent_iftype(rec) ? rec->msg.parent_iftype : 0;
}
FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_data_has_ifstate(const fcund *rec) {
    return rec != nullptr && has<8>(rec->msg);
}
// Returns only the low 8 bits of the stored state.
FWD_EXPORT uint8_t fib_cofo_upd_msg_decode_nnh_info_data_get_ifstate(const fcund *rec) {
    return fib_cofo_upd_msg_decode_nnh_info_data_has_ifstate(rec) ? uint8_t(rec->msg.ifstate) : 0;
}
FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_data_has_address(const fcund *rec) {
    return rec != nullptr && has<5>(rec->msg);
}
// Counts the converted addresses, which can be fewer than the message carries. This is the bound
// for get_address.
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_nnh_info_data_get_num_of_address(const fcund *rec) {
    return rec != nullptr ? rec->address_count : 0;
}
FWD_EXPORT const fib_prefix_st *fib_cofo_upd_msg_decode_nnh_info_data_get_address(const fcund *rec,
                                                                                  uint32_t idx) {
    // An index out of range gives null without a report, unlike the path and bundle member
    // getters.
    if (rec == nullptr || (idx & 0xffff) >= rec->address_count) {
        return nullptr;
    }
    return &rec->addresses[idx & 0xffff];
}
FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_data_has_vrf_name(const fcund *rec) {
    return rec != nullptr && rd_present<4>(rec->msg) && has<1>(rec->msg.route_distinguisher);
}
FWD_EXPORT const char *fib_cofo_upd_msg_decode_nnh_info_data_get_vrf_name(const fcund *rec) {
    return fib_cofo_upd_msg_decode_nnh_info_data_has_vrf_name(rec) ? rec->msg.route_distinguisher.vrf_name
                                                                   : nullptr;
}
FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_data_has_rd(const fcund *rec) {
    return rec != nullptr && rd_has_bytes<4>(rec->msg);
}
// Follows the path version: *out stays untouched if the route distinguisher is absent, and a null
// out asks for the length alone.
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_nnh_info_data_get_rd(const fcund *rec, const uint8_t **out) {
    if (rec == nullptr || !rd_present<4>(rec->msg)) {
        return 0;
    }
    return rd_bytes(rec->msg.route_distinguisher, true, out);
}
FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_data_has_pic(const fcund *rec) {
    return rec != nullptr && has<3>(rec->msg);
}
// Takes a writable record because the first call converts the bytes in place and marks that in
// `decoded`. The result counts 64-bit words, not bytes, and the pointer is valid until the
// cleanup.
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_nnh_info_data_get_pic(fcund *rec, const uint64_t **out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    if (!fib_cofo_upd_msg_decode_nnh_info_data_has_pic(rec)) {
        return 0;
    }
    return pic_words(rec->msg.pic, rec->decoded, FIB_COFO_UPD_PIC_HOST, out);
}
// Tells that the field came, not that it has members: the number can still be 0.
FWD_EXPORT bool fib_cofo_upd_msg_decode_nnh_info_data_has_bmi(const fcund *rec) {
    return rec != nullptr && has<7>(rec->msg);
}
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_nnh_info_data_get_bmi_num(const fcund *rec) {
    return rec != nullptr ? rec->bmi_count : 0;
}
FWD_EXPORT fcubmi *fib_cofo_upd_msg_decode_nnh_info_data_get_bmi(fcund *rec, uint32_t idx) {
    const uint32_t count = fib_cofo_upd_msg_decode_nnh_info_data_get_bmi_num(rec);
    // The low 8 bits of idx choose the member, so 256 selects member 0.
    if ((idx & 0xff) < count) {
        return &rec->bmis[idx & 0xff];
    }
    FIB_REPORT("bundle member idx %u not below %u members", idx, count);
    return nullptr;
}

// ---- bundle members -------------------------------------------------------------------------

FWD_EXPORT bool fib_cofo_upd_msg_decode_bmi_has_ifindex(const fcubmi *b) {
    // Both pointers are tested, because an entry in a zeroed record that no decode has filled has
    // no member behind it.
    return b != nullptr && b->bmi != nullptr && has<1>(*b->bmi);
}
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_bmi_get_ifindex(const fcubmi *b) {
    return fib_cofo_upd_msg_decode_bmi_has_ifindex(b) ? b->bmi->ifindex : 0;
}
FWD_EXPORT bool fib_cofo_upd_msg_decode_bmi_has_ul_id(const fcubmi *b) {
    return b != nullptr && b->bmi != nullptr && has<2>(*b->bmi);
}
FWD_EXPORT uint8_t fib_cofo_upd_msg_decode_bmi_get_ul_id(const fcubmi *b) {
    return fib_cofo_upd_msg_decode_bmi_has_ul_id(b) ? uint8_t(b->bmi->ul_id) : 0;
}
FWD_EXPORT bool fib_cofo_upd_msg_decode_bmi_has_weight(const fcubmi *b) {
    return b != nullptr && b->bmi != nullptr && has<3>(*b->bmi);
}
FWD_EXPORT uint8_t fib_cofo_upd_msg_decode_bmi_get_weight(const fcubmi *b) {
    return fib_cofo_upd_msg_decode_bmi_has_weight(b) ? uint8_t(b->bmi->weight) : 0;
}
FWD_EXPORT bool fib_cofo_upd_msg_decode_bmi_has_order_num(const fcubmi *b) {
    return b != nullptr && b->bmi != nullptr && has<5>(*b->bmi);
}
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_bmi_get_order_num(const fcubmi *b) {
    return fib_cofo_upd_msg_decode_bmi_has_order_num(b) ? b->bmi->order_num : 0;
}
FWD_EXPORT bool fib_cofo_upd_msg_decode_bmi_has_pic(const fcubmi *b) {
    return b != nullptr && b->bmi != nullptr && has<4>(*b->bmi);
}
// The conversion mark belongs to this one member, so reading its PIC leaves those of the other
// members in wire order.
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_bmi_get_pic(fcubmi *b, const uint64_t **out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    if (!fib_cofo_upd_msg_decode_bmi_has_pic(b)) {
        return 0;
    }
    return pic_words(b->bmi->pic, b->pic_host, 1, out);
}

// ---- local key ------------------------------------------------------------------------------

FWD_EXPORT bool fib_cofo_upd_msg_decode_local_key_has_sdr_id(const fculk *rec) {
    return rec != nullptr && has<2>(rec->msg);
}
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_local_key_get_sdr_id(const fculk *rec) {
    return fib_cofo_upd_msg_decode_local_key_has_sdr_id(rec) ? rec->msg.sdr_id : 0;
}
FWD_EXPORT bool fib_cofo_upd_msg_decode_local_key_has_remote_key(const fculk *rec) {
    return rec != nullptr && has<1>(rec->msg);
}
// Hands out the nested key's bytes undecoded; the caller must know which key message they hold. A
// key that is present but empty returns 0 like a missing one, so test the length rather than the
// pointer.
FWD_EXPORT uint32_t fib_cofo_upd_msg_decode_local_key_get_remote_key(const fculk *rec, const uint8_t **out) {
    if (!fib_cofo_upd_msg_decode_local_key_has_remote_key(rec)) {
        if (out != nullptr) {
            *out = nullptr;
        }
        return 0;
    }
    if (out != nullptr) {
        *out = rec->msg.remote_key.data;
    }
    return uint32_t(rec->msg.remote_key.len);
}
