// Accessors of decoded messages: every row of the accessor table checked by its rule (default
// when absent, value when present, null records), then the accessors that derive their answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "fib_upd_msg_decode_testing.h"

namespace {

using namespace fib_upd_msg_decode_testing;
using fib::updmsg::Desc;

// ---- one record of each type the table names, with the message it reads --------------------

template <class T>
struct Boxed {  // a zeroed record on the heap (some are tens of KB)
    // The parentheses in new T() value-initialise the record, so every plain field starts at zero
    // and every presence bit starts clear. The "absent" checks depend on that.
    std::unique_ptr<T> p{new T()};
    T *rec() { return p.get(); }
};

// Declared but not defined, so a table row that names a type without a specialisation below fails
// to compile. Each specialisation offers rec(), the pointer given to the accessor, and msg(), the
// message whose fields and presence bits the row changes.
template <class R>
struct Rec;
template <>
struct Rec<fudr> {
    HeapFudr h;
    fudr *rec() { return h; }
    vexl_fib_upd_msg_route &msg() { return h->route; }
};
template <>
struct Rec<fudp> {
    fudp p{};
    vexl_fib_upd_msg_path m{};
    // The record points into its own sibling member, so a copied Rec would still refer to the
    // message of the original. The rows build it as a local and use it in place.
    Rec() { p.path = &m; }
    fudp *rec() { return &p; }
    vexl_fib_upd_msg_path &msg() { return m; }
};
// For accessors whose argument is a pointer to an element pointer. rec() yields &ptr and ptr
// yields m, so a row can change m through msg() and the accessor sees it two steps away.
template <class M>
struct PtrRec {  // the address of an element pointer
    M m{};
    M *ptr = &m;
    M **rec() { return &ptr; }
    M &msg() { return m; }
};
template <>
struct Rec<fib_upd_msg_p2mp_locale_ptr> : PtrRec<vexl_fib_upd_msg_p2mp_locale> {};
template <>
struct Rec<fib_upd_msg_intf_list_elem_ptr> : PtrRec<vexl_fib_upd_msg_intf_list_elem> {};
template <>
struct Rec<fib_upd_msg_ecd_elem_ptr> : PtrRec<vexl_fib_upd_msg_ecd_intf_list_elem> {};
template <>
struct Rec<fib_upd_msg_decode_lbl_nbr_st> {
    fib_upd_msg_decode_lbl_nbr_st s{};
    vexl_fib_upd_msg_lbl_nbr m{};
    // Ties the state to its own message, as for fudp; without it the accessor would find a null
    // message and could not see what the row stores.
    Rec() { s.msg = &m; }
    fib_upd_msg_decode_lbl_nbr_st *rec() { return &s; }
    vexl_fib_upd_msg_lbl_nbr &msg() { return m; }
};
template <class M>
struct MsgRec {  // the message itself
    M m{};
    M *rec() { return &m; }
    M &msg() { return m; }
};
template <>
struct Rec<vexl_fib_upd_msg_tm_ext_intf> : MsgRec<vexl_fib_upd_msg_tm_ext_intf> {};
template <>
struct Rec<vexl_fib_upd_msg_global> : MsgRec<vexl_fib_upd_msg_global> {};
// The records are boxed because of their size. The explicit this-> is needed since p lives in a
// base class that depends on T, where plain name lookup does not search.
template <class T>
struct WrapRec : Boxed<T> {  // a record holding its message by value
    auto &msg() { return this->p->msg; }
};
template <>
struct Rec<fib_upd_msg_decode_nhid_st> : WrapRec<fib_upd_msg_decode_nhid_st> {};
template <>
struct Rec<fib_upd_msg_decode_attribute_st> : WrapRec<fib_upd_msg_decode_attribute_st> {};
template <>
struct Rec<fib_upd_msg_decode_intf_list_st> : WrapRec<fib_upd_msg_decode_intf_list_st> {};
template <>
struct Rec<fib_upd_msg_decode_opaque_st> : WrapRec<fib_upd_msg_decode_opaque_st> {};
template <>
struct Rec<fib_upd_msg_decode_route_label_verify_st> : WrapRec<fib_upd_msg_decode_route_label_verify_st> {};
template <>
struct Rec<fib_upd_msg_decode_rcmd_st> : WrapRec<fib_upd_msg_decode_rcmd_st> {};
template <>
struct Rec<fudeil> : WrapRec<fudeil> {};
template <>
struct Rec<fib_upd_msg_decode_adj_key_st> : WrapRec<fib_upd_msg_decode_adj_key_st> {
    // Runs while the row constructs its Rec, so the accessors under test meet a record already
    // marked as decoded, unlike the other wrapped records, which start all zero.
    Rec() { p->decoded = 1; }
};
template <>
struct Rec<fib_upd_msg_decode_adj_data_st> : WrapRec<fib_upd_msg_decode_adj_data_st> {
    Rec() { p->decoded = 1; }
};

// A recognisable non-zero value for a member of type T. Integers keep the low bits of the
// constant: a uint8_t gets 0x78, a uint16_t 0x5678, a uint32_t 0x12345678. Since the bytes differ,
// an accessor that reads too few of them or the wrong ones returns something else.
template <class T>
T sample() {
    if constexpr (std::is_pointer_v<T>) {
        // A made-up address that is only compared, so nothing has to exist there. A row must not
        // use it with an accessor that follows the pointer.
        return reinterpret_cast<T>(uintptr_t(0x1000));
    } else {
        return static_cast<T>(0x89abcdef12345678ull);
    }
}

// The nested prefix message of address field N.
template <unsigned N, class M>
vexl_fib_upd_msg_prefix &nested(M &m) {
    // by_number holds one-based positions in the field table, hence the minus one. The offset
    // counts bytes, which is why the next line goes through a uint8_t pointer before adding it.
    constexpr const vexl::Field &f = Desc<M>::d->fields[Desc<M>::d->by_number[N] - 1];
    return *reinterpret_cast<vexl_fib_upd_msg_prefix *>(reinterpret_cast<uint8_t *>(&m) + f.offset);
}

class AccessorTable : public ::testing::Test {
protected:
    // Clears the recorded reports before each row. FUDA_P2MP compares an exact report count, so
    // leftovers from an earlier row would break it.
    void SetUp() override { plat::testing::reset(); }
};

// Plain value with a default. The sample is stored while the presence bit is still clear, so an
// accessor that ignores the bit returns the sample and fails the "absent" check. Only after
// set_has must the value come through. The null record and the untouched record both give DFLT.
#define FUDA_GET(REC, NAME, NUM, MEMBER, TYPE, DFLT)                   \
    TEST_F(AccessorTable, NAME) {                                      \
        Rec<REC> h;                                                    \
        EXPECT_EQ(NAME(nullptr), static_cast<TYPE>(DFLT));             \
        EXPECT_EQ(NAME(h.rec()), static_cast<TYPE>(DFLT));             \
        h.msg().MEMBER = sample<decltype(h.msg().MEMBER)>();           \
        EXPECT_EQ(NAME(h.rec()), static_cast<TYPE>(DFLT)) << "absent"; \
        set_has<NUM>(h.msg(), true);                                   \
        EXPECT_EQ(NAME(h.rec()), static_cast<TYPE>(h.msg().MEMBER));   \
    }
// For accessors that hand back just the low byte of a wider field: 0x1234 is stored and 0x34 is
// expected. The upper byte is non-zero so that a missing truncation shows.
#define FUDA_LOW(REC, NAME, NUM, MEMBER) \
    TEST_F(AccessorTable, NAME) {        \
        Rec<REC> h;                      \
        h.msg().MEMBER = 0x1234;         \
        EXPECT_EQ(NAME(h.rec()), 0);     \
        set_has<NUM>(h.msg(), true);     \
        EXPECT_EQ(NAME(h.rec()), 0x34);  \
        EXPECT_EQ(NAME(nullptr), 0);     \
    }
// One bit of a flags field, which counts only while the field is present. The second pattern sets
// every bit except the tested one, so looking at a neighbour or at "non-zero" fails. With BIT 3
// the patterns are 0x8 and 0xfffffff7.
#define FUDA_FLAG(REC, NAME, NUM, MEMBER, BIT) \
    TEST_F(AccessorTable, NAME) {              \
        Rec<REC> h;                            \
        h.msg().MEMBER = 1u << (BIT);          \
        EXPECT_FALSE(NAME(h.rec()));           \
        set_has<NUM>(h.msg(), true);           \
        EXPECT_TRUE(NAME(h.rec()));            \
        h.msg().MEMBER = ~(1u << (BIT));       \
        EXPECT_FALSE(NAME(h.rec()));           \
        EXPECT_FALSE(NAME(nullptr));           \
    }
// The answer is the presence bit alone: the field itself stays zero and the accessor must still
// say true.
#define FUDA_HAS(REC, NAME, NUM)     \
    TEST_F(AccessorTable, NAME) {    \
        Rec<REC> h;                  \
        EXPECT_FALSE(NAME(h.rec())); \
        set_has<NUM>(h.msg(), true); \
        EXPECT_TRUE(NAME(h.rec()));  \
        EXPECT_FALSE(NAME(nullptr)); \
    }
// Returns the address of the decoded prefix inside the record, or null when nothing was sent.
// Either of two bits is enough: the presence bit of the field, or bit 3 within the nested prefix
// message. The second half clears the first bit and sets the other to prove that each works alone.
#define FUDA_ADDR(REC, NAME, NUM, DECODED)           \
    TEST_F(AccessorTable, NAME) {                    \
        Rec<REC> h;                                  \
        EXPECT_EQ(NAME(h.rec()), nullptr);           \
        set_has<NUM>(h.msg(), true);                 \
        EXPECT_EQ(NAME(h.rec()), &h.rec()->DECODED); \
        set_has<NUM>(h.msg(), false);                \
        set_has<3>(nested<NUM>(h.msg()), true);      \
        EXPECT_EQ(NAME(h.rec()), &h.rec()->DECODED); \
        EXPECT_EQ(NAME(nullptr), nullptr);           \
    }
// Reads a member of the record itself instead of the message, so no presence bit is involved and a
// null record gives zero.
#define FUDA_REC(REC, NAME, MEMBER, TYPE)                             \
    TEST_F(AccessorTable, NAME) {                                     \
        Rec<REC> h;                                                   \
        h.rec()->MEMBER = sample<decltype(h.rec()->MEMBER)>();        \
        EXPECT_EQ(NAME(h.rec()), static_cast<TYPE>(h.rec()->MEMBER)); \
        EXPECT_EQ(NAME(nullptr), static_cast<TYPE>(0));               \
    }
// One bit of a record member. The first pattern has all the other low 24 bits set, the second has
// only the tested bit: for BIT 4 that is 0xffffef, then 0x10.
#define FUDA_RECBIT(REC, NAME, MEMBER, BIT)           \
    TEST_F(AccessorTable, NAME) {                     \
        Rec<REC> h;                                   \
        h.rec()->MEMBER = ~(1u << (BIT)) & 0xffffffu; \
        EXPECT_FALSE(NAME(h.rec()));                  \
        h.rec()->MEMBER = 1u << (BIT);                \
        EXPECT_TRUE(NAME(h.rec()));                   \
        EXPECT_FALSE(NAME(nullptr));                  \
    }
// Fields that are readable only on a route of type 1. The field is present from the start, yet
// with no route type and with type 2 the accessor returns the default, and the two refusals leave
// two reports. With type 1 the value comes through, and clearing the field then gives the default
// without a third report, so absence is not treated as misuse.
#define FUDA_P2MP(NAME, NUM, MEMBER, TYPE, DFLT)                       \
    TEST_F(AccessorTable, NAME) {                                      \
        Rec<fudr> h;                                                   \
        h.msg().MEMBER = sample<decltype(h.msg().MEMBER)>();           \
        set_has<NUM>(h.msg(), true);                                   \
        EXPECT_EQ(NAME(h.rec()), static_cast<TYPE>(DFLT)) << "type 0"; \
        SET(h.msg(), 40, route_type, 2u);                              \
        EXPECT_EQ(NAME(h.rec()), static_cast<TYPE>(DFLT)) << "type 2"; \
        EXPECT_EQ(report_count(), 2u);                                 \
        EXPECT_TRUE(reported("Not valid for"));                        \
        h.msg().route_type = 1;                                        \
        EXPECT_EQ(NAME(h.rec()), static_cast<TYPE>(h.msg().MEMBER));   \
        set_has<NUM>(h.msg(), false);                                  \
        EXPECT_EQ(NAME(h.rec()), static_cast<TYPE>(DFLT));             \
        EXPECT_EQ(report_count(), 2u);                                 \
    }
// Values reached through the context. Without a context the answer is 0. The row's WHAT is turned
// into a string to pick the expected value: table_id and protocol come from the context itself,
// anything else goes through ptd and is 0 while ptd is null. The two protocol numbers differ, 1
// and 2, so reading the wrong structure is noticed.
#define FUDA_CTX(REC, NAME, WHAT, TYPE)                                                            \
    TEST_F(AccessorTable, NAME) {                                                                  \
        Rec<REC> h;                                                                                \
        EXPECT_EQ(NAME(h.rec()), 0u);                                                              \
        fudt ctx{};                                                                                \
        fib_per_thread_data_st ptd{};                                                              \
        ctx.table_id = 0xe0000007;                                                                 \
        ctx.protocol = 1;                                                                          \
        ptd.protocol = 2;                                                                          \
        h.rec()->ctx = &ctx;                                                                       \
        const std::string what = #WHAT;                                                            \
        EXPECT_EQ(NAME(h.rec()), what == "table_id" ? 0xe0000007u : what == "protocol" ? 1u : 0u); \
        ctx.ptd = &ptd;                                                                            \
        EXPECT_EQ(NAME(h.rec()), what == "table_id" ? 0xe0000007u : what == "protocol" ? 1u : 2u); \
    }
// Byte fields with a bounce area of cap bytes. The uint64_t vector makes base aligned, so those
// bytes are returned in place; base + 1 is odd and forces a copy into AREA. Exactly cap bytes
// still fit, and cap + 1 gives length 0, a null pointer and a report. The four spare words keep
// base + 1 + cap + 1 inside the buffer. The length is returned even when no output pointer is
// passed.
#define FUDA_DATA(REC, NAME, NUM, MEMBER, AREA)                                                              \
    TEST_F(AccessorTable, NAME) {                                                                            \
        Rec<REC> h;                                                                                          \
        const size_t cap = sizeof h.rec()->AREA;                                                             \
        std::vector<uint64_t> words(cap / 8 + 4, 0x0706050403020100ull);                                     \
        uint8_t *base = reinterpret_cast<uint8_t *>(words.data());                                           \
        const uint8_t *out = nullptr;                                                                        \
        EXPECT_EQ(NAME(nullptr, &out), 0u);                                                                  \
        h.msg().MEMBER = vexl_bytes{base, 10};                                                               \
        EXPECT_EQ(NAME(h.rec(), &out), 0u) << "absent";                                                      \
        set_has<NUM>(h.msg(), true);                                                                         \
        EXPECT_EQ(NAME(h.rec(), nullptr), 10u);                                                              \
        EXPECT_EQ(NAME(h.rec(), &out), 10u);                                                                 \
        EXPECT_EQ(out, base) << "aligned: in place";                                                         \
        h.msg().MEMBER = vexl_bytes{base + 1, cap};                                                          \
        EXPECT_EQ(NAME(h.rec(), &out), cap);                                                                 \
        EXPECT_EQ(out, h.rec()->AREA) << "odd: copied";                                                      \
        EXPECT_EQ(out[cap - 1], base[cap]);                                                                  \
        out = nullptr;                                                                                       \
        h.msg().MEMBER = vexl_bytes{base + 1, cap + 1};                                                      \
        EXPECT_EQ(NAME(h.rec(), &out), 0u);                                                                  \
        EXPECT_EQ(out, nullptr);                                                                             \
        EXPECT_TRUE(reported("Rcv " + std::to_string(cap + 1) + " bytes space for " + std::to_string(cap))); \
        h.msg().MEMBER = vexl_bytes{base + 1, 0};                                                            \
        EXPECT_EQ(NAME(h.rec(), &out), 0u);                                                                  \
        EXPECT_EQ(out, nullptr);                                                                             \
    }
#include "fib_upd_msg_decode_acc.def"

// ---- the derived accessors, on decoded routes ----------------------------------------------

class DerivedAccessors : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::reset();
        // The non-zero table id and the all-ones priority are the context that the decoded routes
        // refer to; RouteFacts expects this priority back for a route that carries none.
        ctx_.table_id = 0xe0000000;
        ctx_.default_priority = 0xffffffffu;
    }
    void TearDown() override { fib_upd_msg_decode_route_fudr_cleanup(rec_); }
    // Encodes m and decodes it into the shared record. The cleanup comes first so a test can call
    // this repeatedly without keeping what the previous decode attached to the record. The bytes
    // stay in enc_ until the next call because byte accessors may return pointers into their
    // source instead of copies.
    void decode(const RouteMsg &m) {
        fib_upd_msg_decode_route_fudr_cleanup(rec_);
        enc_ = m.encode();
        ASSERT_EQ(fib_upd_msg_decode_route_into_fudr(&ctx_, enc_.data(), enc_.size(), rec_), 0u);
    }
    fudp *path(uint32_t i) { return fib_upd_msg_decode_route_get_path_non_const(rec_, i); }
    fudt ctx_{};
    HeapFudr rec_;
    Bytes enc_;
};

