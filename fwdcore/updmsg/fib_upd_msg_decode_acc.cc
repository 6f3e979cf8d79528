// Accessors of decoded update messages: the rows of fib_upd_msg_decode_acc.def expanded into
// one-line functions over the small engine below (message of a record, presence by field
// number, defaults), and the few accessors that derive more than one field, by hand.
//
// Every accessor takes a null record (and a record whose message is missing) and gives its
// default: the records come from decodes of outside input.
#include <cstring>

#include "diag/report.h"
#include "fib_fmt_values.h"
#include "fib_format.h"
#include "fib_upd_msg_decode_internal.h"

// Answers queries on one decoded update record, drawing on two sources: the raw message, where a
// field counts only if its number is marked present, and values held in the record itself, such as
// summary bits, counts and decoded addresses. A generated accessor finds the message through the
// msg_of overload for its record type, tests the field, then reads it or falls back. The
// hand-written ones add ranges, unit splits and cross-field rules on the same helpers. Pointers
// handed out refer into the record, its message or its context, so they must not outlive them. A
// few calls also write to the record, to set flags or a label or to fill a scratch area.
FIB_DEFINE_PATH_COPY();

namespace fib::updmsg {
namespace {

// ---- the message a record decodes --------------------------------------------------------
inline const vexl_fib_upd_msg_route *msg_of(const fudr *r) { return r ? &r->route : nullptr; }
inline const vexl_fib_upd_msg_path *msg_of(const fudp *p) { return p ? p->path : nullptr; }
// Element and locale records are pointers to a message pointer, so both levels are tested: a slot
// that exists but holds null answers like a missing message.
inline const vexl_fib_upd_msg_p2mp_locale *msg_of(const fib_upd_msg_p2mp_locale_ptr *pp) {
    return pp ? *pp : nullptr;
}
inline const vexl_fib_upd_msg_lbl_nbr *msg_of(const fib_upd_msg_decode_lbl_nbr_st *r) {
    return r ? r->msg : nullptr;
}
// Here the record is the message itself, so the overload only passes it through; it exists so that
// the table macros can call msg_of on every record type alike.
inline const vexl_fib_upd_msg_tm_ext_intf *msg_of(const vexl_fib_upd_msg_tm_ext_intf *m) { return m; }
inline const vexl_fib_upd_msg_global *msg_of(const vexl_fib_upd_msg_global *m) { return m; }
inline const vexl_fib_upd_msg_nhid *msg_of(const fib_upd_msg_decode_nhid_st *r) {
    return r ? &r->msg : nullptr;
}
inline const vexl_fib_upd_msg_attribute *msg_of(const fib_upd_msg_decode_attribute_st *r) {
    return r ? &r->msg : nullptr;
}
inline const vexl_fib_upd_msg_intf_list *msg_of(const fib_upd_msg_decode_intf_list_st *r) {
    return r ? &r->msg : nullptr;
}
inline const vexl_fib_upd_msg_intf_list_elem *msg_of(const fib_upd_msg_intf_list_elem_ptr *pp) {
    return pp ? *pp : nullptr;
}
inline const vexl_fib_upd_msg_ecd_intf_list_elem *msg_of(const fib_upd_msg_ecd_elem_ptr *pp) {
    return pp ? *pp : nullptr;
}
inline const vexl_fib_upd_msg_opaque *msg_of(const fib_upd_msg_decode_opaque_st *r) {
    return r ? &r->msg : nullptr;
}
inline const vexl_fib_upd_msg_route_label_verify *msg_of(const fib_upd_msg_decode_route_label_verify_st *r) {
    return r ? &r->msg : nullptr;
}
// The adjacency records answer only once decoded.
inline const vexl_fib_upd_msg_adj_key *msg_of(const fib_upd_msg_decode_adj_key_st *r) {
    // Bit 0 of decoded is the gate. While it is clear the embedded message is treated as missing,
    // so accessors built on msg_of give their defaults rather than whatever the storage holds.
    return r && (r->decoded & 1) ? &r->msg : nullptr;
}
inline const vexl_fib_upd_msg_adj_data *msg_of(const fib_upd_msg_decode_adj_data_st *r) {
    return r && (r->decoded & 1) ? &r->msg : nullptr;
}

template <unsigned N, class M>
inline bool present(const M *m) {
    // The null test must come first because has takes a reference. A true result therefore also
    // proves that the message, and the record it came from, are not null; callers dereference on
    // the strength of that.
    return m != nullptr && has<N>(*m);
}

// An address field counts as given when present or when any field of its nested prefix is.
template <unsigned N, class M>
inline bool given(const M *m) {
    if (m == nullptr) {
        return false;
    }
    // by_number holds positions counted from one, hence the minus one to index fields. The lookup
    // is constexpr, so the assertion below rejects at compile time a field number that is not a
    // nested prefix.
    constexpr const vexl::Field &f = Desc<M>::d->fields[Desc<M>::d->by_number[N] - 1];
    static_assert(f.kind == vexl::Kind::MSG && f.child == &fib_upd_msg_schema::vexl_fib_upd_msg_prefix_desc);
    if (has<N>(*m)) {
        return true;
    }
    // The nested prefix is reached by its byte offset in the schema, since a field number alone
    // cannot name a struct member. It is examined even though the outer field is not marked
    // present, so one inner field set is enough.
    const auto *nested =
        reinterpret_cast<const vexl_fib_upd_msg_prefix *>(reinterpret_cast<const uint8_t *>(m) + f.offset);
    return any_field(*nested);
}

template <class T>
constexpr T zero() {
    // Value initialisation gives 0 for numbers, false for bool and null for pointers, so FUDA_REC
    // needs no default column.
    return T{};
}

// ---- table context -----------------------------------------------------------------------
inline uint32_t ctx_table_id(const fudt *c) { return c ? c->table_id : 0; }
inline uint32_t ctx_protocol(const fudt *c) { return c ? c->protocol : 0; }
// Unlike the two context helpers above, a missing context or a missing ptd is reported here as
// well as answered with 0.
uint32_t ctx_thread_proto(const fudt *c) {
    if (c == nullptr || c->ptd == nullptr) {
        FIB_REPORT(fib_assert_get_no_help_format_str());
        return 0;
    }
    return c->ptd->protocol;
}

// ---- rule-driven accessors that report: one instantiation (and one counter) per accessor --

template <int Site>
bool p2mp_ok(const fudr *r) {
    // A null record or an absent route type becomes type 0, which fails the test and is reported
    // just like a wrong type. Only an explicit type 1 passes.
    const uint32_t type = present<40>(msg_of(r)) ? r->route.route_type : 0;
    if (type == 1) {
        return true;
    }
    FIB_REPORT("Not valid for %s route type", fib_dbg_fmt_upd_msg_route_type(type));
    return false;
}

// Bytes handed out 4-byte aligned: in place when they are, else copied into the record's area.
template <int Site>
size_t aligned_data(bool is_present, const vexl_bytes &b, const uint8_t **out, uint8_t *area,
                    size_t capacity) {
    // On every path that returns 0, *out is left as the caller had it, so the returned length must
    // be checked before the pointer is used.
    if (!is_present || b.len == 0) {
        return 0;
    }
    // A null out asks for the length only. It is answered before the alignment and capacity
    // checks, so a later call that wants the data can still return 0.
    if (out == nullptr) {
        return b.len;
    }
    // The low two address bits are zero for a multiple of 4: data at 0x1004 is handed out in
    // place, while data at 0x1006 goes on to be copied.
    if ((reinterpret_cast<uintptr_t>(b.data) & 3) == 0) {
        *out = b.data;
        return b.len;
    }
    // The bound must hold before the memcpy, because the length comes from the message while the
    // area has a fixed size. Oversized data is refused whole, never truncated.
    if (b.len > capacity) {
        FIB_REPORT("Rcv %zu bytes space for %zu", b.len, capacity);
        return 0;
    }
    // The copy is worth making only if the area itself is aligned; otherwise the result would
    // break the same promise as the source.
    if ((reinterpret_cast<uintptr_t>(area) & 3) != 0) {
        FIB_REPORT("%p not %zu aligned", static_cast<void *>(area), size_t(4));
        return 0;
    }
    // Each call that copies overwrites the area, so a pointer from an earlier call on the same
    // record then shows the new bytes.
    std::memcpy(area, b.data, b.len);
    *out = area;
    return b.len;
}

}  // namespace
}  // namespace fib::updmsg

