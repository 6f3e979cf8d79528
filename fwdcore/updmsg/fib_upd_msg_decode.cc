// The decode layer of the update stream: framing and buffer head, the process-wide settings,
// prefix conversion, the small element decodes (ecd interface list, RIB adjacency, SRv6 global
// update) and route decode into the decoded-route record.
//
// Every decode runs the generated decoder with the library's heap hook and no copy: bytes of
// the decoded message point into the caller's buffer. Bad input is reported and repaired (counts
// cut to the record's limits); only a codec failure or an unknown route type fails a decode.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "diag/report.h"
#include "fib_db_cl.h"
#include "fib_fmt_values.h"
#include "fib_format.h"
#include "fib_upd_msg_decode_internal.h"
#include "plat/fault.h"
#include "plat/srv6_sid.h"
#include "plat/vtn.h"

FIB_DEFINE_PATH_COPY();

namespace fib::updmsg {

const uint8_t kZeroAddr[FIB_UPD_MSG_ADDR_STORAGE] = {};

namespace {

// Process-wide settings (plain globals: set at start-up, before decoding starts).
const fib_upd_msg_decode_fib_mgr_ft_st *g_fib_mgr_ft;
// Holds the cached reply of fib_upd_msg_decode_nhid_supported and means something only once
// g_nhid_answered is true. Installing another function table does not reset the pair, so the table
// has to be in place before the first route is decoded.
uint32_t g_nhid_answer;
bool g_nhid_answered;
uint32_t g_via_label_ignore;

// Passed to every decode here and again to the matching free, so that both agree that byte fields
// belong to the caller's buffer and not to the heap. Changing it on one side alone would break
// that pairing.
constexpr uint32_t kNoCopy = VEXL_FLAG_NO_COPY;
// Stands in as the format string of reports that have no wording of their own.
const char *no_text() { return fib_assert_get_no_help_format_str(); }

// A failed decode keeps what it stored so far; it is released at once, since an unmarked
// record is never cleaned up.
template <class M>
void release_failed(void (*free_ext)(M *, vexl_free_fn_t, void *, uint32_t), M *msg) {
    // Uses the same hook family and flag as the decode that filled the message. Callers leave
    // their decoded mark unset on this path, so the later cleanup does not free the message a
    // second time.
    free_ext(msg, fib_upd_msg_decode_vexl_free, nullptr, kNoCopy);
}

// Reads byte by byte, so the stream needs no alignment. Bytes 0x01 0x02 give 0x0102, that is 258,
// on a host of any byte order.
inline uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

void write_ipv4(uint8_t *storage, const vexl_fib_upd_msg_prefix &msg) {
    // The message holds the address as a host-order number, and readers of the prefix expect
    // network-order bytes: 0x0A000001 is stored as 0a 00 00 01. A prefix that names IPv4 only
    // through its protocol field has no address and gets 0.0.0.0.
    const uint32_t a = has<3>(msg) ? htonl(msg.ipv4_addr) : 0;
    std::memcpy(storage, &a, 4);
}

// A label is 20 bits. A wider one (from the stream, or a sentinel such as no-label 0x100001)
// has no key: label << 12 would shift its high bits out and leave another label's key.
constexpr uint32_t kLabelMax = 0xFFFFFu;

// The key of a label, label << 12 | 0x800 big-endian; false (reported, storage untouched) when
// the label has none.
bool write_mpls_key(uint8_t *storage, uint32_t label) {
    if (label > kLabelMax) {
        FIB_REPORT("MPLS label %#x wider than 20 bits", label);
        return false;
    }
    // Label 16 gives 0x10000 | 0x800 = 0x10800, stored as the bytes 00 01 08 00. Bit 0x800 is the
    // 21st from the top, right after the 20 label bits, which is why MPLS prefixes carry length
    // 21.
    const uint32_t key = htonl(label << 12 | 0x800u);
    std::memcpy(storage, &key, 4);
    return true;
}

// Stores the pointer without copying, so the storage must live as long as the prefix. It has to
// run before ipv6_address, which may then replace addr and reserved; called afterwards it would
// undo both.
void set(fib_prefix_st &p, uint32_t protocol, uint32_t length, const uint8_t *addr) {
    p.protocol = uint16_t(protocol);
    p.length = uint16_t(length);
    p.reserved = 0;
    p.addr = addr;
}

// An MPLS prefix: the label's key, or for a label without one the absent prefix {2, 0, zero
// address}, as for a route that carries no prefix: never another label's key.
void mpls_key(fib_prefix_st &p, uint8_t *storage, uint32_t label) {
    if (write_mpls_key(storage, label)) {
        set(p, FIB_PROTOCOL_MPLS, 21, storage);
    } else {
        set_absent(p, FIB_PROTOCOL_MPLS);
    }
}

// The IPv6 address step: in place when aligned and whole, else copied and zero-filled.
void ipv6_address(const vexl_fib_upd_msg_prefix &msg, fib_prefix_st &out, uint8_t *storage,
                  size_t storage_size, uint32_t len, bool in_place) {
    // Reached when the prefix names IPv6 through its protocol field alone, as a default route can.
    // The address is then 16 zero bytes in the caller's storage.
    if (!has<4>(msg)) {
        std::memset(storage, 0, 16);
        return;
    }
    // Three sizes are accepted: 16 bytes, the 20-byte link-local key, or a shortened address with
    // exactly the bytes its mask needs. A /48 may arrive as (48 + 7) / 8 = 6 bytes and is padded
    // with 10 zeros. In address mode len is 128, which needs all 16 bytes, so no shortened form
    // passes there.
    const size_t n = msg.ipv6_addr.len;
    size_t full;
    if (n == 16) {
        full = 16;
    } else if (n == 20) {
        full = 20;
    } else if (n < 16 && n == (len + 7) / 8) {
        full = 16;
    } else {
        FIB_REPORT("IPv6 addr size %zu received %zu mask_len %u", size_t(16), n, len);
        return;
    }
    if (full == 20) {
        out.reserved = 20;  // a link-local key: interface handle, then the address
    }
    const uint8_t *bytes = msg.ipv6_addr.data;
    // Pointing into the message needs the caller's consent, a full-size address and a pointer
    // whose low three bits are zero. The prefix is then valid only as long as the buffer that was
    // decoded.
    if (in_place && n == full && (reinterpret_cast<uintptr_t>(bytes) & 7) == 0) {
        out.addr = bytes;
        return;
    }
    // Since n is never larger than full, this one test covers both the copy and the zero fill. A
    // 20-byte key offered to 16 bytes of storage is refused, and reserved goes back to 0 so that
    // the prefix does not claim a 20-byte key it does not hold.
    if (full > storage_size) {
        FIB_REPORT("IPv6 addr size %zu exceeds storage %zu", full, storage_size);
        out.reserved = 0;
        return;
    }
    // An empty field may come with a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (n > 0) {
        std::memcpy(storage, bytes, n);
    }
    std::memset(storage + n, 0, full - n);
}

}  // namespace

// Turns a wire prefix into the internal form. Address mode expects a full host address and sets
// the length itself (32, 128 or 21), while prefix mode keeps the received length. Storage must
// hold at least 16 bytes, as the zero fill of a missing IPv6 address does not consult
// storage_size, and 20 bytes if link-local keys are to be kept. With in_place false the result
// does not point into the message.
void convert_prefix(const vexl_fib_upd_msg_prefix &msg, fib_prefix_st &out, uint8_t *storage,
                    size_t storage_size, ConvMode mode, bool in_place) {
    const uint32_t proto = fib_upd_msg_prefix_get_protocol(&msg);
    // Only the low byte of the length counts, and 255 stands for a missing one. A received 0x120
    // is therefore taken as 0x20, that is 32.
    uint32_t len = has<1>(msg) ? (msg.pfx_len & 0xff) : 255;
    if (mode == ConvMode::address) {
        // An address should come without a length or with 255. Any other value is reported and
        // then ignored for the three known protocols, which get their full length below.
        if (has<1>(msg) && len != 255) {
            FIB_REPORT("%s pfx_len %u != %u", fib_dbg_fmt_protocol(proto), len, 255u);
        }
        switch (proto) {
            case FIB_PROTOCOL_IPV4:
                set(out, 0, 32, storage);
                write_ipv4(storage, msg);
                return;
            case FIB_PROTOCOL_MPLS:
                mpls_key(out, storage, msg.mpls_label);
                return;
            case FIB_PROTOCOL_IPV6:
                set(out, 1, 128, storage);
                ipv6_address(msg, out, storage, storage_size, 128, in_place);
                return;
            // An unknown protocol gets no fixed length here and falls through to the common tail,
            // which stores it as received and reports it.
            default:
                break;
        }
    } else {
        switch (proto) {
            case FIB_PROTOCOL_MPLS:
                if (len != 255) {
                    FIB_REPORT("MPLS prefix length %u", len);
                }
                mpls_key(out, storage, msg.mpls_label);
                return;
            case FIB_PROTOCOL_IPV6:
                // Length 160 is let through because it is 20 * 8, the bit length of the link-local
                // key that ipv6_address accepts. Other lengths above 128 are reported but still
                // kept by the common tail.
                if (len != 160 && len > 128) {
                    FIB_REPORT("IPv6 prefix length %u", len);
                }
                break;
            case FIB_PROTOCOL_IPV4:
                // A valid IPv4 length is finished here. A longer one, including the 255 of a
                // missing length, is reported and goes on to the tail, where the address is still
                // written.
                if (len <= 32) {
                    set(out, 0, len, storage);
                    write_ipv4(storage, msg);
                    return;
                }
                FIB_REPORT("IPv4 prefix length %u", len);
                break;
            default:
                break;
        }
    }
    // A length the protocol does not allow is kept as received: readers take the address
    // size from the protocol, never from this length.
    if (len == 255) {
        // Comes in addition to the protocol's own report, so an IPv4 prefix without a length is
        // reported twice, here and in the switch above.
        FIB_REPORT(no_text());
    }
    set(out, proto, len, storage);
    if (proto == FIB_PROTOCOL_IPV6) {
        ipv6_address(msg, out, storage, storage_size, len, in_place);
    } else if (proto == FIB_PROTOCOL_IPV4) {
        write_ipv4(storage, msg);
    } else {
        FIB_REPORT("unexpected protocol %d", int(proto));
    }
}