TEST_F(DerivedAccessors, LabelInfoType) {
    // Each row gives route type, explicit li_type, the label counts of paths 0 and 1, and the
    // expected answer. An explicit li_type wins whatever the rest says. Without one, no labels
    // give 0, a single label gives 1, and a second path with two labels gives 18. Route type 2
    // without labels gives 3, and on route type 1 two labels on both paths give 1, not 18.
    struct Case {
        int route_type, li;  // -1 absent
        int labels0, labels1;
        uint32_t want;
    } cases[] = {
        {-1, -1, 0, 0, 0}, {-1, -1, 1, 0, 1}, {-1, -1, 1, 2, 18}, {0, 17, 2, 0, 17},
        {2, -1, 0, 0, 3},  {2, 1, 0, 0, 1},   {1, -1, 2, 2, 1},   {1, 18, 0, 0, 18},
    };
    for (const Case &c : cases) {
        RouteMsg m(2);
        // A -1 skips the SET, so the field is truly absent. That differs from the row with route
        // type 0, where the field is present and holds zero.
        if (c.route_type >= 0) SET(m.r, 40, route_type, uint32_t(c.route_type));
        if (c.li >= 0) SET(m.r, 9, li_type, uint32_t(c.li));
        if (c.labels0) m.labels(0, uint32_t(c.labels0));
        if (c.labels1) m.labels(1, uint32_t(c.labels1));
        decode(m);
        EXPECT_EQ(fib_upd_msg_decode_route_get_li_type(rec_), c.want) << c.route_type << " " << c.li;
    }
    // The PQ flags: the second label flag of a two-label path of a "pq" route.
    RouteMsg m(2);
    SET(m.r, 9, li_type, 17u);
    m.labels(0, 2);
    m.label_flags(0, 2, 0x10);
    m.labels(1, 3);
    m.label_flags(1, 3, 0x10);
    decode(m);
    // Path 0 has exactly two labels, so its second flag, 0x11, is returned. Path 1 has flags as
    // well but three labels, and gives 0.
    EXPECT_EQ(fib_upd_msg_decode_path_get_li_pq_flags(path(0)), 0x11u);
    EXPECT_EQ(fib_upd_msg_decode_path_get_li_pq_flags(path(1)), 0u);
    EXPECT_EQ(fib_upd_msg_decode_path_get_evni(path(0)), 16000u);
}