using namespace fib::updmsg;

// ---- the table ---------------------------------------------------------------------------
#define FUDA_GET(REC, NAME, NUM, MEMBER, TYPE, DFLT)                                     \
    extern "C" FWD_EXPORT TYPE NAME(const REC *rec) {                                    \
        const auto *m = msg_of(rec);                                                     \
        return present<NUM>(m) ? static_cast<TYPE>(m->MEMBER) : static_cast<TYPE>(DFLT); \
    }
// Keeps the low byte only: a field value of 0x1ff is returned as 0xff. An absent field gives 0,
// the same as a field whose low byte is zero.
#define FUDA_LOW(REC, NAME, NUM, MEMBER)                                     \
    extern "C" FWD_EXPORT uint8_t NAME(const REC *rec) {                     \
        const auto *m = msg_of(rec);                                         \
        return present<NUM>(m) ? static_cast<uint8_t>(m->MEMBER & 0xff) : 0; \
    }
// Yields one bit of a message field, counted from 0 at the low end. An absent field reads as a
// clear bit.
#define FUDA_FLAG(REC, NAME, NUM, MEMBER, BIT)                      \
    extern "C" FWD_EXPORT bool NAME(const REC *rec) {               \
        const auto *m = msg_of(rec);                                \
        return present<NUM>(m) && ((m->MEMBER >> (BIT)) & 1u) != 0; \
    }
