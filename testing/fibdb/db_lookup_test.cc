// Lookups by key on databases built by the fixture: tables, label and SID leaves, the
// local-index attribute directory, the management interface, the extension-id mappings,
// interfaces and their extensions, attributes by id, interface lists and customer-facing
// interfaces.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../../fwdcore/db/thread_protocol_testing.h"
#include "fib_db_cl.h"
#include "fib_debug.h"
#include "fib_fmt_values.h"
#include "fib_gtrie.h"
#include "fib_proto_ops.h"
#include "fibdb/client_db.h"
#include "fibdb/fibdb.h"
#include "fibdb/in_child.h"
#include "plat/avl.h"
#include "plat/pagebay.h"
#include "plat/testing.h"
#include "plat/testing_pak.h"

// The platform's and the interface-handle predicates' answers, as this test sets them: bit 24
// marks a physical interface, bits 16-23 its card (1 is this node); card 0xff cannot be told.
namespace {
// Read by platform_is_centralized() below. A test sets it before it calls run(), so the forked
// scenario starts with that value, and must set it back to false for the tests that follow in the
// same process.
std::atomic<bool> g_centralized{false};
// Decoded by the rule above: 0x1010005 has bit 24 set and card 1 (local), 0x1020005 has card 2
// (remote), 0x20 has bit 24 clear (not physical), and 0x1ff0005 has card 0xff, for which the
// physical test reports an error.
constexpr uint32_t kLocalPhys = 0x1010005, kRemotePhys = 0x1020005, kVirtual = 0x20, kUnknownPhys = 0x1ff0005;
}  // namespace
extern "C" FWD_EXPORT bool platform_is_centralized(void) { return g_centralized; }
// The error and the answer are independent: for 0x1ff0005 this sets FIB_ZERK_ABSENT and still
// returns true, because bit 24 is set. A caller that looked at the returned value alone would take
// the handle for a known physical one.
extern "C" FWD_EXPORT bool fib_ifhandle_is_physical(uint32_t ifh, zerkno *err) {
    *err = ((ifh >> 16) & 0xff) == 0xff ? FIB_ZERK_ABSENT : 0;
    return (ifh & 0x1000000) != 0;
}
// Compares the card alone and does not look at bit 24, so the answer means something only for a
// handle already known to be physical. 0x20 gives card 0 and so is not local.
extern "C" FWD_EXPORT bool fib_ifhandle_is_local(uint32_t ifh, zerkno *err) {
    *err = 0;
    return ((ifh >> 16) & 0xff) == 1;
}