TEST_F(DerivedAccessors, SubscriberTypeAndEcmp) {
    RouteMsg m(3);
    decode(m);
    EXPECT_EQ(fib_upd_msg_decode_route_get_subs_type(rec_), 0u);
    EXPECT_TRUE(fib_upd_msg_decode_route_path_is_path_ecmp(rec_));
    // Path 0 stays without subscriber data, so the accessor has to look beyond the first path to
    // arrive at 2.
    SET(m.path(1), 23, l2_subs_xc_id, 5u);
    SET(m.path(2), 22, subs_ifh, 9u);
    // A weight that differs from those of the other paths is what turns the equal-cost answer to
    // false below.
    SET(m.path(2), 4, weight, 3u);
    decode(m);
    EXPECT_EQ(fib_upd_msg_decode_route_get_subs_type(rec_), 2u);
    EXPECT_FALSE(fib_upd_msg_decode_route_path_is_path_ecmp(rec_));
    set_has<4>(m.path(0), false);
    decode(m);
    EXPECT_TRUE(fib_upd_msg_decode_route_path_is_path_ecmp(rec_)) << "a path without weight";
    // Summary bit set without any path carrying the data: reported, 0.
    rec_->summary = rec_->summary | (1u << FUDR_SUM_SUBS_DATA);
    // The bits are cleared in the decoded record, not in m, so no new decode runs and the summary
    // bit set above stays in place, contradicting the paths.
    set_has<22>(rec_->route.paths[2], false);
    set_has<23>(rec_->route.paths[1], false);
    EXPECT_EQ(fib_upd_msg_decode_route_get_subs_type(rec_), 0u);
    EXPECT_TRUE(reported("decoded route should have subscriber data, but none found on inspection"));
}