#define FUDA_HAS(REC, NAME, NUM) \
    extern "C" FWD_EXPORT bool NAME(const REC *rec) { return present<NUM>(msg_of(rec)); }
// Presence is judged on the message, but the pointer returned is to the decoded form kept in the
// record. Taking rec->DECODED is fine because given is false for a null record.
#define FUDA_ADDR(REC, NAME, NUM, DECODED)                            \
    extern "C" FWD_EXPORT const fib_prefix_st *NAME(const REC *rec) { \
        return given<NUM>(msg_of(rec)) ? &rec->DECODED : nullptr;     \
    }
// Reads a member of the record rather than of the message, so no presence test applies: a non-null
// record returns whatever decoding left there.
#define FUDA_REC(REC, NAME, MEMBER, TYPE)                           \
    extern "C" FWD_EXPORT TYPE NAME(const REC *rec) {               \
        return rec ? static_cast<TYPE>(rec->MEMBER) : zero<TYPE>(); \
    }
#define FUDA_RECBIT(REC, NAME, MEMBER, BIT) \
    extern "C" FWD_EXPORT bool NAME(const REC *rec) { return rec && ((rec->MEMBER >> (BIT)) & 1u) != 0; }
// The route type is checked before the field, so a wrong type reports and gives the default even
// if the field was sent. With the right type, an absent field gives the default without a report.
// __LINE__ selects the instantiation, so rows need lines of their own to stay separate.
#define FUDA_P2MP(NAME, NUM, MEMBER, TYPE, DFLT)                                                           \
    extern "C" FWD_EXPORT TYPE NAME(const fudr *rec) {                                                     \
        if (!p2mp_ok<__LINE__>(rec)) {                                                                     \
            return static_cast<TYPE>(DFLT);                                                                \
        }                                                                                                  \
        return present<NUM>(msg_of(rec)) ? static_cast<TYPE>(rec->route.MEMBER) : static_cast<TYPE>(DFLT); \
    }
