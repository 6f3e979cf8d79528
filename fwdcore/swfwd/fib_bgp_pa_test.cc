// BGP policy accounting over the fixture's database: input counts the destination at the given
// traffic index and the source at its leaf's index, output the destination at its leaf's;
// whatever cannot be counted is ignored; threads counting at once lose nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "fib_li.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "fibdb/in_child.h"
#include "plat/testing.h"
#include "plat/testing_pak.h"

namespace {

using fib::testing::FibDb;

// World hangs accounting records on the extension of kIn only; kBare gets an extension over the
// same table but no records from World.
constexpr uint32_t kIn = 0x100, kBare = 0x200;
constexpr int kBytes = 100;

std::vector<uint8_t> v4(const char *text) {
    uint8_t a[4];
    std::sscanf(text, "%hhu.%hhu.%hhu.%hhu", &a[0], &a[1], &a[2], &a[3]);
    return {a[0], a[1], a[2], a[3]};
}

// A default table with routes of traffic index 7 (10.1/16), 9 (10.2/16), 70 (10.3/16) and an
// interface whose IPv4 extension has input and output records with both tables.
struct World {
    // Held by reference, so the database must outlive the World that allocates from it.
    FibDb &db;
    fib_table_st *dflt;
    fib_idb_ext_base_st *ext, *bare_ext;
    fib_bgp_pa_acct_st *in, *out;

    explicit World(FibDb &d) : db(d) {
        dflt = db.table(FIB_PROTOCOL_IPV4, 0, 0, 32, true);
        ext = fib::testing::ip_ext(db, fib::testing::interface_with(db, kIn, 15), FIB_PROTOCOL_IPV4, dflt);
        bare_ext =
            fib::testing::ip_ext(db, fib::testing::interface_with(db, kBare, 15), FIB_PROTOCOL_IPV4, dflt);
        in = acct();
        out = acct();
        // The same view of the extension that fib_feature_bgp_pa_check takes, so the records land
        // where it reads them.
        auto &ip = reinterpret_cast<fib_idb_ext_ipv4_st *>(ext)->ip;
        ip.bgp_pa_in = in;
        ip.bgp_pa_out = out;
        route("10.1.0.0", 7);
        route("10.2.0.0", 9);
        // Index 70 lies beyond the counter table, so this leaf is found by the lookup but must not
        // be counted.
        route("10.3.0.0", 70);
    }
    // Both tables are set and zeroed: counted() dereferences them without a null check and reports
    // whatever is not zero.
    fib_bgp_pa_acct_st *acct() {
        auto *a = db.alloc<fib_bgp_pa_acct_st>(FIB_PROTOCOL_IPV4);
        a->source = db.alloc<fib_bgp_pa_table_st>(FIB_PROTOCOL_IPV4);
        a->destination = db.alloc<fib_bgp_pa_table_st>(FIB_PROTOCOL_IPV4);
        *a->source = {};
        *a->destination = {};
        return a;
    }
    // The prefix length is fixed at 16, and the index is written to the leaf that the new route
    // returns, which is where count_addr reads it.
    void route(const char *addr, uint8_t tidx) {
        const std::vector<uint8_t> key = v4(addr);
        db.route(dflt, key.data(), 16, 0)->traffic_index = tidx;
    }
    // Every non-zero counter as "<table>[index]=packets/bytes".
    std::vector<std::string> counted() const {
        // The order is fixed, in.src, in.dst, out.src, out.dst and rising index within each, so
        // expected lists must be written in that order to compare equal.
        std::vector<std::string> out_list;
        const std::pair<const char *, fib_bgp_pa_table_st *> tables[] = {{"in.src", in->source},
                                                                         {"in.dst", in->destination},
                                                                         {"out.src", out->source},
                                                                         {"out.dst", out->destination}};
        for (const auto &[name, t] : tables) {
            for (uint32_t i = 0; i < FIB_BGP_PA_TRAFFIC_INDEXES; ++i) {
                // Either counter is enough, so bytes added without a packet would show up too.
                if (t->entry[i].packets != 0 || t->entry[i].bytes != 0) {
                    out_list.push_back(std::string(name) + "[" + std::to_string(i) +
                                       "]=" + std::to_string(t->entry[i].packets) + "/" +
                                       std::to_string(t->entry[i].bytes));
                }
            }
        }
        return out_list;
    }
};

class BgpPa : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(db_.status(), 0u); }
    // The client is attached before World is built and the scenario runs. A failed ASSERT_TRUE
    // leaves only this lambda, so the scenario is then skipped.
    void run(const std::function<void(World &)> &scenario) {
        fib::testing::in_child([&] {
            ASSERT_TRUE(fib::testing::attach_forwarding_client(db_));
            World w(db_);
            scenario(w);
        });
    }
    FibDb db_;
};

