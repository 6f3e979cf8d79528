// Tunnel-endpoint accessors over TEPs, path lists, recursive next hops and leaves in process
// memory.
#include <gtest/gtest.h>

#include <cstring>

#include "fib_ldi.h"
#include "fib_tep.h"

namespace {

// A TEP with the objects it can resolve through.
struct TepGraph {
    fib_nh_base_st nh{};
    fib_tep_st tep{};
    fib_tep_cfg_st cfg{};
    fib_path_list_st pl{};
    fib_pl_entry_st entries[2]{};
    fib_leaf_st leaf{};
    fib_leaf_st backup_leaf{};
    fib_path_list_st leaf_pl{};
    fib_loadinfo_st ldi{};
    fib_rnh_st rnh{};
    // Stands in for a lookup object: the filler word puts `table` at byte 32, the offset at which
    // fib_ti_tep_cl_get_resolving_table reads it.
    struct {
        fib_base_st base;
        uint64_t reserved24;
        fib_table_st *table; /* 32 */
    } lookup{};
    fib_table_st table{};

    // Links everything except the TEP's parent, which each test picks through via_path_list or
    // via_rnh. The members point at one another, so a graph must stay where it was built; a copy
    // would still point into the first one.
    TepGraph() {
        nh.base.fb_type = FIB_DATA_TYPE_NHINFO;
        tep.ext.base.fb_type = FIB_DATA_TYPE_TEP;
        tep.ext.back_obj = &nh.base;
        void *first = &tep;
        // fib_ti_tep_cl_lookup reads the first extension as a raw word at byte 64 of the next hop,
        // so the pointer is planted there by offset.
        std::memcpy(reinterpret_cast<uint8_t *>(&nh) + 64, &first, sizeof first);
        tep.cfg = &cfg;
        pl.base.fb_type = FIB_DATA_TYPE_PATH_LIST;
        pl.fpl_count = 1;
        pl.fpl_objs = entries;
        leaf.base.fb_type = backup_leaf.base.fb_type = FIB_DATA_TYPE_LEAF;
        entries[0].obj = &leaf.base;
        fib_base_st *backup = &backup_leaf.base;
        // The backup object is likewise read by offset, at byte 40 from the start of the entries.
        // It differs from the primary leaf so that a test can see which word was used.
        std::memcpy(reinterpret_cast<uint8_t *>(entries) + 40, &backup, sizeof backup);
        ldi.base.fb_type = FIB_DATA_TYPE_LOADINFO;
        rnh.base.fb_type = FIB_DATA_TYPE_RECURSIVE_NH;
        lookup.base.fb_type = FIB_DATA_TYPE_LOOKUP;
        lookup.table = &table;
    }
    void via_path_list() { tep.parent = &pl.base; }
    // Reaches the same path list through one more step, so both routes end at the same first
    // entry.
    void via_rnh() {
        tep.parent = &rnh.base;
        rnh.pl = &pl;
    }
    // Gives the resolving leaf a path list of its own, the condition under which the MPLS flag can
    // rule out a single pass.
    void leaf_with_path_list() { leaf.pl = &leaf_pl; }
};

// The word at byte 64 counts only when it is non-null, has the TEP type and is not marked for
// deletion; each refusal is tried by itself.
TEST(TepLookup, FirstExtensionOfTheNextHop) {
    TepGraph g;
    EXPECT_EQ(fib_ti_tep_cl_lookup(&g.nh), &g.tep);
    g.tep.ext.base.flags = FIB_TEP_FLAG_TO_BE_DELETED;
    EXPECT_EQ(fib_ti_tep_cl_lookup(&g.nh), nullptr);
    g.tep.ext.base.flags = 0;
    g.tep.ext.base.fb_type = FIB_DATA_TYPE_LEAF;  // another extension comes first
    EXPECT_EQ(fib_ti_tep_cl_lookup(&g.nh), nullptr);
    EXPECT_EQ(fib_ti_tep_cl_lookup(nullptr), nullptr);
    fib_nh_base_st bare{};
    EXPECT_EQ(fib_ti_tep_cl_lookup(&bare), nullptr);
}

// Walks one graph through its states, undoing each change before the next so that a null result
// has a single cause.
TEST(TepResolvingParent, PathListAndRecursiveNextHop) {
    TepGraph g;
    EXPECT_EQ(fib_ti_tep_cl_get_resolving_parent(nullptr), nullptr);
    EXPECT_EQ(fib_ti_tep_cl_get_resolving_parent(&g.tep), nullptr);  // no parent

    g.via_path_list();
    EXPECT_EQ(fib_ti_tep_cl_get_resolving_parent(&g.tep), &g.leaf.base);
    EXPECT_EQ(fib_ti_tep_cl_get_resolving_leaf(&g.tep), &g.leaf);
    // Any of bits 3-5 of configuration byte 60: the backup resolution's object.
    for (uint8_t bits : {0x08, 0x10, 0x20}) {
        g.cfg.res_flags = bits;
        EXPECT_EQ(fib_ti_tep_cl_get_resolving_parent(&g.tep), &g.backup_leaf.base) << int{bits};
    }
    // 0x47 sets bits 0, 1, 2 and 6, and 0x47 & 0x38 is 0, so the primary object is still chosen.
    g.cfg.res_flags = 0x47;  // bits outside 3-5
    EXPECT_EQ(fib_ti_tep_cl_get_resolving_parent(&g.tep), &g.leaf.base);
    g.cfg.res_flags = 0;
    // Through a path list only a leaf is accepted. The recursive next hop below hands on whatever
    // object it finds, which is how a lookup object gets through.
    g.entries[0].obj = &g.ldi.base;  // not a leaf
    EXPECT_EQ(fib_ti_tep_cl_get_resolving_parent(&g.tep), nullptr);
    g.entries[0].obj = &g.leaf.base;
    // The entry still holds a good leaf, so the flag alone must stop the resolution.
    g.pl.base.flags = FIB_PL_FLAG_UNRESOLVED;
    EXPECT_EQ(fib_ti_tep_cl_get_resolving_parent(&g.tep), nullptr);
    g.pl.base.flags = 0;
    // Only the path-list route needs the configuration, because it must know whether to take the
    // backup object.
    g.tep.cfg = nullptr;
    EXPECT_EQ(fib_ti_tep_cl_get_resolving_parent(&g.tep), nullptr);
    g.tep.cfg = &g.cfg;
    g.pl.fpl_count = 0;
    EXPECT_EQ(fib_ti_tep_cl_get_resolving_parent(&g.tep), nullptr);
    g.pl.fpl_count = 1;

    g.via_rnh();
    EXPECT_EQ(fib_ti_tep_cl_get_resolving_parent(&g.tep), &g.leaf.base);
    // A lookup object comes back as the parent but not as a leaf; its table is then available from
    // the table getter.
    g.entries[0].obj = &g.lookup.base;
    EXPECT_EQ(fib_ti_tep_cl_get_resolving_leaf(&g.tep), nullptr);
    EXPECT_EQ(fib_ti_tep_cl_get_resolving_table(&g.tep), &g.table);
    g.pl.base.flags = FIB_PL_FLAG_UNRESOLVED;
    EXPECT_EQ(fib_ti_tep_cl_get_resolving_parent(&g.tep), nullptr);
    EXPECT_EQ(fib_ti_tep_cl_get_resolving_table(&g.tep), nullptr);
    // The missing list has to be noticed before its flags are read.
    g.rnh.pl = nullptr;
    EXPECT_EQ(fib_ti_tep_cl_get_resolving_parent(&g.tep), nullptr);
}

// A leaf as direct parent matches no case of the switch. EXPECT_DEATH runs the call in a child
// process and looks for the text in its error output.
TEST(TepResolvingParentDeathTest, OtherParentTypeEndsTheProcess) {
    TepGraph g;
    g.tep.parent = &g.leaf.base;
    EXPECT_DEATH(fib_ti_tep_cl_get_resolving_parent(&g.tep), "FALSE");
}

TEST(TepSinglePass, Table) {
    struct Case {
        const char *name;
        uint32_t encap;
        uint32_t flags;
        bool parent_leaf_with_pl;
        uint32_t single_pass;
        bool expected;
    };
    // The MPLS flag counts only when the parent resolves to a leaf with a path list and the type
    // is not 6, so the second and fourth rows stay true and the third turns false. An unresolved
    // type 6 is refused before the parent is looked at.
    const Case cases[] = {
        {"type 6 unresolved", 6, 0, true, 1, false},
        {"type 6 resolved, mpls ext", 6, FIB_TEP_FLAG_RESOLVED | FIB_TEP_FLAG_MPLS_EXT, true, 1, true},
        {"mpls ext, not type 6", 2, FIB_TEP_FLAG_MPLS_EXT, true, 1, false},
        {"mpls ext without a resolving leaf", 2, FIB_TEP_FLAG_MPLS_EXT, false, 1, true},
        {"plain", 2, 0, true, 1, true},
        {"single-pass word clear", 2, 0, true, 0, false},
    };
    for (const Case &c : cases) {
        // A new graph for each row keeps the parent and flags of one case out of the next.
        TepGraph g;
        g.tep.encap_type = c.encap;
        g.tep.ext.base.flags = c.flags;
        g.tep.single_pass = c.single_pass;
        if (c.parent_leaf_with_pl) {
            g.via_path_list();
            g.leaf_with_path_list();
        }
        EXPECT_EQ(fib_ti_tep_cl_is_single_pass(&g.tep), c.expected) << c.name;
    }
    EXPECT_FALSE(fib_ti_tep_cl_is_single_pass(nullptr));
}

TEST(TepRecursive, Table) {
    struct Case {
        const char *name;
        uint32_t encap;
        uint32_t single_pass;
        uint8_t path_type;
        uint16_t path_flags;
        bool expected;
    };
    // Types 7 and 9 pass even when the TEP needs several passes; type 2 does not. The last three
    // rows isolate the type 6 rule, which refuses only a labelled path (type 1) lacking flag
    // 0x100.
    const Case cases[] = {
        {"multi-pass, type 2", 2, 0, 0, 0, false},
        {"multi-pass, type 7", 7, 0, 0, 0, true},
        {"multi-pass, type 9", 9, 0, 1, 0, true},
        {"single-pass, type 2", 2, 1, 1, 0, true},
        {"type 6, labelled path without 0x100", 6, 1, 1, 0, false},
        {"type 6, labelled path with 0x100", 6, 1, 1, 0x100, true},
        {"type 6, ip path", 6, 1, 0, 0, true},
    };
    for (const Case &c : cases) {
        TepGraph g;
        g.tep.encap_type = c.encap;
        // Without this flag the type 6 rows would fail the single-pass check and never reach the
        // path rule. No parent is set, so the single_pass word decides that check.
        g.tep.ext.base.flags = FIB_TEP_FLAG_RESOLVED;
        g.tep.single_pass = c.single_pass;
        fib_path_base_st path{};
        path.fpb_type = c.path_type;
        path.type_flags = c.path_flags;
        EXPECT_EQ(fib_ti_tep_cl_is_recursive(&g.tep, &path), c.expected) << c.name;
    }
    TepGraph g;
    fib_path_base_st path{};
    EXPECT_FALSE(fib_ti_tep_cl_is_recursive(nullptr, &path));
    EXPECT_FALSE(fib_ti_tep_cl_is_recursive(&g.tep, nullptr));
}

TEST(TepForwardingElement, ByEncapsulationAndKind) {
    TepGraph g;
    fib_base_st *obj = &g.tep.ext.base;
    // Starts out non-null so that a call which clears it can be told from one that leaves it
    // alone.
    fib_leaf_st *leaf = &g.leaf;

    // Types 2, 4, 5, 6 with a kind other than 1 and 2: the next hop that owns the TEP.
    for (uint32_t encap : {2u, 4u, 5u, 6u}) {
        g.tep.encap_type = encap;
        // The kind sits above the low three bits, so 3 << 3 is kind 3 with string type 0.
        g.tep.type_kind = 3 << 3;
        // `obj` is both input and output: the previous round left the next hop in it, which the
        // next call would refuse as not a TEP.
        obj = &g.tep.ext.base;
        leaf = &g.leaf;
        EXPECT_EQ(fib_ti_tep_cl_get_fwding_elem(&obj, &leaf), 0u);
        EXPECT_EQ(obj, &g.nh.base) << encap;
        EXPECT_EQ(leaf, nullptr);
    }

    // Kind 1: the resolving leaf and its LDI.
    g.tep.encap_type = 2;
    g.tep.type_kind = 1 << 3;
    g.via_path_list();
    g.leaf.ldi = &g.ldi;
    obj = &g.tep.ext.base;
    EXPECT_EQ(fib_ti_tep_cl_get_fwding_elem(&obj, &leaf), 0u);
    EXPECT_EQ(obj, &g.ldi.base);
    EXPECT_EQ(leaf, &g.leaf);
    // A leaf without an LDI leaves the object alone.
    g.leaf.ldi = nullptr;
    // Put back to the TEP, since the call before replaced it with the LDI.
    obj = &g.tep.ext.base;
    EXPECT_EQ(fib_ti_tep_cl_get_fwding_elem(&obj, &leaf), 0u);
    EXPECT_EQ(obj, &g.tep.ext.base);
    EXPECT_EQ(leaf, &g.leaf);
    // No resolving leaf.
    g.tep.parent = nullptr;
    // `obj` needs no reset here because the last call left the TEP in place.
    EXPECT_EQ(fib_ti_tep_cl_get_fwding_elem(&obj, &leaf), 0u);
    EXPECT_EQ(obj, &g.tep.ext.base);
    EXPECT_EQ(leaf, nullptr);

    // Type 11: the resolving table (or null).
    g.tep.encap_type = 11;
    g.via_rnh();
    g.entries[0].obj = &g.lookup.base;
    EXPECT_EQ(fib_ti_tep_cl_get_fwding_elem(&obj, &leaf), 0u);
    // The table comes back under the base pointer type, so the comparison casts it the same way.
    EXPECT_EQ(obj, reinterpret_cast<fib_base_st *>(&g.table));
    EXPECT_EQ(leaf, nullptr);

    fib_base_st *not_tep = &g.leaf.base;
    EXPECT_EQ(fib_ti_tep_cl_get_fwding_elem(&not_tep, &leaf), 0x4ff40200u);
    fib_base_st *none = nullptr;
    EXPECT_EQ(fib_ti_tep_cl_get_fwding_elem(&none, &leaf), 0x4ff40200u);
    EXPECT_EQ(fib_ti_tep_cl_get_fwding_elem(nullptr, &leaf), 0x4ff40200u);
    // A null output is refused before *obj is read, so what `obj` now points at plays no part.
    EXPECT_EQ(fib_ti_tep_cl_get_fwding_elem(&obj, nullptr), 0x4ff40200u);
}

TEST(TepEncapString, StringAndPropagation) {
    TepGraph g;
    fib_tep_encap_str_st holder{};
    std::memcpy(holder.str, "gre-tunnel", 10);
    holder.len = 10;
    // (2 << 3) | 5 is 21: kind 2 in the upper bits and string type 5 in the low three, the part
    // returned as `type`.
    g.tep.type_kind = (2 << 3) | 5;
    holder.tep = &g.tep;

    const uint8_t *str = nullptr;
    uint8_t len = 0;
    uint32_t type = 0;
    EXPECT_EQ(fib_ti_tep_cl_get_encap_str(&holder, &str, &len, &type), 0u);
    // The result points into the holder and is not a copy, so it lasts only as long as the holder.
    // Its ten bytes have no terminator, which makes `len` necessary.
    EXPECT_EQ(str, holder.str);
    EXPECT_EQ(len, 10);
    EXPECT_EQ(type, 5u);
    // A length past the inline string is refused.
    holder.len = FIB_TEP_ENCAP_STR_MAX + 1;
    EXPECT_EQ(fib_ti_tep_cl_get_encap_str(&holder, &str, &len, &type), 0x4ff40200u);
    holder.len = 10;
    EXPECT_EQ(fib_ti_tep_cl_get_encap_str(&holder, nullptr, &len, &type), 0x4ff40200u);

    // 9 is neither possible answer, so a result of 0 or 1 proves that the call wrote it.
    uint32_t tos = 9, df = 9;
    g.cfg.propagate = FIB_TEP_CFG_PROPAGATE_TOS;
    EXPECT_EQ(fib_ti_tep_cl_get_tos_propagate(&holder, &tos), 0u);
    EXPECT_EQ(fib_ti_tep_cl_get_df_propagate(&holder, &df), 0u);
    EXPECT_EQ(tos, 1u);
    EXPECT_EQ(df, 0u);
    g.cfg.propagate = FIB_TEP_CFG_PROPAGATE_DF;
    EXPECT_EQ(fib_ti_tep_cl_get_tos_propagate(&holder, &tos), 0u);
    EXPECT_EQ(fib_ti_tep_cl_get_df_propagate(&holder, &df), 0u);
    EXPECT_EQ(tos, 0u);
    EXPECT_EQ(df, 1u);

    // The propagation getters need the TEP and its configuration, while the string getter needs
    // only the TEP; removing them in this order shows both checks.
    g.tep.cfg = nullptr;
    EXPECT_EQ(fib_ti_tep_cl_get_tos_propagate(&holder, &tos), 0x4ff40200u);
    holder.tep = nullptr;
    EXPECT_EQ(fib_ti_tep_cl_get_encap_str(&holder, &str, &len, &type), 0x4ff40200u);
    EXPECT_EQ(fib_ti_tep_cl_get_df_propagate(&holder, &df), 0x4ff40200u);
    EXPECT_EQ(fib_ti_tep_cl_get_df_propagate(nullptr, &df), 0x4ff40200u);
}

}  // namespace