// WHAT is pasted onto ctx_ to choose a helper, so a new value in that column needs a matching ctx_
// function. A null record passes a null context, leaving the fallback to the helper.
#define FUDA_CTX(REC, NAME, WHAT, TYPE) \
    extern "C" FWD_EXPORT TYPE NAME(const REC *rec) { return ctx_##WHAT(rec ? rec->ctx : nullptr); }
// The record is not const because unaligned bytes may be copied into its AREA. AREA must be an
// array member: sizeof supplies the copy limit and would give a pointer's size otherwise.
#define FUDA_DATA(REC, NAME, NUM, MEMBER, AREA)                                             \
    extern "C" FWD_EXPORT size_t NAME(REC *rec, const uint8_t **data) {                     \
        if (rec == nullptr) {                                                               \
            return 0;                                                                       \
        }                                                                                   \
        return aligned_data<__LINE__>(has<NUM>(rec->msg), rec->msg.MEMBER, data, rec->AREA, \
                                      sizeof rec->AREA);                                    \
    }
#include "fib_upd_msg_decode_acc.def"

// ---- derived accessors, by hand ----------------------------------------------------------

namespace fib::updmsg {

// Picks the li type in order: an explicit field 9 wins whatever the route type, then route type 2
// implies 3 and route type 1 implies 1, and other routes are judged by their labels.
uint32_t li_type(const fudr *r) {
    if (r == nullptr) {
        return 0;
    }
    const vexl_fib_upd_msg_route &m = r->route;
    const bool has_li = has<9>(m);
    if (has<40>(m) && m.route_type == 2) {
        return has_li ? m.li_type : 3;
    }
    if (has<40>(m) && m.route_type == 1) {
        return has_li ? m.li_type : 1;
    }
    if (has_li) {
        return m.li_type;
    }
    const bool labelled = (r->summary >> FUDR_SUM_LABELED) & 1u;
    const bool multi = (r->summary >> FUDR_SUM_MULTI_LABEL) & 1u;
    // The multi-label bit matters only when the labelled bit is set: both set gives 18, labelled
    // alone gives 1, and multi-label alone gives 0.
    return labelled ? (multi ? 18 : 1) : 0;
}

}  // namespace fib::updmsg

extern "C" {

// Route.

FWD_EXPORT void fib_upd_msg_decode_route_modify_flags(fudr *rec, uint32_t set, uint32_t clear) {
    if (rec == nullptr) {
        return;
    }
    // Set is applied before clear, so a bit named in both masks ends up clear: flags 0x1 with set
    // 0x6 and clear 0x4 become 0x3.
    if (set != 0) {
        rec->route_flags |= set;
    }
    if (clear != 0) {
        rec->route_flags &= ~clear;
    }
}

// A priority present in the message wins even when it is 0; the context's default is used only
// when the field is absent.
FWD_EXPORT uint32_t fib_upd_msg_decode_route_get_priority(const fudr *rec) {
    if (present<24>(msg_of(rec))) {
        return rec->route.priority;
    }
    return rec && rec->ctx ? rec->ctx->default_priority : 0;
}

FWD_EXPORT size_t fib_upd_msg_decode_route_get_p2mp_plat_data(fudr *rec, const uint8_t **data) {
    // A wrong route type also nulls the caller's pointer. That is not so for the zero lengths from
    // aligned_data below, which leave it untouched.
    if (!p2mp_ok<__LINE__>(rec)) {
        if (data != nullptr) {
            *data = nullptr;
        }
        return 0;
    }
    return aligned_data<__LINE__>(has<60>(rec->route), rec->route.p2mp_plat_data, data, rec->p2mp_plat_data,
                                  sizeof rec->p2mp_plat_data);
}

FWD_EXPORT uint64_t fib_upd_msg_decode_route_get_aft_transaction_id(const fudr *rec) {
    if (!present<68>(msg_of(rec))) {
        FIB_REPORT("Transaction ID is not set");
        return 0;
    }
    return rec->route.aft_transaction_id;
}

// Non-null for any record, whether or not the message carried a prefix, so the pointer cannot
// serve as a presence test.
FWD_EXPORT const fib_prefix_st *fib_upd_msg_decode_route_get_prefix(const fudr *rec) {
    return rec ? &rec->prefix : nullptr;
}

// A route with no prefix given, and a null record too, counts as MPLS; otherwise the protocol
// comes from the decoded prefix.
FWD_EXPORT fib_protocol_type fib_upd_msg_decode_route_get_prefix_proto(const fudr *rec) {
    if (!given<1>(msg_of(rec))) {
        return FIB_PROTOCOL_MPLS;
    }
    return rec->prefix.protocol;
}

FWD_EXPORT bool fib_upd_msg_decode_route_has_local_label(const fudr *rec) {
    return rec && rec->local_label != FIB_UPD_MSG_LABEL_NONE;
}

FWD_EXPORT void fib_upd_msg_decode_route_modify_local_label(fudr *rec, uint32_t label) {
    if (rec == nullptr) {
        return;
    }
    // The label can be set only once: a first call stores it, and a later one keeps the old label
    // and reports it, even if the new value is equal.
    if (rec->local_label == FIB_UPD_MSG_LABEL_NONE) {
        rec->local_label = label;
        return;
    }
    FIB_REPORT("%s has LL %s", route_text(rec, 2), fib_dbg_fmt_mpls_label(rec->local_label));
}

// True when no weights are in play or when the smallest and largest agree: a range of 10 to 10 is
// equal cost, 10 to 20 is not.
FWD_EXPORT bool fib_upd_msg_decode_route_path_is_path_ecmp(const fudr *rec) {
    if (rec == nullptr) {
        return false;
    }
    if ((rec->summary >> FUDR_SUM_NO_WEIGHT) & 1u) {
        return true;
    }
    return rec->min_weight == rec->max_weight;
}

FWD_EXPORT uint32_t fib_upd_msg_decode_route_get_li_type(const fudr *rec) { return li_type(rec); }

FWD_EXPORT uint32_t fib_upd_msg_decode_route_get_subs_type(const fudr *rec) {
    if (rec == nullptr || !((rec->summary >> FUDR_SUM_SUBS_DATA) & 1u)) {
        return 0;
    }
    // The first path that carries either field decides for the whole route, and within one path
    // field 22 is tested before 23. A missing path is reported and skipped, so later paths can
    // still answer.
    for (uint32_t i = 0; i < rec->path_count; i++) {
        const fudp *p = fib_upd_msg_decode_route_get_path(rec, i);
        if (p == nullptr || p->path == nullptr) {
            FIB_REPORT("[%s] missing path idx %u", route_text(rec, 2), i);
            continue;
        }
        if (has<22>(*p->path)) {
            return 1;
        }
        if (has<23>(*p->path)) {
            return 2;
        }
    }
    // Reached only when the summary bit promised subscriber data and no path had it, meaning that
    // summary and paths disagree.
    FIB_REPORT("decoded route should have subscriber data, but none found on inspection");
    return 0;
}

FWD_EXPORT fudp *fib_upd_msg_decode_route_get_path_non_const(fudr *rec, uint32_t index) {
    if (rec == nullptr) {
        return nullptr;
    }
    // Only the low 16 bits of the index count, so 0x10002 selects path 2. The range check follows
    // the mask and applies to the reduced value.
    const uint32_t i = index & 0xffff;
    if (i >= rec->path_count) {
        FIB_REPORT("idx %u < %u num_paths", i, unsigned(rec->path_count));
        return nullptr;
    }
    // Paths live in two arrays under one index: the first FIB_UPD_MSG_INLINE_PATHS sit in the
    // record and the rest in overflow_paths, which starts again at 0. Index
    // FIB_UPD_MSG_INLINE_PATHS is thus overflow entry 0. A missing overflow array gives null
    // without a report.
    if (i < FIB_UPD_MSG_INLINE_PATHS) {
        return &rec->paths[i];
    }
    return rec->overflow_paths ? &rec->overflow_paths[i - FIB_UPD_MSG_INLINE_PATHS] : nullptr;
}

FWD_EXPORT const fudp *fib_upd_msg_decode_route_get_path(const fudr *rec, uint32_t index) {
    // Dropping const is sound because the shared lookup only reads the record; the result is
    // returned as const again.
    return fib_upd_msg_decode_route_get_path_non_const(const_cast<fudr *>(rec), index);
}

FWD_EXPORT const fib_upd_msg_decode_lbl_nbr_st *fib_upd_msg_decode_route_get_lbl_nbr(const fudr *rec,
                                                                                     uint32_t index) {
    if (rec == nullptr) {
        return nullptr;
    }
    // The index is cut to 8 bits before the check, so 257 is treated as 1.
    const uint32_t i = index & 0xff;
    if (i >= rec->lbl_nbr_count) {
        FIB_REPORT("idx %u < %u num_lbl_nbrs", i, unsigned(rec->lbl_nbr_count));
        return nullptr;
    }
    return &rec->lbl_nbrs[i];
}

// Path.

FWD_EXPORT const fudr *fib_upd_msg_decode_path_get_route(const fudp *path) {
    return path ? path->route : nullptr;
}

FWD_EXPORT const fib_prefix_st *fib_upd_msg_decode_path_get_next_hop(const fudp *path) {
    return path ? &path->next_hop : nullptr;
}

// Splits one field in two: the low byte is the class and bit 21 the default flag, so 0x200005
// gives 5 and 1. Either output may be null, and a requested one is written even when the field is
// absent, as 0.
FWD_EXPORT void fib_upd_msg_decode_path_get_forwarding_class(const fudp *path, uint8_t *cls, uint32_t *dflt) {
    const vexl_fib_upd_msg_path *m = msg_of(path);
    const bool given = present<11>(m);
    if (cls != nullptr) {
        *cls = given ? uint8_t(m->forwarding_class) : 0;
    }
    if (dflt != nullptr) {
        *dflt = given ? (m->forwarding_class >> 21) & 1u : 0;
    }
}

FWD_EXPORT uint8_t fib_upd_msg_decode_path_get_recursion_len(const fudp *path) {
    const vexl_fib_upd_msg_path *m = msg_of(path);
    if (m == nullptr) {
        return 0;
    }
    if (has<19>(*m)) {
        return uint8_t(m->recursion_len);
    }
    // With no explicit length, a labelled path without a non-zero interface handle gets the full
    // host length of its next hop, 32 for IPv4 or 128 for IPv6. A path with an interface, or
    // without labels, gives 0.
    if (path->label_count > 0 && !(has<1>(*m) && m->ifh != 0)) {
        return path->next_hop.protocol == FIB_PROTOCOL_IPV4   ? 32
               : path->next_hop.protocol == FIB_PROTOCOL_IPV6 ? 128
                                                              : 0;
    }
    return 0;
}

FWD_EXPORT uint8_t fib_upd_msg_decode_path_get_output_label_stack(const fudp *path, const uint32_t **labels) {
    if (path == nullptr) {
        return 0;
    }
    if (labels != nullptr) {
        *labels = path->labels;
    }
    return path->label_count;
}

FWD_EXPORT uint8_t fib_upd_msg_decode_path_get_output_label_flags(const fudp *path, const uint32_t **flags) {
    if (path == nullptr) {
        return 0;
    }
    // With no labels the flags pointer is set to null, whereas the label stack getter hands out
    // its pointer whatever the count.
    if (flags != nullptr) {
        *flags = path->label_count > 0 ? path->label_flags : nullptr;
    }
    return path->label_count;
}

FWD_EXPORT uint32_t fib_upd_msg_decode_path_get_evni(const fudp *path) {
    return path && path->label_count > 0 && path->labels ? path->labels[0] : 0;
}

FWD_EXPORT uint32_t fib_upd_msg_decode_path_get_li_flags(const fudp *path) {
    return path ? path->label_flags[0] : 0;
}

FWD_EXPORT uint32_t fib_upd_msg_decode_path_get_li_pq_flags(const fudp *path) {
    // li_type never infers 17, so this passes only if the route's message states it in field 9.
    // The second flags word is read only with exactly two labels.
    if (path == nullptr || path->label_count != 2 || li_type(path->route) != 17) {
        return 0;
    }
    return path->label_flags[1];
}

FWD_EXPORT uint8_t fib_upd_msg_decode_path_get_srv6_sid_stack(const fudp *path, const uint8_t **sids) {
    if (path == nullptr || sids == nullptr || path->sid_count == 0) {
        return 0;
    }
    // A single SID is stored in the path itself and two or more in a separate stack, so the count
    // decides which storage is valid. Both are handed out as plain bytes.
    if (path->sid_count == 1) {
        *sids = path->sid;
        return 1;
    }
    if (path->sid_stack == nullptr) {
        return 0;  // its stack could not be allocated
    }
    *sids = path->sid_stack;
    return path->sid_count;
}

// Tests the count alone, so it can be true while the getter above returns 0 because the stack is
// missing.
FWD_EXPORT bool fib_upd_msg_decode_path_has_srv6_sid_stack(const fudp *path) {
    return path && path->sid_count != 0;
}

FWD_EXPORT const uint8_t *fib_upd_msg_decode_path_get_via_srv6_sid(const fudp *path) {
    const vexl_fib_upd_msg_path *m = msg_of(path);
    if (!present<27>(m)) {
        return nullptr;
    }
    // An SRv6 SID is an IPv6 address, so any length but 16 bytes is refused; callers may then read
    // 16 bytes without being given a length.
    if (m->via_srv6_sid.len != 16) {
        FIB_REPORT("SRV6 Via-SID size is incorrect");
        return nullptr;
    }
    return m->via_srv6_sid.data;
}

// The field packs two values: the low 24 bits are the id and the top 8 the type, which the next
// accessor returns. For example, 0x02000064 is id 100 of type 2.
FWD_EXPORT uint32_t fib_upd_msg_decode_path_get_tunnel_id(const fudp *path) {
    const vexl_fib_upd_msg_path *m = msg_of(path);
    return present<41>(m) ? m->tunnel_id & 0xffffffu : 0;
}

FWD_EXPORT uint32_t fib_upd_msg_decode_path_get_tunnel_type_from_tunnel_id(const fudp *path) {
    const vexl_fib_upd_msg_path *m = msg_of(path);
    return present<41>(m) ? m->tunnel_id >> 24 : 0;
}

FWD_EXPORT uint32_t fib_upd_msg_decode_path_get_li_backup_next_hop_v4(const fudp *path) {
    if (!given<56>(msg_of(path))) {
        return 0;
    }
    const fib_prefix_st &nh = path->li_backup_next_hop;
    if (nh.protocol != FIB_PROTOCOL_IPV4) {
        FIB_REPORT("%s next-hop", fib_dbg_fmt_protocol(nh.protocol));
        return 0;
    }
    uint32_t v;
    // Copying the bytes keeps them in the order stored in the address, with no conversion to host
    // order, and does not depend on how addr is aligned.
    std::memcpy(&v, nh.addr, 4);
    return v;
}

FWD_EXPORT size_t fib_upd_msg_decode_path_get_li_pd_data(const fudp *path, const uint8_t **data) {
    const vexl_fib_upd_msg_path *m = msg_of(path);
    if (!present<68>(m)) {
        return 0;
    }
    // The bytes are handed out where the message holds them, with no alignment promise, unlike the
    // accessors that go through aligned_data.
    if (data != nullptr) {
        *data = m->li_pd_data.data;
    }
    return m->li_pd_data.len;
}

FWD_EXPORT fib_upd_msg_p2mp_locale_ptr *fib_upd_msg_decode_path_get_p2mp_locale(fudp *path) {
    if (path == nullptr) {
        return nullptr;
    }
    // The slot is refreshed on each call and its address returned, since locale accessors take a
    // pointer to a message pointer. The result is therefore non-null for any path; a missing
    // message shows as a null inside the slot.
    path->p2mp_locale = path->path ? &path->path->p2mp_locale : nullptr;
    return &path->p2mp_locale;
}

FWD_EXPORT fib_upd_msg_p2mp_locale_ptr *fib_upd_msg_decode_path_get_p2mp_tos_locale(fudp *path,
                                                                                    uint32_t index) {
    // Only the low 8 bits of the index count, and one out of range gives null without a report.
    if (path == nullptr || (index & 0xff) >= path->tos_locale_count) {
        return nullptr;
    }
    return &path->tos_locales[index & 0xff];
}

FWD_EXPORT const fib_upd_msg_decode_nnh_st *fib_upd_msg_decode_path_get_nnh(const fudp *path,
                                                                            uint32_t index) {
    if (path == nullptr) {
        return nullptr;
    }
    // The index is compared whole here, so a large value is refused rather than wrapped to a small
    // one.
    if (index >= path->nnh_count) {
        FIB_REPORT("idx %u < %u num_nnh_count", index, unsigned(path->nnh_count));
        return nullptr;
    }
    return path->nnhs ? &path->nnhs[index] : nullptr;
}

// Other records.

FWD_EXPORT fib_table_st *fib_upd_msg_decode_attribute_get_table(const fib_upd_msg_decode_attribute_st *rec) {
    return rec ? fib_upd_msg_decode_lookup_table(rec->ctx) : nullptr;
}

FWD_EXPORT fib_upd_msg_intf_list_elem_ptr *fib_upd_msg_decode_intf_list_get_elem(
    fib_upd_msg_decode_intf_list_st *rec, uint32_t index) {
    if (rec == nullptr) {
        return nullptr;
    }
    const uint32_t i = index & 0xff;
    if (i >= rec->count) {
        FIB_REPORT("idx %u < %u num_intf", i, unsigned(rec->count));
        return nullptr;
    }
    return &rec->elems[i];
}

FWD_EXPORT fib_upd_msg_ecd_elem_ptr *fib_upd_msg_decode_ecd_intf_list_get_elem(fudeil *rec, uint32_t index) {
    if (rec == nullptr) {
        return nullptr;
    }
    // Two limits apply because count alone does not bound the array: an index must also be below
    // FIB_UPD_MSG_MAX_ECD_ELEMS, the limit on stored elements.
    if (index >= rec->count || index >= FIB_UPD_MSG_MAX_ECD_ELEMS) {
        FIB_REPORT("idx %u < %u num_intf", index, rec->count);
        return nullptr;
    }
    return &rec->elems[index];
}

FWD_EXPORT uint32_t fib_upd_msg_decode_ecd_intf_list_get_ifh_from_elem(const fudeil *rec, uint32_t index) {
    // Not read through an element the getter refused.
    const fib_upd_msg_ecd_elem_ptr *e =
        fib_upd_msg_decode_ecd_intf_list_get_elem(const_cast<fudeil *>(rec), index);
    return e != nullptr ? fib_upd_msg_decode_ecd_intf_list_elem_get_ifh(e) : 0;
}

FWD_EXPORT int fib_upd_msg_decode_ecd_intf_list_compare(const fudeil *a, const fudeil *b) {
    return vexl_fib_upd_msg_ecd_intf_list_compare(&a->msg, &b->msg);
}

// Returns the address of a field in the context, not a copy, so a write through it changes the
// context for whatever else uses it, even though the record is const.
FWD_EXPORT uint32_t *fib_upd_msg_decode_opaque_get_flush_opaques_ptr(
    const fib_upd_msg_decode_opaque_st *rec) {
    return rec && rec->ctx ? &rec->ctx->flush_opaques : nullptr;
}

// Follows the same decoded bit as the msg_of overload for this record, so the address becomes
// available together with the message fields.
FWD_EXPORT const fib_prefix_st *fib_upd_msg_decode_adj_key_get_addr(
    const fib_upd_msg_decode_adj_key_st *rec) {
    return rec && (rec->decoded & 1) ? &rec->addr : nullptr;
}

}  // extern "C"
