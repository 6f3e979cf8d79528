// Route decode against a FIB database: the FIB manager's function table answers table
// questions from the database the fixture builds, as the FIB manager does.
#include <gtest/gtest.h>

#include "../../fwdcore/updmsg/fib_upd_msg_decode_testing.h"
#include "fib_db_cl.h"
#include "fibdb/fibdb.h"
#include "fibdb/in_child.h"

namespace {

using namespace fib_upd_msg_decode_testing;
using fib::testing::FibDb;

// File scope because the captureless lambda below cannot reach a local of the test; null until the
// test body assigns it.
fib_table_st *g_mpls_table;
const fib_upd_msg_decode_fib_mgr_ft_st kFibMgr = {
    nullptr,  // next-hop ids: reported, supported
    [](uint32_t proto, uint32_t id) { return fib_cl_table_get(proto, id); },
    [](uint32_t) { return g_mpls_table; },
};

TEST(UpdMsgDecodeTables, TablesComeFromTheFibManager) {
    FibDb db;
    ASSERT_EQ(db.status(), 0u);
    fib::testing::in_child([&] {
        ASSERT_EQ(db.enable_tries(), 0u);
        fib_table_st *v4 = db.table(0, 0xe0000000, 0, 32, true);
        fib_table_st *v4b = db.table(0, 0xe0000005, 0, 32);
        g_mpls_table = db.table(2, 0xe0000000, 2, 21);
        ASSERT_TRUE(v4 && v4b && g_mpls_table);
        fib_upd_msg_decode_set_fib_mgr_ft(&kFibMgr);
        // Supplies the protocol and table id for routes that carry no field 21: the first and last
        // cases expect 0xe0000000 from here.
        fudt ctx{};
        ctx.protocol = 0;
        ctx.table_id = 0xe0000000;
        EXPECT_EQ(fib_upd_msg_decode_lookup_table(&ctx), v4);
        HeapFudr r;
        struct Case {
            const char *what;
            // Signed and 64 bits wide so that -1 can mean absent: 0xe0000005 would turn negative
            // in 32 bits, and the field would then be left out.
            int64_t table_field;  // route field 21, -1 absent
            bool mpls;
            fib_table_st *table;
            // Checked even where no table is found: id 0x77 still decodes with status 0, giving a
            // null table and keeping the id.
            uint32_t table_id;
        } cases[] = {
            {"IPv4 by context", -1, false, v4, 0xe0000000},
            {"IPv4 by route field", 0xe0000005, false, v4b, 0xe0000005},
            {"unknown table id", 0x77, false, nullptr, 0x77},
            {"MPLS from slot 2", -1, true, g_mpls_table, 0xe0000000},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            RouteMsg m(1);
            if (c.table_field >= 0) SET(m.r, 21, tableid, uint32_t(c.table_field));
            if (c.mpls) {
                // The MPLS case is keyed by label: the prefix and its presence bit 1 are dropped,
                // and label 24005 goes into field 2.
                m.r.prefix = {};
                set_has<1>(m.r, false);
                SET(m.r, 2, local_label, 24005u);
            }
            const Bytes b = m.encode();
            ASSERT_EQ(fib_upd_msg_decode_route_into_fudr(&ctx, b.data(), b.size(), r), 0u);
            EXPECT_EQ(fib_upd_msg_decode_route_get_table(r), c.table);
            EXPECT_EQ(fib_upd_msg_decode_route_get_tableid(r), c.table_id);
            // The next case decodes into the same r, so this case's result is cleaned up first.
            fib_upd_msg_decode_route_fudr_cleanup(r);
        }
        fib_upd_msg_decode_set_fib_mgr_ft(nullptr);
    });
}

}  // namespace
