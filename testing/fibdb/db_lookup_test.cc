// Lookups by key on databases built by the fixture: tables, label and SID leaves, the
// local-index attribute directory, the management interface and the extension-id mappings.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "fib_db_cl.h"
#include "fibdb/fibdb.h"
#include "plat/testing.h"

namespace {

using fib::testing::FibDb;

class DbLookup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(db_.status(), 0u); }
    // Each scenario in a process of its own, bound as a client of the windows.
    void run(const std::function<void()> &scenario) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            plat::testing::reset();
            if (db_.enable_tries() != 0) {
                _exit(2);
            }
            scenario();
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    FibDb db_;
};

TEST_F(DbLookup, TablesAreFoundThroughTheirBucketChain) {
    run([&] {
        fib_table_st *a = db_.table(0, 5, 0, 32);
        fib_table_st *b = db_.table(0, 5 + 1021, 0, 32);
        fib_table_st *d = db_.table(1, 0xe0000000, 1, 128, true);
        ASSERT_TRUE(a && b && d);
        struct Case {
            uint32_t proto, id;
            fib_table_st *expected;
        };
        const Case cases[] = {
            {0, 5, a},       {0, 5 + 1021, b},         {0, 5 + 2042, nullptr}, {1, 0xe0000000, d},
            {1, 5, nullptr}, {0, 0xFFFFFFFF, nullptr}, {3, 5, nullptr},        {2, 5, nullptr},
        };
        for (const Case &c : cases) {
            EXPECT_EQ(fib_cl_table_get(c.proto, c.id), c.expected) << c.proto << "/" << c.id;
        }
        EXPECT_EQ(fib_cl_get_default_table(1), d);
        EXPECT_EQ(fib_cl_get_default_table(0), nullptr);
        EXPECT_TRUE(fib_is_tbl_dflt(d));
        EXPECT_FALSE(fib_is_tbl_dflt(a));
    });
}

TEST_F(DbLookup, LabelLeavesInEitherTrie) {
    run([&] {
        zerkno err = 0;
        EXPECT_EQ(fib_cl_leaf_get_label_leaf(16, true, &err), nullptr);
        EXPECT_EQ(err, 0x4ff43c00u);  // no MPLS default table

        fib_table_st *t = db_.table(2, 0, 2, 21, true);
        ASSERT_NE(t, nullptr);
        fib_prefix_st p16{}, p17{}, p18{};
        EXPECT_EQ(fib_mpls_get_label_prefix(16, true, &p16), 0x800u);
        EXPECT_EQ(fib_mpls_get_label_prefix(17, false, &p17), 0u);
        fib_mpls_get_label_prefix(18, true, &p18);
        const uint8_t k16[4] = {0x00, 0x01, 0x08, 0x00};
        EXPECT_EQ(std::memcmp(p16.addr, k16, 4), 0);
        EXPECT_EQ(p16.length, 21);
        EXPECT_EQ(p16.protocol, 2);

        fib_leaf_st *main16 = db_.route(t, p16.addr, 21);
        fib_leaf_st *second17 = db_.route(t, p17.addr, 21, 0, true);
        ASSERT_TRUE(main16 && second17);
        struct Case {
            uint32_t label;
            bool eos;
            fib_leaf_st *leaf;
            zerkno err;
        };
        const Case cases[] = {{16, true, main16, 0},
                              {17, false, second17, 0},
                              {16, false, nullptr, 0x4ff43a00u},
                              {18, true, nullptr, 0x4ff43a00u}};
        for (const Case &c : cases) {
            EXPECT_EQ(fib_cl_leaf_get_label_leaf(c.label, c.eos, &err), c.leaf) << c.label;
            EXPECT_EQ(err, c.err) << c.label;
        }
        uint32_t second = 9;
        EXPECT_EQ(fib_cl_label_leaf_lookup(&p17, t, &second), second17);
        EXPECT_EQ(second, 1u);
        EXPECT_EQ(fib_cl_label_leaf_lookup(nullptr, t, &second), nullptr);
    });
}

TEST_F(DbLookup, InternalSidLeafMustBeUnmarkedAndInTheMainTrie) {
    run([&] {
        uint8_t sids[4][16] = {};
        for (uint8_t i = 0; i < 4; ++i) {
            sids[i][0] = 0xfc;
            sids[i][15] = i;
        }
        zerkno err = 0;
        EXPECT_EQ(fib_leaf_get_internal_sid_leaf(sids[0], &err), nullptr);
        EXPECT_EQ(err, 0x4ff43c00u);
        fib_table_st *t = db_.table(1, 0xe0000000, 1, 128, true);
        ASSERT_NE(t, nullptr);
        fib_leaf_st *plain = db_.route(t, sids[0], 128);
        fib_leaf_st *marked = db_.route(t, sids[1], 128, 0x4);
        fib_leaf_st *second = db_.route(t, sids[2], 128, 0, true);
        ASSERT_TRUE(plain && marked && second);
        struct Case {
            const uint8_t *sid;
            fib_leaf_st *leaf;
            zerkno err;
        };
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
            ASSERT_NE(db_.local_index_attr(t, i, 1000 + i, "first-name", "second"), nullptr);
        }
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
        const Next next[] = {{0x0, 1, 0x5},      {0x5, 1, 0x100},      {0xff, 1, 0x100}, {0x100, 1, 0x101},
                             {0x101, 1, 0x8000}, {0x8000, 1, 0x3ffff}, {0x3ffff, 0, 0},  {0x40000, 0, 0}};
        for (const Next &c : next) {
            uint32_t found = 7;
            fib_attr_local_index_st rec{};
            ASSERT_EQ(fib_cl_attribute_lookup_next_by_local_index(0, c.from, &rec, &found, 7, 0, 0), 0u);
            EXPECT_EQ(found, c.found) << std::hex << c.from;
            if (c.found != 0) {
                EXPECT_EQ(rec.word44, c.index) << std::hex << c.from;
            }
        }
        uint32_t found = 7;
        EXPECT_EQ(fib_cl_attribute_lookup_next_by_local_index(0, 0, nullptr, &found, 8, 0, 0), 0x4ff43c00u);
        EXPECT_EQ(found, 7u);
    });
}

TEST_F(DbLookup, ManagementInterfaceAndExtensionIds) {
    run([&] {
        EXPECT_EQ(fib_cl_get_mgmt_ifh(), 0u);
        db_.mgmt_interface(0x1234);
        EXPECT_EQ(fib_cl_get_mgmt_ifh(), 0x1234u);

        for (uint8_t id = 0; id < 5; ++id) {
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
        EXPECT_FALSE(fib_idb_ext_id_for_ip_protocol(2, &id));
        EXPECT_STREQ(fibidb_print_oper_names(2), "delete");
        EXPECT_STREQ(fibidb_print_oper_names(0), "");
    });
}

}  // namespace
