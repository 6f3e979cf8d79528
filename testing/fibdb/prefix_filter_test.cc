// Prefix filters as a client sees them: getters and casts, the pre-order walk of a table's tree
// in the FIB manager's window, and the lock pair.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fib_client.h"
#include "fib_fmt_values.h"
#include "fib_prefix_filter.h"
#include "fibdb/client_db.h"
#include "fibdb/fibdb_filter.h"
#include "plat/testing.h"

namespace {

using fib::testing::ClientDb;
using fib::testing::FilterDb;
using fib::testing::logged;

// Exercises the getters and casts on zeroed records on the stack, then builds filter trees through
// fdb_ and reads them back inside run(). A walk takes its first filter from the table and passes
// each one back to get the next, until null ends it. Reports, recorded lock calls and arranged
// failures are state shared through plat::testing, so reset() separates steps whose evidence could
// be confused. The lock checks arrange a failure of one half of the pair, then look at the
// recorded calls and let a second thread try the pair.
constexpr zerkno kBadArg = FIB_ZERK_BAD_ARG;

std::string prefix_text(const fib_prefix_filter_st *f) { return std::string(fib_dbg_fmt_prefix(&f->pfx)); }

// Reported since the last reset: the report's text.
bool reported(const std::string &text) { return logged(text); }

TEST(PrefixFilterGetters, MissingObjectsAreReportedAndValuesChecked) {
    plat::testing::reset();
    fib_prefix_filter_tbl_st tbl{};
    fib_prefix_filter_st f{};
    // 99 is none of the types and protocol numbers compared below, so an output that was not
    // written shows up.
    uint8_t u8 = 99;
    uint32_t u32 = 99;
    void *handle = nullptr;
    fib_prefix_st *pfx = nullptr;
    fib_prefix_filter_tbl_st *owner = nullptr;

    // A null object: reported, bad argument.
    const struct {
        const char *report;
        // Lambdas without captures convert to a plain function pointer, so getters with different
        // output types fit one array. Each passes a valid output, which leaves the null object as
        // the only bad argument.
        zerkno (*call)();
    } nulls[] = {
        {"fib prefix filter table is NULL fetching type",
         [] {
             uint8_t v;
             return fib_prefix_filter_tbl_get_type(nullptr, &v);
         }},
        {"fib prefix filter table is NULL fetching proto",
         [] {
             uint32_t v;
             return fib_prefix_filter_tbl_get_proto(nullptr, &v);
         }},
        {"fib prefix filter table is NULL fetching platform space",
         [] {
             void *v;
             return fib_prefix_filter_tbl_get_platform_handle(nullptr, &v);
         }},
        {"fib prefix filter is NULL fetching prefix",
         [] {
             fib_prefix_st *v;
             return fib_prefix_filter_get_prefix(nullptr, &v);
         }},
        {"fib prefix filter is NULL fetching action",
         [] {
             uint8_t v;
             return fib_prefix_filter_get_action(nullptr, &v);
         }},
        {"fib prefix filter is NULL fetching owner table",
         [] {
             fib_prefix_filter_tbl_st *v;
             return fib_prefix_filter_get_owner_tbl(nullptr, &v);
         }},
        {"fib prefix filter is NULL fetching platform handle",
         [] {
             void *v;
             return fib_prefix_filter_get_platform_handle(nullptr, &v);
         }},
    };
    for (const auto &c : nulls) {
        // Clears the report of the case before, so each case has to produce its own.
        plat::testing::reset();
        EXPECT_EQ(c.call(), kBadArg) << c.report;
        EXPECT_TRUE(reported(c.report)) << c.report;
    }

    // Values: written whenever the object is there; the code says whether they are valid.
    tbl.type = 0;
    EXPECT_EQ(fib_prefix_filter_tbl_get_type(&tbl, &u8), 0u);
    tbl.type = 3;
    // Type 3 is refused but still written: the caller gets the value together with the error code.
    EXPECT_EQ(fib_prefix_filter_tbl_get_type(&tbl, &u8), kBadArg);
    EXPECT_EQ(u8, 3);
    for (const uint32_t proto : {0u, 1u, 2u, 7u}) {
        tbl.protocol = proto;
        // Only protocols 0 and 1 are accepted. 2 is the first value past them and 7 lies well
        // outside; both are still handed out.
        EXPECT_EQ(fib_prefix_filter_tbl_get_proto(&tbl, &u32), proto < 2 ? 0u : kBadArg) << proto;
        EXPECT_EQ(u32, proto);
    }
    for (const uint8_t action : {FIB_PREFIX_FILTER_ACCEPT, FIB_PREFIX_FILTER_REJECT}) {
        f.action = action;
        EXPECT_EQ(fib_prefix_filter_get_action(&f, &u8), 0u);
        EXPECT_EQ(u8, action);
    }
    f.action = 9;
    EXPECT_EQ(fib_prefix_filter_get_action(&f, &u8), kBadArg);
    EXPECT_EQ(u8, 9);
    EXPECT_EQ(fib_prefix_filter_get_owner_tbl(&f, &owner), kBadArg);  // no owner
    // The owner is read from the info pointer of the filter's tree node. It is null in the zeroed
    // record, hence the refusal just above.
    f.node.info = &tbl;
    EXPECT_EQ(fib_prefix_filter_get_owner_tbl(&f, &owner), 0u);
    EXPECT_EQ(owner, &tbl);
    EXPECT_EQ(fib_prefix_filter_get_prefix(&f, &pfx), 0u);
    // The getter gives a pointer into the filter itself, not a copy, so the prefix is valid only
    // as long as the filter.
    EXPECT_EQ(pfx, &f.pfx);

    // Platform space: only when reserved; it follows the record (240 and 96 bytes in).
    plat::testing::reset();
    // Both records still have flags 0 here, so neither has reserved any space.
    EXPECT_EQ(fib_prefix_filter_tbl_get_platform_handle(&tbl, &handle), kBadArg);
    EXPECT_TRUE(reported("fib prefix filter tbl platform space not reserved,but requested"));
    EXPECT_EQ(fib_prefix_filter_get_platform_handle(&f, &handle), kBadArg);
    EXPECT_TRUE(reported("fib prefix filter platform space not reserved, but requested"));
    tbl.flags = FIB_PREFIX_FILTER_TBL_FLAG_PLAT_SPACE;
    f.flags = FIB_PREFIX_FILTER_FLAG_PLAT_SPACE;
    EXPECT_EQ(fib_prefix_filter_tbl_get_platform_handle(&tbl, &handle), 0u);
    // The handles are only compared as addresses and must not be dereferenced: nothing is reserved
    // behind these stack records.
    EXPECT_EQ(handle, reinterpret_cast<char *>(&tbl) + 240);
    EXPECT_EQ(fib_prefix_filter_get_platform_handle(&f, &handle), 0u);
    EXPECT_EQ(handle, reinterpret_cast<char *>(&f) + 96);
    // A plain assignment, so the filter's own bit set above is gone and only the table's bit
    // remains.
    f.flags = FIB_PREFIX_FILTER_TBL_FLAG_PLAT_SPACE;  // the table's bit means nothing on a filter
    EXPECT_EQ(fib_prefix_filter_get_platform_handle(&f, &handle), kBadArg);
}

TEST(PrefixFilterGetters, CastsCheckTheDataType) {
    plat::testing::reset();
    fib_prefix_filter_tbl_st tbl{};
    fib_prefix_filter_st f{};
    tbl.base.fb_type = FIB_DATA_TYPE_PREFIX_FILTER_TBL;
    f.base.fb_type = FIB_DATA_TYPE_PREFIX_FILTER;
    // The casts judge by fb_type in the common header, so setting that field is all the
    // preparation a record needs.
    EXPECT_EQ(fib_prefix_filter_tbl_from_base(&tbl.base), &tbl);
    EXPECT_EQ(fib_prefix_filter_from_base(&f.base), &f);
    EXPECT_EQ(fib_prefix_filter_tbl_to_base(&tbl), &tbl.base);
    EXPECT_EQ(fib_prefix_filter_tbl_from_base(nullptr), nullptr);
    // The count runs from the reset at the top, so the three matching casts must have been silent
    // too.
    EXPECT_EQ(plat::testing::syslog_lines().size(), 0u);  // null is no inconsistency
    EXPECT_EQ(fib_prefix_filter_tbl_from_base(&f.base), nullptr);
    EXPECT_TRUE(reported("Unexpected type"));
    // Both casts report with the same words; without this reset the first report would satisfy the
    // second check.
    plat::testing::reset();
    EXPECT_EQ(fib_prefix_filter_from_base(&tbl.base), nullptr);
    EXPECT_TRUE(reported("Unexpected type"));
}

class PrefixFilterDb : public ClientDb {
protected:
    // The prefixes met walking the table from its first filter.
    static std::vector<std::string> walk(const fib_prefix_filter_tbl_st *tbl) {
        std::vector<std::string> seen;
        fib_prefix_filter_st *f = nullptr;
        EXPECT_EQ(fib_prefix_filter_tbl_get_first_filter(tbl, &f), 0u);
        // The limit ends a walk that goes round in circles. The longest list expected here has 7
        // prefixes, so such a walk fails the comparison instead of hanging.
        while (f != nullptr && seen.size() < 64) {
            seen.push_back(prefix_text(f));
            // f is both the current filter, passed by value, and the output, so overwriting it is
            // harmless.
            EXPECT_EQ(fib_prefix_filter_tbl_get_next_filter(tbl, f, &f), 0u);
        }
        return seen;
    }
    // Built on db_ of the base class, which C++ constructs before this member.
    FilterDb fdb_{db_};
};

TEST_F(PrefixFilterDb, WalkGoesInPreorder) {
    fib_prefix_filter_tbl_st *v4 = fdb_.filter_table(FIB_PROTOCOL_IPV4);
    fib_prefix_filter_tbl_st *v6 = fdb_.filter_table(FIB_PROTOCOL_IPV6);
    // A second IPv4 table with nothing in it: filters put into v4 must not appear here.
    fib_prefix_filter_tbl_st *empty = fdb_.filter_table(FIB_PROTOCOL_IPV4);
    ASSERT_TRUE(v4 && v6 && empty);
    // Inserted out of order; the walk gives shorter prefixes first, then 0 before 1.
    for (const char *p : {"192.168.0.0/16", "10.1.0.0/16", "10.128.0.0/9", "0.0.0.0/0", "10.0.0.0/8",
                          "10.0.0.0/16", "10.1.2.0/24"}) {
        ASSERT_NE(fdb_.filter(v4, p, FIB_PREFIX_FILTER_ACCEPT), nullptr) << p;
    }
    for (const char *p : {"2001:db8:1::/48", "2001:db8::/32", "fe80::/10"}) {
        ASSERT_NE(fdb_.filter(v6, p, FIB_PREFIX_FILTER_REJECT), nullptr) << p;
    }
    fib_prefix_filter_st *gone = fdb_.filter(v4, "172.16.0.0/12", FIB_PREFIX_FILTER_ACCEPT);
    ASSERT_NE(gone, nullptr);
    // Takes the node out of the tree before the client walks it. The filter record is still used
    // below as a place to continue from.
    ASSERT_EQ(rt_delete(&gone->node), 0);
    run([&] {
        EXPECT_EQ(walk(v4), (std::vector<std::string>{"0.0.0.0/0", "10.0.0.0/8", "10.0.0.0/16", "10.1.0.0/16",
                                                      "10.1.2.0/24", "10.128.0.0/9", "192.168.0.0/16"}));
        EXPECT_EQ(walk(v6), (std::vector<std::string>{"2001:db8::/32", "2001:db8:1::/48", "fe80::/10"}));
        // An empty table is no error: the first filter is null with code 0, which walk() checks.
        EXPECT_TRUE(walk(empty).empty());

        // A walk that stood on a filter as it was taken out goes on to the filters after it;
        // missing arguments are refused.
        fib_prefix_filter_st *f = gone;
        EXPECT_EQ(fib_prefix_filter_tbl_get_next_filter(v4, gone, &f), 0u);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(prefix_text(f), "192.168.0.0/16");
        EXPECT_EQ(fib_prefix_filter_tbl_get_first_filter(nullptr, &f), kBadArg);
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(fib_prefix_filter_tbl_get_next_filter(v4, nullptr, &f), kBadArg);
        EXPECT_EQ(fib_prefix_filter_tbl_get_first_filter(v4, nullptr), kBadArg);
    });
}

TEST_F(PrefixFilterDb, EntriesThatAreNoFilterArePassedOver) {
    fib_prefix_filter_tbl_st *tbl = fdb_.filter_table(FIB_PROTOCOL_IPV4);
    ASSERT_NE(tbl, nullptr);
    fib_prefix_filter_st *a = fdb_.filter(tbl, "10.0.0.0/8", FIB_PREFIX_FILTER_ACCEPT);
    fib_prefix_filter_st *b = fdb_.filter(tbl, "10.1.0.0/16", FIB_PREFIX_FILTER_REJECT);
    fib_prefix_filter_st *c = fdb_.filter(tbl, "11.0.0.0/8", FIB_PREFIX_FILTER_ACCEPT);
    ASSERT_TRUE(a && b && c);
    b->base.fb_type = FIB_DATA_TYPE_PREFIX_FILTER_TBL;  // damaged: not a filter any more
    run([&] {
        EXPECT_EQ(walk(tbl), (std::vector<std::string>{"10.0.0.0/8", "11.0.0.0/8"}));
        const uint8_t addr[4] = {10, 1, 2, 3};
        EXPECT_EQ(fib_prefix_filter_tbl_lookup_for_address(tbl, addr), nullptr);
    });
}

// Another thread takes the pair and releases it within a few seconds: nothing is left held.
bool pair_is_free() {
    // The async policy forces a real thread. A deferred task would run in the caller at get(), and
    // wait_for would never report it ready.
    auto taken = std::async(std::launch::async, [] {
        const int got = fib_prefix_filter_tbl_mutex_lock();
        // Unlock only after a full success: on 0 this thread holds neither lock.
        if (got == 1) {
            fib_prefix_filter_tbl_mutex_unlock();
        }
        return got;
    });
    if (taken.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Returning false is no way out, because the future's destructor would wait for the stuck
        // thread. _exit skips destructors but also stdio flushing, so buffered output is written
        // first.
        std::fflush(nullptr);
        _exit(3);  // the thread hangs on a lock left held
    }
    return taken.get() == 1;
}

TEST_F(PrefixFilterDb, LockPairIsTakenWholeOrNotAtAll) {
    run([&] {
        using plat::testing::pak_lock_calls;
        using Calls = std::vector<std::string>;
        // The pair answers 1 for success and 0 for failure, the reverse of the zerkno codes, where
        // 0 is success.
        EXPECT_EQ(fib_prefix_filter_tbl_mutex_lock(), 1);
        EXPECT_EQ(fib_prefix_filter_tbl_mutex_unlock(), 1);
        EXPECT_EQ(pak_lock_calls(), (Calls{"pak_client_mutex_lock", "pak_client_mutex_unlock"}));

        // Packet lock refused: nothing else is tried.
        plat::testing::reset();
        plat::testing::fail_call("pak_client_mutex_lock", 1, 16);
        EXPECT_EQ(fib_prefix_filter_tbl_mutex_lock(), 0);
        // A refused call is not recorded, so an empty list means that no packet lock was taken and
        // none was given back.
        EXPECT_TRUE(pak_lock_calls().empty());
        EXPECT_TRUE(pair_is_free());

        // Window lock refused: the packet lock is given back.
        plat::testing::reset();
        plat::testing::fail_call("pagebay_lock", 1, 16);
        EXPECT_EQ(fib_prefix_filter_tbl_mutex_lock(), 0);
        // The recorded unlock shows the order: the packet lock is taken first, so a failure on the
        // window lock has to undo it.
        EXPECT_EQ(pak_lock_calls(), (Calls{"pak_client_mutex_lock", "pak_client_mutex_unlock"}));
        EXPECT_TRUE(pair_is_free());

        // A failing unlock is reported and the other lock is still released.
        plat::testing::reset();
        ASSERT_EQ(fib_prefix_filter_tbl_mutex_lock(), 1);
        // Arranged only after the pair is held, so that the failure meets the release.
        plat::testing::fail_call("pak_client_mutex_unlock", 1, 16);
        // The result is 1 even though one release failed; the report alone tells the caller.
        EXPECT_EQ(fib_prefix_filter_tbl_mutex_unlock(), 1);
        EXPECT_TRUE(reported("fib prefix filter table pak unlock failed"));
        EXPECT_FALSE(reported("fib prefix filter table shm unlock failed"));
        ASSERT_EQ(fib_pak_unlock(), 0u);  // the refused release, done now

        plat::testing::reset();
        ASSERT_EQ(fib_prefix_filter_tbl_mutex_lock(), 1);
        plat::testing::fail_call("pagebay_unlock", 1, 16);
        EXPECT_EQ(fib_prefix_filter_tbl_mutex_unlock(), 1);
        EXPECT_TRUE(reported("fib prefix filter table shm unlock failed"));
        // The window release failed, yet the packet lock was still given back.
        EXPECT_EQ(pak_lock_calls(), (Calls{"pak_client_mutex_lock", "pak_client_mutex_unlock"}));
        // Releases the window lock that the refused call left held; otherwise the thread in
        // pair_is_free() could wait for it until the time limit.
        ASSERT_EQ(fib_shm_unlock_internal(), 0u);
        EXPECT_TRUE(pair_is_free());
    });
}

}  // namespace