TEST_F(DerivedAccessors, RouteFacts) {
    RouteMsg m(1);
    decode(m);
    EXPECT_EQ(fib_upd_msg_decode_route_get_priority(rec_), 0xffffffffu) << "the context's default";
    EXPECT_EQ(fib_upd_msg_decode_route_get_aft_transaction_id(rec_), 0u);
    EXPECT_TRUE(reported("Transaction ID is not set"));
    EXPECT_EQ(fib_upd_msg_decode_route_get_prefix_proto(rec_), FIB_PROTOCOL_IPV4);
    EXPECT_FALSE(fib_upd_msg_decode_route_has_local_label(rec_));
    fib_upd_msg_decode_route_modify_local_label(rec_, 24000);
    EXPECT_EQ(fib_upd_msg_decode_route_get_local_label(rec_), 24000u);
    // A label that is already set is not replaced: the call is refused with a report and 24000
    // stays.
    fib_upd_msg_decode_route_modify_local_label(rec_, 24001);
    EXPECT_EQ(fib_upd_msg_decode_route_get_local_label(rec_), 24000u);
    // The report contains the route as text, so this line also depends on the prefix, interface
    // and next hop that RouteMsg fills in by default.
    EXPECT_TRUE(reported(",10.1.0.0/16,local_label=24000,#paths=1[0x1000000,192.168.0.1NULL] has LL 24000"));
    // The second argument holds bits to set and the third bits to clear: 0x11 is set, then 0x10 is
    // cleared, leaving 0x1, with which the route counts as a delete.
    fib_upd_msg_decode_route_modify_flags(rec_, 0x11, 0);
    fib_upd_msg_decode_route_modify_flags(rec_, 0, 0x10);
    EXPECT_EQ(fib_upd_msg_decode_route_get_flags(rec_), 0x1u);
    EXPECT_TRUE(fib_upd_msg_decode_route_is_delete(rec_));

    SET(m.r, 24, priority, 2u);
    SET(m.r, 68, aft_transaction_id, 77ull);
    SET(m.r, 40, route_type, 1u);
    static const uint8_t plat[300] = {1, 2, 3};
    // The extra parentheses keep the comma inside the braces from splitting the macro argument.
    // Only 200 of the 300 bytes are sent, and the accessor must report that length.
    SET(m.r, 60, p2mp_plat_data, (vexl_bytes{const_cast<uint8_t *>(plat), 200}));
    decode(m);
    EXPECT_EQ(fib_upd_msg_decode_route_get_priority(rec_), 2u);
    EXPECT_EQ(fib_upd_msg_decode_route_get_aft_transaction_id(rec_), 77u);
    EXPECT_TRUE(fib_upd_msg_decode_is_gribi_route(rec_));
    const uint8_t *data = nullptr;
    EXPECT_EQ(fib_upd_msg_decode_route_get_p2mp_plat_data(rec_, &data), 200u);
    EXPECT_EQ(data[2], 3);
    EXPECT_EQ(fib_upd_msg_decode_route_get_p2mp_type(rec_), 4u);
    // Changed directly in the decoded record, so the platform data is still there and only the
    // route type stands in the way. data still points at it from the earlier call, so the null
    // below proves that the accessor overwrites the output.
    rec_->route.route_type = 2;  // the P2MP gate
    plat::testing::reset();
    EXPECT_EQ(fib_upd_msg_decode_route_get_p2mp_plat_data(rec_, &data), 0u);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(fib_upd_msg_decode_route_get_p2mp_tableid(rec_), 0u);
    EXPECT_TRUE(reported("Not valid for TE head route type"));
}