TEST_F(BgpPa, CountsByDirectionAndIndex) {
    struct Case {
        const char *name;
        const char *src, *dst;
        // Direction 0 is input and 1 is output; 2 matches neither branch and must count nothing.
        uint32_t dir, tidx;
        std::vector<std::string> counted;
    };
    // Input counts the destination at the passed index 5, not at its leaf's 9, while output
    // ignores the passed 5 and uses the leaf's 9. Indexes 63 and 64 sit on either side of the
    // table's limit, and a rejected destination index does not stop the source from being counted.
    const std::vector<Case> cases = {
        {"input: destination index and source leaf",
         "10.1.0.1",
         "10.2.0.1",
         0,
         5,
         {"in.src[7]=1/100", "in.dst[5]=1/100"}},
        {"input with index 64: source only", "10.1.0.1", "10.2.0.1", 0, 64, {"in.src[7]=1/100"}},
        {"input source whose leaf has index 70", "10.3.0.1", "10.2.0.1", 0, 5, {"in.dst[5]=1/100"}},
        {"input source without a leaf", "192.168.0.1", "10.2.0.1", 0, 63, {"in.dst[63]=1/100"}},
        {"output: destination leaf", "10.1.0.1", "10.2.0.1", 1, 5, {"out.dst[9]=1/100"}},
        {"output destination whose leaf has index 70", "10.1.0.1", "10.3.0.1", 1, 5, {}},
        {"other direction", "10.1.0.1", "10.2.0.1", 2, 5, {}},
    };
    run([&](World &w) {
        // All cases share one World, so the tables are cleared before each. The output source
        // table is not cleared because accounting never writes it; a stray count there would fail
        // the comparison.
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            *w.in->source = {};
            *w.in->destination = {};
            *w.out->destination = {};
            const std::vector<uint8_t> src = v4(c.src), dst = v4(c.dst);
            // A null packet is accepted here because the input interface is not 0, so the packet's
            // table id is not needed.
            fib_feature_bgp_pa_check(nullptr, FIB_PROTOCOL_IPV4, src.data(), dst.data(), c.dir, 0, kBytes,
                                     kIn, w.ext, c.tidx, nullptr, 0);
            EXPECT_EQ(w.counted(), c.counted);
        }
    });
}

TEST_F(BgpPa, IgnoresWhatItCannotCount) {
    run([](World &w) {
        const std::vector<uint8_t> src = v4("10.1.0.1"), dst = v4("10.2.0.1");
        // Direction and index are fixed at input and 5, so a wrongly accepted call would show up
        // in the input tables.
        auto check = [&](void *pak, ifhtype ifh, fib_idb_ext_base_st *ext) {
            fib_feature_bgp_pa_check(pak, FIB_PROTOCOL_IPV4, src.data(), dst.data(), 0, 0, kBytes, ifh, ext,
                                     5, nullptr, 0);
        };
        check(nullptr, kIn, nullptr);       // no extension
        check(nullptr, kBare, w.bare_ext);  // no records
        // Neither input interface nor packet: there is no table to look the source up in.
        check(nullptr, 0, w.ext);
        EXPECT_TRUE(w.counted().empty());

        // The wrong object: reported, nothing counted.
        fib_idb_ext_base_st wrong = *w.ext;
        // Only the base part is copied, which is enough because the type is checked before the
        // IPv4 part behind it is read.
        wrong.base.fb_type = 5;
        check(nullptr, kIn, &wrong);
        EXPECT_TRUE(w.counted().empty());

        // Without input interface the packet's table is taken.
        pak_wirepath_type *pak = plat::testing::pak_create(std::vector<uint8_t>(20, 0), 12);
        pak->table_id = 0;
        // The earlier calls left every counter at zero, so exactly one packet is expected.
        check(pak, 0, w.ext);
        EXPECT_EQ(w.counted(), (std::vector<std::string>{"in.src[7]=1/100", "in.dst[5]=1/100"}));
        pak_wirepath_return_buffer(pak);
    });
}

TEST_F(BgpPa, ThreadsCountingAtOnceLoseNothing) {
    run([](World &w) {
        constexpr int kThreads = 4, kPackets = 5000;
        const std::vector<uint8_t> src = v4("10.1.0.1"), dst = v4("10.2.0.1");
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The threads capture the addresses and the World by reference, so they must be joined
            // before this scope ends.
            threads.emplace_back([&] {
                for (int i = 0; i < kPackets; ++i) {
                    fib_feature_bgp_pa_check(nullptr, FIB_PROTOCOL_IPV4, src.data(), dst.data(), 0, 0, 3, kIn,
                                             w.ext, 5, nullptr, 0);
                }
            });
        }
        for (auto &t : threads) {
            t.join();
        }
        // That is 4 * 5000 = 20000 packets and, at 3 bytes each, 60000 bytes. The joins above make
        // the plain reads below see every relaxed add.
        const uint64_t n = uint64_t{kThreads} * kPackets;
        EXPECT_EQ(w.in->destination->entry[5].packets, n);
        EXPECT_EQ(w.in->destination->entry[5].bytes, 3 * n);
        EXPECT_EQ(w.in->source->entry[7].packets, n);
        EXPECT_EQ(w.in->source->entry[7].bytes, 3 * n);
    });
}

}  // namespace