// Gives a zeroed array from the decode hook, to be returned with release(), or null on failure,
// which each caller handles. The product is not checked for overflow, so counts must be limited
// first: the largest SID stack, for instance, asks for 255 * 16 = 4080 bytes.
void *alloc_zeroed(size_t count, size_t size) {
    if (plat_fault_point("fib_upd_msg_decode_alloc")) {
        return nullptr;
    }
    void *p = fib_upd_msg_decode_vexl_alloc(count * size, nullptr);
    if (p != nullptr) {
        // The hook may hand back a cached block that still holds its old contents and the cache's
        // link pointer, so the clearing cannot be left out.
        std::memset(p, 0, count * size);
    }
    return p;
}

// Accepts null, since the hook does. The route cleanup relies on this for records without overflow
// paths.
void release(void *p) { fib_upd_msg_decode_vexl_free(p, nullptr); }

// route_text: with the decoded-message texts (fib_upd_msg_decode_text.cc).

}  // namespace fib::updmsg

using namespace fib::updmsg;

namespace {

// Summary bits of the record.
inline void sum_set(fudr *r, unsigned bit) { r->summary = r->summary | (1u << bit); }
inline bool sum_has(const fudr *r, unsigned bit) { return (r->summary >> bit) & 1u; }

// A table pointer set in the context wins over its protocol and id, which are looked up only when
// the pointer is null. Null is returned without a context or when the lookup gives none.
fib_table_st *ctx_table(const fudt *ctx) {
    if (ctx == nullptr) {
        return nullptr;
    }
    return ctx->table != nullptr ? ctx->table : fib_upd_msg_decode_get_table(ctx->protocol, ctx->table_id);
}

// Picks the table for MPLS routes in three steps: the route's own table id, else the context's id,
// else the MPLS table of the installed function table, whose id replaces the context's. With
// context id 7 and an MPLS table of id 9 the record gets 9; if no such table is returned it keeps
// 7 and a null table.
void mpls_table_choice(fudr *r, const fudt *ctx) {
    const uint32_t ctx_tid = ctx != nullptr ? ctx->table_id : 0;
    if (has<21>(r->route)) {
        r->table_id = r->route.tableid;
        r->table = fib_upd_msg_decode_get_table(FIB_PROTOCOL_MPLS, r->table_id);
        return;
    }
    r->table = nullptr;
    r->table_id = ctx_tid;
    if (g_fib_mgr_ft == nullptr) {
        return;
    }
    if (g_fib_mgr_ft->get_mpls_table == nullptr) {
        FIB_REPORT(no_text());
        return;
    }
    r->table = g_fib_mgr_ft->get_mpls_table(FIB_PROTOCOL_MPLS);
    if (r->table != nullptr) {
        r->table_id = r->table->table_id;
    }
}

// Fills the route's prefix, table id and table. The later steps depend on it: paths and neighbours
// take the protocol of a missing address from r->prefix, and paths may inherit r->table_id.
void prefix_and_table(fudr *r, const fudt *ctx) {
    const vexl_fib_upd_msg_route &m = r->route;
    if (has_prefix<1>(m, m.prefix)) {
        convert_prefix(m.prefix, r->prefix, r->prefix_storage, sizeof r->prefix_storage, ConvMode::prefix);
        const uint32_t proto = r->prefix.protocol;
        // Marks an IPv4 or IPv6 default route with bit 0x2. The caller must have loaded
        // route_flags from the message already, since that assignment would wipe the bit. The
        // protocol test matters because an absent MPLS prefix has length 0 as well.
        if ((proto == FIB_PROTOCOL_IPV4 || proto == FIB_PROTOCOL_IPV6) && r->prefix.length == 0) {
            r->route_flags |= 0x2u;
        }
        // A table id sent with the route wins over the context for any protocol. For protocols
        // other than IPv4 and IPv6 it is reported, but still used.
        if (has<21>(m)) {
            r->table_id = m.tableid;
            if (proto != FIB_PROTOCOL_IPV4 && proto != FIB_PROTOCOL_IPV6) {
                FIB_REPORT("Set tableid %s for protocol %s/%d", fib_dbg_fmt_tableid(r->table_id),
                           fib_dbg_fmt_protocol(proto), int(proto));
            }
            r->table = fib_upd_msg_decode_get_table(proto, r->table_id);
        } else if (proto == FIB_PROTOCOL_MPLS) {
            mpls_table_choice(r, ctx);
        } else {
            // Without a context the id becomes 0, which the route decode later reports for IPv4
            // and IPv6 routes.
            r->table_id = ctx != nullptr ? ctx->table_id : 0;
            r->table = ctx_table(ctx);
        }
        return;
    }
    // A route without a prefix is keyed by its local label, but only when its type is missing or
    // 0. Types 1 and 2 get the absent MPLS prefix even if they carry a label.
    if ((!has<40>(m) || m.route_type == 0) && has<2>(m)) {
        // The address must point at the record's own storage before the call, because
        // fib_upd_msg_decode_create_mpls_prefix writes the key through it.
        r->prefix.addr = r->prefix_storage;
        fib_upd_msg_decode_create_mpls_prefix(&r->prefix, m.local_label);
        if (r->prefix.length == 0) {
            set_absent(r->prefix, FIB_PROTOCOL_MPLS);  // a label without a key (reported)
        }
    } else {
        set_absent(r->prefix, FIB_PROTOCOL_MPLS);
    }
    mpls_table_choice(r, ctx);
}

// Output labels and their flags (steps 10.8 to 10.11).
void path_labels(fudr *r, fudp *p, const vexl_fib_upd_msg_path &pm, bool primary) {
    // Sets the path's labels, their flags and the matching summary bits. The label array is not
    // copied: labels points at p->single_label or into the decoded message, so it is valid only
    // until the route is cleaned up.
    std::memset(p->label_flags, 0, sizeof p->label_flags);
    p->label_count = 0;
    p->labels = nullptr;
    // The single label field wins: when it is present, a label list in the same path is not looked
    // at.
    if (has<7>(pm)) {
        p->single_label = pm.label;
        p->labels = &p->single_label;
        p->label_count = 1;
    } else if (has<17>(pm)) {
        p->labels = pm.labels;
        // Only the low byte of the count is used, so 0x102 means 2 labels. The limit is applied to
        // that value.
        uint32_t n = pm.labels_count & 0xff;
        if (n > FIB_UPD_MSG_MAX_LABELS) {
            FIB_REPORT("Received %u labels, can support %u", n, FIB_UPD_MSG_MAX_LABELS);
            n = FIB_UPD_MSG_MAX_LABELS;
        }
        p->label_count = uint8_t(n);
        // An empty list gets a null pointer, as a path without labels does.
        if (n == 0) {
            p->labels = nullptr;
        }
    }
    // This field describes one label and fills slot 0 only. With two or more labels it is reported
    // and the flags of the others stay zero.
    if (has<8>(pm)) {
        p->label_flags[0] = pm.label_and_li_flags;
        if (p->label_count >= 2) {
            FIB_REPORT("Encoded label_and_li_flags with %u labels", unsigned(p->label_count));
        }
    } else if (has<18>(pm)) {
        uint32_t n = pm.label_flags_count;
        if (n > FIB_UPD_MSG_MAX_LABELS) {
            FIB_REPORT("Received %u label flags, can support %u", n, FIB_UPD_MSG_MAX_LABELS);
            n = FIB_UPD_MSG_MAX_LABELS;
        }
        // A mismatch is reported and nothing is cut to fit. With 3 labels and 1 flag word, slots 1
        // and 2 keep the zeros written at the top.
        if (n != p->label_count) {
            FIB_REPORT("%u flags != %u labels", n, unsigned(p->label_count));
        }
        if (n > 0 && pm.label_flags != nullptr) {
            std::memcpy(p->label_flags, pm.label_flags, n * sizeof(uint32_t));
        }
    }
    if (p->label_count > 0) {
        sum_set(r, FUDR_SUM_LABELED);
        // Only the first label decides whether a primary path counts as labelled: it must fit in
        // 20 bits or be the pop label. The no-label value 0x100001 sets the general labelled bit
        // but not the primary one.
        const uint32_t first = p->labels[0];
        if (primary && (first < 0x100000u || first == FIB_UPD_MSG_LABEL_POP)) {
            sum_set(r, FUDR_SUM_PRIMARY_LABELED);
        }
        if (p->label_count >= 2) {
            sum_set(r, FUDR_SUM_MULTI_LABEL);
        }
    } else {
        sum_set(r, FUDR_SUM_UNLABELED);
    }
}

// One SID into a 16-byte slot: shorter ones zero-filled, longer ones cut, both reported.
void copy_sid(uint8_t *slot, const vexl_bytes &b) {
    // A 6-byte SID is stored as those 6 bytes followed by 10 zeros, and a 20-byte one keeps its
    // first 16. The slot is written in full either way, so p->sid of a reused record shows no
    // earlier bytes.
    const size_t n = b.len < 16 ? b.len : 16;
    if (b.len != 16) {
        FIB_REPORT("SRv6 SID of %zu bytes, expected %u", b.len, 16u);
    }
    if (n > 0) {
        std::memcpy(slot, b.data, n);
    }
    std::memset(slot + n, 0, 16 - n);
}

// Sets the SRv6 summary bits and stores the SID stack by size: one SID goes into p->sid inside the
// path, two or more into a heap array of 16-byte slots. The route cleanup uses sid_count >= 2 to
// tell the heap form, so the limit must stay the same in both places.
void path_srv6(fudr *r, fudp *p, const vexl_fib_upd_msg_path &pm) {
    p->sid_stack = nullptr;
    p->sid_count = 0;
    if (has<9>(pm) || has<10>(pm)) {
        sum_set(r, FUDR_SUM_SRV6);
    }
    if (has<9>(pm)) {
        sum_set(r, FUDR_SUM_SRV6_LOCAL_SID);
    }
    if (has<27>(pm)) {
        sum_set(r, FUDR_SUM_VIA_SRV6_SID);
    }
    if (!has<26>(pm)) {
        return;
    }
    sum_set(r, FUDR_SUM_SRV6_ENCAP);
    uint32_t n = pm.srv6_sid_stack_count;
    if (n > 255) {
        // The count is one byte: keep what it can say rather than its low byte.
        FIB_REPORT("Received %u SRv6 SIDs, can support %u", n, 255u);
        n = 255;
    }
    p->sid_count = uint8_t(n);
    if (n == 1) {
        copy_sid(p->sid, pm.srv6_sid_stack[0]);
    } else if (n >= 2) {
        p->sid_stack = static_cast<uint8_t *>(alloc_zeroed(n, 16));
        // The count keeps its value while the stack stays null, so readers have to test the
        // pointer and not the count alone.
        if (p->sid_stack == nullptr) {
            FIB_REPORT("can not allocate SRv6 SID stack");
            return;
        }
        for (uint32_t k = 0; k < n; k++) {
            copy_sid(p->sid_stack + 16 * k, pm.srv6_sid_stack[k]);
        }
    }
}

// Builds the array of nnh entries, which the path owns until the route cleanup releases it. The
// count is read as 16 bits and cut to the limit before the allocation.
void path_nnhs(fudr *r, fudp *p, const vexl_fib_upd_msg_path &pm) {
    p->nnhs = nullptr;
    p->nnh_count = 0;
    if (!has<92>(pm)) {
        return;
    }
    uint32_t n = pm.nnh_count & 0xffff;
    if (n > FIB_UPD_MSG_MAX_NNHS) {
        FIB_REPORT("Received %u NNHs, exceeds Max NNH space for %u", n, FIB_UPD_MSG_MAX_NNHS);
        n = FIB_UPD_MSG_MAX_NNHS;
    }
    if (n == 0) {
        return;
    }
    // The count stays as decoded when the array cannot be had; the accessors then give null.
    p->nnh_count = uint16_t(n);
    p->nnhs = static_cast<fib_upd_msg_decode_nnh_st *>(alloc_zeroed(n, sizeof(fib_upd_msg_decode_nnh_st)));
    if (p->nnhs == nullptr) {
        FIB_REPORT(no_text());
        return;
    }
    for (uint32_t k = 0; k < n; k++) {
        fib_upd_msg_decode_nnh_st &d = p->nnhs[k];
        // Done before any test, so that an entry without an address, or one skipped because the
        // message has no array, still holds a valid absent prefix.
        set_absent(d.addr, r->prefix.protocol);
        if (pm.nnh == nullptr) {
            FIB_REPORT("Idx %i missing NNH", int(k));
            continue;
        }
        const vexl_fib_upd_msg_nnh &nm = pm.nnh[k];
        if (has_prefix<1>(nm, nm.nnh_addr)) {
            // The kind stays 0, from the zeroed allocation, when the entry has neither field. An
            // entry with both ends as kind 2, because the interface test comes second, and keeps
            // its converted address as well.
            d.kind = 1;
            convert_prefix(nm.nnh_addr, d.addr, d.addr_storage, sizeof d.addr_storage, ConvMode::address);
        }
        if (has<2>(nm)) {
            d.kind = 2;
            d.ifindex = nm.nnh_ifindex;
        }
    }
}

void path_address(const vexl_fib_upd_msg_prefix &m, bool present, fib_prefix_st &out, uint8_t *storage,
                  size_t storage_size, uint32_t route_proto) {
    // A missing address still gets a protocol, that of the route. The choice of the next-hop table
    // in decode_path builds on this.
    if (present) {
        convert_prefix(m, out, storage, storage_size, ConvMode::address);
    } else {
        set_absent(out, route_proto);
    }
}

// Step 10: one path.
void decode_path(fudr *r, fudp *p, uint32_t i, bool nhid_ok, bool &flag_bit3_seen) {
    // Everything the cleanup and the accessors look at is reset before the first return. The
    // record may be a reused one, and the path is already counted when this runs, so a leftover
    // pointer would be freed again by the cleanup.
    p->route = r;
    p->path = nullptr;
    p->labels = nullptr;
    p->label_count = 0;
    p->nnhs = nullptr;
    p->nnh_count = 0;
    p->sid_stack = nullptr;
    p->sid_count = 0;
    p->tos_locale_count = 0;
    p->p2mp_locale = nullptr;
    p->nhid = 0;
    p->path_index = uint16_t(i);
    const uint32_t route_proto = r->prefix.protocol;
    set_absent(p->next_hop, route_proto);
    set_absent(p->p_node, route_proto);
    set_absent(p->q_node, route_proto);
    set_absent(p->li_backup_next_hop, route_proto);
    // The entry stays counted but with a null path pointer, so code that walks the paths has to
    // test p->path, as host_labelled does.
    if (r->route.paths == nullptr) {
        FIB_REPORT("Idx %i missing path", int(i));
        return;
    }
    vexl_fib_upd_msg_path &pm = r->route.paths[i];
    p->path = &pm;

    // A path is primary unless its flags are present and have bit 0x100 set, so a path without
    // flags counts as primary.
    const bool primary = !(has<6>(pm) && (pm.flags & 0x100u));
    if (primary) {
        r->primary_path_count++;
    }
    if (has<6>(pm)) {
        // Collected over all paths of the route and read by host_labelled once the loop has ended.
        if (pm.flags & 0x8u) {
            flag_bit3_seen = true;
        }
        if ((pm.flags & (1u << 24)) && has<44>(pm) && (pm.tunnel_type & 0xff) == 7) {
            r->more_summary |= 1u << FUDR_MORE_SUM_VXLAN;
        }
    }
    // A path keeps either its via label or its interface, not both. With the ignore setting on,
    // the label stays, the interface is dropped and bit 14 of the route's flags_extn records that
    // one was there; with it off, the interface wins. The message itself is edited, so the later
    // tests of field 1, here and in host_labelled, see the outcome.
    if (has<43>(pm)) {
        if (g_via_label_ignore) {
            sum_set(r, FUDR_SUM_VIA_LABEL);
            if (has<1>(pm)) {
                r->route.flags_extn |= 1u << 14;
                // The field may not have been on the wire, so its presence has to be set along
                // with the value for readers to notice the bit.
                set_has<7>(r->route, true);
            }
            pm.ifh = 0;
            set_has<1>(pm, false);
        } else if (has<1>(pm)) {
            pm.via_label = 0;
            set_has<43>(pm, false);
        } else {
            sum_set(r, FUDR_SUM_VIA_LABEL);
        }
    }
    path_address(pm.next_hop, has_prefix<3>(pm, pm.next_hop), p->next_hop, p->next_hop_storage,
                 sizeof p->next_hop_storage, route_proto);
    path_address(pm.p_node_addr, has_prefix<20>(pm, pm.p_node_addr), p->p_node, p->p_node_storage,
                 sizeof p->p_node_storage, route_proto);
    path_address(pm.q_node_addr, has_prefix<21>(pm, pm.q_node_addr), p->q_node, p->q_node_storage,
                 sizeof p->q_node_storage, route_proto);
    path_address(pm.li_backup_next_hop, has_prefix<56>(pm, pm.li_backup_next_hop), p->li_backup_next_hop,
                 p->li_backup_next_hop_storage, sizeof p->li_backup_next_hop_storage, route_proto);

    // The table is taken from the path itself, else from the route when the path has an interface,
    // else from the unicast default of the next hop's protocol. An IPv6 route whose path has
    // neither a next hop nor an interface gets the IPv6 default, because the absent next hop took
    // the route's protocol. This must follow the address conversion and the via-label step above.
    if (has<2>(pm)) {
        p->next_hop_tableid = pm.next_hop_tableid;
    } else if (has<1>(pm) && pm.ifh != 0) {
        p->next_hop_tableid = r->table_id;
    } else if (p->next_hop.protocol == FIB_PROTOCOL_IPV6) {
        p->next_hop_tableid = vtn_c_tbl_id_ipv6_ucast_dflt();
    } else if (p->next_hop.protocol == FIB_PROTOCOL_IPV4) {
        p->next_hop_tableid = vtn_c_tbl_id_ipv4_ucast_dflt();
    } else {
        p->next_hop_tableid = 0;
        FIB_REPORT("path ifh %s next-hop %s", fib_dbg_fmt_ifhtype(has<1>(pm) ? pm.ifh : 0),
                   fib_dbg_fmt_prefix_addr(&p->next_hop));
    }

    path_labels(r, p, pm, primary);

    // The count is read as one byte and limited to the pointer array in the path. Without the
    // message's array it becomes 0, since the loop below takes the address of its elements.
    uint32_t tos = pm.p2mp_tos_locale_count & 0xff;
    if (tos > FIB_UPD_MSG_MAX_TOS_LOCALES) {
        FIB_REPORT("Received %u TOS locales, max supported %u", tos, FIB_UPD_MSG_MAX_TOS_LOCALES);
        tos = FIB_UPD_MSG_MAX_TOS_LOCALES;
    }
    if (pm.p2mp_tos_locale == nullptr) {
        tos = 0;
    }
    p->tos_locale_count = uint8_t(tos);
    for (uint32_t j = 0; j < tos; j++) {
        // Points into the decoded message, so the entries are valid only until the route is
        // cleaned up.
        p->tos_locales[j] = &pm.p2mp_tos_locale[j];
    }

    path_srv6(r, p, pm);
    if (has<22>(pm) || has<23>(pm)) {
        sum_set(r, FUDR_SUM_SUBS_DATA);
    }
    // The nhid is ignored, and p->nhid stays 0, when the platform's function table says nhids are
    // not supported. An nhid of 0 is stored but does not set the summary bit.
    if (nhid_ok && has<5>(pm)) {
        p->nhid = pm.nhid;
        if (p->nhid != 0) {
            sum_set(r, FUDR_SUM_NHID);
        }
    }
    path_nnhs(r, p, pm);

    p->cleared = 0;
    if (!has<69>(pm)) {
        sum_set(r, FUDR_SUM_NO_PATH_GROUP_ID);
    }
    // Paths without a weight leave the range alone. Weights 10 and 30 give min 10 and max 30; if
    // no path has one, the start values 0xffffffff and 0 remain, so a minimum above the maximum
    // means that no weight was received.
    if (!has<4>(pm)) {
        sum_set(r, FUDR_SUM_NO_WEIGHT);
    } else {
        if (pm.weight < r->min_weight) {
            r->min_weight = pm.weight;
        }
        if (pm.weight > r->max_weight) {
            r->max_weight = pm.weight;
        }
    }
}

// Hides the split between the paths inside the record and the overflow block: index
// FIB_UPD_MSG_INLINE_PATHS is overflow_paths[0]. For such an index the block must exist, which
// both callers make sure of.
fudp *path_at(fudr *r, uint32_t i) {
    return i < FIB_UPD_MSG_INLINE_PATHS ? &r->paths[i] : &r->overflow_paths[i - FIB_UPD_MSG_INLINE_PATHS];
}

// Step 11: a single-path host route with a local label whose path has an interface.
void host_labelled(fudr *r, bool flag_bit3_seen) {
    // Needs the finished record: the prefix, the local label, the path count and the first path as
    // decode_path left it, including the interface that the via-label step may have removed.
    const uint32_t proto = r->prefix.protocol;
    if (r->local_label == FIB_UPD_MSG_LABEL_NONE || r->path_count != 1 || proto == FIB_PROTOCOL_MPLS) {
        return;
    }
    const fudp *p = &r->paths[0];
    if (p->path == nullptr || !has<1>(*p->path)) {
        return;
    }
    // The prefix must be a full host address, 32 or 128 bits. A protocol that is neither IPv4 nor
    // IPv6 gives 0 and ends the check.
    const uint32_t full = proto == FIB_PROTOCOL_IPV4 ? 32 : proto == FIB_PROTOCOL_IPV6 ? 128 : 0;
    if (full == 0 || r->prefix.length != full) {
        return;
    }
    // Bit 0x8 in the path's flags settles it. Without that bit the next hop has to be the very
    // address of the route.
    if (flag_bit3_seen) {
        sum_set(r, FUDR_SUM_HOST_LABELED);
        return;
    }
    const fib_prefix_st &nh = p->next_hop;
    // Protocol and length are compared first, so that both addresses are known to hold the bytes
    // compared: (32 + 7) / 8 = 4 for IPv4 and (128 + 7) / 8 = 16 for IPv6.
    if (nh.protocol == r->prefix.protocol && nh.length == r->prefix.length &&
        std::memcmp(nh.addr, r->prefix.addr, (full + 7) / 8) == 0) {
        sum_set(r, FUDR_SUM_HOST_LABELED);
    }
}

// Step 12: label neighbours.
void label_neighbours(fudr *r) {
    const vexl_fib_upd_msg_route &m = r->route;
    // Only the low byte of the count is used, then cut to the fixed array in the record. The
    // entries need no heap, so the cleanup merely resets the count.
    uint32_t n = m.lbl_nbrs_count & 0xff;
    if (n > FIB_UPD_MSG_MAX_LBL_NBRS) {
        FIB_REPORT("Received %u label neighbors space for %u", n, FIB_UPD_MSG_MAX_LBL_NBRS);
        n = FIB_UPD_MSG_MAX_LBL_NBRS;
    }
    r->lbl_nbr_count = uint8_t(n);
    for (uint32_t k = 0; k < n; k++) {
        fib_upd_msg_decode_lbl_nbr_st &d = r->lbl_nbrs[k];
        d.msg = nullptr;
        set_absent(d.addr, r->prefix.protocol);
        // Entries of a count that came without its array stay in the record with a null msg and an
        // absent address, so readers must test msg.
        if (m.lbl_nbrs == nullptr) {
            FIB_REPORT("Idx %i missing lbl_nbr", int(k));
            continue;
        }
        d.msg = &m.lbl_nbrs[k];
        if (has_prefix<2>(*d.msg, d.msg->address)) {
            convert_prefix(d.msg->address, d.addr, d.addr_storage, sizeof d.addr_storage, ConvMode::address);
        }
    }
}

void srv6_view_addr(fib_upd_msg_srv6_gbl_addr_st &a, const vexl_fib_upd_msg_srv6_pfx &m) {
    // Cleared first, so a short address ends in zeros and one longer than 16 bytes leaves the
    // address all zero. The length is taken from its own field either way.
    std::memset(&a, 0, sizeof a);
    if (has<4>(m)) {
        const size_t n = m.addr.len;
        if (n > 16) {
            FIB_REPORT("SRv6 address size %zu is larger than %u", n, 16u);
        } else if (n > 0) {
            std::memcpy(a.addr, m.addr.data, n);
        }
    }
    a.len = has<1>(m) ? uint8_t(m.len) : 0;
}

}  // namespace

