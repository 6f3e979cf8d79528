// A whole update-stream buffer: the head check, then every element walked (bounds checked
// here: the header reader has none), decoded by its id, read through every accessor of its
// record and cleaned up. Ids beyond the stream's vocabulary feed the RIB adjacency decodes
// (15 key, 16 data), which have no element of their own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "fib_fmt_values.h"
#include "fib_upd_msg_decode.h"
#include "fib_upd_msg_decode_text.h"
#include "plat/testing.h"

namespace {

// Volatile, so the updates must be carried out and the values read from the records, down to
// single payload bytes, cannot be dropped as unused.
volatile uint64_t g_sink;
template <class T>
void sink(T v) {
    // A pointer counts as 1 when set and 0 when null and is not followed. A caller that wants the
    // memory behind it read has to index it, as the loops below do with labels and data bytes.
    if constexpr (std::is_pointer_v<T>) {
        g_sink = g_sink + (v != nullptr);
    } else {
        g_sink = g_sink + uint64_t(v);
    }
}

// A record's text at levels 0 to 5 into a small and a large buffer: always terminated, the
// count saturated at the size.
template <class R>
void texts(size_t (*writer)(char *, size_t, uint32_t, const R *), const R *rec) {
    // One pair of buffers per record type, reused without clearing between calls, levels and
    // inputs.
    static char small[24];
    static char large[8192];
    for (uint32_t level = 0; level <= 5; level++) {
        for (auto [buf, room] : {std::pair<char *, size_t>{small, sizeof small}, {large, sizeof large}}) {
            const size_t n = writer(buf, room, level, rec);
            // A count below the size must equal the text length, and a count equal to the size
            // means the text was cut. For the small buffer a count of 10 needs 10 characters, 23
            // is the longest text that fits whole, and 24 needs 23 characters and the terminator.
            if (n > room || std::strlen(buf) != (n == room ? room - 1 : n)) __builtin_trap();
        }
    }
}
// The overload set lets message_record pick the text writer from the record type alone. An
// overload for a further record type belongs above message_record, where the template's ordinary
// name lookup finds it.
void record_texts(const fib_upd_msg_decode_nhid_st *r) { texts(fib_fmt_upd_msg_decode_nhid, r); }
void record_texts(const fib_upd_msg_decode_attribute_st *r) { texts(fib_fmt_upd_msg_decode_attribute, r); }
void record_texts(const fib_upd_msg_decode_intf_list_st *r) { texts(fib_fmt_upd_msg_decode_intf_list, r); }
void record_texts(const fib_upd_msg_decode_opaque_st *r) { texts(fib_fmt_upd_msg_decode_opaque, r); }
void record_texts(const fib_upd_msg_decode_route_label_verify_st *r) {
    texts(fib_fmt_upd_msg_decode_route_label_verify, r);
}
void record_texts(const fib_upd_msg_decode_rcmd_st *r) { texts(fib_fmt_upd_msg_decode_rcmd, r); }

// Every table accessor of record type R on `rec`.
template <class R>
void table_accessors(R *rec) {
    const uint8_t *data = nullptr;
// Each row of the .def file expands in every instantiation, but only rows whose record type is
// exactly R survive. The condition depends on R, so the calls for other record types are discarded
// without being instantiated and need not compile for this pointer type.
#define FUDA_ANY(REC, CALL)                 \
    if constexpr (std::is_same_v<R, REC>) { \
        sink(CALL);                         \
    }
#define FUDA_GET(REC, NAME, NUM, MEMBER, TYPE, DFLT) FUDA_ANY(REC, NAME(rec))
#define FUDA_LOW(REC, NAME, NUM, MEMBER) FUDA_ANY(REC, NAME(rec))
#define FUDA_FLAG(REC, NAME, NUM, MEMBER, BIT) FUDA_ANY(REC, NAME(rec))
#define FUDA_HAS(REC, NAME, NUM) FUDA_ANY(REC, NAME(rec))
// An address is used twice: as a plain result, and through the address formatter, which has to
// cope with whatever the accessor returns. The second use needs its own type test because the one
// in FUDA_ANY covers a single statement.
#define FUDA_ADDR(REC, NAME, NUM, DECODED) \
    FUDA_ANY(REC, NAME(rec)) if constexpr (std::is_same_v<R, REC>) sink(fib_dbg_fmt_prefix_addr(NAME(rec)));
#define FUDA_REC(REC, NAME, MEMBER, TYPE) FUDA_ANY(REC, NAME(rec))
#define FUDA_RECBIT(REC, NAME, MEMBER, BIT) FUDA_ANY(REC, NAME(rec))
// These rows have no record column: they belong to the route record, so the type is fixed here.
#define FUDA_P2MP(NAME, NUM, MEMBER, TYPE, DFLT) FUDA_ANY(fudr, NAME(rec))
#define FUDA_CTX(REC, NAME, WHAT, TYPE) FUDA_ANY(REC, NAME(rec))
// The accessor returns the length and stores the start in data. Every 97th byte is read, so a
// length of 200 touches bytes 0, 97 and 194, and a length of 0 reads nothing. The second call
// passes a null out pointer, so the accessor must also work when only the length is wanted.
#define FUDA_DATA(REC, NAME, NUM, MEMBER, AREA)           \
    if constexpr (std::is_same_v<R, REC>) {               \
        const size_t n = NAME(rec, &data);                \
        for (size_t i = 0; i < n; i += 97) sink(data[i]); \
        sink(NAME(rec, nullptr));                         \
    }
#include "fib_upd_msg_decode_acc.def"
#undef FUDA_ANY
}

void read_locale(fib_upd_msg_p2mp_locale_ptr *pp) {
    // Null stands for no locale here, so read_path can pass on lookup results unchecked.
    if (pp != nullptr) table_accessors(pp);
}

// Adds to the table accessors those getters that take an index or out parameters. It runs on the
// path as decoded, before read_route applies the next-hop overrides.
void read_path(fudp *p) {
    table_accessors(p);
    sink(fib_upd_msg_decode_path_get_route(p));
    sink(fib_dbg_fmt_prefix_addr(fib_upd_msg_decode_path_get_next_hop(p)));
    uint8_t cls;
    uint32_t dflt;
    fib_upd_msg_decode_path_get_forwarding_class(p, &cls, &dflt);
    // Neither variable is initialised above, so the getter has to store both whatever the path
    // contains.
    sink(cls + dflt);
    sink(fib_upd_msg_decode_path_get_recursion_len(p));
    const uint32_t *labels = nullptr, *flags = nullptr;
    const uint8_t nl = fib_upd_msg_decode_path_get_output_label_stack(p, &labels);
    for (uint8_t i = 0; i < nl; i++) sink(labels[i]);
    const uint8_t nf = fib_upd_msg_decode_path_get_output_label_flags(p, &flags);
    for (uint8_t i = 0; i < nf; i++) sink(flags[i]);
    sink(fib_upd_msg_decode_path_get_evni(p));
    sink(fib_upd_msg_decode_path_get_li_flags(p));
    sink(fib_upd_msg_decode_path_get_li_pq_flags(p));
    const uint8_t *sids = nullptr;
    const uint8_t ns = fib_upd_msg_decode_path_get_srv6_sid_stack(p, &sids);
    // A SID has 16 bytes, so 255 of them make 4080 bytes, more than an 8-bit index could hold. The
    // step of 7 reads bytes 0, 7 and 14 of a single SID and shifts to other offsets in the ones
    // after it.
    for (uint32_t i = 0; i < 16u * ns; i += 7) sink(sids[i]);
    sink(fib_upd_msg_decode_path_has_srv6_sid_stack(p));
    if (const uint8_t *via = fib_upd_msg_decode_path_get_via_srv6_sid(p)) sink(via[15]);
    sink(fib_upd_msg_decode_path_get_tunnel_id(p));
    sink(fib_upd_msg_decode_path_get_tunnel_type_from_tunnel_id(p));
    sink(fib_upd_msg_decode_path_get_li_backup_next_hop_v4(p));
    const uint8_t *pd = nullptr;
    const size_t npd = fib_upd_msg_decode_path_get_li_pd_data(p, &pd);
    // Reading the last byte tests the reported length against the memory really there; with a
    // length of 0 there is no last byte.
    if (npd) sink(pd[npd - 1]);
    read_locale(fib_upd_msg_decode_path_get_p2mp_locale(p));
    for (uint32_t i = 0; i < 10; i++) read_locale(fib_upd_msg_decode_path_get_p2mp_tos_locale(p, i));
    // The bound is inclusive on purpose: with a count of 2 the indexes 0, 1 and 2 are asked for,
    // so the getter also has to answer for one past the end. A null answer is skipped.
    for (uint32_t i = 0; i <= fib_upd_msg_decode_path_get_nnh_count(p); i++) {
        if (const auto *n = fib_upd_msg_decode_path_get_nnh(p, i)) sink(fib_dbg_fmt_prefix_addr(&n->addr));
    }
}

void read_route(fudr *r) {
    table_accessors(r);
    const uint8_t *data = nullptr;
    sink(fib_upd_msg_decode_route_get_priority(r));
    const size_t n = fib_upd_msg_decode_route_get_p2mp_plat_data(r, &data);
    if (n) sink(data[n - 1]);
    sink(fib_upd_msg_decode_route_get_aft_transaction_id(r));
    sink(fib_dbg_fmt_prefix(fib_upd_msg_decode_route_get_prefix(r)));
    sink(fib_upd_msg_decode_route_get_prefix_proto(r));
    sink(fib_upd_msg_decode_route_has_local_label(r));
    sink(fib_upd_msg_decode_route_path_is_path_ecmp(r));
    sink(fib_upd_msg_decode_route_get_li_type(r));
    sink(fib_upd_msg_decode_route_get_subs_type(r));
    const uint32_t paths = fib_upd_msg_decode_route_get_path_count(r);
    // As with the next-next hops, the index equal to the count is asked for too.
    for (uint32_t i = 0; i <= paths; i++) {
        if (fudp *p = fib_upd_msg_decode_route_get_path_non_const(r, i)) {
            read_path(p);
            // The overrides work on the path itself, hence the non-const getter and their place
            // after read_path. The next hop is then formatted straight from the member, to read
            // whatever they left in it.
            fib_upd_msg_decode_path_via_srv6_sid_override_nexthop(p);
            fib_upd_msg_decode_path_srv6_override_nexthop(p);
            sink(fib_dbg_fmt_prefix_addr(&p->next_hop));
        }
    }
    for (uint32_t i = 0; i <= fib_upd_msg_decode_route_get_lbl_nbr_count(r); i++) {
        if (const auto *l = fib_upd_msg_decode_route_get_lbl_nbr(r, i)) table_accessors(l);
    }
    // These change the record, so they come after the reads. The caller must have written the
    // texts already and still has to clean up the route.
    fib_upd_msg_decode_route_modify_local_label(r, 16);
    fib_upd_msg_decode_route_modify_flags(r, 0x4, 0x1);
}

// The route, each path with its next-next hops, each label neighbour as text.
void route_texts(const fudr *r) {
    texts(fib_fmt_upd_msg_decode_route, r);
    // Strictly below the count, unlike read_route: the results go to the writers without a null
    // check.
    for (uint32_t i = 0; i < fib_upd_msg_decode_route_get_path_count(r); i++) {
        const fudp *p = fib_upd_msg_decode_route_get_path(r, i);
        texts(fib_fmt_upd_msg_decode_path, p);
        texts(fib_fmt_upd_msg_decode_path_nnh, p);
    }
    for (uint32_t i = 0; i < fib_upd_msg_decode_route_get_lbl_nbr_count(r); i++) {
        texts(fib_fmt_upd_msg_decode_lbl_nbr, fib_upd_msg_decode_route_get_lbl_nbr(r, i));
    }
}

// Decodes a message into the record built around it (the FIB manager's part) and reads it.
template <class Rec, class Msg>
void message_record(Rec *rec, Msg &msg,
                    int (*decode)(Msg *, const uint8_t *, size_t, vexl_alloc_fn_t, void *, uint32_t),
                    void (*release)(Msg *, vexl_free_fn_t, void *, uint32_t), const uint8_t *body,
                    size_t size, void (*fill)(Rec *) = nullptr) {
    // A failed decode keeps what it stored so far: released either way.
    if (decode(&msg, body, size, fib_upd_msg_decode_vexl_alloc, nullptr, VEXL_FLAG_NO_COPY) == VEXL_OK) {
        // Sets the fields around the message that the decode does not fill. It must run before the
        // accessors and the text writer, which may read them.
        if (fill) fill(rec);
        table_accessors(rec);
        record_texts(rec);
    }
    // Takes the same flags as the decode, since both must agree on which payloads belong to the
    // message. Only the message is released; the record around it stays for the next element of
    // its kind.
    release(&msg, fib_upd_msg_decode_vexl_free, nullptr, VEXL_FLAG_NO_COPY);
}

struct Records {
    fudt ctx{};
    fudr route;
    fudeil ecd;
    fib_upd_msg_decode_nhid_st nhid;
    fib_upd_msg_decode_attribute_st attribute;
    fib_upd_msg_decode_intf_list_st intf_list;
    fib_upd_msg_decode_opaque_st opaque;
    fib_upd_msg_decode_route_label_verify_st rlv;
    fib_upd_msg_decode_rcmd_st rcmd;
    fib_upd_msg_srv6_gbl_upd_st srv6;
    fib_upd_msg_decode_adj_key_st adj_key;
    fib_upd_msg_decode_adj_data_st adj_data;
};
// Set by LLVMFuzzerInitialize, which libFuzzer calls before the first input; element dereferences
// it without a check.
Records *g_rec;
fib_per_thread_data_st g_ptd;

// Expects size bytes readable at body, possibly none; the caller has already cut the length to the
// buffer. An id without a case is ignored.
void element(uint32_t id, const uint8_t *body, size_t size) {
    Records &R = *g_rec;
    switch (id) {
        case FIB_UPD_MSG_ID_GLOBAL: {
            vexl_fib_upd_msg_global g;
            if (vexl_fib_upd_msg_global_decode_ext(&g, body, size, fib_upd_msg_decode_vexl_alloc, nullptr,
                                                   VEXL_FLAG_NO_COPY) == VEXL_OK) {
                table_accessors(&g);
            }
            // Also runs after a failed decode, and g starts uninitialised, so the decode must
            // leave it fit for release on every outcome.
            vexl_fib_upd_msg_global_free_ext(&g, fib_upd_msg_decode_vexl_free, nullptr, VEXL_FLAG_NO_COPY);
            break;
        }
        case FIB_UPD_MSG_ID_TABLE: {
            vexl_fib_upd_msg_table t;
            // The result is not needed: nothing reads the message, and the release below is due
            // either way.
            vexl_fib_upd_msg_table_decode_ext(&t, body, size, fib_upd_msg_decode_vexl_alloc, nullptr,
                                              VEXL_FLAG_NO_COPY);
            vexl_fib_upd_msg_table_free_ext(&t, fib_upd_msg_decode_vexl_free, nullptr, VEXL_FLAG_NO_COPY);
            break;
        }
        case FIB_UPD_MSG_ID_ROUTE:
            if (fib_upd_msg_decode_route_into_fudr(&R.ctx, body, size, &R.route) == 0) {
                // The texts come first because read_route ends by altering the route and its
                // paths.
                route_texts(&R.route);
                read_route(&R.route);
            }
            fib_upd_msg_decode_route_fudr_cleanup(&R.route);
            break;
        case FIB_UPD_MSG_ID_ATTRIBUTE:
            // Set before the call because the accessors and writers inside message_record receive
            // only the record and have no other way to the context.
            R.attribute.ctx = &R.ctx;
            message_record(&R.attribute, R.attribute.msg, vexl_fib_upd_msg_attribute_decode_ext,
                           vexl_fib_upd_msg_attribute_free_ext, body, size);
            sink(fib_upd_msg_decode_attribute_get_table(&R.attribute));
            break;
        case FIB_UPD_MSG_ID_NHID:
            R.nhid.ctx = &R.ctx;
            // The unary plus turns the lambda into a plain function pointer. Without it the
            // compiler could not deduce Rec from that argument, as deduction does not apply the
            // lambda's conversion.
            message_record(
                &R.nhid, R.nhid.msg, vexl_fib_upd_msg_nhid_decode_ext, vexl_fib_upd_msg_nhid_free_ext, body,
                size, +[](fib_upd_msg_decode_nhid_st *n) {
                    // Builds the next hop from the decoded address, handing over storage inside
                    // the same record.
                    fib_upd_msg_decode_address2fib_prefix(&n->msg.next_hop, &n->next_hop,
                                                          n->next_hop_storage);
                });
            break;
        case FIB_UPD_MSG_ID_INTF_LIST:
            message_record(
                &R.intf_list, R.intf_list.msg, vexl_fib_upd_msg_intf_list_decode_ext,
                vexl_fib_upd_msg_intf_list_free_ext, body, size, +[](fib_upd_msg_decode_intf_list_st *l) {
                    // The record's count has 8 bits, so the number is capped: 300 elements give
                    // 255, where a bare cast would give 44. A null array counts as empty whatever
                    // elem_count says.
                    const uint32_t n = l->msg.elem ? (l->msg.elem_count < 255 ? l->msg.elem_count : 255) : 0;
                    // The entries point into the decoded message, so they hold only until
                    // message_record releases it.
                    for (uint32_t i = 0; i < n; i++) l->elems[i] = &l->msg.elem[i];
                    l->count = uint8_t(n);
                    // Needs the count stored just above, and asks for one index beyond it to test
                    // the getter's bound.
                    for (uint32_t i = 0; i <= n; i++) {
                        if (auto *e = fib_upd_msg_decode_intf_list_get_elem(l, i)) {
                            table_accessors(e);
                            texts(fib_fmt_upd_msg_decode_intf_list_elem, e);
                        }
                    }
                });
            break;
        case FIB_UPD_MSG_ID_OPAQUE:
            R.opaque.ctx = &R.ctx;
            message_record(&R.opaque, R.opaque.msg, vexl_fib_upd_msg_opaque_decode_ext,
                           vexl_fib_upd_msg_opaque_free_ext, body, size);
            sink(fib_upd_msg_decode_opaque_get_flush_opaques_ptr(&R.opaque));
            break;
        case FIB_UPD_MSG_ID_ROUTE_LABEL_VERIFY:
            R.rlv.ctx = &R.ctx;
            message_record(&R.rlv, R.rlv.msg, vexl_fib_upd_msg_route_label_verify_decode_ext,
                           vexl_fib_upd_msg_route_label_verify_free_ext, body, size);
            break;
        case FIB_UPD_MSG_ID_RCMD_MARKER:
            message_record(&R.rcmd, R.rcmd.msg, vexl_fib_upd_msg_rcmd_decode_ext,
                           vexl_fib_upd_msg_rcmd_free_ext, body, size);
            break;
        case FIB_UPD_MSG_ID_EXT_INTF: {
            vexl_fib_upd_msg_tm_ext_intf e;
            if (vexl_fib_upd_msg_tm_ext_intf_decode_ext(&e, body, size, fib_upd_msg_decode_vexl_alloc,
                                                        nullptr, VEXL_FLAG_NO_COPY) == VEXL_OK) {
                table_accessors(&e);
            }
            vexl_fib_upd_msg_tm_ext_intf_free_ext(&e, fib_upd_msg_decode_vexl_free, nullptr,
                                                  VEXL_FLAG_NO_COPY);
            break;
        }
        case FIB_UPD_MSG_ID_SRV6_GBL_UPD:
            fib_upd_msg_decode_srv6_gbl_upd(body, size, &R.srv6, nullptr, nullptr);
            // Runs whatever the preceding call returned, so the record must be readable after a
            // failed decode as well.
            fib_upd_msg_srv6_gbl_upd_decode(&R.srv6);
            sink(R.srv6.view.sa.addr ? R.srv6.view.sa.addr[0] : 0);
            break;
        case FIB_UPD_MSG_ID_ECD_INTF_LIST:
            if (fib_upd_msg_decode_ecd_intf_list_into_fudeil(&R.ctx, body, size, &R.ecd) == 0) {
                table_accessors(&R.ecd);
                const uint32_t n = fib_upd_msg_decode_ecd_intf_list_get_elem_count(&R.ecd);
                // The inclusive bound asks one past the end. The second limit caps the work for
                // long lists: with 5000 elements the indexes 0 to 4095 are read. It would also end
                // the loop if n were the largest 32-bit value, which i can never exceed.
                for (uint32_t i = 0; i <= n && i < 4096; i++) {
                    sink(fib_upd_msg_decode_ecd_intf_list_get_ifh_from_elem(&R.ecd, i));
                    if (auto *e = fib_upd_msg_decode_ecd_intf_list_get_elem(&R.ecd, i)) table_accessors(e);
                }
                sink(fib_upd_msg_decode_ecd_intf_list_compare(&R.ecd, &R.ecd));
            }
            fib_upd_msg_decode_ecd_intf_list_fudeil_cleanup(&R.ecd);
            break;
        case 15: {
            if (fib_upd_msg_decode_adj_key(body, size, &R.adj_key) == 0) {
                table_accessors(&R.adj_key);
                sink(fib_dbg_fmt_prefix_addr(fib_upd_msg_decode_adj_key_get_addr(&R.adj_key)));
            }
            // Outside the success branch, so the writer also has to cope with what a failed decode
            // left in the record. It must precede the cleanup.
            texts(fib_fmt_upd_msg_decode_adj_key, &R.adj_key);
            fib_upd_msg_decode_adj_key_cleanup(&R.adj_key);
            char text[64];
            // Works from the raw bytes rather than the record, so it can follow the cleanup.
            fib_upd_msg_decode_adj_key_print(body, size, text, sizeof text);
            break;
        }
        case 16: {
            if (fib_upd_msg_decode_adj_data(body, size, &R.adj_data) == 0) table_accessors(&R.adj_data);
            texts(fib_fmt_upd_msg_decode_adj_data, &R.adj_data);
            fib_upd_msg_decode_adj_data_cleanup(&R.adj_data);
            char text[16];
            fib_upd_msg_decode_adj_data_print(body, size, text, sizeof text);
            break;
        }
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The parentheses matter: they zero the members that have no initialiser of their own, which a
    // plain new Records would not do.
    g_rec = new Records();  // zeroed, once: the records are reused as the FIB manager reuses them
    g_rec->ctx.table_id = 0xe0000000u;
    g_rec->ctx.ptd = &g_ptd;
    g_rec->ctx.default_priority = 0xffffffffu;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The buffer is copied so that its end is the end of the allocation (overreads show).
    std::unique_ptr<uint8_t[]> buf(new uint8_t[size]);
    // An empty input may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size) std::memcpy(buf.get(), data, size);
    const uint8_t *b = buf.get();
    uint8_t flags;
    uint32_t field2;
    const bool head_ok = fib_upd_msg_get_global_buf_params(b, size, &flags, &field2) == 0;
    // The setting outlives the run, so it is set anew for each input, from the parity of the size.
    // The same input therefore always runs under the same setting.
    fib_upd_msg_decode_config_via_label_ignore_nh(size & 1);
    // Walk from behind the enclosing header whether or not the head passed.
    size_t at = size >= 4 ? 4 : size;
    // The offset never passes size, so the subtraction cannot wrap. An input shorter than 4 bytes
    // starts at its end and yields no element. Each round consumes at least a header, so elements
    // of length 0 still move on.
    for (unsigned n = 0; size - at >= sizeof(fib_upd_msg_hdr_st) && n < 4096; n++) {
        const uint8_t *cur = b + at;
        uint32_t id;
        size_t len;
        fib_upd_msg_decode_read_hdr(&cur, &id, &len);
        // The header reader works on its own pointer, so the offset is advanced separately here,
        // before the length is compared with what remains.
        at += sizeof(fib_upd_msg_hdr_st);
        if (len > size - at) {
            // With size 100, the offset at 60 and a claimed length of 200, the element gets 40
            // bytes; the offset then reaches 100 and the walk ends.
            len = size - at;  // the element claims more than there is: decode what is there
        }
        element(id, b + at, len);
        at += len;
    }
    sink(head_ok);
    // The platform keeps what was reported; dropped within the run, so that every input frees
    // what it allocated (the fuzzer's leak check).
    plat::testing::reset();
    return 0;
}