namespace {

using fib::testing::FibDb;

using DbLookup = fib::testing::ClientDb;

TEST_F(DbLookup, TablesAreFoundThroughTheirBucketChain) {
    run([&] {
        fib_table_st *a = db_.table(0, 5, 0, 32);
        // Ids 5, 1026 and 2047 all leave remainder 5 when divided by 1021, so a hash by that
        // modulus puts them in one chain. The first two exist and must be told apart by their full
        // id; the third has to run off the end of the chain and give null.
        fib_table_st *b = db_.table(0, 5 + 1021, 0, 32);
        fib_table_st *d = db_.table(1, 0xe0000000, 1, 128, true);
        ASSERT_TRUE(a && b && d);
        struct Case {
            uint32_t proto, id;
            fib_table_st *expected;
        };
        // Besides the chain, the misses cover a right id under the wrong protocol (1, 2), the
        // largest id, and protocol 3, which has to be answered with null like any other miss.
        const Case cases[] = {
            {0, 5, a},       {0, 5 + 1021, b},         {0, 5 + 2042, nullptr}, {1, 0xe0000000, d},
            {1, 5, nullptr}, {0, 0xFFFFFFFF, nullptr}, {3, 5, nullptr},        {2, 5, nullptr},
        };
        for (const Case &c : cases) {
            EXPECT_EQ(fib_cl_table_get(c.proto, c.id), c.expected) << c.proto << "/" << c.id;
        }
        EXPECT_EQ(fib_cl_get_default_table(1), d);
        // Protocol 0 has tables by now, but neither was created with the default flag, so it has
        // no default table.
        EXPECT_EQ(fib_cl_get_default_table(0), nullptr);
        EXPECT_TRUE(fib_is_tbl_dflt(d));
        EXPECT_FALSE(fib_is_tbl_dflt(a));
    });
}

// A leaf's prefix record says how many bytes its address holds, so a link-local key (160 bits:
// interface handle, then the address) prints with its interface.
TEST_F(DbLookup, LeafPrefixOfALinkLocalKeyPrintsItsInterface) {
    run([&] {
        fib_table_st *t = db_.table(1, 41, 1, 160);
        ASSERT_NE(t, nullptr);
        uint8_t key[20] = {};
        const uint32_t ifh = 0x40;
        // The handle is copied in host byte order into bytes 0-3; the address takes bytes 4-19.
        // Together that is 20 bytes, the 160 bits given to route() as the prefix length.
        std::memcpy(key, &ifh, sizeof ifh);
        // Byte 4 is the first byte of the address and byte 19 its last, which makes fe80::1.
        key[4] = 0xfe, key[5] = 0x80, key[19] = 1;
        fib_leaf_st *leaf = db_.route(t, key, 160);
        ASSERT_NE(leaf, nullptr);
        fib_gtrie_leaf_key_st rec;
        fib_prefix_st pfx{};
        ASSERT_EQ(fib_gtrie_get_prefix(&t->trie, leaf, &rec, &pfx), 0u);
        // The length must come back as 160 and not as the 128 of a plain IPv6 address, since it is
        // what tells the formatter that a handle stands before the address.
        EXPECT_EQ(pfx.length, 160);
        char text[64];
        fib_fmt_prefix_addr(text, sizeof text, &pfx);
        EXPECT_STREQ(text, "fe80::1%0x40");
    });
}

TEST_F(DbLookup, LabelLeavesInEitherTrie) {
    run([&] {
        zerkno err = 0;
        EXPECT_EQ(fib_cl_leaf_get_label_leaf(16, true, &err), nullptr);
        // A missing table and a missing leaf have different codes: this one is for the table, and
        // 0x4ff43a00 in the cases below is for a label that the existing table does not hold.
        EXPECT_EQ(err, 0x4ff43c00u);  // no MPLS default table

        fib_table_st *t = db_.table(2, 0, 2, 21, true);
        ASSERT_NE(t, nullptr);
        fib_prefix_st p16{}, p17{}, p18{};
        // The value returned is the bottom-of-stack bit of the key, 0x800 or 0, and not a status.
        // For label 16 the key is 16 << 12 = 0x10000, plus 0x800 = 0x10800, stored in network
        // order as 00 01 08 00.
        EXPECT_EQ(fib_mpls_get_label_prefix(16, true, &p16), 0x800u);
        EXPECT_EQ(fib_mpls_get_label_prefix(17, false, &p17), 0u);
        fib_mpls_get_label_prefix(18, true, &p18);
        const uint8_t k16[4] = {0x00, 0x01, 0x08, 0x00};
        EXPECT_EQ(std::memcmp(p16.addr, k16, 4), 0);
        // Twenty bits of label and the bottom-of-stack bit right behind them. That last bit is
        // part of the match, so one label can have two different leaves.
        EXPECT_EQ(p16.length, 21);
        EXPECT_EQ(p16.protocol, 2);

        fib_leaf_st *main16 = db_.route(t, p16.addr, 21);
        // The last argument puts this leaf in the table's second trie, so a lookup that stopped
        // after the main trie would miss it.
        fib_leaf_st *second17 = db_.route(t, p17.addr, 21, 0, true);
        ASSERT_TRUE(main16 && second17);
        struct Case {
            uint32_t label;
            bool eos;
            fib_leaf_st *leaf;
            zerkno err;
        };
        // Label 16 without bottom of stack has key 0x10000 and must not match the leaf at 0x10800.
        // Label 18 has a valid key but no route was added for it.
        const Case cases[] = {{16, true, main16, 0},
                              {17, false, second17, 0},
                              {16, false, nullptr, 0x4ff43a00u},
                              {18, true, nullptr, 0x4ff43a00u}};
        for (const Case &c : cases) {
            EXPECT_EQ(fib_cl_leaf_get_label_leaf(c.label, c.eos, &err), c.leaf) << c.label;
            EXPECT_EQ(err, c.err) << c.label;
        }
        // Starts at 9, which is neither answer, so that the check below proves the lookup wrote
        // it: 1 for a leaf of the second trie, 0 for one of the main trie.
        uint32_t second = 9;
        EXPECT_EQ(fib_cl_label_leaf_lookup(&p17, t, &second), second17);
        EXPECT_EQ(second, 1u);
        EXPECT_EQ(fib_cl_label_leaf_lookup(nullptr, t, &second), nullptr);

        // The packet details' top label key looks the packet's label up as it stands.
        const std::vector<uint8_t> ip = {0x45, 0, 0, 20, 0, 0, 0, 0, 64, 253, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
        struct PakCase {
            std::vector<uint8_t> stack;
            fib_leaf_st *leaf;
            uint32_t second;
        };
        // On the wire the bottom-of-stack bit is 0x100, below the three traffic-class bits, while
        // in the key it is 0x800. So the word 0x00010140 (label 16, bottom, TTL 64) has to become
        // key 0x10800, and 0x00011040 (label 17, not bottom) key 0x11000.
        const PakCase paks[] = {
            {{0x00, 0x01, 0x01, 0x40}, main16, 0},                             // {16, bottom}
            {{0x00, 0x01, 0x10, 0x40, 0x00, 0x01, 0x21, 0x40}, second17, 1}};  // {17} {18, bottom}
        for (const PakCase &c : paks) {
            std::vector<uint8_t> bytes = c.stack;
            // The label stack goes in front of a bare 20-byte IPv4 header, so the parser finds a
            // complete packet below the bottom label.
            bytes.insert(bytes.end(), ip.begin(), ip.end());
            pak_wirepath_type *pak = plat::testing::pak_create(bytes, 13);
            fib_pak_details_st d = {};  // cleared, as the walk requires
            ASSERT_EQ(fib_mpls_pak_get_details(pak, &d), 0u);
            // The buffer can go back before the lookup because the key is read from the details
            // record, not from the packet.
            pak_wirepath_return_buffer(pak);
            fib_prefix_st key{};
            key.protocol = 2;
            key.length = 21;
            // Points into d, so d has to live as long as key is in use; both belong to this round
            // of the loop.
            key.addr = reinterpret_cast<const uint8_t *>(&d.mpls_top_label_key);
            second = 9;
            EXPECT_EQ(fib_cl_label_leaf_lookup(&key, t, &second), c.leaf) << c.second;
            EXPECT_EQ(second, c.second);
        }
    });
}

// A label is 20 bits: a wider one has no key (label << 12 would leave another label's: 0x100064
// gives label 100's), so its label prefix is no prefix (length 0 over zero bytes) and its leaf
// lookup answers not found, while labels 0, 100 and 0xfffff, which the wide ones alias, hold a
// leaf each (bottom of stack and not). Records come filled with a pattern.
TEST_F(DbLookup, LabelsWiderThanTwentyBitsHaveNoLeaf) {
    run([&] {
        fib_table_st *t = db_.table(2, 0, 2, 21, true);
        ASSERT_NE(t, nullptr);
        // These six leaves are what makes the test strict. Without them a wide label cut to 20
        // bits would find nothing either, and the lookup would look right for the wrong reason.
        for (const uint32_t label : {0u, 100u, 0xfffffu}) {
            for (const bool eos : {true, false}) {
                fib_prefix_st p{};
                fib_mpls_get_label_prefix(label, eos, &p);
                ASSERT_NE(db_.route(t, p.addr, 21), nullptr);
            }
        }
        struct Row {
            uint32_t label;
            // Shifted left by 12 in 32 bits, 0x100000 would become label 0, 0x100064 and
            // 0x80000064 label 100, and 0xffffffff label 0xfffff, each of which has a leaf.
            // 0xfffff is the largest real label: 0xfffff000 plus 0x800 is ff ff f8 00.
            const char *key;  // bottom of stack; null: no key
        } const rows[] = {{0xfffff, "ff ff f8 00"}, {0x100000, nullptr}, {0x100064, nullptr},
                          {0x80000064, nullptr}, {0xffffffff, nullptr}};
        for (const Row &r : rows) {
            for (const bool eos : {true, false}) {
                SCOPED_TRACE(::testing::Message() << std::hex << r.label << (eos ? " eos" : ""));
                fib_prefix_st p;
                // With every byte at 0xa5, a field the function leaves unwritten shows up in the
                // checks below instead of passing as a zero.
                std::memset(&p, 0xa5, sizeof p);
                // The bit is returned even when the label has no key, so this value cannot tell a
                // caller whether the prefix is usable; the length can.
                EXPECT_EQ(fib_mpls_get_label_prefix(r.label, eos, &p), eos ? 0x800u : 0u);
                EXPECT_EQ(p.protocol, FIB_PROTOCOL_MPLS);
                // The address points at storage inside the same record. A copy of the record would
                // therefore still point into the original, and the key must not be used after p
                // goes out of scope.
                ASSERT_EQ(p.addr, reinterpret_cast<const uint8_t *>(&p.reserved));
                char key[12];
                // Four hex pairs and three spaces are 11 characters, so 12 bytes hold them with
                // the terminator.
                std::snprintf(key, sizeof key, "%02x %02x %02x %02x", p.addr[0], p.addr[1], p.addr[2], p.addr[3]);
                zerkno err = 0xa5a5a5a5;
                fib_leaf_st *leaf = fib_cl_leaf_get_label_leaf(r.label, eos, &err);
                uint32_t second = 9;
                fib_leaf_st *by_prefix = fib_cl_label_leaf_lookup(&p, t, &second);
                if (r.key != nullptr) {
                    EXPECT_EQ(p.length, 21);
                    // Without bottom of stack the 21st bit is clear, which turns the third byte
                    // from f8 into f0.
                    EXPECT_STREQ(key, eos ? r.key : "ff ff f0 00");
                    EXPECT_NE(leaf, nullptr);
                    EXPECT_EQ(err, 0u);
                    // Looking up by label and looking up by the prefix built from it have to end
                    // at the same leaf.
                    EXPECT_EQ(by_prefix, leaf);
                } else {
                    EXPECT_EQ(p.length, 0);
                    EXPECT_STREQ(key, "00 00 00 00");
                    EXPECT_EQ(leaf, nullptr);
                    // err started as a pattern, so this also shows that the refusal writes the
                    // error and does not just return null.
                    EXPECT_EQ(err, FIB_ZERK_NOT_FOUND);
                    EXPECT_EQ(by_prefix, nullptr);  // a prefix of no bits matches no label leaf
                }
            }
        }
    });
}

TEST_F(DbLookup, InternalSidLeafMustBeUnmarkedAndInTheMainTrie) {
    run([&] {
        uint8_t sids[4][16] = {};
        // The four SIDs differ in their last byte alone, so each needs all 128 bits to match. The
        // fourth gets no route and serves as the miss.
        for (uint8_t i = 0; i < 4; ++i) {
            sids[i][0] = 0xfc;
            sids[i][15] = i;
        }
        zerkno err = 0;
        EXPECT_EQ(fib_leaf_get_internal_sid_leaf(sids[0], &err), nullptr);
        // There is no default IPv6 table yet, and the code is the same one the label lookup gives
        // for its missing table.
        EXPECT_EQ(err, 0x4ff43c00u);
        fib_table_st *t = db_.table(1, 0xe0000000, 1, 128, true);
        ASSERT_NE(t, nullptr);
        fib_leaf_st *plain = db_.route(t, sids[0], 128);
        // 0x4 is the leaf flag under test: a leaf that carries it is found but not accepted.
        fib_leaf_st *marked = db_.route(t, sids[1], 128, 0x4);
        fib_leaf_st *second = db_.route(t, sids[2], 128, 0, true);
        ASSERT_TRUE(plain && marked && second);
        struct Case {
            const uint8_t *sid;
            fib_leaf_st *leaf;
            zerkno err;
        };
        // A leaf that is marked, or that sits in the second trie, is returned together with an
        // error. A caller must therefore judge by err and not by the pointer being non-null. A
        // null SID has its own code, 0x4ff40200.
        const Case cases[] = {{sids[0], plain, 0},
                              {sids[1], marked, 0x4ff43a00u},
                              {sids[2], second, 0x4ff43a00u},
                              {sids[3], nullptr, 0x4ff43a00u},
                              {nullptr, nullptr, 0x4ff40200u}};
        for (const Case &c : cases) {
            EXPECT_EQ(fib_leaf_get_internal_sid_leaf(c.sid, &err), c.leaf);
            EXPECT_EQ(err, c.err);
        }
    });
}

TEST_F(DbLookup, LocalIndexExactAndNextAgreeOnTheSlotOfEveryIndex) {
    run([&] {
        fib_table_st *t = db_.table(0, 7, 0, 32);
        ASSERT_NE(t, nullptr);
        // 0x100 and 0x8000 have a low byte of 0; level-1 block 1 (0x4000..0x7fff) stays absent.
        const uint32_t used[] = {0x5, 0x100, 0x101, 0x8000, 0x3ffff};
        for (const uint32_t i : used) {
            // Each record carries 1000 + i in its first word, so a lookup that landed on a
            // neighbour's slot would show a wrong number and not just some record.
            ASSERT_NE(db_.local_index_attr(t, i, 1000 + i, "first-name", "second"), nullptr);
        }
        // The caller owns the name buffers and passes their sizes with each lookup. Six bytes hold
        // "first" and its terminator, which is where "first-name" has to be cut.
        char n1[6] = {}, n2[16] = {};
        char *names[2] = {n1, n2};
        fib_attr_local_index_st out{};
        out.names = names;
        for (const uint32_t i : used) {
            ASSERT_EQ(fib_cl_attribute_lookup_by_local_index(0, i, &out, 7, sizeof n1, sizeof n2), 0u) << i;
            EXPECT_EQ(out.word0, 1000 + i);
            EXPECT_EQ(out.word44, i);
        }
        EXPECT_STREQ(n1, "first");  // cut to its buffer, nothing overrun
        EXPECT_STREQ(n2, "second");

        struct Exact {
            uint32_t proto, index, table;
            zerkno rc;
        };
        // An unset index in a block that exists (0x6, 0x200) gives 0x4ff40200, and so does
        // 0x40000, one past the last index. A missing level gives 0x4ff43c00: block 1, where
        // 0x4000 / 0x4000 = 1, table 8, or protocol 1, which has no table 7.
        const Exact exact[] = {{0, 0x6, 7, 0x4ff40200u},    {0, 0x200, 7, 0x4ff40200u},
                               {0, 0x4000, 7, 0x4ff43c00u}, {0, 0x40000, 7, 0x4ff40200u},
                               {0, 0x5, 8, 0x4ff43c00u},    {1, 0x5, 7, 0x4ff43c00u}};
        for (const Exact &c : exact) {
            EXPECT_EQ(fib_cl_attribute_lookup_by_local_index(c.proto, c.index, nullptr, c.table, 0, 0), c.rc)
                << std::hex << c.index;
        }

        struct Next {
            uint32_t from;
            uint32_t found;
            uint32_t index;
        };
        // The search starts after the given index, so 0x5 leads to 0x100 and not back to itself.
        // From 0x101 it has to step over the absent block 1 to reach 0x8000. From the last index,
        // or beyond the range, it ends with success and found = 0, unlike the exact lookup, which
        // refuses 0x40000.
        const Next next[] = {{0x0, 1, 0x5},      {0x5, 1, 0x100},      {0xff, 1, 0x100}, {0x100, 1, 0x101},
                             {0x101, 1, 0x8000}, {0x8000, 1, 0x3ffff}, {0x3ffff, 0, 0},  {0x40000, 0, 0}};
        for (const Next &c : next) {
            uint32_t found = 7;
            // With no name buffers in the record both sizes passed are 0, so no name may be
            // written.
            fib_attr_local_index_st rec{};
            ASSERT_EQ(fib_cl_attribute_lookup_next_by_local_index(0, c.from, &rec, &found, 7, 0, 0), 0u);
            EXPECT_EQ(found, c.found) << std::hex << c.from;
            if (c.found != 0) {
                EXPECT_EQ(rec.word44, c.index) << std::hex << c.from;
            }
        }
        uint32_t found = 7;
        EXPECT_EQ(fib_cl_attribute_lookup_next_by_local_index(0, 0, nullptr, &found, 8, 0, 0), 0x4ff43c00u);
        // When the table is missing the call fails and leaves found untouched, so it may be read
        // only after a return of 0.
        EXPECT_EQ(found, 7u);
    });
}

TEST_F(DbLookup, ManagementInterfaceAndExtensionIds) {
    run([&] {
        EXPECT_EQ(fib_cl_get_mgmt_ifh(), 0u);
        db_.mgmt_interface(0x1234);
        EXPECT_EQ(fib_cl_get_mgmt_ifh(), 0x1234u);

        for (uint8_t id = 0; id < 5; ++id) {
            // Both arrays are indexed by extension id. Id 0 is link 2 (MPLS) on thread 0 (IPv4),
            // id 2 is MPLS on thread 1 (IPv6), ids 1 and 3 are IPv4 and IPv6 on their own threads,
            // and id 4, past the end, gives 3 for both.
            const uint32_t thread[] = {0, 0, 1, 1, 3};
            const uint32_t link[] = {2, 0, 2, 1, 3};
            EXPECT_EQ(fib_idb_ext_id_to_thread_proto(id), thread[id]);
            EXPECT_EQ(fib_idb_ext_id_to_linktype(id), link[id]);
        }
        struct Case {
            uint32_t link, thread;
            bool ok;
            uint8_t id;
        };
        // The thread matters for link 2 alone, where it chooses between ids 0 and 2. For links 0
        // and 1 a foreign thread is ignored: (0, 1) still gives id 1 and (1, 0) id 3. A failed
        // mapping is judged by the result, not by the id.
        const Case cases[] = {{2, 0, true, 0}, {2, 1, true, 2}, {2, 2, false, 0},
                              {0, 1, true, 1}, {1, 0, true, 3}, {3, 0, false, 0}};
        for (const Case &c : cases) {
            uint8_t id = 0xee;
            EXPECT_EQ(fib_idb_ext_id_for_link_and_thread_protos(c.link, c.thread, &id), c.ok);
            if (c.ok) {
                EXPECT_EQ(id, c.id);
            }
        }
        uint8_t id = 0;
        EXPECT_TRUE(fib_idb_ext_id_for_ip_protocol(1, &id));
        EXPECT_EQ(id, 3);
        // Protocol 2 is MPLS, not an IP protocol, and by itself does not say which of the two MPLS
        // extensions is meant.
        EXPECT_FALSE(fib_idb_ext_id_for_ip_protocol(2, &id));
        EXPECT_STREQ(fibidb_print_oper_names(2), "delete");
        EXPECT_STREQ(fibidb_print_oper_names(0), "");
    });
}

// ---- Interfaces ----

using IdbLookup = DbLookup;

using fib::testing::logged;

// True when another thread can take the window lock of `window` now: nothing was left held.
bool lock_free_elsewhere(uint32_t window) {
    // It has to be another thread: the lock can be taken again by the thread that holds it, as the
    // nested lookups in the walk show, so trying it here would succeed even if it had been left
    // held.
    auto taken = std::async(std::launch::async, [window] {
        const bool ok = pagebay_lock(window) == 0;
        return ok && pagebay_unlock(window) == 0;
    });
    // The future of std::async waits for its thread when destroyed, so returning false after the
    // timeout would hang. Leaving the process is the way out, and its nonzero status still marks
    // the failure.
    if (taken.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        _exit(3);  // the lock is held for good: the helper thread would never return
    }
    return taken.get();
}

TEST_F(IdbLookup, SearchesFollowHandleOrderAndReleaseTheLock) {
    // Created before run(), so the forked scenario inherits the mapping and can compare these
    // addresses with what its own lookups return.
    fib_idb_st *a = db_.interface(0x10);
    fib_idb_st *b = db_.interface(0x20);
    fib_idb_st *c = db_.interface(0x30);
    ASSERT_TRUE(a && b && c);
    run([&] {
        struct Case {
            uint32_t ifh;
            fib_idb_st *exact, *ge;
        };
        // 0x15 and 0x2f fall between records: the exact search gives null and the other gives the
        // next higher handle. Handle 0 gives null even there, although 0x10 is greater, so it is
        // refused as a handle and cannot be used to start a walk; fib_cl_idb_first_node() is for
        // that.
        const Case cases[] = {{0x10, a, a},
                              {0x20, b, b},
                              {0x15, nullptr, b},
                              {0x2f, nullptr, c},
                              {0x31, nullptr, nullptr},
                              {0, nullptr, nullptr},
                              {0xffffffff, nullptr, nullptr}};
        for (const Case &k : cases) {
            EXPECT_EQ(fib_cl_idb_lookup(k.ifh), k.exact) << std::hex << k.ifh;
            EXPECT_EQ(fib_wirepath_cl_idb_lookup(k.ifh), k.exact) << std::hex << k.ifh;
            EXPECT_EQ(fib_cl_idb_lookup_greater_or_equal(k.ifh), k.ge) << std::hex << k.ifh;
        }
        EXPECT_EQ(fib_cl_idb_first_node(), a);
        EXPECT_EQ(fib_cl_idb_next_node(a), b);
        EXPECT_EQ(fib_cl_idb_next_node(c), nullptr);
        // Null in gives null out, so a loop that steps with this call ends without a special case.
        EXPECT_EQ(fib_cl_idb_next_node(nullptr), nullptr);
        EXPECT_EQ(get_fib_idb_compare(), &fib_idb_compare);

        // The walk holds the lock while its callback runs lookups that take it again.
        struct Seen {
            std::vector<uint32_t> handles;
            int nested_hits = 0;
        } seen;
        EXPECT_EQ(fib_idb_tree_walk(
                      [](fib_idb_st *idb, void *ctx) {
                          auto *s = static_cast<Seen *>(ctx);
                          s->handles.push_back(idb->fi_if_handle);
                          // This lookup runs while the walk still holds the lock; with a lock that
                          // could not be nested, it would fail or block right here.
                          s->nested_hits += fib_cl_idb_lookup(idb->fi_if_handle) == idb ? 1 : 0;
                      },
                      &seen),
                  0u);
        EXPECT_EQ(seen.handles, (std::vector<uint32_t>{0x10, 0x20, 0x30}));
        EXPECT_EQ(seen.nested_hits, 3);
        EXPECT_EQ(fib_idb_tree_walk(nullptr, nullptr), FIB_ZERK_BAD_ARG);
        // Every nested lock must have been paired with its unlock: one too few would leave the
        // window held after the walk has returned.
        EXPECT_TRUE(lock_free_elsewhere(db_.window_id(FIB_SHM_COMMON)));
    });
}

TEST_F(IdbLookup, TreeNotReadyOrMissingFailsWithErrno) {
    run([&] {
        struct Lookup {
            const char *name;
            fib_idb_st *(*call)();
        };
        // Lambdas without captures convert to plain function pointers, so all three ways into the
        // tree go through the same checks in each state.
        const Lookup lookups[] = {{"exact", [] { return fib_cl_idb_lookup(0x10); }},
                                  {"ge", [] { return fib_cl_idb_lookup_greater_or_equal(0x10); }},
                                  {"first", [] { return fib_cl_idb_first_node(); }}};
        for (const Lookup &l : lookups) {  // no tree, ready word 0
            // Cleared before every call so that ENODEV can only come from the call being checked.
            errno = 0;
            EXPECT_EQ(l.call(), nullptr) << l.name;
            EXPECT_EQ(errno, ENODEV) << l.name;
        }
        // The walk reports a missing tree through its return value, where the three lookups return
        // null and use errno.
        EXPECT_EQ(fib_idb_tree_walk([](fib_idb_st *, void *) {}, nullptr), FIB_ZERK_ABSENT);
        EXPECT_TRUE(logged("IdbWalkRootGet"));

        fib_idb_st *a = db_.interface(0x10);
        ASSERT_NE(a, nullptr);
        // The tree and its record now exist, but the ready state is off. The lookups must refuse
        // it just as they refuse a missing tree, and find the same record once it is switched on
        // again.
        db_.interfaces_ready(false);
        for (const Lookup &l : lookups) {
            errno = 0;
            EXPECT_EQ(l.call(), nullptr) << l.name;
            EXPECT_EQ(errno, ENODEV) << l.name;
        }
        db_.interfaces_ready(true);
        for (const Lookup &l : lookups) {
            EXPECT_EQ(l.call(), a) << l.name;
        }
    });
}

TEST_F(IdbLookup, LockAndSearchFailuresGiveNullAndAreReported) {
    fib_idb_st *a = db_.interface(0x10);
    ASSERT_NE(a, nullptr);
    run([&] {
        fib_dbg_evts_array[FIB_DLT_ERRORS].enabled = 1;
        // The failure is used up by one call: the lookup further down goes through the same lock
        // and succeeds.
        plat::testing::fail_call("pagebay_lock", 1, 7);
        EXPECT_EQ(fib_cl_idb_lookup(0x10), nullptr);
        EXPECT_TRUE(logged("IDB lock failed for Client IDB lookup"));
        EXPECT_TRUE(logged("FIB idb lock caled from 'Client IDB lookup'"));
        EXPECT_EQ(fib_cl_idb_lookup(0x10), a);  // the failed attempt left nothing held

        // A search that fails gives null just like a handle that is absent; only the logged
        // message tells the two apart.
        plat::testing::fail_call("shm_avl_tree_search", 1, AVL_E_CORRUPT);
        EXPECT_EQ(fib_cl_idb_lookup(0x10), nullptr);
        EXPECT_TRUE(logged("IDB: Fail: avl search, Client IDB lookup, ifh:0x10"));
        plat::testing::fail_call("avl_tree_walk", 1, AVL_E_CORRUPT);
        // The walk hands back the tree's own error code unchanged, where a lookup has no way to
        // return one.
        EXPECT_EQ(fib_idb_tree_walk([](fib_idb_st *, void *) {}, nullptr), AVL_E_CORRUPT);
        EXPECT_TRUE(logged("'IdbWalk' failed"));
        // The search and the walk both failed after the lock had been taken, so this shows that
        // the error paths release it too.
        EXPECT_TRUE(lock_free_elsewhere(db_.window_id(FIB_SHM_COMMON)));
    });
}

// The interface tree is written by the FIB manager: a damaged one ends the walk with the tree's
// error, the lock released, instead of a walk that goes round for ever under the global lock.
TEST_F(IdbLookup, WalkOfADamagedTreeFailsAndReleasesTheLock) {
    fib_idb_st *a = db_.interface(0x10);
    fib_idb_st *b = db_.interface(0x20);
    fib_idb_st *c = db_.interface(0x30);
    ASSERT_TRUE(a && b && c);
    auto *tree = static_cast<avl_tree_t *>(db_.global_root()->idb_tree);
    // The AVL node is embedded in the interface record at the offset the tree keeps, so the node
    // is reached by adding that offset to the record's address.
    auto node = [tree](fib_idb_st *idb) {
        return reinterpret_cast<avl_node_t *>(reinterpret_cast<char *>(idb) + tree->node_offset);
    };
    // The damages rely on this shape: b is the root, with a and c as leaves below it. The links
    // they overwrite are therefore null beforehand, which is why putting nullptr back restores the
    // tree.
    ASSERT_EQ(tree->root, node(b));
    run([&] {
        alarm(60);  // a walk that goes round ends the scenario's process
        struct Damage {
            const char *name;
            avl_node_t *at;
            avl_node_t **link;
            avl_node_t *to;
        };
        // Each row turns one null link of a leaf into a cycle. With c's right link set to b, for
        // example, an unguarded walk would go b, c, b, c without end.
        const Damage damages[] = {
            {"right link to itself", node(c), &node(c)->right, node(c)},
            {"left link to itself", node(a), &node(a)->left, node(a)},
            {"two-node cycle", node(c), &node(c)->right, node(b)},
            {"link back to the root", node(a), &node(a)->right, node(b)},
        };
        for (const Damage &d : damages) {
            plat::testing::reset();
            *d.link = d.to;
            int visits = 0;
            EXPECT_EQ(fib_idb_tree_walk([](fib_idb_st *, void *n) { ++*static_cast<int *>(n); }, &visits),
                      AVL_E_CORRUPT)
                << d.name;
            // The tree has three records, so a fourth visit would mean that the callback had been
            // handed one of them twice.
            EXPECT_LE(visits, 3) << d.name;
            EXPECT_TRUE(logged("'IdbWalk' failed")) << d.name;
            EXPECT_TRUE(lock_free_elsewhere(db_.window_id(FIB_SHM_COMMON))) << d.name;
            *d.link = nullptr;
        }
        int visits = 0;
        // After the last repair the walk has to succeed and see all three, which shows that the
        // failed walks changed nothing in the tree.
        EXPECT_EQ(fib_idb_tree_walk([](fib_idb_st *, void *n) { ++*static_cast<int *>(n); }, &visits), 0u);
        EXPECT_EQ(visits, 3);
        // Cancels the pending alarm, which would otherwise still end the process if it outlived
        // the minute.
        alarm(0);
    });
}

TEST_F(IdbLookup, RemotePhysicalHandlesMapToHandleOneOnTwoStagePlatforms) {
    fib_idb_st *one = db_.interface(1);
    fib_idb_st *local = db_.interface(kLocalPhys);
    fib_idb_st *remote = db_.interface(kRemotePhys);
    fib_idb_st *virt = db_.interface(kVirtual);
    fib_idb_st *unknown = db_.interface(kUnknownPhys);
    ASSERT_TRUE(one && local && remote && virt && unknown);
    struct Case {
        uint8_t stages;
        bool centralized;
        uint32_t ifh, translated;
        fib_idb_st *found;
    };
    // A handle becomes 1 only when everything holds at once: two stages, not centralized, physical
    // and on another card. The rows from the second on each break one of these, except the one for
    // handle 1, which maps to itself. When the platform cannot tell, the handle is kept as it is
    // and the fact is logged.
    const Case cases[] = {
        {2, false, kRemotePhys, 1, one},
        {2, false, kLocalPhys, kLocalPhys, local},
        {2, false, kVirtual, kVirtual, virt},
        {2, false, kUnknownPhys, kUnknownPhys, unknown},
        {2, false, 1, 1, one},
        {2, true, kRemotePhys, kRemotePhys, remote},
        {1, false, kRemotePhys, kRemotePhys, remote},
        {0, false, kRemotePhys, kRemotePhys, remote},
    };
    for (const Case &c : cases) {
        db_.forwarding_stages(c.stages);  // each case in a new process: the count is cached
        // Has to come before run(): the fork copies the value, and a later change in this process
        // would not reach the scenario.
        g_centralized = c.centralized;
        run([&] {
            EXPECT_EQ(fib_idb_translate_handle(c.ifh), c.translated) << std::hex << c.ifh;
            // The lookups translate by themselves, so a remote handle finds the record of handle 1
            // even though a record of its own exists.
            EXPECT_EQ(fib_cl_idb_lookup(c.ifh), c.found) << std::hex << c.ifh;
            EXPECT_EQ(fib_wirepath_cl_idb_lookup(c.ifh), c.found) << std::hex << c.ifh;
            if (c.ifh == kUnknownPhys) {
                EXPECT_TRUE(logged("IDB-TRANS: Unable to determine if ifh 1ff0005 is physical"));
            }
        });
    }
    g_centralized = false;
}

TEST_F(IdbLookup, ExtensionsByIdProtocolLinkAndThread) {
    fib_idb_st *a = db_.interface(0x10);
    fib_idb_st *b = db_.interface(0x20);
    ASSERT_TRUE(a && b);
    // Interface a has ids 0, 1 and 3 and b has only id 2, so an MPLS lookup for IPv4 and one for
    // IPv6 succeed on different interfaces.
    fib_idb_ext_base_st *a0 = db_.interface_ext(a, 0), *a1 = db_.interface_ext(a, 1),
                        *a3 = db_.interface_ext(a, 3);
    fib_idb_ext_base_st *b2 = db_.interface_ext(b, 2);
    ASSERT_TRUE(a0 && a1 && a3 && b2);
    run([&] {
        // fib_idb_ext_find() takes no address family, so for MPLS it goes by the protocol of the
        // calling thread, which is set here by hand.
        fib::db::set_thread_protocol_for_test(FIB_PROTOCOL_IPV4);
        struct Case {
            const char *what;
            fib_idb_ext_base_st *got, *expected;
        };
        // The calls run while this array is being built, all of them under the IPv4 thread
        // protocol; the loop below only compares. A case for another thread protocol cannot simply
        // be added as a row. For MPLS the wirepath lookup gives id 0 on 0x10 and id 2 on 0x20,
        // which has no id 0, while the plain lookup refuses MPLS.
        const Case cases[] = {
            {"by id 0", fib_cl_idb_ext_lookup_by_id(0x10, 0), a0},
            {"by id 2", fib_cl_idb_ext_lookup_by_id(0x10, 2), nullptr},
            {"by id 4", fib_cl_idb_ext_lookup_by_id(0x10, 4), nullptr},
            {"by id, no idb", fib_cl_idb_ext_lookup_by_id(0x11, 0), nullptr},
            {"ipv4", fib_cl_idb_ext_lookup(0x10, FIB_PROTOCOL_IPV4), a1},
            {"ipv6", fib_cl_idb_ext_lookup(0x10, FIB_PROTOCOL_IPV6), a3},
            {"mpls refused", fib_cl_idb_ext_lookup(0x10, FIB_PROTOCOL_MPLS), nullptr},
            {"wirepath mpls", fib_wirepath_cl_idb_ext_lookup(0x10, FIB_PROTOCOL_MPLS), a0},
            {"wirepath mpls over ipv6", fib_wirepath_cl_idb_ext_lookup(0x20, FIB_PROTOCOL_MPLS), b2},
            {"wirepath ipv4", fib_wirepath_cl_idb_ext_lookup(0x10, FIB_PROTOCOL_IPV4), a1},
            {"wirepath ipv6", fib_wirepath_cl_idb_ext_lookup(0x10, FIB_PROTOCOL_IPV6), a3},
            {"wirepath common", fib_wirepath_cl_idb_ext_lookup(0x10, FIB_PROTOCOL_COMMON), nullptr},
            {"find mpls, ipv4 thread", fib_idb_ext_find(0x10, 2), a0},
            {"find ipv6", fib_idb_ext_find(0x10, 1), a3},
            {"find bad link", fib_idb_ext_find(0x10, 3), nullptr},
            {"afi mpls/ipv6", fib_idb_ext_find_with_afi(0x20, 2, FIB_PROTOCOL_IPV6), b2},
            {"afi mpls/ipv6, none", fib_idb_ext_find_with_afi(0x10, 2, FIB_PROTOCOL_IPV6), nullptr},
            {"afi ipv4", fib_idb_ext_find_with_afi(0x10, 0, FIB_PROTOCOL_IPV6), a1},
            {"for ip, no idb", fib_idb_ext_for_ip_protocol(FIB_PROTOCOL_IPV4, nullptr), nullptr},
        };
        for (const Case &c : cases) {
            EXPECT_EQ(c.got, c.expected) << c.what;
        }
        fib::db::set_thread_protocol_for_test(FIB_PROTOCOL_IPV6);
        // The same call with link 2 now looks for id 2 instead of id 0, purely because the thread
        // protocol changed.
        EXPECT_EQ(fib_idb_ext_find(0x20, 2), b2);
        fib::db::set_thread_protocol_for_test(FIB_PROTOCOL_COMMON);  // no protocol thread
        uint8_t id = 9;
        // Without a protocol thread there is nothing to choose between the two MPLS ids, so the
        // mapping fails. IPv4, tried below, does not need the thread and still gives id 1.
        EXPECT_FALSE(fib_idb_ext_id_for_protocol_and_thread(2, &id));
        EXPECT_EQ(fib_idb_ext_find(0x10, 2), nullptr);
        EXPECT_TRUE(fib_idb_ext_id_for_protocol_and_thread(0, &id));
        EXPECT_EQ(id, 1);

        // Ids 0 and 2 both belong to MPLS tables (2) although their threads differ, so the table
        // protocol follows the link and not the thread.
        const uint32_t table_proto[] = {2, 0, 2, 1, 3};
        for (uint8_t i = 0; i < 5; ++i) {
            EXPECT_EQ(fib_idb_ext_id_to_table_proto(i), table_proto[i]) << int{i};
        }
        EXPECT_EQ(fib_idb_ext_get_table_proto(b2), 2u);
        EXPECT_EQ(fib_idb_ext_get_thread_proto(b2), 1u);
        EXPECT_EQ(fib_idb_ext_get_linktype(a3), 1u);
        // A null extension gives 3, the same value as an id outside the known range.
        EXPECT_EQ(fib_idb_ext_get_thread_proto(nullptr), 3u);
        EXPECT_TRUE(lock_free_elsewhere(db_.window_id(FIB_SHM_COMMON)));
    });
}

// Two processes search the shared key object at once; each must get the record it asked for.
TEST_F(IdbLookup, ConcurrentProcessesNeverSearchWithEachOthersKey) {
    constexpr uint32_t kCount = 64;
    for (uint32_t i = 1; i <= kCount; ++i) {
        ASSERT_NE(db_.interface(i * 0x100), nullptr);
    }
    run([&] {
        auto hammer = [](uint32_t offset) {
            int wrong = 0;
            for (uint32_t n = 0; n < 3000; ++n) {
                // The handles run from 0x100 to 0x4000. At n = 0 one process asks for 0x100 and
                // the other, with offset 32, for 0x2100, so in the same round the two always want
                // different records and a mixed-up key shows as a wrong answer.
                const uint32_t ifh = ((n + offset) % kCount + 1) * 0x100;
                const fib_idb_st *idb = fib_cl_idb_lookup(ifh);
                wrong += idb == nullptr || idb->fi_if_handle != ifh ? 1 : 0;
            }
            return wrong;
        };
        const pid_t other = fork();
        ASSERT_GE(other, 0);
        if (other == 0) {
            // The count is reduced to 0 or 1 because an exit status keeps only its low 8 bits: 256
            // wrong answers would otherwise look like none. _exit() also keeps this copy from
            // running the test's own clean-up.
            _exit(hammer(kCount / 2) == 0 ? 0 : 1);
        }
        EXPECT_EQ(hammer(0), 0);
        int status = 0;
        ASSERT_EQ(waitpid(other, &status, 0), other);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The text is the library's own check that the record found has the handle asked for; it
        // must not have been logged even once in this process.
        EXPECT_FALSE(logged("fibidb->fi_if_handle == handle"));
    });
}

// ---- Attributes by id, interface lists ----

TEST_F(IdbLookup, AttributesByIdUnderTheProtocolWindowLock) {
    run([&] {
        fib_table_st *t = db_.table(0, 7, 0, 32);
        // Has no attributes, so it stands for a table that exists without a tree, as opposed to
        // table 99, which does not exist.
        fib_table_st *bare = db_.table(0, 8, 0, 32);
        fib_table_st *mpls = db_.table(2, 7, 2, 21);
        ASSERT_TRUE(t && bare && mpls);
        fib_attribute_st *a5 = db_.attribute(t, 5, 50);
        fib_attribute_st *a9 = db_.attribute(t, 9, 90);
        ASSERT_TRUE(a5 && a9);
        fib_dbg_evts_array[FIB_DLT_ERRORS].enabled = 1;

        EXPECT_EQ(fib_cl_attribute_tree_root_lookup(0, 7), &t->attribute_root);
        EXPECT_EQ(fib_cl_attribute_tree_root_lookup(0, 99), nullptr);
        // Table 7 does exist for protocol 2. The null comes from the protocol, which is refused
        // before any table counts.
        EXPECT_EQ(fib_cl_attribute_tree_root_lookup(2, 7), nullptr);
        EXPECT_TRUE(logged("FIB-ATTRIBUTE: AttrTreeRoot Lookup: Failed: invalid protocol:2"));

        struct Case {
            uint32_t proto, attribute, table;
            fib_attribute_st *rec;
        };
        const Case cases[] = {{0, 5, 7, a5},       {0, 9, 7, a9},      {0, 6, 7, nullptr}, {0, 5, 8, nullptr},
                              {0, 5, 99, nullptr}, {1, 5, 7, nullptr}, {2, 5, 7, nullptr}};
        for (const Case &c : cases) {
            EXPECT_EQ(fib_cl_attribute_base_lookup(c.proto, c.attribute, c.table), c.rec) << c.attribute;
            EXPECT_EQ(fib_cl_attribute_lookup(c.proto, c.attribute, c.table), c.rec ? c.rec->data : nullptr);
            // data and rec start out non-null, so that a miss has to clear both; values left over
            // from before the call would fail the checks below.
            void *data = &data;
            fib_attribute_st *rec = a9;
            EXPECT_EQ(fib_cl_attribute_lookup_by_attribute_id(c.proto, c.attribute, &data, &rec, c.table),
                      c.rec != nullptr ? 0u : FIB_ZERK_ABSENT);
            EXPECT_EQ(rec, c.rec);
            EXPECT_EQ(data, c.rec ? c.rec->data : nullptr);
        }
        // The second word of the record's data is the value given to attribute() above, so the
        // pointer leads to the right contents and not merely to the right address.
        EXPECT_EQ(static_cast<uint32_t *>(fib_cl_attribute_lookup(0, 9, 7))[1], 90u);
        EXPECT_TRUE(logged("FIB-ATTRIBUTE: Failed: lkup: no avl tree root, table_id:0x63, attribute_id:0x5"));

        plat::testing::fail_call("pagebay_lock", 1, 7);
        EXPECT_EQ(fib_cl_attribute_base_lookup(0, 5, 7), nullptr);
        EXPECT_TRUE(logged("lkup:attr-lock"));
        plat::testing::fail_call("pagebay_unlock", 1, 7);
        // A failed unlock is logged but does not cost the caller the result, because the search
        // had already finished.
        EXPECT_EQ(fib_cl_attribute_base_lookup(0, 5, 7), a5);  // found all the same
        EXPECT_TRUE(logged("lkup:attr-unlock"));
        EXPECT_EQ(pagebay_unlock(db_.window_id(0)), 0u);  // the lock the failed unlock left
        plat::testing::fail_call("avl_tree_search", 1, AVL_E_CORRUPT);
        EXPECT_EQ(fib_cl_attribute_base_lookup(0, 5, 7), nullptr);
        EXPECT_TRUE(logged("avl search for lookup"));
        // Protocol lookups lock their own protocol's window. Both it and the common one are tried,
        // since a leak in either would block other threads.
        EXPECT_TRUE(lock_free_elsewhere(db_.window_id(0)));
        EXPECT_TRUE(lock_free_elsewhere(db_.window_id(FIB_SHM_COMMON)));
    });
}

TEST_F(IdbLookup, InterfaceListsByIdInEveryThread) {
    run([&] {
        // Given some non-null value, its own address, so that the null checked below must have
        // been written by the lookup.
        fib_intf_list_st *out = reinterpret_cast<fib_intf_list_st *>(&out);
        // A missing tree counts as an empty one: success with a null list. Callers must test the
        // pointer and not just the return value.
        EXPECT_EQ(fib_intf_list_cl_lookup(3, &out), 0u);  // no tree yet
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(fib_intf_list_cl_lookup(3, nullptr), FIB_ZERK_BAD_ARG);
        std::vector<fib_intf_list_st *> lists;
        // 300 does not fit in a byte (it would turn into 44) and 0xffff is the largest 16-bit id,
        // so an id cut short anywhere on the way would be noticed.
        for (uint16_t id : {3, 7, 300, 0xffff}) {
            lists.push_back(db_.intf_list(id));
            ASSERT_NE(lists.back(), nullptr);
        }
        struct Case {
            uint16_t id;
            fib_intf_list_st *expected;
        };
        const Case cases[] = {{3, lists[0]},      {7, lists[1]}, {300, lists[2]},
                              {0xffff, lists[3]}, {4, nullptr},  {0, nullptr}};
        for (const Case &c : cases) {
            out = lists[0];
            EXPECT_EQ(fib_intf_list_cl_lookup(c.id, &out), 0u) << c.id;
            EXPECT_EQ(out, c.expected) << c.id;
        }
        plat::testing::fail_call("avl_tree_search", 1, AVL_E_CORRUPT);
        // Here the code does tell a broken search from an absent id, and the result is still
        // cleared.
        EXPECT_EQ(fib_intf_list_cl_lookup(3, &out), AVL_E_CORRUPT);
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(logged("ZERK_IS_OK(rc)"));

        // Threads at once: each has its own search object.
        auto worker = [&](uint16_t id, fib_intf_list_st *expected) {
            int wrong = 0;
            for (int n = 0; n < 5000; ++n) {
                fib_intf_list_st *found = nullptr;
                wrong += fib_intf_list_cl_lookup(id, &found) != 0 || found != expected ? 1 : 0;
            }
            return wrong;
        };
        // The two threads ask for different ids all the time. If they shared one search object, a
        // thread could find the other's list, and worker would count it.
        auto first = std::async(std::launch::async, worker, 7, lists[1]);
        auto second = std::async(std::launch::async, worker, 300, lists[2]);
        EXPECT_EQ(first.get(), 0);
        EXPECT_EQ(second.get(), 0);
    });
}

// ---- Customer-facing interfaces ----

TEST_F(IdbLookup, CustomerFacingInterfaceOfATable) {
    ASSERT_NE(db_.interface(0x30, FIB_IFTYPE_TUNNEL_GRE), nullptr);
    ASSERT_NE(db_.interface(0x10), nullptr);
    run([&] {
        fib_table_st *carrier = db_.table(0, 1, 0, 32);
        ASSERT_NE(carrier, nullptr);
        const uint8_t keys[5][4] = {
            {10, 0, 0, 1}, {10, 0, 0, 2}, {10, 0, 0, 3}, {10, 0, 0, 4}, {10, 0, 0, 5}};
        fib_leaf_st *eth = db_.route(carrier, keys[0], 32);     // paths: none, then 0x10
        fib_leaf_st *gre = db_.route(carrier, keys[1], 32);     // Tunnel-GRE 0x30
        fib_leaf_st *other = db_.route(carrier, keys[2], 32);   // 0x20, no record
        fib_leaf_st *silent = db_.route(carrier, keys[3], 32);  // no interface at all
        // Gets a path over 0x10 below, so when it gives no interface the flag is the reason and
        // not a lack of paths.
        fib_leaf_st *no_path = db_.route(carrier, keys[4], 32, FIB_CUST_FACING_NO_PATH);
        ASSERT_TRUE(eth && gre && other && silent && no_path);
        // The first path has no interface, so the search has to go on to the second to find 0x10.
        db_.leaf_paths(eth, {0, 0x10})
            .leaf_paths(gre, {0x30})
            .leaf_paths(other, {0x20})
            .leaf_paths(silent, {0});
        db_.leaf_paths(no_path, {0x10});

        struct Placed {
            fib_leaf_st *leaf;
            int64_t slot;
        };
        struct Case {
            const char *what;
            uint32_t slots, preferred;
            std::vector<Placed> entries;
            uint32_t expected;
        };
        // The last slot belongs to the route processor and is not searched, so four slots give
        // buckets 0 to 2 and a single slot gives none. A usable preferred slot is tried first,
        // then the buckets are scanned. The first interface found decides: if it is Tunnel-GRE the
        // answer is 0, even with 0x10 waiting in slot 1.
        const Case cases[] = {
            {"no set", 0, 0, {}, 0},
            {"preferred slot", 4, 1, {{eth, 0}, {other, 1}}, 0x20},
            {"preferred Tunnel-GRE wins over others", 4, 2, {{eth, 0}, {gre, 2}}, 0},
            {"preferred without interface: scan", 4, 1, {{silent, 1}, {other, 2}}, 0x20},
            {"route processor slot is no bucket", 4, 3, {{eth, 3}, {silent, 0}}, 0},
            {"preferred beyond the set: scan", 3, 9, {{silent, 0}, {eth, 0}}, 0x10},
            {"first interface found is GRE", 4, 3, {{gre, 0}, {eth, 1}}, 0},
            {"one slot", 1, 0, {{eth, 0}}, 0},
        };
        uint32_t table_id = 100;
        for (const Case &c : cases) {
            // A new table for each case, so that no set or entry of an earlier one can influence
            // the result.
            fib_table_st *t = db_.table(0, ++table_id, 0, 32);
            ASSERT_NE(t, nullptr);
            // Zero slots means that no set is created at all, which is the first case, and not a
            // set of size 0.
            if (c.slots != 0) {
                db_.cust_facing_set(t, c.slots, c.preferred);
            }
            for (const Placed &p : c.entries) {
                db_.cust_facing_leaf(t, p.leaf, p.slot);
            }
            EXPECT_EQ(fib_cl_get_cust_facing_ifh(t), c.expected) << c.what;
        }
        EXPECT_EQ(fib_cl_get_cust_facing_ifh(nullptr), 0u);

        // From a leaf: only a leaf in its own bucket counts; the Tunnel-GRE rule does not apply.
        fib_table_st *t = db_.table(0, 200, 0, 32);
        // Five slots leave four buckets. No slot is given for these leaves, so the fixture places
        // each in the bucket that belongs to it, which is where the lookup from a leaf looks.
        db_.cust_facing_set(t, 5, 0).cust_facing_leaf(t, eth).cust_facing_leaf(t, gre).cust_facing_leaf(
            t, no_path);
        db_.cust_facing_leaf(t, other, 4);  // the route processor's entry
        struct FromLeaf {
            fib_table_st *table;
            fib_leaf_st *leaf;
            uint32_t expected;
        };
        fib_table_st *single = db_.table(0, 201, 0, 32);
        // The only slot is the route processor's, so eth is in the set and still not found.
        db_.cust_facing_set(single, 1, 0).cust_facing_leaf(single, eth, 0);
        // The answer depends on the table as well as the leaf: eth gives 0x10 in t, but 0 in
        // single, which has no bucket, and 0 in carrier, which holds its route but has no set.
        // no_path gives 0 in spite of its path over 0x10, and silent was never put in the set.
        const FromLeaf from_leaf[] = {{t, eth, 0x10}, {t, gre, 0x30},   {t, other, 0},     {t, no_path, 0},
                                      {t, silent, 0}, {single, eth, 0}, {carrier, eth, 0}, {t, nullptr, 0}};
        for (const FromLeaf &c : from_leaf) {
            EXPECT_EQ(fib_cl_get_cust_facing_ifh_from_leaf(c.table, c.leaf), c.expected);
        }
    });
}

}  // namespace