extern "C" {

// ---- framing and buffer head --------------------------------------------------------------

FWD_EXPORT void fib_upd_msg_decode_read_hdr(const uint8_t **cursor, uint32_t *id, size_t *size) {
    // Reads the two 16-bit big-endian words, id and then size, and moves the cursor to the first
    // byte after the header. Nothing is checked here: the caller must know that a whole header is
    // left.
    const uint8_t *p = *cursor;
    *id = be16(p);
    *size = be16(p + 2);
    *cursor = p + sizeof(fib_upd_msg_hdr_st);
}

// Reads the head of an update buffer: a header with the HDR id, directly followed by the GLOBAL
// header and its message, from which flags and field2 are taken. The size in the first header is
// not used for skipping. On every failure the outputs that were given are 0.
FWD_EXPORT zerkno fib_upd_msg_get_global_buf_params(const uint8_t *buf, size_t len, uint8_t *flags,
                                                    uint32_t *field2) {
    if (flags == nullptr || field2 == nullptr) {
        if (flags != nullptr) *flags = 0;
        if (field2 != nullptr) *field2 = 0;
        return FIB_ZERK_BAD_ARG;
    }
    *flags = 0;
    *field2 = 0;
    constexpr size_t kHdr = sizeof(fib_upd_msg_hdr_st);
    if (buf == nullptr || len < kHdr) {
        FIB_REPORT("Not enough space for header %zu >= %zu", buf == nullptr ? size_t(0) : len, kHdr);
        return FIB_ZERK_INCONSISTENT;
    }
    const uint8_t *cur = buf;
    uint32_t id;
    size_t size;
    fib_upd_msg_decode_read_hdr(&cur, &id, &size);
    if (id != FIB_UPD_MSG_ID_HDR) {
        FIB_REPORT("Unexpected id %s/%d size %zu", fib_dbg_fmt_upd_msg_id(id), int(id), size);
        return FIB_ZERK_INCONSISTENT;
    }
    // Cannot wrap, since len was found to be at least one header long above.
    size_t left = len - kHdr;
    if (left < kHdr) {
        FIB_REPORT("Not enough space for header %zu >= %zu", left, kHdr);
        return FIB_ZERK_INCONSISTENT;
    }
    fib_upd_msg_decode_read_hdr(&cur, &id, &size);
    left -= kHdr;
    if (id != FIB_UPD_MSG_ID_GLOBAL) {
        FIB_REPORT("Unexpected id %s/%d size %zu", fib_dbg_fmt_upd_msg_id(id), int(id), size);
        return FIB_ZERK_INCONSISTENT;
    }
    // The size comes from the stream, so it is held against the bytes left before the decoder is
    // allowed to read that many.
    if (left < size) {
        FIB_REPORT("Not enough space for global msg header %zu >= %zu", left, size);
        return FIB_ZERK_INCONSISTENT;
    }
    vexl_fib_upd_msg_global g;
    const int rc =
        vexl_fib_upd_msg_global_decode_ext(&g, cur, size, fib_upd_msg_decode_vexl_alloc, nullptr, kNoCopy);
    if (rc != VEXL_OK) {
        FIB_REPORT("rc %d unexpected", rc);
        vexl_fib_upd_msg_global_free_ext(&g, fib_upd_msg_decode_vexl_free, nullptr, kNoCopy);
        return FIB_ZERK_INCONSISTENT;
    }
    *flags = has<1>(g) ? uint8_t(g.flags) : 0;
    *field2 = has<2>(g) ? g.aux2 : 0;
    // The two values were copied out just above, so the message can go at once and the caller has
    // nothing to clean up.
    vexl_fib_upd_msg_global_free_ext(&g, fib_upd_msg_decode_vexl_free, nullptr, kNoCopy);
    return ZERK_OK;
}

// ---- settings -----------------------------------------------------------------------------

FWD_EXPORT void fib_upd_msg_decode_set_fib_mgr_ft(const fib_upd_msg_decode_fib_mgr_ft_st *ft) {
    // The pointer is kept, not the contents, so the table must stay valid for as long as anything
    // is decoded.
    g_fib_mgr_ft = ft;
}
FWD_EXPORT const fib_upd_msg_decode_fib_mgr_ft_st *fib_upd_msg_decode_get_fib_mgr_ft(void) {
    return g_fib_mgr_ft;
}
// Nonzero makes a path that has both a via label and an interface keep the label; zero makes it
// keep the interface.
FWD_EXPORT void fib_upd_msg_decode_config_via_label_ignore_nh(uint32_t value) { g_via_label_ignore = value; }

// Asks the function table once and keeps the answer for the life of the process, so the first
// route decoded settles it for all later ones. Without a function table, or with one that lacks
// this function, the answer is 1.
FWD_EXPORT uint32_t fib_upd_msg_decode_nhid_supported(const fudr *route) {
    if (g_nhid_answered) {
        return g_nhid_answer;
    }
    uint32_t answer = 1;
    if (g_fib_mgr_ft != nullptr) {
        if (g_fib_mgr_ft->nhid_supported == nullptr) {
            FIB_REPORT(no_text());
        } else {
            answer = g_fib_mgr_ft->nhid_supported(route);
        }
    }
    g_nhid_answer = answer;
    g_nhid_answered = true;
    return answer;
}

// Null is a normal result: no function table is installed, or its lookup gave none. Only a table
// that lacks the lookup function is reported.
FWD_EXPORT fib_table_st *fib_upd_msg_decode_get_table(uint32_t protocol, uint32_t table_id) {
    if (g_fib_mgr_ft == nullptr) {
        return nullptr;
    }
    if (g_fib_mgr_ft->get_table == nullptr) {
        FIB_REPORT(no_text());
        return nullptr;
    }
    return g_fib_mgr_ft->get_table(protocol, table_id);
}

FWD_EXPORT fib_table_st *fib_upd_msg_decode_lookup_table(const fudt *ctx) { return ctx_table(ctx); }

// ---- prefix conversion --------------------------------------------------------------------

FWD_EXPORT fib_protocol_type fib_upd_msg_prefix_get_protocol(const vexl_fib_upd_msg_prefix *msg) {
    // An address field decides the protocol, with IPv4 tested first, and the explicit protocol
    // field is read only when there is none. That lets a prefix without address bytes, such as a
    // default route, still name its protocol.
    if (has<3>(*msg)) {
        return FIB_PROTOCOL_IPV4;
    }
    if (has<4>(*msg)) {
        return FIB_PROTOCOL_IPV6;
    }
    if (has<5>(*msg)) {
        return FIB_PROTOCOL_MPLS;
    }
    if (has<2>(*msg)) {
        // Values 0, 1 and 2 are IPv4, IPv6 and MPLS and are returned as they are. Anything larger
        // is reported and becomes FIB_PROTOCOL_COMMON.
        if (msg->protocol < 3) {
            return msg->protocol;
        }
        FIB_REPORT("invalid protocol %d", int(msg->protocol));
        return FIB_PROTOCOL_COMMON;
    }
    FIB_REPORT("missing protocol indication");
    return FIB_PROTOCOL_COMMON;
}

FWD_EXPORT void fib_upd_msg_decode_address2fib_prefix(const vexl_fib_upd_msg_prefix *msg, fib_prefix_st *pfx,
                                                      uint8_t *storage) {
    // The caller's storage must have room for 20 bytes, the longest address form, since that size
    // is assumed here and cannot be checked.
    convert_prefix(*msg, *pfx, storage, 20, ConvMode::address);
}

FWD_EXPORT void fib_upd_msg_decode_prefix2fib_prefix(const vexl_fib_upd_msg_prefix *msg, fib_prefix_st *pfx,
                                                     uint8_t *storage) {
    convert_prefix(*msg, *pfx, storage, 20, ConvMode::prefix);
}

// A label wider than 20 bits has no key: the record says no prefix (length 0) over four zero
// bytes, the contents of the shared zero address. The caller's address pointer is kept, as it
// names the caller's storage (the shared zero address must never be written through).
FWD_EXPORT void fib_upd_msg_decode_create_mpls_prefix(fib_prefix_st *pfx, uint32_t label) {
    // On entry pfx->addr must already point at writable storage of at least 4 bytes. Both outcomes
    // below write through it.
    auto *storage = const_cast<uint8_t *>(pfx->addr);
    pfx->protocol = FIB_PROTOCOL_MPLS;
    pfx->reserved = 0;
    if (write_mpls_key(storage, label)) {
        pfx->length = 21;
    } else {
        pfx->length = 0;
        std::memset(storage, 0, 4);
    }
}

// ---- ecd interface list -------------------------------------------------------------------

FWD_EXPORT zerkno fib_upd_msg_decode_ecd_intf_list_into_fudeil(void *ctx, const uint8_t *buf, size_t len,
                                                               fudeil *rec) {
    if (rec == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    // The record is emptied before the decode, so that after a failure it shows no elements and
    // the cleanup leaves it alone.
    std::memset(rec->elems, 0, sizeof rec->elems);
    rec->ctx = nullptr;
    rec->count = 0;
    rec->decoded = 0;
    const int rc = vexl_fib_upd_msg_ecd_intf_list_decode_ext(&rec->msg, buf, len,
                                                             fib_upd_msg_decode_vexl_alloc, nullptr, kNoCopy);
    if (rc != VEXL_OK) {
        FIB_REPORT("rc %d unexpected", rc);
        release_failed(vexl_fib_upd_msg_ecd_intf_list_free_ext, &rec->msg);
        return FIB_ZERK_INCONSISTENT;
    }
    rec->decoded = 1;
    rec->ctx = ctx;
    uint32_t n = rec->msg.elem_count;
    if (n > FIB_UPD_MSG_MAX_ECD_ELEMS) {
        FIB_REPORT("Received %u ecd interface list elements space for %u", n, FIB_UPD_MSG_MAX_ECD_ELEMS);
        n = FIB_UPD_MSG_MAX_ECD_ELEMS;
    }
    // A count without its array would otherwise make the loop below take addresses from a null
    // pointer.
    if (rec->msg.elem == nullptr) {
        n = 0;
    }
    rec->count = n;
    for (uint32_t i = 0; i < n; i++) {
        // The elements are referenced and not copied. The cleanup sets count to 0 but leaves these
        // pointers, so only entries below count may be read.
        rec->elems[i] = &rec->msg.elem[i];
    }
    return ZERK_OK;
}

FWD_EXPORT void fib_upd_msg_decode_ecd_intf_list_fudeil_cleanup(fudeil *rec) {
    // The decoded bit stays set after a cleanup, unlike in the adjacency records, so clearing the
    // array pointer below is what makes a second call harmless.
    if (rec == nullptr || !(rec->decoded & 1)) {
        return;
    }
    vexl_fib_upd_msg_ecd_intf_list_free_ext(&rec->msg, fib_upd_msg_decode_vexl_free, nullptr, kNoCopy);
    // Cleaned up twice is harmless: the freed message no longer holds its array.
    rec->msg.elem = nullptr;
    rec->msg.elem_count = 0;
    rec->count = 0;
}

// ---- RIB adjacency key and data -----------------------------------------------------------

FWD_EXPORT zerkno fib_upd_msg_decode_adj_key(const uint8_t *buf, size_t len,
                                             fib_upd_msg_decode_adj_key_st *rec) {
    if (rec == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    rec->decoded = 0;
    // An update without a key is not an error: the call succeeds with decoded at 0 and the address
    // untouched. Callers have to test decoded before they read the record.
    if (buf == nullptr) {
        return ZERK_OK;
    }
    const int rc = vexl_fib_upd_msg_adj_key_decode_ext(&rec->msg, buf, len, fib_upd_msg_decode_vexl_alloc,
                                                       nullptr, kNoCopy);
    if (rc != VEXL_OK) {
        FIB_REPORT("rc %d unexpected", rc);
        release_failed(vexl_fib_upd_msg_adj_key_free_ext, &rec->msg);
        FIB_REPORT("RIB ADJ update key decode fail");
        return FIB_ZERK_INCONSISTENT;
    }
    rec->decoded = 1;
    // No route supplies a protocol here, so a missing address is marked with the common one.
    if (!has_prefix<1>(rec->msg, rec->msg.addr)) {
        set_absent(rec->addr, FIB_PROTOCOL_COMMON);
    } else {
        convert_prefix(rec->msg.addr, rec->addr, rec->addr_storage, sizeof rec->addr_storage,
                       ConvMode::address);
    }
    return ZERK_OK;
}

FWD_EXPORT void fib_upd_msg_decode_adj_key_cleanup(fib_upd_msg_decode_adj_key_st *rec) {
    if (rec == nullptr || !(rec->decoded & 1)) {
        return;
    }
    vexl_fib_upd_msg_adj_key_free_ext(&rec->msg, fib_upd_msg_decode_vexl_free, nullptr, kNoCopy);
    // Clearing the mark turns a second cleanup into a no-op.
    rec->decoded = 0;
}

FWD_EXPORT zerkno fib_upd_msg_decode_adj_data(const uint8_t *buf, size_t len,
                                              fib_upd_msg_decode_adj_data_st *rec) {
    if (rec == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    // Cleared before the first return, so the cleanup can be called after any outcome, including a
    // null buffer, which succeeds with nothing decoded.
    rec->decoded = 0;
    if (buf == nullptr) {
        return ZERK_OK;
    }
    const int rc = vexl_fib_upd_msg_adj_data_decode_ext(&rec->msg, buf, len, fib_upd_msg_decode_vexl_alloc,
                                                        nullptr, kNoCopy);
    if (rc != VEXL_OK) {
        FIB_REPORT("rc %d unexpected", rc);
        release_failed(vexl_fib_upd_msg_adj_data_free_ext, &rec->msg);
        FIB_REPORT("RIB ADJ update data decode fail");
        return FIB_ZERK_INCONSISTENT;
    }
    rec->decoded = 1;
    return ZERK_OK;
}

FWD_EXPORT void fib_upd_msg_decode_adj_data_cleanup(fib_upd_msg_decode_adj_data_st *rec) {
    if (rec == nullptr || !(rec->decoded & 1)) {
        return;
    }
    vexl_fib_upd_msg_adj_data_free_ext(&rec->msg, fib_upd_msg_decode_vexl_free, nullptr, kNoCopy);
    rec->decoded = 0;
}

FWD_EXPORT zerkno fib_upd_msg_decode_adj_key_print(const uint8_t *buf, size_t len, char *text, size_t size) {
    // A null buffer is an error here, although fib_upd_msg_decode_adj_key accepts it: there would
    // be nothing to print.
    if (buf == nullptr || text == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    fib_upd_msg_decode_adj_key_st rec{};
    if (const zerkno rc = fib_upd_msg_decode_adj_key(buf, len, &rec); rc != ZERK_OK) {
        return rc;
    }
    // Must come before the cleanup, because the formatter reads the decoded message that the
    // cleanup frees.
    fib_fmt_upd_msg_decode_adj_key(text, size, 3, &rec);
    fib_upd_msg_decode_adj_key_cleanup(&rec);
    return ZERK_OK;
}

FWD_EXPORT zerkno fib_upd_msg_decode_adj_data_print(const uint8_t *buf, size_t len, char *text, size_t size) {
    if (buf == nullptr || text == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    fib_upd_msg_decode_adj_data_st rec{};
    if (const zerkno rc = fib_upd_msg_decode_adj_data(buf, len, &rec); rc != ZERK_OK) {
        return rc;
    }
    // Formats while the message is still held, as for the key; the cleanup follows at once.
    fib_fmt_upd_msg_decode_adj_data(text, size, 3, &rec);
    fib_upd_msg_decode_adj_data_cleanup(&rec);
    return ZERK_OK;
}

// ---- SRv6 global update -------------------------------------------------------------------

FWD_EXPORT zerkno fib_upd_msg_decode_srv6_gbl_upd(const uint8_t *buf, size_t len,
                                                  fib_upd_msg_srv6_gbl_upd_st *rec,
                                                  const fib_upd_msg_decode_handler_t *handlers, void *arg) {
    if (rec == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    // Both are reset before the decode, so a handler does not take an earlier message for the
    // current one.
    rec->word = 0;
    rec->decoded = 0;
    const int rc = vexl_fib_upd_msg_srv6_gbl_upd_decode_ext(&rec->msg, buf, len,
                                                            fib_upd_msg_decode_vexl_alloc, nullptr, kNoCopy);
    if (rc != VEXL_OK) {
        FIB_REPORT("rc %d unexpected", rc);
        release_failed(vexl_fib_upd_msg_srv6_gbl_upd_free_ext, &rec->msg);
    } else {
        rec->decoded = 1;
        rec->word = 0;
    }
    // The handler is called after a failed decode too, and the function returns ZERK_OK in both
    // cases, so rec->decoded is the only sign of failure. After a success the message stays with
    // the record until fib_upd_msg_srv6_gbl_upd_decode frees it.
    if (handlers != nullptr && handlers[FIB_UPD_MSG_SRV6_GBL_HANDLER_SLOT] != nullptr) {
        handlers[FIB_UPD_MSG_SRV6_GBL_HANDLER_SLOT](rec, arg);
    }
    return ZERK_OK;
}

FWD_EXPORT void fib_upd_msg_decode_srv6_gbl_upd_type(fib_upd_msg_srv6_gbl_upd_st *rec) {
    // As in the other small readers below, a field missing from the message leaves the view's
    // value as it was. The source address is the exception: it is cleared when missing.
    if (has<4>(rec->msg)) {
        rec->view.kinds = uint8_t(rec->msg.type);
    }
}

FWD_EXPORT void fib_upd_msg_decode_srv6_gbl_status(fib_upd_msg_srv6_gbl_upd_st *rec) {
    if (has<3>(rec->msg)) {
        rec->view.status = rec->msg.status;
    }
}

FWD_EXPORT void fib_upd_msg_decode_srv6_gbl_upd_sa(fib_upd_msg_srv6_gbl_upd_st *rec) {
    fib_upd_msg_srv6_gbl_view_st &v = rec->view;
    if (has_prefix<2>(rec->msg, rec->msg.sa)) {
        // Copied, never referenced: the view outlives the message and its buffer.
        convert_prefix(rec->msg.sa, v.sa, v.sa_storage, sizeof v.sa_storage, ConvMode::prefix, false);
    } else {
        std::memset(&v.sa, 0, sizeof v.sa);
    }
}

FWD_EXPORT void fib_upd_msg_decode_srv6_gbl_upd_encap_hoplimit(fib_upd_msg_srv6_gbl_upd_st *rec) {
    fib_upd_msg_srv6_gbl_view_st &v = rec->view;
    const vexl_fib_upd_msg_srv6_gbl_upd &m = rec->msg;
    // The three hop-limit fields are independent, and each is copied only when present. The third
    // is cut to one byte.
    if (has<5>(m)) v.hoplimit1 = m.encap_hoplimit_1;
    if (has<6>(m)) v.hoplimit2 = m.encap_hoplimit_2;
    if (has<7>(m)) v.hoplimit = uint8_t(m.encap_hoplimit_3);
}

FWD_EXPORT void fib_upd_msg_decode_srv6_gbl_upd_encap_tc(fib_upd_msg_srv6_gbl_upd_st *rec) {
    fib_upd_msg_srv6_gbl_view_st &v = rec->view;
    const vexl_fib_upd_msg_srv6_gbl_upd &m = rec->msg;
    if (has<8>(m)) v.tc1 = m.encap_tc_1;
    if (has<9>(m)) v.tc2 = m.encap_tc_2;
    if (has<10>(m)) v.tc = uint8_t(m.encap_tc_3);
}

FWD_EXPORT void fib_upd_msg_decode_srv6_gbl_upd_encap_evpn_nexthdr_proto(fib_upd_msg_srv6_gbl_upd_st *rec) {
    if (has<11>(rec->msg)) {
        rec->view.evpn_nexthdr = uint8_t(rec->msg.encap_evpn_nexthdr_proto);
    }
}

FWD_EXPORT void fib_upd_msg_decode_srv6_gbl_upd_usid_oumerge_mode(fib_upd_msg_srv6_gbl_upd_st *rec) {
    if (has<13>(rec->msg)) {
        rec->view.usid_merge_mode = rec->msg.usid_oumerge_mode;
    }
}

FWD_EXPORT void fib_upd_msg_decode_srv6_gbl_upd_mode_info(fib_upd_msg_srv6_gbl_upd_st *rec) {
    const vexl_fib_upd_msg_srv6_gbl_upd &m = rec->msg;
    if (!has<12>(m)) {
        return;
    }
    // A count without its array is treated as 0. The view has room for three modes, so further
    // entries of the message are dropped.
    const uint32_t n = m.mode_info != nullptr ? m.mode_info_count : 0;
    for (uint32_t k = 0; k < 3 && k < n; k++) {
        fib_upd_msg_srv6_gbl_mode_st &e = rec->view.modes[k];
        vexl_fib_upd_msg_srv6_gbl_mode &mm = m.mode_info[k];
        // Valid only while the message is held; fib_upd_msg_srv6_gbl_upd_decode sets it back to
        // null once it has freed the message.
        e.msg = &mm;
        if (has<1>(mm)) e.mode1 = mm.flag1;
        if (has<2>(mm)) e.mode2 = mm.aux2;
        if (has<3>(mm)) e.mode3 = uint16_t(mm.aux3);
        // The prefix counts as present if its own presence bit is set or if any field inside it
        // is.
        if (has<4>(mm) || any_field(mm.pfx1)) srv6_view_addr(e.pfx1, mm.pfx1);
        if (has<5>(mm) || any_field(mm.pfx2)) srv6_view_addr(e.pfx2, mm.pfx2);
    }
}

FWD_EXPORT void fib_upd_msg_srv6_gbl_upd_decode(fib_upd_msg_srv6_gbl_upd_st *rec) {
    // Moves a decoded message into the view and then frees it, so it works once per decode: the
    // mark is cleared at the end and a second call returns here with the view unchanged.
    if (rec == nullptr || !(rec->decoded & 1)) {
        return;
    }
    fib_upd_msg_decode_srv6_gbl_upd_type(rec);
    fib_upd_msg_decode_srv6_gbl_status(rec);
    // Read from the view after the two calls above have filled it. The kinds bits select the steps
    // below, and several may be set in one message.
    const uint8_t kinds = rec->view.kinds;
    // With status bit 0 clear, only the type and the status are taken over. The message is freed
    // below all the same.
    if (rec->view.status & 1u) {
        if (kinds & FIB_UPD_MSG_SRV6_KIND_SA) fib_upd_msg_decode_srv6_gbl_upd_sa(rec);
        if (kinds & FIB_UPD_MSG_SRV6_KIND_HOPLIMIT) fib_upd_msg_decode_srv6_gbl_upd_encap_hoplimit(rec);
        if (kinds & FIB_UPD_MSG_SRV6_KIND_TC) fib_upd_msg_decode_srv6_gbl_upd_encap_tc(rec);
        if (kinds & FIB_UPD_MSG_SRV6_KIND_EVPN_NH)
            fib_upd_msg_decode_srv6_gbl_upd_encap_evpn_nexthdr_proto(rec);
        if (kinds & FIB_UPD_MSG_SRV6_KIND_USID_MERGE) fib_upd_msg_decode_srv6_gbl_upd_usid_oumerge_mode(rec);
        if (kinds & FIB_UPD_MSG_SRV6_KIND_MODES) fib_upd_msg_decode_srv6_gbl_upd_mode_info(rec);
    }
    vexl_fib_upd_msg_srv6_gbl_upd_free_ext(&rec->msg, fib_upd_msg_decode_vexl_free, nullptr, kNoCopy);
    // What pointed into the freed message goes with it; the copies in the view stay.
    for (fib_upd_msg_srv6_gbl_mode_st &e : rec->view.modes) {
        e.msg = nullptr;
    }
    // The freed message still holds pointers and presence bits, so it is wiped to keep later
    // readers from following them.
    std::memset(&rec->msg, 0, sizeof rec->msg);
    rec->decoded = 0;
}

// ---- route decode -------------------------------------------------------------------------

FWD_EXPORT zerkno fib_upd_msg_decode_route_into_fudr(fudt *ctx, const uint8_t *buf, size_t len, fudr *r) {
    if (r == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    // The summary block, and what a reused record must not carry over.
    std::memset(&r->dynamic_buf, 0,
                offsetof(fudr, max_weight) + sizeof r->max_weight - offsetof(fudr, dynamic_buf));
    // These resets drop pointers without freeing them. A record that still owns blocks from an
    // earlier route must go through fib_upd_msg_decode_route_fudr_cleanup before it is decoded
    // into again.
    r->more_summary = 0;
    r->overflow_paths = nullptr;
    r->path_count = 0;
    r->lbl_nbr_count = 0;
    const int rc = vexl_fib_upd_msg_route_decode_ext(&r->route, buf, len, fib_upd_msg_decode_vexl_alloc,
                                                     nullptr, kNoCopy);
    if (rc != VEXL_OK) {
        FIB_REPORT("rc %d unexpected", rc);
        release_failed(vexl_fib_upd_msg_route_free_ext, &r->route);
        return FIB_ZERK_INCONSISTENT;
    }
    // Set as soon as the message is held, because this bit is what tells the cleanup to free it.
    // From here on every outcome, the unknown-type failure included, leaves the cleanup to the
    // caller.
    sum_set(r, FUDR_SUM_DECODED);
    r->ctx = ctx;
    // Only the pointer is kept, and byte fields of the message point into the same buffer, so the
    // buffer must outlive the record.
    r->encoded = buf;
    r->encoded_len = len;

    const vexl_fib_upd_msg_route &m = r->route;
    // The type selects the route source: a missing type counts as 0 and takes the context's
    // source, while types 1 and 2 have fixed ones. The label source is the context's in all three
    // cases.
    const uint32_t type = has<40>(m) ? m.route_type : 0;
    const uint32_t ctx_source = ctx != nullptr ? ctx->route_source : 0;
    switch (type) {
        case 0:
            r->route_source = ctx_source;
            break;
        case 1:
            r->route_source = 14;
            break;
        case 2:
            r->route_source = 5;
            break;
        default:
            FIB_REPORT("route type %d unexpected", int(type));
            // Leaves a valid absent prefix in the record, so it can still be examined before the
            // caller cleans it up.
            set_absent(r->prefix, FIB_PROTOCOL_MPLS);
            return FIB_ZERK_INCONSISTENT;
    }
    r->label_source = ctx_source;
    // Must precede prefix_and_table, which adds bit 0x2 for default routes.
    r->route_flags = has<5>(m) ? m.flags : 0;

    prefix_and_table(r, ctx);

    const uint32_t proto = fib_upd_msg_decode_route_get_prefix_proto(r);
    // Only reported, and the decode goes on: an IPv4 or IPv6 route in table 0, or a protocol that
    // is none of the three known ones.
    if (((proto == FIB_PROTOCOL_IPV4 || proto == FIB_PROTOCOL_IPV6) && r->table_id == 0) ||
        (proto != FIB_PROTOCOL_IPV4 && proto != FIB_PROTOCOL_IPV6 && proto != FIB_PROTOCOL_MPLS)) {
        FIB_REPORT("proto %s/%d tableid %s", fib_dbg_fmt_protocol(proto), int(proto),
                   fib_dbg_fmt_tableid(r->table_id));
    }

    // A missing label and an explicit no-label end up as the same value, and host_labelled skips
    // both. Only the explicit one is reported.
    r->local_label = has<2>(m) ? m.local_label : FIB_UPD_MSG_LABEL_NONE;
    if (has<2>(m) && m.local_label == FIB_UPD_MSG_LABEL_NONE) {
        FIB_REPORT("%s upd received with local label no-label", route_text(r, 1));
    }
    if (has<28>(m) && (m.iid_type == 2 || m.iid_type == 3)) {
        sum_set(r, FUDR_SUM_EVPN_IID);
    }
    r->site_object_id = has<67>(m) ? m.site_object_id : FIB_UPD_MSG_SITE_OBJECT_ID_NONE;

    // Asked after the prefix, table and labels are filled in, since the record is handed to the
    // platform's function on the first call.
    const bool nhid_ok = fib_upd_msg_decode_nhid_supported(r) != 0;

    uint32_t n = m.paths_count & 0xffff;
    if (n > FIB_UPD_MSG_MAX_PATHS) {
        FIB_REPORT("Received %u paths, can support %u", n, FIB_UPD_MSG_MAX_PATHS);
        n = FIB_UPD_MSG_MAX_PATHS;
    }
    // Only the paths beyond the inline ones need the heap: three more than the inline number
    // allocate three entries. If that fails, the route is kept with just its inline paths instead
    // of being refused.
    if (n > FIB_UPD_MSG_INLINE_PATHS) {
        r->overflow_paths = static_cast<fudp *>(alloc_zeroed(n - FIB_UPD_MSG_INLINE_PATHS, sizeof(fudp)));
        if (r->overflow_paths == nullptr) {
            FIB_REPORT("Unable to allocate paths for > %u, shrink to %u", FIB_UPD_MSG_INLINE_PATHS,
                       FIB_UPD_MSG_INLINE_PATHS);
            n = FIB_UPD_MSG_INLINE_PATHS;
        }
    }
    // Start values for the range that decode_path narrows, chosen so that the first weight
    // received replaces the minimum.
    r->min_weight = 0xffffffffu;
    r->max_weight = 0;
    bool flag_bit3_seen = false;
    for (uint32_t i = 0; i < n; i++) {
        // Counted as it goes, so that a cleanup frees exactly what was filled.
        r->path_count = uint16_t(i + 1);
        decode_path(r, path_at(r, i), i, nhid_ok, flag_bit3_seen);
    }
    host_labelled(r, flag_bit3_seen);
    label_neighbours(r);
    return ZERK_OK;
}

FWD_EXPORT void fib_upd_msg_decode_route_fudr_cleanup(fudr *r) {
    if (r == nullptr) {
        return;
    }
    // The buffer is released with plain free(), so whatever is attached through
    // fib_upd_msg_decode_route_set_dynamic_gpb_buf must come from malloc or the decode hook.
    std::free(r->dynamic_buf);
    r->dynamic_buf = nullptr;
    // The arrays owned by the paths go first, because the overflow paths that point to them live
    // in the block released after the loop.
    for (uint32_t i = 0; i < r->path_count; i++) {
        if (i >= FIB_UPD_MSG_INLINE_PATHS && r->overflow_paths == nullptr) {
            break;
        }
        fudp *p = path_at(r, i);
        if (p->nnh_count != 0 && p->nnhs != nullptr) {
            release(p->nnhs);
        }
        p->nnhs = nullptr;
        // A single SID sits inside the path and has no heap block, so only stacks of two or more
        // are released.
        if (p->sid_count >= 2 && p->sid_stack != nullptr) {
            release(p->sid_stack);
        }
        p->sid_stack = nullptr;
    }
    release(r->overflow_paths);
    r->overflow_paths = nullptr;
    // Clearing the bit keeps a second cleanup from freeing the message again. Labels, locales and
    // path pointers that led into the message are invalid from here on.
    if (sum_has(r, FUDR_SUM_DECODED)) {
        vexl_fib_upd_msg_route_free_ext(&r->route, fib_upd_msg_decode_vexl_free, nullptr, kNoCopy);
        r->summary = r->summary & ~(1u << FUDR_SUM_DECODED);
    }
    r->path_count = 0;
    r->lbl_nbr_count = 0;
}

FWD_EXPORT void fib_upd_msg_decode_route_cleanup(fudr **rec) {
    // Takes the pointer away from the caller before the contents are released. The record's own
    // memory is not freed here and stays with whoever provided it.
    if (rec == nullptr || *rec == nullptr) {
        return;
    }
    fudr *r = *rec;
    *rec = nullptr;
    fib_upd_msg_decode_route_fudr_cleanup(r);
}

FWD_EXPORT void fib_upd_msg_decode_route_set_dynamic_gpb_buf(fudr *r, uint8_t *buf) {
    // On success the record owns the buffer and its cleanup frees it. When another buffer is
    // already attached the new one is refused and still belongs to the caller. Call this after the
    // route decode, which sets the pointer to null.
    if (buf == nullptr) {
        return;
    }
    if (r->dynamic_buf != nullptr) {
        FIB_REPORT("Already got a dynamic buf %p [%s]", static_cast<void *>(r->dynamic_buf),
                   route_text(r, 2));
        return;
    }
    r->dynamic_buf = buf;
}

FWD_EXPORT void fib_upd_msg_decode_route_set_version(fudr *r, uint64_t version) {
    // Written into the decoded message together with its presence bit, so readers see it as if it
    // had been received.
    r->route.version = version;
    set_has<3>(r->route, true);
}

FWD_EXPORT void fib_upd_msg_decode_route_set_site_object_id(fudr *r, uint64_t id) { r->site_object_id = id; }
FWD_EXPORT void fib_upd_msg_decode_route_set_label_source(fudr *r, uint32_t source) {
    r->label_source = source;
}
FWD_EXPORT void fib_upd_msg_decode_path_set_nhid(fudp *p, uint32_t nhid) { p->nhid = nhid; }

FWD_EXPORT void fib_upd_msg_decode_path_srv6_override_nexthop(fudp *p) {
    const uint8_t *sids = nullptr;
    // Without a SID stack, or with one whose allocation failed, the next hop stays as decoded.
    if (fib_upd_msg_decode_path_get_srv6_sid_stack(p, &sids) == 0 || sids == nullptr) {
        return;
    }
    std::memset(p->next_hop_storage, 0, sizeof p->next_hop_storage);
    // A path without the format field is read with format 0.
    const uint32_t fmt = p->path != nullptr && has<32>(*p->path) ? p->path->srv6_sid_fmt : 0;
    uint8_t locator[16];
    if (srv6_sid_fmt_get_sid_locator(sids, fmt, locator) != 0) {
        return;
    }
    std::memcpy(p->next_hop_storage, locator, 16);
    set(p->next_hop, FIB_PROTOCOL_IPV6, 128, p->next_hop_storage);
    // The new next hop is IPv6 whatever the route's protocol is, so the table chosen for the old
    // one has to be replaced with it.
    p->next_hop_tableid = vtn_c_tbl_id_ipv6_ucast_dflt();
}

FWD_EXPORT void fib_upd_msg_decode_path_via_srv6_sid_override_nexthop(fudp *p) {
    const uint8_t *sid = fib_upd_msg_decode_path_get_via_srv6_sid(p);
    if (sid == nullptr) {
        return;
    }
    // Takes the whole SID as the next hop, where the stack variant above takes only its locator.
    // The bytes are copied into the path's own storage, so the prefix points there and not at the
    // source.
    std::memcpy(p->next_hop_storage, sid, 16);
    set(p->next_hop, FIB_PROTOCOL_IPV6, 128, p->next_hop_storage);
    p->next_hop_tableid = vtn_c_tbl_id_ipv6_ucast_dflt();
}

}  // extern "C"