TEST_F(DerivedAccessors, PathFacts) {
    RouteMsg m(3);
    m.labels(0, 2);
    set_has<1>(m.path(0), false);  // labelled, no interface: recursion length by next hop
    // Only the low byte counts as the length: 0x118 gives 0x18, which is 24. Path 0 gets 32, the
    // full IPv4 length, and path 2, with neither labels nor this field, gets 0.
    SET(m.path(1), 19, recursion_len, 0x118u);
    // Two facts in one word: bit 21 comes back as the default flag, and the low bits as the class.
    // Bit 8 of 0x105 is there to be dropped, leaving 5.
    SET(m.path(1), 11, forwarding_class, (1u << 21) | 0x105u);
    // The low 24 bits are the id, 0x123456, and the bits above them the tunnel type, 7.
    SET(m.path(1), 41, tunnel_id, 0x07123456u);
    SET(m.path(1), 56, li_backup_next_hop, v4(0x0a000009));
    static const uint8_t six[16] = {0x20, 1};
    SET(m.path(2), 56, li_backup_next_hop, v6(six, 16));
    static const uint8_t pd[5] = {9, 8, 7, 6, 5};
    SET(m.path(2), 68, li_pd_data, (vexl_bytes{const_cast<uint8_t *>(pd), 5}));
    // One entry more than the supported nine. Each entry stores its own index, so the value read
    // back shows which one was returned: index 8 is the last kept and index 9 gives null.
    vexl_fib_upd_msg_p2mp_locale *tos = m.arena.array<vexl_fib_upd_msg_p2mp_locale>(10);
    for (int i = 0; i < 10; i++) SET(tos[i], 1, intf_fapid, uint32_t(i));
    m.path(2).p2mp_tos_locale = tos;
    m.path(2).p2mp_tos_locale_count = 10;
    // The array and its count were assigned directly, so the presence bit has to be set by hand.
    // The same holds for field 90, whose SET marks only the member inside the nested locale.
    set_has<91>(m.path(2), true);
    SET(m.path(2).p2mp_locale, 3, intf_member_ifh, 0x77u);
    set_has<90>(m.path(2), true);
    decode(m);
    EXPECT_EQ(fib_upd_msg_decode_path_get_recursion_len(path(0)), 32);
    EXPECT_EQ(fib_upd_msg_decode_path_get_recursion_len(path(1)), 0x18);
    EXPECT_EQ(fib_upd_msg_decode_path_get_recursion_len(path(2)), 0);
    // Both outputs start at 9, a value no call here produces, so the zeros expected for path 0
    // must have been written by the accessor.
    uint8_t cls = 9;
    uint32_t dflt = 9;
    fib_upd_msg_decode_path_get_forwarding_class(path(1), &cls, &dflt);
    EXPECT_EQ(cls, 5);
    EXPECT_EQ(dflt, 1u);
    fib_upd_msg_decode_path_get_forwarding_class(path(0), &cls, &dflt);
    EXPECT_EQ(cls, 0);
    EXPECT_EQ(dflt, 0u);
    // Either output may be null: the other one is still written.
    fib_upd_msg_decode_path_get_forwarding_class(path(1), nullptr, &dflt);
    EXPECT_EQ(dflt, 1u);
    fib_upd_msg_decode_path_get_forwarding_class(path(1), &cls, nullptr);
    EXPECT_EQ(cls, 5);
    EXPECT_EQ(fib_upd_msg_decode_path_get_tunnel_id(path(1)), 0x123456u);
    EXPECT_EQ(fib_upd_msg_decode_path_get_tunnel_type_from_tunnel_id(path(1)), 7u);
    // The address is returned in network byte order. Path 0 has no backup next hop and gives 0 as
    // well, while the IPv6 one on path 2 gives 0 together with a report.
    EXPECT_EQ(fib_upd_msg_decode_path_get_li_backup_next_hop_v4(path(1)), htonl(0x0a000009));
    EXPECT_EQ(fib_upd_msg_decode_path_get_li_backup_next_hop_v4(path(0)), 0u);
    EXPECT_EQ(fib_upd_msg_decode_path_get_li_backup_next_hop_v4(path(2)), 0u);
    EXPECT_TRUE(reported("IPv6 next-hop"));
    const uint8_t *data = nullptr;
    EXPECT_EQ(fib_upd_msg_decode_path_get_li_pd_data(path(2), &data), 5u);
    EXPECT_EQ(data[4], 5);
    EXPECT_EQ(fib_upd_msg_decode_path_get_li_pd_data(path(1), &data), 0u);
    EXPECT_TRUE(reported("Received 10 TOS locales, max supported 9"));
    EXPECT_EQ(fib_upd_msg_decode_p2mp_locale_get_intf_fapid(
                  fib_upd_msg_decode_path_get_p2mp_tos_locale(path(2), 8)),
              8u);
    EXPECT_EQ(fib_upd_msg_decode_path_get_p2mp_tos_locale(path(2), 9), nullptr);
    EXPECT_EQ(
        fib_upd_msg_decode_p2mp_locale_get_intf_member_ifh(fib_upd_msg_decode_path_get_p2mp_locale(path(2))),
        0x77u);
    // Path 1 was given no locale, and the chained call must end in the accessor's default, which
    // is all ones here and not 0.
    EXPECT_EQ(fib_upd_msg_decode_p2mp_locale_get_intf_fapid(fib_upd_msg_decode_path_get_p2mp_locale(path(1))),
              0xffffffffu);
    EXPECT_EQ(fib_upd_msg_decode_path_get_next_hop(path(1))->protocol, FIB_PROTOCOL_IPV4);
}

