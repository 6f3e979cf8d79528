// The event monitor's inconsistency capture record in the FIB manager's protocol windows: the
// option word "inconsistency" with a VRF and an ACL names them there (MPLS only flags itself).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fib_client.h"
#include "fib_evtmon.h"
#include "fibdb/client_db.h"
#include "plat/testing.h"
#include "plat/testing_acl.h"
#include "plat/testing_debug.h"

namespace {

using fib::testing::ClientDb;

class EvtmonInconsistency : public ClientDb {
protected:
    void SetUp() override {
        ClientDb::SetUp();
        for (uint32_t slot = 0; slot < 3; ++slot) {
            rec_[slot] = db_.alloc<fib_dbg_evtmon_inconsistency_st>(slot);
            ASSERT_NE(rec_[slot], nullptr);
            db_.proto_root(slot)->evtmon_inconsistency = rec_[slot];
        }
    }
    // Sets the value in a client process named `process`.
    void configure(const char *process, const std::string &value) {
        fib::testing::in_child([&] {
            plat::testing::set_process_name(process);  // before the start-up reads it
            ASSERT_EQ(fib_client_init(nullptr), 0u);
            ASSERT_TRUE(plat::testing::acl_define(false, "edge-acl", {"10.0.0.0/8"}));
            ASSERT_TRUE(plat::testing::acl_define(false, std::string(25, 'a'), {"10.0.0.0/8"}));
            ASSERT_EQ(plat::testing::debug_set_string("event-monitor", value.c_str()), 0u);
            plat::testing::debug_set_string("event-monitor", nullptr);
        });
    }
    fib_dbg_evtmon_inconsistency_st *rec_[3] = {};
};

TEST_F(EvtmonInconsistency, NamesGoToTheProtocolsRecordInTheFibManagerOnly) {
    configure("fib_mgr", "0#blue#edge-acl##inconsistency");
    EXPECT_STREQ(rec_[0]->vrf_name, "blue");
    EXPECT_STREQ(rec_[0]->acl_name, "edge-acl");
    EXPECT_EQ(rec_[1]->vrf_name[0], '\0');

    configure("fib_mgr", "2#blue#edge-acl##inconsistency-mpls");
    EXPECT_EQ(rec_[2]->mpls, 1u);
    EXPECT_EQ(rec_[2]->vrf_name[0], '\0');

    // Another process, another option word, or no ACL: nothing is written.
    std::memset(rec_[0], 0, sizeof *rec_[0]);
    configure("wirepath", "0#blue#edge-acl##inconsistency");
    configure("fib_mgr", "0#blue#edge-acl##other");
    configure("fib_mgr", "0#blue###inconsistency");
    EXPECT_EQ(rec_[0]->vrf_name[0], '\0');
    EXPECT_EQ(rec_[0]->acl_name[0], '\0');

    // A name of 25 characters or more leaves its field empty.
    configure("fib_mgr", "0#blue#" + std::string(25, 'a') + "##inconsistency");
    EXPECT_EQ(rec_[0]->acl_name[0], '\0');
    EXPECT_STREQ(rec_[0]->vrf_name, "blue");
}

}  // namespace
