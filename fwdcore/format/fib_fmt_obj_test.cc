/*
 * Checks the object formatters by building small records in plain memory and comparing the exact
 * text written for them, addresses and object ids included. Two helpers run a formatter into a
 * large buffer and check that the returned count equals the length of the text; calls with small
 * or zero rooms go to the formatters directly. The fixture supplies two tables, a marker object
 * and four leaves, which the tests link into children, rings and lists. Formatter hooks are
 * process-wide state, so they are cleared before and after each test. The extension test also
 * needs a process in which the object API tables have not been set up yet.
 */
#include "fib_fmt_obj.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fib_client.h"
#include "plat/testing.h"

namespace {

// "[%p]" and " obj-id:[0x%lx]" as the formatters write them.
std::string P(const void *p) {
    // The spelling of a pointer belongs to the C library, so expected texts are built with the
    // same conversion instead of a fixed string.
    char b[40];
    std::snprintf(b, sizeof b, "[%p]", p);
    return b;
}
std::string Id(const fib_base_st *obj) {
    char b[48];
    // The cast makes the argument match "%lx", whatever integer type the id field has.
    std::snprintf(b, sizeof b, " obj-id:[0x%lx]", static_cast<unsigned long>(obj->obj_id));
    return b;
}
// Fills a format that takes a pointer and, optionally, an unsigned value after it. Formats with a
// single "%p" use it too: printf-style functions evaluate surplus arguments and ignore them, so v
// then has no effect.
std::string Text(const char *fmt, const void *p, unsigned v = 0) {
    char b[200];
    std::snprintf(b, sizeof b, fmt, p, v);
    return b;
}

// Runs the dispatcher, which picks the formatter from the type byte in the header. The pointer is
// cast without any conversion, so the object passed must begin with its fib_base_st.
std::string base(const void *obj, fib_dbg_lvl_type level, uint32_t indent = 0) {
    std::vector<char> buf(8192);
    const size_t n =
        fib_fmt_fib_base(buf.data(), buf.size(), indent, level, static_cast<const fib_base_st *>(obj));
    // Holds only while the text fits: a full room returns the room size, one more than the text
    // that a terminated buffer can hold. Tests that want truncation therefore call the formatter
    // themselves.
    EXPECT_EQ(n, std::strlen(buf.data()));
    return buf.data();
}

// Same check as base(), but for one formatter called directly. The new line, the indentation and
// the "TYPE => " prefix that the dispatcher adds are then absent from the expected text.
template <typename Writer, typename T>
std::string write(Writer w, fib_dbg_lvl_type level, const T *obj, uint32_t indent = 0) {
    std::vector<char> buf(8192);
    const size_t n = w(buf.data(), buf.size(), indent, level, obj);
    EXPECT_EQ(n, std::strlen(buf.data()));
    return buf.data();
}

// Makes a zeroed header with one reference, which is where "ref:1" in the expected texts comes
// from. The type is cut to eight bits, so values above 255 would wrap to another type.
fib_base_st header(uint32_t type, uint64_t id = 0, uint32_t flags = 0) {
    fib_base_st b{};
    b.refcount = 1;
    b.fb_type = static_cast<uint8_t>(type);
    b.obj_id = id;
    b.flags = flags;
    return b;
}

// Objects the formatters read, in plain memory (they only read).
class ObjFmt : public ::testing::Test {
protected:
    // Rebuilds what the tests share. The tests change tables, rings and hooks freely, because
    // gtest makes a new fixture object for each test and this runs before each body.
    void SetUp() override {
        plat::testing::reset();
        *fib_format_lib_get_hooks() = {};
        // Flag 0x8 is the one that the table formatter spells "global"; the expected table heads
        // depend on it, on the name "red" and on id 0x10.
        table.base = header(FIB_DATA_TYPE_TABLE, 0x200, 0x8);
        table.protocol = FIB_PROTOCOL_IPV4;
        table.table_id = 0x10;
        std::strcpy(table.name, "red");
        mpls_table.base = header(FIB_DATA_TYPE_TABLE, 0x201);
        mpls_table.protocol = FIB_PROTOCOL_MPLS;
        std::strcpy(mpls_table.name, "lbl");
        // Type 15 serves as the child in most list tests because its text is short: the object id,
        // then the pointer from level 1 on.
        marker = header(15, 0xabc);
        for (size_t i = 0; i < std::size(leaves); ++i) {
            leaves[i].base = header(FIB_DATA_TYPE_LEAF, 0x500 + i);
            leaves[i].table = &table;
            leaves[i].version = 7 + i;
        }
    }
    void TearDown() override { *fib_format_lib_get_hooks() = {}; }