TEST_F(DerivedAccessors, OtherRecords) {
    // Opaque key of 300 bytes: at an odd address it does not fit the 256-byte area.
    auto op = std::make_unique<fib_upd_msg_decode_opaque_st>();
    // 40 words are 320 bytes, enough for 300 bytes starting at base + 1, and the element type
    // makes base itself aligned.
    std::vector<uint64_t> words(40);
    uint8_t *base = reinterpret_cast<uint8_t *>(words.data());
    SET(op->msg, 3, key, (vexl_bytes{base + 1, 300}));
    const uint8_t *out = nullptr;
    EXPECT_EQ(fib_upd_msg_decode_opaque_get_key(op.get(), &out), 0u);
    EXPECT_TRUE(reported("Rcv 300 bytes space for 256"));
    // Same length, now at an aligned address: the key is returned in place, so the 256-byte limit
    // of the copy area no longer applies. The presence bit is still set from the SET above.
    op->msg.key.data = base;
    EXPECT_EQ(fib_upd_msg_decode_opaque_get_key(op.get(), &out), 300u);
    EXPECT_EQ(out, base);
    fudt ctx{};
    op->ctx = &ctx;
    // The result is the address of the context's own member, not a copy, so a write through it
    // changes the context.
    EXPECT_EQ(fib_upd_msg_decode_opaque_get_flush_opaques_ptr(op.get()), &ctx.flush_opaques);

    auto il = std::make_unique<fib_upd_msg_decode_intf_list_st>();
    vexl_fib_upd_msg_intf_list_elem e[2] = {};
    // Only the second element gets a value, so reading 0x22 at index 1 proves that the index is
    // honoured.
    SET(e[1], 2, l2_ifh, 0x22u);
    il->elems[0] = &e[0];
    il->elems[1] = &e[1];
    il->count = 2;
    EXPECT_EQ(
        fib_upd_msg_decode_intf_list_elem_get_l2_ifh(fib_upd_msg_decode_intf_list_get_elem(il.get(), 1)),
        0x22u);
    // An index equal to the count is already out of range: it gives null and a report quoting the
    // condition that failed.
    EXPECT_EQ(fib_upd_msg_decode_intf_list_get_elem(il.get(), 2), nullptr);
    EXPECT_TRUE(reported("idx 2 < 2 num_intf"));

    auto at = std::make_unique<fib_upd_msg_decode_attribute_st>();
    EXPECT_EQ(fib_upd_msg_decode_attribute_get_table(at.get()), nullptr);
    // A made-up address, only compared and not followed. Before the context is attached, the
    // accessor returns null.
    ctx.table = reinterpret_cast<fib_table_st *>(uintptr_t(0x2000));
    at->ctx = &ctx;
    EXPECT_EQ(fib_upd_msg_decode_attribute_get_table(at.get()), ctx.table);
}

}  // namespace
