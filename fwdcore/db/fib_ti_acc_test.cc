/*
 * Exercises a table that maps each object type to its handlers: rules that find an object's
 * address family, and dispatchers that forward a call to a type's slot. Objects are byte buffers
 * in which a case writes just the fields a rule reads, then links them by pointer. The fixture
 * rebuilds the table before a test, because tests install recording slots in it, and clears the
 * captured syslog, which several tests expect to stay empty. It also sets the thread's protocol to
 * IPv6, so an answer taken from the thread differs from a rule's 0.
 */
#include "fib_ti_acc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "db_common.h"
#include "thread_protocol_testing.h"
#include "fib_obj_api.h"
#include "plat/testing.h"

namespace {

// FIB objects in plain memory, built by offset.
struct Obj {
    // Zeroed, so a pointer field that a case leaves out reads as null. The highest field used here
    // is a pointer at offset 240, which ends at 248, within the 256 bytes. The alignment allows
    // the cast to fib_base_st.
    alignas(8) unsigned char bytes[256] = {};
    fib_base_st *base() { return reinterpret_cast<fib_base_st *>(bytes); }
    // T sets the number of bytes written, so callers name it: put(27, 0x20) would deduce int and
    // also write bytes 28 to 30. There is no bounds check; offset plus size must stay within 256.
    template <class T>
    Obj &put(size_t offset, T value) {
        // A copy rather than a cast and store, because fields may be unaligned, such as the u32 at
        // byte 39.
        std::memcpy(bytes + offset, &value, sizeof value);
        return *this;
    }
};

// Owns the objects of one case; pointers stay valid as it grows.
struct Graph {
    // A deque doesn't move its elements on emplace_back. In a vector, the inner make() of
    // g.make(5).put(64, g.make(26).bytes) could move the leaf that the outer call is about to
    // write to.
    std::deque<Obj> objs;
    Obj &make(uint8_t type, uint32_t flags = 0) {
        Obj &o = objs.emplace_back();
        o.base()->fb_type = type;
        o.base()->flags = flags;
        return o;
    }
    // A path list (or LDI head) whose family bits (4 to 6 of the u32 at byte 39) hold `afi`.
    Obj &family(uint8_t type, uint32_t afi) { return make(type).put<uint32_t>(39, afi << 4); }
};

// Matches a part of a line, so a case can name the stable text of a message and leave out the
// addresses printed with it.
bool reported(const std::string &text) {
    for (const auto &line : plat::testing::syslog_lines()) {
        if (line.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class TiAccTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before the table's set-up, so a line logged by that set-up would fail the tests
        // that expect an empty log.
        plat::testing::reset();
        fib_ti_acc_init();
        fib::db::set_thread_protocol_for_test(FIB_PROTOCOL_IPV6);  // tells "thread protocol" from constants
    }
    // Protocol 3 takes the record off the thread again, so a later test on this thread doesn't
    // inherit IPv6.
    void TearDown() override { fib::db::set_thread_protocol_for_test(3); }

    // Calls the family rule installed for the object's type and returns its result, ignoring out.
    // Neither the entry nor the slot is checked for null, so it suits only types that have a rule;
    // types 8 and 38, for instance, have none.
    static uint32_t slot0(const fib_base_st *obj) {
        uint32_t out = 0;
        return fib_ti_acc_obj_api_get(obj->fb_type)
            ->ftoa_get_afi(obj, &out, nullptr, fib_ti_acc_obj_api_get(0));
    }
};

// Equal to a plain 1 in the tables below, so the rows that expect 0 are those that tell a stored
// or fixed family from the thread's.
constexpr uint32_t kThread = FIB_PROTOCOL_IPV6;
constexpr uint32_t kNone = FIB_TI_AFI_NONE;

TEST_F(TiAccTest, AddressFamilyRules) {
    struct Case {
        const char *what;
        std::function<const fib_base_st *(Graph &)> build;
        uint32_t afi;
    };
    // The "label info 0x400" row sets 0xc00, which is both 0x400 and 0x800, and expects 0: the
    // 0x400 flag wins. With 0x800 alone the answer is 1. A leaf that leads to an LDI gives kNone
    // even when that LDI holds family 0, while an LDI without a head takes the thread's protocol.
    const Case cases[] = {
        {"table", [](Graph &g) { return g.make(2).put<uint32_t>(24, 1).base(); }, 1},
        {"MPLS table", [](Graph &g) { return g.make(2).put<uint32_t>(24, 2).base(); }, 0},
        {"leaf, no object", [](Graph &g) { return g.make(5).base(); }, kNone},
        {"leaf -> MOL", [](Graph &g) { return g.make(5).put<void *>(64, g.make(26).bytes).base(); }, kThread},
        {"leaf -> path list", [](Graph &g) { return g.make(5).put<void *>(64, g.family(7, 0).bytes).base(); },
         0},
        {"leaf -> LDI", [](Graph &g) { return g.make(5).put<void *>(64, g.family(6, 0).bytes).base(); },
         kNone},
        {"LDI -> head", [](Graph &g) { return g.make(6).put<void *>(24, g.family(6, 0).bytes).base(); }, 0},
        {"LDI, no head", [](Graph &g) { return g.make(6).base(); }, kThread},
        {"path list", [](Graph &g) { return g.family(7, 1).base(); }, 1},
        {"label info 0x400", [](Graph &g) { return g.make(9, 0xc00).base(); }, 0},
        {"label info 0x800", [](Graph &g) { return g.make(9, 0x800).base(); }, 1},
        {"label info", [](Graph &g) { return g.make(9).base(); }, kNone},
        {"FRR nhinfo 0x20", [](Graph &g) { return g.make(10).put<uint8_t>(27, 0x20).base(); }, 0},
        {"FRR nhinfo 0x80", [](Graph &g) { return g.make(10).put<uint8_t>(27, 0x80).base(); }, 1},
        {"FRR nhinfo", [](Graph &g) { return g.make(10).put<uint8_t>(27, 0x01).base(); }, kNone},
        {"ECD", [](Graph &g) { return g.make(11).put<void *>(192, g.family(7, 1).bytes).base(); }, 1},
        {"ECD, no path list", [](Graph &g) { return g.make(11).base(); }, kNone},
        {"RNH", [](Graph &g) { return g.make(12).put<void *>(56, g.family(7, 0).bytes).base(); }, 0},
        {"tunnel endpoint", [](Graph &g) { return g.make(13).put<uint32_t>(36, 1).base(); }, 1},
        {"local tunnel AF_INET", [](Graph &g) { return g.make(14).put<uint8_t>(24, 2).base(); }, 0},
        {"local tunnel AF_INET6", [](Graph &g) { return g.make(14).put<uint8_t>(24, 10).base(); }, 1},
        {"local tunnel other", [](Graph &g) { return g.make(14).put<uint8_t>(24, 7).base(); }, kNone},
        {"attribute",
         [](Graph &g) { return g.make(16).put<void *>(24, g.make(3).put<uint32_t>(16, 0).bytes).base(); }, 0},
        {"attribute, none", [](Graph &g) { return g.make(16).base(); }, kNone},
        {"LSPA", [](Graph &g) { return g.make(17).put<void *>(56, g.make(9, 0x400).bytes).base(); }, 0},
        {"LSPA, none", [](Graph &g) { return g.make(17).base(); }, kThread},
        {"type 24 -> leaf",
         [](Graph &g) {
             // Two hops: offset 24 leads to a leaf, whose offset 64 leads to a path list. That
             // list holds 1 << 4 = 0x10 at byte 39, which reads back as family 1.
             return g.make(24).put<void *>(24, g.make(5).put<void *>(64, g.family(7, 1).bytes).bytes).base();
         },
         1},
        {"MOL", [](Graph &g) { return g.make(26).base(); }, kThread},
        {"MPI",
         [](Graph &g) {
             // Offset 240 leads to an LDI and its offset 48 to an inner one, whose family bits
             // decide. Without the inner LDI the answer is kNone, not the thread's protocol that a
             // lone LDI gives.
             return g.make(27).put<void *>(240, g.make(6).put<void *>(48, g.family(6, 1).bytes).bytes).base();
         },
         1},
        {"MPI, no inner", [](Graph &g) { return g.make(27).put<void *>(240, g.make(6).bytes).base(); },
         kNone},
        {"subs info 0x8", [](Graph &g) { return g.make(28, 0x8).base(); }, 0},
        {"subs info 0x10", [](Graph &g) { return g.make(28, 0x10).base(); }, 1},
        {"PL tracker", [](Graph &g) { return g.make(49).put<void *>(40, g.family(7, 1).bytes).base(); }, 1},
        {"NH tracker",
         [](Graph &g) {
             // A type 8 object has no family slot of its own; its family is reached through the
             // tracker. The word at offset 96 holds 1 << 5 = 32, and the answer is 1.
             return g.make(50).put<void *>(40, g.make(8).put<uint32_t>(96, 1u << 5).bytes).base();
         },
         1},
        {"leaf tracker", [](Graph &g) { return g.make(51).put<void *>(40, g.make(5).bytes).base(); }, kNone},
        {"FRR NH tracker",
         [](Graph &g) { return g.make(52).put<void *>(40, g.make(10).put<uint8_t>(27, 0x20).bytes).base(); },
         0},
        {"leaf extension",
         [](Graph &g) {
             // The leaf's own answer passes through the extension unchanged, even when it comes
             // from the thread: extension to leaf to MOL gives kThread.
             return g.make(54).put<void *>(40, g.make(5).put<void *>(64, g.make(26).bytes).bytes).base();
         },
         kThread},
        {"cofo idb entry", [](Graph &g) { return g.make(59).base(); }, 0},
    };
    for (const Case &c : cases) {
        // One graph per row, alive until both checks are done, since obj points into it.
        Graph g;
        const fib_base_st *obj = c.build(g);
        EXPECT_EQ(slot0(obj), c.afi) << c.what;
        // The object family falls back to the thread's protocol where the rule knows none.
        EXPECT_EQ(fib_ti_get_obj_afi(obj, nullptr, nullptr), c.afi == kNone ? kThread : c.afi) << c.what;
    }
    // Rows that end in kNone must be silent too: an unknown family is an ordinary answer, unlike a
    // tracker over an unexpected type, which is logged.
    EXPECT_TRUE(plat::testing::syslog_lines().empty());
}

// Calls the rules by name, with null for the output and the remaining arguments, so they must cope
// without an output to fill.
TEST_F(TiAccTest, FamiliesOutsideTheTable) {
    Graph g;
    const fib_base_st *pl = g.family(7, 1).base();
    EXPECT_EQ(fib_ti_path_list_get_afi(pl, nullptr, nullptr, nullptr), 1u);
    EXPECT_EQ(fib_ti_mol_get_afi(g.make(26).base(), nullptr, nullptr, nullptr), kThread);
    EXPECT_EQ(fib_ti_pl_trkr_share_nh_get_afi(g.make(49).put<void *>(40, g.family(7, 0).bytes).base(),
                                              nullptr, nullptr, nullptr),
              0u);
    struct Lookup {
        uint32_t proto_id;
        uint32_t afi;
    };
    // 13 lies between 12 and 30, which both give 0, yet it gives kNone, so the ids can't be
    // treated as one range.
    for (const Lookup l : {Lookup{12, 0}, Lookup{30, 0}, Lookup{19, 1}, Lookup{32, 1}, Lookup{13, kNone}}) {
        EXPECT_EQ(
            fib_ti_lookup_get_afi(g.make(38).put<uint32_t>(28, l.proto_id).base(), nullptr, nullptr, nullptr),
            l.afi)
            << l.proto_id;
    }
    // Not installed: the object family of a lookup or a next hop is the thread's protocol.
    EXPECT_EQ(fib_ti_acc_obj_api_get(38)->ftoa_get_afi, nullptr);
    EXPECT_EQ(fib_ti_acc_obj_api_get(8)->ftoa_get_afi, nullptr);
    // The direct call above gave 0 for id 12. Here the same id gives the thread's 1, because with
    // no slot installed the lookup's rule isn't consulted.
    EXPECT_EQ(fib_ti_get_obj_afi(g.make(38).put<uint32_t>(28, 12).base(), nullptr, nullptr), kThread);

    using Fn = uint32_t (*)(const fib_base_st *, uint32_t *, void *, const fib_ti_acc_obj_api_st *);
    // The path list passed in holds family 1, so kNone shows that these rules don't take the
    // family from the object. They also accept a type that isn't theirs without ending the
    // process.
    for (Fn fn : {fib_ti_ipencap_get_afi, fib_ti_lsm_id_get_afi, fib_ti_intf_list_get_afi,
                  fib_ti_tunnel_encap_str_get_afi, fib_ti_label_rpf_get_afi, fib_ti_l2_subs_info_get_afi,
                  fib_ti_lisp_iid_mapping_get_afi, fib_ti_lisp_rloc_tbl_get_afi}) {
        EXPECT_EQ(fn(pl, nullptr, nullptr, nullptr), kNone);
    }

    struct Proto {
        uint32_t protocol;
        uint32_t afi;
    };
    // Protocol 2 takes the thread's family here, whereas the family rule of a table with protocol
    // 2 answers 0.
    for (const Proto p : {Proto{0, 0}, Proto{1, 1}, Proto{2, kThread}, Proto{3, kNone}, Proto{77, kNone}}) {
        EXPECT_EQ(fib_proto_2_afi(p.protocol), p.afi) << p.protocol;
    }
}

TEST_F(TiAccTest, ObjectFamilyFallsBackToTheThreadProtocol) {
    Graph g;
    fib::db::set_thread_protocol_for_test(3);  // a thread without per-thread data
    // A MOL takes its family from the thread, so without a record there is nothing left to fall
    // back to and kNone reaches the caller.
    EXPECT_EQ(fib_ti_get_obj_afi(g.make(26).base(), nullptr, nullptr), kNone);
    // 0 differs from the fixture's 1, so the answers that follow must come from the thread's
    // present protocol.
    fib::db::set_thread_protocol_for_test(0);
    EXPECT_EQ(fib_ti_get_obj_afi(g.make(26).base(), nullptr, nullptr), 0u);
    // A null object, and below it type 200, beyond the last table type of 100, get the fallback
    // and not an error.
    EXPECT_EQ(fib_ti_get_obj_afi(nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(fib_ti_get_obj_afi(g.make(200).base(), nullptr, nullptr), 0u);
}

TEST_F(TiAccTest, WrongTypeUnderATypesRuleEndsTheProcess) {
    Graph g;
    // An ECD whose path-list field holds a leaf.
    const fib_base_st *ecd = g.make(11).put<void *>(192, g.make(5).bytes).base();
    // The call runs in a child process whose error output is matched, so the abort leaves this
    // process and the tests after it running.
    EXPECT_DEATH(fib_ti_get_obj_afi(ecd, nullptr, nullptr), "Assertion");
}

TEST_F(TiAccTest, NextHopTrackerOverAnotherTypeIsReported) {
    Graph g;
    // The "NH tracker" row has a type 8 object at offset 40. A leaf there gives kNone and a syslog
    // line, where the ECD above ends the process for the same kind of mismatch.
    const fib_base_st *trkr = g.make(50).put<void *>(40, g.make(5).bytes).base();
    EXPECT_EQ(slot0(trkr), kNone);
    EXPECT_TRUE(reported("Unexpected type LEAF(5)"));
}

TEST_F(TiAccTest, ContextFamily) {
    Graph g;
    fib_plat_api_ctx_st ctx{};
    // 99 is no family, so an output that was never written fails the check for 0.
    uint32_t out = 99;

    // The platform table answers with its own protocol, MPLS included.
    Obj &mpls_table = g.make(2).put<uint32_t>(24, 2);
    ctx.plat_table = reinterpret_cast<fib_table_st *>(mpls_table.bytes);
    // This leaf answers 0, so the 2 returned below shows that the platform table is asked before
    // the objects.
    ctx.objs[5] = g.make(5).put<void *>(64, g.family(7, 0).bytes).bytes;
    EXPECT_EQ(fib_ti_get_ctx_afi(&ctx, &out, nullptr), 2u);
    // The return value and the output differ for MPLS: the table's protocol 2 is returned as it
    // is, while the output holds 0, the same as the table's family rule.
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(slot0(mpls_table.base()), 0u);

    // Without it, the first object set, by data type.
    ctx.plat_table = nullptr;
    // The index is the data type and the lowest one set wins: the leaf at 5 gives 0 although 9
    // would give 1. Once 5 is cleared, the label info at 9 answers.
    ctx.objs[9] = g.make(9, 0x800).bytes;
    EXPECT_EQ(fib_ti_get_ctx_afi(&ctx, &out, nullptr), 0u);
    ctx.objs[5] = nullptr;
    EXPECT_EQ(fib_ti_get_ctx_afi(&ctx, &out, nullptr), 1u);
    EXPECT_TRUE(plat::testing::syslog_lines().empty());

    // With nothing set the call still answers, with the thread's protocol, but logs it. The log
    // was checked to be empty just before, so the report belongs to this call.
    ctx.objs[9] = nullptr;
    EXPECT_EQ(fib_ti_get_ctx_afi(&ctx, &out, nullptr), kThread);
    EXPECT_TRUE(reported("empty PD context"));

    // The table pointer must lead to a type 2 object; a leaf in its place trips an assertion.
    ctx.plat_table = reinterpret_cast<fib_table_st *>(g.make(5).bytes);
    EXPECT_DEATH(fib_ti_get_ctx_afi(&ctx, &out, nullptr), "Assertion");
}

// ---- Dispatchers ----

struct Call {
    // -1 means that no slot ran. Arguments are kept as integers, so pointers and numbers compare
    // in one vector.
    int slot = -1;
    std::vector<uintptr_t> args;
};
// Global because the slots are plain function pointers, which can't carry state of their own.
Call g_call;

// Each Slot value makes a separate function, and A must spell out the slot's exact parameter types
// for the assignment to compile.
template <int Slot, class... A>
zerkno record(A... args) {
    // The C-style cast is needed: A mixes integers and pointers, and neither static_cast nor
    // reinterpret_cast accepts both.
    g_call = {Slot, {(uintptr_t)(args)...}};
    // Never 0, so a dispatcher that drops the slot's result is noticed: slot 3 returns 0x103.
    return 0x100 + Slot;
}

// Several slots share a signature, so the compiler can't catch a mix-up between them. The number
// can: get_parent reports 2 and get_child 3. The family slot stays null.
fib_ti_acc_obj_api_st recording_slots() {
    fib_ti_acc_obj_api_st s{};
    s.ftoa_get_parent = record<2, uint32_t, void *, void *, void *, void *>;
    s.ftoa_get_child = record<3, uint32_t, void *, void *, void *, void *>;
    s.ftoa_walk_children = record<4, uint32_t, void *, void *, void *, void *>;
    s.ftoa_get_hw_obj = record<5, const fib_base_st *, void *, void *, void *>;
    s.ftoa_get_extension_obj = record<6, uint32_t, void *, void *, void *, void *>;
    s.ftoa_get_by_field = record<7, uint32_t, uint32_t, const fib_plat_api_ctx_st *, void *>;
    s.ftoa_get_cmn_fields = record<8, const fib_base_st *, void *>;
    s.ftoa_get_key = record<9, uint32_t, void *, void *, void *, void *>;
    s.ftoa_display_key = record<10, uint32_t, void *, void *, void *, void *>;
    s.ftoa_obj_notify_oor = record<11, uint32_t, uint32_t, uint32_t>;
    s.ftoa_obj_plat_upd_oor = record<12, uint32_t, uint32_t, void *, void *>;
    s.ftoa_obj_get_encap_id = record<13, void *, const fib_base_st *, uint64_t *>;
    s.ftoa_obj_get_leaf_ext_lwldi = record<14, void *, const fib_base_st *, void *>;
    s.ftoa_obj_skip = record<15, const fib_base_st *>;
    return s;
}

TEST_F(TiAccTest, DispatchersCallTheSlotWithTheirArguments) {
    const fib_ti_acc_obj_api_st slots = recording_slots();
    fib_ti_acc_obj_api_init(5, &slots);
    Obj leaf;
    leaf.base()->fb_type = 5;
    const fib_base_st *obj = leaf.base();
    // Four different addresses, so swapped arguments show up. The recorders store them and never
    // read through them.
    void *p1 = &g_call, *p2 = leaf.bytes + 1, *p3 = leaf.bytes + 2, *p4 = leaf.bytes + 3;
    fib_plat_api_ctx_st ctx{};
    // get_by_field refuses a context that lacks the object of the requested type, so its recorder
    // is reached only with this set.
    ctx.objs[5] = leaf.bytes;
    uint64_t encap = 0;
    // The dispatcher clears 56 bytes here before it calls the slot, so the buffer must be at least
    // that large.
    unsigned char record56[64];
    const auto u = [](auto v) { return (uintptr_t)(v); };

    struct Case {
        std::function<zerkno()> call;
        int slot;
        std::vector<uintptr_t> args;
    };
    // The type comes second in notify_oor and plat_upd_oor, so their rows put 1 or 2 before the 5.
    // Field 180 is still accepted; 181 is refused in a later test.
    const Case cases[] = {
        {[&] { return fib_ti_acc_get_parent(5, p1, p2, p3, p4); }, 2, {5, u(p1), u(p2), u(p3), u(p4)}},
        {[&] { return fib_ti_acc_get_child(5, p1, p2, p3, p4); }, 3, {5, u(p1), u(p2), u(p3), u(p4)}},
        {[&] { return fib_ti_acc_walk_children(5, p1, p2, p3, p4); }, 4, {5, u(p1), u(p2), u(p3), u(p4)}},
        {[&] { return fib_ti_acc_get_hw_obj(obj, p1, p2, p3); }, 5, {u(obj), u(p1), u(p2), u(p3)}},
        {[&] { return fib_ti_acc_get_extension_obj(5, p1, p2, p3, p4); }, 6, {5, u(p1), u(p2), u(p3), u(p4)}},
        {[&] { return fib_ti_acc_get_by_field(5, 180, &ctx, p1); }, 7, {5, 180, u(&ctx), u(p1)}},
        {[&] { return fib_ti_acc_get_cmn_fields(obj, p1); }, 8, {u(obj), u(p1)}},
        {[&] { return fib_ti_acc_get_key(5, p1, p2, p3, p4); }, 9, {5, u(p1), u(p2), u(p3), u(p4)}},
        {[&] { return fib_ti_acc_display_key(5, p1, p2, p3, p4); }, 10, {5, u(p1), u(p2), u(p3), u(p4)}},
        {[&] { return fib_ti_acc_obj_notify_oor(1, 5, 7); }, 11, {1, 5, 7}},
        {[&] { return fib_ti_acc_obj_plat_upd_oor(2, 5, p1, p2); }, 12, {2, 5, u(p1), u(p2)}},
        {[&] { return fib_ti_acc_obj_get_encap_id(p1, obj, &encap); }, 13, {u(p1), u(obj), u(&encap)}},
        {[&] { return fib_ti_acc_obj_get_leaf_ext_lwldi(p1, obj, record56); },
         14,
         {u(p1), u(obj), u(record56)}},
        {[&] { return fib_ti_acc_obj_skip(obj); }, 15, {u(obj)}},
    };
    for (const Case &c : cases) {
        // Back to slot -1, so a dispatcher that calls nothing can't pass on the previous row's
        // record.
        g_call = {};
        EXPECT_EQ(c.call(), 0x100u + c.slot) << c.slot;
        EXPECT_EQ(g_call.slot, c.slot);
        EXPECT_EQ(g_call.args, c.args) << c.slot;
    }
    EXPECT_TRUE(plat::testing::syslog_lines().empty());
}

TEST_F(TiAccTest, EmptySlotsAndTypesAbove100) {
    Obj leaf, beyond;
    leaf.base()->fb_type = 5;
    beyond.base()->fb_type = 101;
    struct Case {
        const char *what;
        std::function<zerkno(uint32_t type)> call;
        // The result for a type in the table whose slot is null: 0, except for get_child, which
        // says FIB_ZERK_ABSENT.
        zerkno empty;
    };
    const Case cases[] = {
        {"get_parent",
         [](uint32_t t) { return fib_ti_acc_get_parent(t, nullptr, nullptr, nullptr, nullptr); }, 0},
        {"get_child", [](uint32_t t) { return fib_ti_acc_get_child(t, nullptr, nullptr, nullptr, nullptr); },
         FIB_ZERK_ABSENT},
        {"walk_children",
         [](uint32_t t) { return fib_ti_acc_walk_children(t, nullptr, nullptr, nullptr, nullptr); }, 0},
        {"get_extension_obj",
         [](uint32_t t) { return fib_ti_acc_get_extension_obj(t, nullptr, nullptr, nullptr, nullptr); }, 0},
        {"get_key", [](uint32_t t) { return fib_ti_acc_get_key(t, nullptr, nullptr, nullptr, nullptr); }, 0},
        {"display_key",
         [](uint32_t t) { return fib_ti_acc_display_key(t, nullptr, nullptr, nullptr, nullptr); }, 0},
        {"notify_oor", [](uint32_t t) { return fib_ti_acc_obj_notify_oor(0, t, 0); }, 0},
        {"plat_upd_oor", [](uint32_t t) { return fib_ti_acc_obj_plat_upd_oor(0, t, nullptr, nullptr); }, 0},
        {"obj_skip", [&](uint32_t t) { return fib_ti_acc_obj_skip(t == 5 ? leaf.base() : beyond.base()); },
         0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(5), c.empty) << c.what;
        // Past the end of the table get_child answers 0 as well, so its callers see a different
        // result for an empty slot than for an unknown type.
        EXPECT_EQ(c.call(101), 0u) << c.what;
    }
    EXPECT_EQ(fib_ti_acc_obj_skip(nullptr), 0u);
    EXPECT_TRUE(plat::testing::syslog_lines().empty());

    // A slot set for one type answers for that type only; the table ignores types above 100.
    const fib_ti_acc_obj_api_st slots = recording_slots();
    fib_ti_acc_obj_api_init(101, &slots);
    EXPECT_EQ(fib_ti_acc_obj_api_get(101), nullptr);
    fib_ti_acc_obj_api_init(6, &slots);
    EXPECT_EQ(fib_ti_acc_get_child(5, nullptr, nullptr, nullptr, nullptr), FIB_ZERK_ABSENT);
    EXPECT_EQ(fib_ti_acc_get_child(6, nullptr, nullptr, nullptr, nullptr), 0x103u);
    // A re-initialised table is empty again but for the families.
    fib_ti_acc_init();
    EXPECT_EQ(fib_ti_acc_get_child(6, nullptr, nullptr, nullptr, nullptr), FIB_ZERK_ABSENT);
    EXPECT_NE(fib_ti_acc_obj_api_get(6)->ftoa_get_afi, nullptr);
}

TEST_F(TiAccTest, CheckedArgumentsAreReportedWithoutCallingTheSlot) {
    const fib_ti_acc_obj_api_st slots = recording_slots();
    fib_ti_acc_obj_api_init(5, &slots);
    Obj leaf;
    leaf.base()->fb_type = 5;
    int data = 0;
    fib_plat_api_ctx_st ctx{};
    ctx.objs[5] = leaf.bytes;
    fib_plat_api_ctx_st empty_ctx{};

    // The report text names the argument at fault. A null object has no type to print and shows as
    // 101, the first value beyond the table.
    struct Case {
        const char *what;
        std::function<zerkno()> call;
        const char *report;
    };
    const Case cases[] = {
        {"hw obj of null", [] { return fib_ti_acc_get_hw_obj(nullptr, nullptr, nullptr, nullptr); },
         "invalid args: type=101, obj=(nil)"},
        {"field 181", [&] { return fib_ti_acc_get_by_field(5, 181, &ctx, &data); }, "type=5, field=181"},
        {"context without the object", [&] { return fib_ti_acc_get_by_field(5, 3, &empty_ctx, &data); },
         "field=3"},
        {"no data", [&] { return fib_ti_acc_get_by_field(5, 3, &ctx, nullptr); }, "data=(nil)"},
        {"type 101", [&] { return fib_ti_acc_get_by_field(101, 3, &ctx, &data); }, "type=101"},
        {"common fields without data", [&] { return fib_ti_acc_get_cmn_fields(leaf.base(), nullptr); },
         "invalid args: type=5, obj="},
        {"common fields of null", [&] { return fib_ti_acc_get_cmn_fields(nullptr, &data); },
         "type=101, obj=(nil)"},
    };
    for (const Case &c : cases) {
        // Clears the log for each row, so a report left by an earlier row can't satisfy this one.
        plat::testing::reset();
        g_call = {};
        EXPECT_EQ(c.call(), FIB_ZERK_BAD_ARG) << c.what;
        EXPECT_EQ(g_call.slot, -1) << c.what;
        EXPECT_TRUE(reported(c.report)) << c.what;
    }

    // Empty slots of the checking dispatchers are refused the same way.
    fib_ti_acc_init();
    EXPECT_EQ(fib_ti_acc_get_hw_obj(leaf.base(), nullptr, nullptr, nullptr), FIB_ZERK_BAD_ARG);
    // The same context and data get past the checks when the slot is set, so the empty slot alone
    // causes this refusal. The unchecked dispatchers answer 0 or FIB_ZERK_ABSENT instead.
    EXPECT_EQ(fib_ti_acc_get_by_field(5, 0, &ctx, &data), FIB_ZERK_BAD_ARG);
    EXPECT_EQ(fib_ti_acc_get_cmn_fields(leaf.base(), &data), FIB_ZERK_BAD_ARG);
}

TEST_F(TiAccTest, OutputsAreResetBeforeTheSlot) {
    Obj leaf;
    leaf.base()->fb_type = 5;
    // Any value other than FIB_OBJ_ID_NONE would do; it shows that the dispatcher writes the
    // output even when no slot is installed and it returns 0.
    uint64_t encap = 42;
    EXPECT_EQ(fib_ti_acc_obj_get_encap_id(nullptr, leaf.base(), &encap), 0u);
    EXPECT_EQ(encap, FIB_OBJ_ID_NONE);
    EXPECT_EQ(fib_ti_acc_obj_get_encap_id(nullptr, nullptr, &encap), FIB_ZERK_BAD_ARG);
    EXPECT_EQ(fib_ti_acc_obj_get_encap_id(nullptr, leaf.base(), nullptr), FIB_ZERK_BAD_ARG);

    unsigned char record[64];
    // A non-zero fill makes the cleared range visible: bytes 0 to 55 become 0 and byte 56 keeps
    // 0xee.
    std::memset(record, 0xee, sizeof record);
    EXPECT_EQ(fib_ti_acc_obj_get_leaf_ext_lwldi(nullptr, leaf.base(), record), 0u);
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(record[55], 0);
    EXPECT_EQ(record[56], 0xee);  // the record is 56 bytes
    EXPECT_EQ(fib_ti_acc_obj_get_leaf_ext_lwldi(nullptr, nullptr, record), FIB_ZERK_BAD_ARG);
}

}  // namespace