    // Prefix hook: 10.0.0.<version>/32.
    static zerkno leaf_prefix(const fib_leaf_st *leaf, fib_prefix_st *pfx, uint8_t *storage, uint32_t) {
        const uint8_t addr[4] = {10, 0, 0, static_cast<uint8_t>(leaf->version)};
        // The address goes into the caller's storage and the prefix points there. Pointing it at
        // the local array would leave a dangling pointer once the hook returns.
        std::memcpy(storage, addr, sizeof addr);
        *pfx = {FIB_PROTOCOL_IPV4, 32, 0, storage};
        // Zero is success; LeafLevels installs a hook returning a nonzero code to reach the error
        // text.
        return 0;
    }

    fib_table_st table{};
    fib_table_st mpls_table{};
    fib_base_st marker{};
    fib_leaf_st leaves[4]{};
};

// Covers the dispatcher's limits: no room, no object, the split of work by level, and types that
// it cannot format.
TEST_F(ObjFmt, DispatcherEdges) {
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    // With a room of zero not even a terminator may be written; the '#' fill shows that byte 0
    // stays as it was.
    EXPECT_EQ(fib_fmt_fib_base(buf, 0, 4, 2, &marker), 0u);
    EXPECT_EQ(buf[0], '#');

    // A null object still gets its own line: one new line, four spaces of indent and the four
    // letters of NULL make 9.
    EXPECT_EQ(fib_fmt_fib_base(buf, sizeof buf, 4, 2, nullptr), 9u);
    EXPECT_STREQ(buf, "\n    NULL");

    // Type 15: the dispatcher writes the one pointer at level 1; at level 2 the object does.
    EXPECT_EQ(base(&marker, 0), "[obj-id: [0xabc]]");
    EXPECT_EQ(base(&marker, 1), "[obj-id: [0xabc]]" + P(&marker));
    // Level 2 brings the type prefix. Level 5, tested next, drops it again but keeps the pointer,
    // so the levels are not simply cumulative.
    EXPECT_EQ(base(&marker, 2), "LEAF_AS_NH_EXT => [obj-id: [0xabc]]" + P(&marker));
    EXPECT_EQ(base(&marker, 5), "[obj-id: [0xabc]]" + P(&marker));

    // Types without a formatter are written from byte 0, over the new line and type prefix.
    struct Case {
        uint32_t type;
        const char *format;
    };
    const Case unknown[] = {
        {16, "Unknown fib base type FIB_DATA_TYPE_ATTRIBUTE/16 %p flags %#x"},
        {24, "Unknown fib base type FIB_DATA_TYPE_IDB_VRF_LCL_DYX/24 %p flags %#x"},
        {100, "Unknown fib base type FIB_DATA_TYPE_EVNI_TBL/100 %p flags %#x"},
        {0, "Unknown base type 0 %p flags %#x"},
        {201, "Unknown base type 201 %p flags %#x"},
    };
    // Indent 3 is passed on purpose: a leftover new line or indentation in front of the message
    // would make the comparison fail.
    for (const Case &c : unknown) {
        fib_base_st obj = header(c.type, 0, 0x5);
        EXPECT_EQ(base(&obj, 2, 3), Text(c.format, &obj, 0x5)) << c.type;
    }
}

// Walks the types that have a formatter and checks that none falls through to the "Unknown" text.
// A newly handled type should be added to this list to be covered.
TEST_F(ObjFmt, EveryHandledTypeHasItsWriter) {
    // Zeroed storage as large as any record, so that each writer reads only its own fields.
    alignas(16) static uint8_t storage[64 * 1024];
    for (uint32_t type : {3u,  4u,  6u,  7u,  8u,  13u, 26u, 27u, 39u, 40u, 53u, 57u,
                          58u, 59u, 63u, 64u, 65u, 66u, 68u, 69u, 70u, 72u, 91u}) {
        // Cleared for each type, so that nothing from the preceding round reaches the next
        // formatter; null pointers and zero counts keep them from following links.
        std::memset(storage, 0, sizeof storage);
        auto *obj = reinterpret_cast<fib_base_st *>(storage);
        *obj = header(type);
        const std::string text = base(obj, 1, 2);
        EXPECT_EQ(text.find("Unknown"), std::string::npos) << type << ": " << text;
        // rfind with position 0 can match only at the start, so this is a prefix test: the
        // dispatcher's new line and two spaces of indent must come first.
        EXPECT_EQ(text.rfind("\n  ", 0), 0u) << type;
    }
}

// Follows the table text through its levels: the short name, then id, flags and pointer, then the
// children at level 3. Level 5 lists the children too, but without id, flags or type prefix.
TEST_F(ObjFmt, TableLevels) {
    // Slot 0 stays null here, so the expected text also shows that an empty child slot writes
    // nothing.
    table.children[1] = &marker;
    const std::string head = "IPv4:red:0x10, flags:[global]" + Id(&table.base) + P(&table);
    EXPECT_EQ(write(fib_fmt_table, 0, &table), "IPv4:red");
    EXPECT_EQ(write(fib_fmt_table, 2, &table), head);
    EXPECT_EQ(write(fib_fmt_table, 3, &table), head + "\n  LEAF_AS_NH_EXT => [obj-id: [0xabc]]" + P(&marker));
    EXPECT_EQ(write(fib_fmt_table, 5, &table),
              "IPv4:red" + Id(&table.base) + P(&table) + "\n  [obj-id: [0xabc]]" + P(&marker));
    // A table that refers to itself: the full room ends the recursion.
    table.children[0] = &table.base;
    char room[4096];
    // The formatters return the room size itself when they run out of space. That value is how a
    // caller recognises cut text, and it is what stops this endless nesting.
    EXPECT_EQ(fib_fmt_table(room, sizeof room, 0, 3, &table), sizeof room);

    // A protocol without a name is written with its number between question marks; the table name
    // still follows.
    table.protocol = 7;
    EXPECT_EQ(write(fib_fmt_table, 0, &table), "??protocol:7??:red");

    // A name that fills its array without a terminator is not read past the array.
    std::memset(table.name, 'x', sizeof table.name);
    // Exactly as many characters as the array holds must appear; one more would mean reading into
    // the field behind it.
    EXPECT_EQ(write(fib_fmt_table, 0, &table), "??protocol:7??:" + std::string(sizeof table.name, 'x'));
}

// Follows the leaf text through its levels, first without a prefix hook, where "unkn_pfx" stands
// in for the prefix.
TEST_F(ObjFmt, LeafLevels) {
    fib_leaf_st &leaf = leaves[0];
    const std::string tbl2 = "IPv4:red:0x10, flags:[global]" + Id(&table.base) + P(&table);
    EXPECT_EQ(write(fib_fmt_leaf, 0, &leaf), "IPv4:red:unkn_pfx");
    EXPECT_EQ(write(fib_fmt_leaf, 1, &leaf), "IPv4:red:none:unkn_pfx[src:none ver:7]");
    const std::string detail =
        ":none:unkn_pfx[ref:1 proto:ipv4 flags:0 flags2:0 src:none ver:7]" + Id(&leaf.base) + P(&leaf);
    EXPECT_EQ(write(fib_fmt_leaf, 2, &leaf), tbl2 + detail);
    // Level 5 leaves out the table and the bracketed details altogether.
    EXPECT_EQ(write(fib_fmt_leaf, 5, &leaf), "unkn_pfx" + Id(&leaf.base) + P(&leaf));

    // Through the dispatcher at level 3, with the prefix hook, and with children.
    fib_format_lib_get_hooks()->leaf_to_prefix = leaf_prefix;
    // An object in lbl_ext becomes a child line at level 3. The leaf is written at indent 2, so
    // its child is expected at 4. The table part keeps its level 2 form and does not list children
    // of its own.
    leaf.lbl_ext = &marker;
    EXPECT_EQ(base(&leaf, 3, 2), "\n  LEAF => " + tbl2 +
                                     ":none:10.0.0.7/32[ref:1 proto:ipv4 flags:0 flags2:0 " +
                                     "src:none ver:7]" + Id(&leaf.base) + P(&leaf) +
                                     "\n    LEAF_AS_NH_EXT => [obj-id: [0xabc]]" + P(&marker));

    // The hook fails with a nonzero code. The formatter must then name the leaf by address in
    // place of a prefix, instead of using the prefix record that was never filled.
    fib_format_lib_get_hooks()->leaf_to_prefix = [](const fib_leaf_st *, fib_prefix_st *, uint8_t *,
                                                    uint32_t) { return zerkno{0x4ff40200}; };
    EXPECT_NE(write(fib_fmt_leaf, 0, &leaf).find(Text("leaf_%p_pfx_err_", &leaf)), std::string::npos);
}

// One IP leaf and two label leaves in a closed ring, read once as text and once through
// fib_get_leaf_list.
TEST_F(ObjFmt, LeafListOfThree) {
    fib_format_lib_get_hooks()->leaf_to_prefix = leaf_prefix;
    leaves[1].table = leaves[2].table = &mpls_table;
    leaves[0].next_leaf = &leaves[1];
    leaves[1].next_leaf = &leaves[2];
    leaves[2].next_leaf = &leaves[0];
    const std::string text = write(fib_fmt_leaf, 2, &leaves[0]);
    // The list leaves out the leaf being formatted, so numbering starts at its first neighbour:
    // versions 8 and 9 become entries 0 and 1.
    EXPECT_NE(text.find(" leaf-list:{[0]=MPLS:lbl:10.0.0.8/32;[1]=MPLS:lbl:10.0.0.9/32}]"), std::string::npos)
        << text;

    fib_leaf_st *ip = nullptr;
    fib_leaf_st *labels[4] = {};
    // Starts at a wrong value, so that the check for 2 shows that the call really sets it.
    uint32_t count = 9;
    // The walk starts at a label leaf, yet the IP leaf must be found and kept apart from the
    // labels. Labels come in ring order from the starting leaf.
    EXPECT_EQ(fib_get_leaf_list(&leaves[1], &ip, labels, 4, &count), 0u);
    EXPECT_EQ(ip, &leaves[0]);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(labels[0], &leaves[1]);
    EXPECT_EQ(labels[1], &leaves[2]);

    // A second IP leaf: reported, the first kept, no count.
    leaves[2].table = &table;
    count = 9;
    // The error code must come with a zero count, so a caller that looks only at the count uses no
    // labels. The ring is started at the IP leaf that has to be kept.
    EXPECT_EQ(fib_get_leaf_list(&leaves[0], &ip, labels, 4, &count), 0x4ff47200u);
    EXPECT_EQ(ip, &leaves[0]);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(plat::testing::catalogue_messages().empty());
}

// A leaf ring changed under the reader so that it never comes back to the start: both walks end.
TEST_F(ObjFmt, LeafRingThatNeverClosesEnds) {
    leaves[0].next_leaf = &leaves[1];
    leaves[1].next_leaf = &leaves[2];
    // The last leaf points back to the second, giving 0, 1, 2, 1, 2 and so on. A walk that stops
    // only on meeting its start again would run forever.
    leaves[2].next_leaf = &leaves[1];
    leaves[1].table = leaves[2].table = &mpls_table;

    // Large enough for the step limit to act first: an entry such as "[1023]=MPLS:lbl:unkn_pfx;"
    // takes 25 characters, so 1024 of them need about 25 KB of the 128 KB.
    std::vector<char> big(1 << 17);
    const size_t n = fib_fmt_leaf(big.data(), big.size(), 0, 2, &leaves[0]);
    const std::string text(big.data(), n);
    ASSERT_LT(n, big.size() - 1) << "the bound, not the room, ends the walk";
    // Numbering starts at 0, so the last number 1023 means that 1024 entries were written.
    EXPECT_NE(text.find("[1023]="), std::string::npos);
    EXPECT_EQ(text.find("[1024]="), std::string::npos);

    // A small room ends it as well.
    char small[300];
    EXPECT_EQ(fib_fmt_leaf(small, sizeof small, 0, 2, &leaves[0]), sizeof small);

    fib_leaf_st *ip = nullptr;
    fib_leaf_st *labels[2048] = {};
    uint32_t count = 0;
    // A ring that does not close is reported like a second IP leaf, with the same code and no
    // labels counted, although the array has 2048 slots.
    EXPECT_EQ(fib_get_leaf_list(&leaves[0], &ip, labels, 2048, &count), 0x4ff47200u);
    EXPECT_EQ(count, 0u);
}

// The extensions of an owner, through its type's object API; a ring that never comes back to
// its first extension ends with the room.
TEST_F(ObjFmt, ExtensionList) {
    fib_leaf_st &leaf = leaves[0];
    fib_ext_base_st ext[2]{};
    for (fib_ext_base_st &e : ext) {
        e.base = header(55);
    }
    ext[0].link.next = &ext[1].link;
    ext[1].link.next = &ext[0].link;
    fib_ext_base_st *first = &ext[0];
    // Offset 56 in the leaf is where the getter installed below finds the first extension. Copying
    // the bytes stores the pointer without needing a named field for it.
    std::memcpy(reinterpret_cast<uint8_t *>(&leaf) + 56, &first, sizeof first);

    char buf[512];
    // Depends on order: it must run before fib_obj_api_tables_init() does so anywhere in this
    // process, since without an object API there is no way to reach the extensions.
    EXPECT_EQ(fib_fmt_ext_list(buf, sizeof buf, 2, 2, &leaf.base), 0u) << "no object API in this process yet";

    ASSERT_EQ(fib_obj_api_tables_init(), 0);
    fib_obj_api_st *api = fib_get_obj_api(FIB_DATA_TYPE_LEAF);
    // The API record is shared by the whole process, so it is saved here and put back at the end.
    // The checks in between use EXPECT, which does not leave the test early and skip the restore.
    const fib_obj_api_st saved = *api;
    api->foa_ext_first = fib_leaf_trkr_get_first;
    api->foa_ext_next = fib_ext_base_get_next;
    // "(nil)" is how glibc prints a null pointer with "%p".
    const std::string one = "\n  QUEUE-EXTENSION => [ref:1 none:(nil) parent:(nil) last notif at:Never]";
    fib_fmt_ext_list(buf, sizeof buf, 2, 2, &leaf.base);
    EXPECT_EQ(std::string(buf), one + P(&ext[0]) + one + P(&ext[1]));

    ext[1].link.next = &ext[1].link;  // changed under the reader: never back to the first
    // The walk visits the first extension once and then the second again and again, so only the
    // 512 bytes of room can end it.
    EXPECT_EQ(fib_fmt_ext_list(buf, sizeof buf, 2, 2, &leaf.base), sizeof buf);
    *api = saved;
}

// Both formatters number children by their slot in the array and not by how many were written.
TEST_F(ObjFmt, LspaAndVniArrayNumberTheirChildren) {
    fib_lbl_ext_st lspa{};
    lspa.base = header(FIB_DATA_TYPE_LSPA, 0x17, 0x8);
    lspa.count = 3;
    uint8_t *raw = reinterpret_cast<uint8_t *>(&lspa);
    // Source and walk index are placed by byte offset, the way the formatter reads them; memcpy
    // keeps the four-byte write valid at whatever alignment the offset has.
    raw[FIB_LSPA_SRC_OFFSET] = 7;
    const int32_t walk = -1;
    std::memcpy(raw + FIB_LSPA_WALK_IDX_OFFSET, &walk, sizeof walk);
    // The entry array need not be pointer-aligned.
    alignas(8) uint8_t array[1 + 3 * sizeof(void *)] = {};
    fib_base_st *refs[3] = {&marker, nullptr, &marker};
    std::memcpy(array + 1, refs, sizeof refs);
    // The array itself is aligned to 8, so starting one byte in makes the entries misaligned for
    // certain. The formatter has to copy each pointer out instead of dereferencing the slot.
    lspa.entry_data = array + 1;

    const std::string head = "[ref:1 count:3 src:rib flags:[imposition] walk-idx:-1 flags:0x8]";
    EXPECT_EQ(write(fib_fmt_lspa, 0, &lspa), head);
    const std::string child = "[obj-id: [0xabc]]" + P(&marker);  // at child level 1
    // Slot 1 is null and is skipped while slot 2 keeps its number. With indent 1 the numbers stand
    // at 3 and the children at 5.
    EXPECT_EQ(write(fib_fmt_lspa, 2, &lspa, 1), head + Id(&lspa.base) + P(&lspa) + "\n   0={\n     " + child +
                                                    "}\n   2={\n     " + child + "}");
    lspa.entry_data = nullptr;  // no array: no children
    EXPECT_EQ(write(fib_fmt_lspa, 2, &lspa, 1), head + Id(&lspa.base) + P(&lspa));

    fib_vni_info_arr_st vnia{};
    vnia.base = header(99);
    vnia.count = 0xffff;  // more than the array holds: cut to its capacity
    vnia.entries[FIB_VNIA_MAX_ENTRIES - 1] = &marker;
    const std::string text = write(fib_fmt_vnia, 2, &vnia);
    // The head reports the stored count, 65535, unchanged; only the walk over the entries is
    // limited.
    EXPECT_EQ(text.rfind("[ref:1 count:65535 src: flags:[] flags:0x0]", 0), 0u) << text;
    // The object sits in the last slot, so number 63 shows that the walk reaches the end of the 64
    // entries.
    EXPECT_NE(text.find("\n  63={"), std::string::npos);
}

// Covers the recursive next hop, whose resolving leaf comes from its path list, and the lookup
// object.
TEST_F(ObjFmt, RnhAndLookup) {
    fib_path_list_st pl{};
    pl.base = header(FIB_DATA_TYPE_PATH_LIST);
    fib_pl_entry_st entry{};
    entry.obj = &leaves[0].base;
    pl.fpl_objs = &entry;
    const uint8_t addr[4] = {192, 0, 2, 1};
    fib_rnh_st rnh{};
    rnh.base = header(FIB_DATA_TYPE_RECURSIVE_NH, 0, 0x3);
    rnh.pfx = {FIB_PROTOCOL_IPV4, 32, 0, addr};
    rnh.pl = &pl;
    // Two calls of Text are joined because each format takes one pointer.
    EXPECT_EQ(write(fib_fmt_rnh, 0, &rnh), Text("[ref:1, IPv4:192.0.2.1/32, pl:%p", &pl) +
                                               Text(", resolving_leaf:%p, flags:[0x3]]", &leaves[0]));
    // With this path-list flag set, the entry still points to the leaf but must no longer be
    // reported as resolving.
    pl.base.flags = 1u << 18;  // unresolved
    EXPECT_NE(write(fib_fmt_rnh, 0, &rnh).find(Text("resolving_leaf:%p", nullptr)), std::string::npos);

    fib_lookup_st lookup{};
    lookup.base = header(38);
    lookup.type = 2;
    lookup.action = 3;
    // Without a table the text ends in "per-interface"; with one, the short level 0 table name
    // takes its place.
    EXPECT_EQ(write(fib_fmt_lookup, 0, &lookup), "Lookup OCE (ref:1 type:2 action:3) per-interface");
    lookup.table = &table;
    EXPECT_EQ(write(fib_fmt_lookup, 0, &lookup), "Lookup OCE (ref:1 type:2 action:3) table IPv4:red");
}

// The same two header bytes read differently by type: byte 1 gives a load-balancing word for a
// path list, while 0x12 in a table is printed as a number.
TEST_F(ObjFmt, BaseFlags2) {
    struct Case {
        uint32_t type;
        uint8_t flags_ext, type_byte;
        const char *text;
    };
    const Case cases[] = {
        {FIB_DATA_TYPE_PATH_LIST, 0, 1, " per-destination load-balanced"},
        {FIB_DATA_TYPE_LDI_LW, 0x1, 0x5, "tracked"},
        {FIB_DATA_TYPE_TABLE, 0x2, 0x12, "ooruext:0x12"},
        {FIB_DATA_TYPE_IDB, 0, 2, "delete"},
    };
    for (const Case &c : cases) {
        fib_base_st obj = header(c.type);
        obj.flags_ext = c.flags_ext;
        obj.type_byte = c.type_byte;
        char buf[128];
        fib_fmt_base_flags2(buf, sizeof buf, &obj);
        EXPECT_STREQ(buf, c.text) << c.type;
    }
    // A null buffer counts as no room, even when a size is given with it.
    EXPECT_EQ(fib_fmt_base_flags2(nullptr, 10, &marker), 0u);
}

// Checks which of two buffer sources the pooled functions use. Leaves take the huge one at level 2
// and the small one at levels 0 and 1; LSPA and VNI arrays take the huge one at the levels tried,
// and tables the small one.
TEST_F(ObjFmt, PooledTwinsTakeTheirRing) {
    static char small[FIB_FMT_BUF_SIZE];
    static char huge[FIB_FMT_HUGE_BUF_SIZE];
    // The buffers are static so that the lambda can name them without a capture; only a lambda
    // without captures converts to a plain function pointer.
    fib_format_lib_get_hooks()->get_buffer = [] { return small; };
    fib_format_lib_get_hooks()->get_huge_buffer = [] { return huge; };
    fib_lbl_ext_st lspa{};
    lspa.base = header(FIB_DATA_TYPE_LSPA);
    fib_vni_info_arr_st vnia{};
    vnia.base = header(99);
    fib_p2mp_tos_locale_st locale{};
    fib_ext_client_prefix_st pfx{};
    struct Case {
        const char *what;
        const char *text;
        const char *ring;
    };
    // The calls all run while this array is built and overwrite the same two buffers. Only the
    // addresses mean anything afterwards, not the text.
    const Case cases[] = {
        {"base leaf 1", fib_dbg_fmt_fib_base(1, &leaves[0].base), small},
        {"base leaf 2", fib_dbg_fmt_fib_base(2, &leaves[0].base), huge},
        {"base table 2", fib_dbg_fmt_fib_base(2, &table.base), small},
        {"base lspa 3", fib_dbg_fmt_fib_base(3, &lspa.base), huge},
        {"base vnia 5", fib_dbg_fmt_fib_base(5, &vnia.base), huge},
        {"leaf 2", fib_dbg_fmt_leaf(2, &leaves[0]), huge},
        {"leaf 0", fib_dbg_fmt_leaf(0, &leaves[0]), small},
        {"lspa 2", fib_dbg_fmt_lspa(2, &lspa), huge},
        {"vnia 2", fib_dbg_fmt_vnia(2, &vnia), huge},
        {"table 2", fib_dbg_fmt_table(2, &table), small},
        {"trkr", fib_dbg_fmt_trkr(2, reinterpret_cast<const fib_trkr_st *>(&marker)), small},
        {"p2mp", fib_dbg_fmt_p2mp_tos_locale(&locale), huge},
        {"ecd prefix", fib_dbg_fmt_ext_client_prefix(2, &pfx), small},
    };
    for (const Case &c : cases) {
        // gtest compares const char pointers by address here, which is exactly the question: which
        // buffer came back.
        EXPECT_EQ(c.text, c.ring) << c.what;
    }
    EXPECT_STREQ(fib_dbg_fmt_fib_base(2, nullptr), "NULL");
    EXPECT_STREQ(fib_dbg_fmt_leaf(2, nullptr), "NULL");
    EXPECT_STREQ(fib_dbg_fmt_table(2, nullptr), "NULL");
}

// The id alone is written until a hook can look the table up; then the short table name follows in
// brackets.
TEST_F(ObjFmt, TableIdAndName) {
    char buf[128];
    fib_fmt_tableid_and_name(buf, sizeof buf, FIB_PROTOCOL_IPV4, 0x10);
    EXPECT_STREQ(buf, "0x10");
    // Static for the same reason as the pooled buffers: the hook lambda must not capture.
    static fib_table_st *known = &table;
    fib_format_lib_get_hooks()->table_by_id = [](fib_protocol_type, uint32_t id) {
        return id == 0x10 ? known : nullptr;
    };
    fib_fmt_tableid_and_name(buf, sizeof buf, FIB_PROTOCOL_IPV4, 0x10);
    EXPECT_STREQ(buf, "0x10(IPv4:red)");
}

}  // namespace
