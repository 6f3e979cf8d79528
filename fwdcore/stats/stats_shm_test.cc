// The shared-memory counters through the statistics API, in client processes over the
// fixture's windows: refused requests never reach the lock, the window gate, global reads
// (live - baseline, wrapped, MPLS) and clears by kind, per-interface uRPF and BGP
// policy-accounting reads and clears, the L2TPv3 tunnel, and threads that count while readers
// read.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fib_catalogue.h"
#include "fib_debug.h"
#include "fib_objects.h"
#include "fib_statistics_bags.h"
#include "fib_stats.h"
#include "fib_swfwd.h"
#include "fibdb/client_db.h"
#include "fibdb/fibdb_stats.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "plat/pagebay.h"
#include "plat/testing.h"

namespace {

using fib::testing::StatsDb;

constexpr uint32_t kBad = FIB_STATS_ZERK_BAD_ARG;
constexpr uint32_t kIfA = 0x100, kIfB = 0x200, kIfC = 0x300, kIfD = 0x400;
constexpr uint32_t kTunnel = 0x7700;

using Block = std::array<uint64_t, FIB_IP_GLBL_STATS_COUNT>;

// A global read of `link` into `block` (pre-filled so that zeroing shows).
uint32_t read_global(uint32_t link, Block &block) {
    block.fill(0xeeeeeeeeeeeeeeeeull);
    fib_statistics_req_st req{};
    req.link_type = link;
    req.size = FIB_IP_GLBL_STATS_BLOCK_SIZE;
    req.data = block.data();
    return fib_statistics_get_global(&req);
}

uint32_t clear_global(uint32_t link, uint32_t kind) {
    const fib_statistics_clear_global_req_st req{link, 0, kind};
    return fib_statistics_clear_global(&req);
}

// True when the debug output, its pieces joined (long lines are printed in pieces), holds `text`.
bool printed(const std::string &text) {
    std::string all;
    for (const auto &l : plat::testing::debug_lines()) {
        all += l.text;
    }
    return all.find(text) != std::string::npos;
}

class StatsShm : public fib::testing::ClientDb {
protected:
    StatsDb sdb_{db_};
};

// Every malformed request is refused before the window gate: with the next window lock armed
// to fail, each refusal answers 0x4ff40200, and the first sound request is the one that meets
// the failing lock.
TEST_F(StatsShm, RefusedRequestsTakeNoLock) {
    run([&] {
        Block block{};
        uint64_t words[6] = {};
        ifhtype ifhs[1] = {kTunnel};
        uint32_t results[1] = {0};
        std::vector<uint8_t> area(FIB_STATS_BGP_PA_ENTRY_SIZE);

        const auto global = [&](void *data, uint32_t size) {
            fib_statistics_req_st r{};
            r.link_type = 12;
            r.data = data;
            r.size = size;
            return fib_statistics_get_global(&r);
        };
        const auto rpf = [&](bool ext, uint32_t link, uint32_t size, uint32_t count, bool data, bool handles,
                             bool res) {
            fib_statistics_req_st r{link,
                                    count,
                                    size,
                                    0,
                                    data ? area.data() : nullptr,
                                    handles ? ifhs : nullptr,
                                    res ? results : nullptr};
            return ext ? fib_statistics_get_ext_rpf(&r) : fib_statistics_get_rpf(&r);
        };
        const auto bgp = [&](uint32_t count, uint32_t size, bool data, bool handles, bool res) {
            fib_statistics_bgp_pa_req_st r{};
            r.link_type = 12;
            r.count = count;
            r.size = size;
            r.data = data ? area.data() : nullptr;
            r.ifhs = handles ? ifhs : nullptr;
            r.results = res ? results : nullptr;
            return fib_statistics_get_bgp_pa(&r);
        };
        const auto clear = [&](bool bgp_pa, uint32_t count, bool handles, bool res) {
            fib_statistics_clear_req_st r{12, count, handles ? ifhs : nullptr, res ? results : nullptr};
            return bgp_pa ? fib_statistics_clear_bgp_pa(&r) : fib_statistics_clear_rpf(&r);
        };
        const auto l2tp = [&](uint32_t link, uint32_t count, uint32_t mask, uint32_t size, bool handles,
                              bool data, bool res) {
            fib_statistics_l2tpv3_req_st r{link,
                                           count,
                                           mask,
                                           size,
                                           handles ? ifhs : nullptr,
                                           data ? words : nullptr,
                                           res ? results : nullptr};
            return fib_statistics_get_l2tpv3_tunnel(&r);
        };

        const struct {
            const char *what;
            std::function<uint32_t()> call;
        } refused[] = {
            {"global: no request", [] { return fib_statistics_get_global(nullptr); }},
            {"global: no data", [&] { return global(nullptr, 432); }},
            {"global: 431 bytes", [&] { return global(block.data(), 431); }},
            {"global: 433 bytes", [&] { return global(block.data(), 433); }},
            {"clear global: no request", [] { return fib_statistics_clear_global(nullptr); }},
            {"rpf: no request", [] { return fib_statistics_get_rpf(nullptr); }},
            {"ext rpf: no request", [] { return fib_statistics_get_ext_rpf(nullptr); }},
            {"rpf: link 36", [&] { return rpf(false, 36, 40, 1, true, true, true); }},
            {"rpf: link 0", [&] { return rpf(false, 0, 40, 1, true, true, true); }},
            {"rpf: IPv4, 23 bytes", [&] { return rpf(false, 12, 23, 1, true, true, true); }},
            {"rpf: MPLS, 24 bytes", [&] { return rpf(false, 13, 24, 1, true, true, true); }},
            {"ext rpf: IPv6, 39 bytes", [&] { return rpf(true, 19, 39, 1, true, true, true); }},
            {"rpf: count 0", [&] { return rpf(false, 12, 24, 0, true, true, true); }},
            {"rpf: no data", [&] { return rpf(false, 30, 24, 1, false, true, true); }},
            {"ext rpf: no handles", [&] { return rpf(true, 35, 40, 1, true, false, true); }},
            {"ext rpf: no results", [&] { return rpf(true, 32, 40, 1, true, true, false); }},
            {"bgp-pa: no request", [] { return fib_statistics_get_bgp_pa(nullptr); }},
            {"bgp-pa: count 0", [&] { return bgp(0, 4128, true, true, true); }},
            {"bgp-pa: 4127 bytes", [&] { return bgp(1, 4127, true, true, true); }},
            {"bgp-pa: no data", [&] { return bgp(1, 4128, false, true, true); }},
            {"bgp-pa: no handles", [&] { return bgp(1, 4128, true, false, true); }},
            {"bgp-pa: no results", [&] { return bgp(1, 4128, true, true, false); }},
            {"clear bgp-pa: no request", [] { return fib_statistics_clear_bgp_pa(nullptr); }},
            {"clear bgp-pa: count 0", [&] { return clear(true, 0, true, true); }},
            {"clear bgp-pa: no handles", [&] { return clear(true, 1, false, true); }},
            {"clear rpf: no request", [] { return fib_statistics_clear_rpf(nullptr); }},
            {"clear rpf: no results", [&] { return clear(false, 1, true, false); }},
            {"l2tpv3: no request", [] { return fib_statistics_get_l2tpv3_tunnel(nullptr); }},
            {"l2tpv3: count 0", [&] { return l2tp(12, 0, 15, 48, true, true, true); }},
            {"l2tpv3: count 2", [&] { return l2tp(12, 2, 15, 48, true, true, true); }},
            {"l2tpv3: mask 0", [&] { return l2tp(12, 1, 0, 48, true, true, true); }},
            {"l2tpv3: mask 16", [&] { return l2tp(30, 1, 16, 48, true, true, true); }},
            {"l2tpv3: 47 bytes", [&] { return l2tp(12, 1, 15, 47, true, true, true); }},
            {"l2tpv3: link 19", [&] { return l2tp(19, 1, 15, 48, true, true, true); }},
            {"l2tpv3: link 36", [&] { return l2tp(36, 1, 15, 48, true, true, true); }},
            {"l2tpv3: no handles", [&] { return l2tp(12, 1, 15, 48, false, true, true); }},
            {"l2tpv3: no data", [&] { return l2tp(12, 1, 15, 48, true, false, true); }},
            {"l2tpv3: no results", [&] { return l2tp(12, 1, 15, 48, true, true, false); }},
            {"incr l2tpv3: counter 6", [] { return fib_statistics_incr_l2tpv3_stat(12, kTunnel, 6, 1); }},
            {"incr l2tpv3: link 19", [] { return fib_statistics_incr_l2tpv3_stat(19, kTunnel, 0, 1); }},
        };
        plat::testing::fail_call("pagebay_lock", 1, 0u - 16u);
        for (const auto &r : refused) {
            EXPECT_EQ(r.call(), kBad) << r.what;
        }
        // The armed lock failure is still pending: the sound request meets it, reports it and
        // returns it.
        EXPECT_EQ(read_global(0, block), 16u);
        int raised = 0;
        for (const auto &m : plat::testing::catalogue_messages()) {
            raised += m.record == kex_msg_rec_fib_shm_getfn() && m.text.find(": lock: ") != std::string::npos;
        }
        EXPECT_EQ(raised, 2);  // by the window lock and once more by the gate
        EXPECT_EQ(read_global(0, block), 0u);
    });
}

// The gate needs the common, IPv4 and IPv6 windows ready; the MPLS window does not count.
TEST_F(StatsShm, GateOpensOnlyOnReadyWindows) {
    run([&] {
        Block block{};
        for (const uint32_t slot : {FIB_SHM_COMMON, FIB_PROTOCOL_IPV4, FIB_PROTOCOL_IPV6}) {
            db_.ready(slot, false);
            EXPECT_EQ(read_global(0, block), FIB_STATS_ZERK_NOT_READY) << "slot " << slot;
            EXPECT_EQ(clear_global(12, 9), FIB_STATS_ZERK_NOT_READY) << "slot " << slot;
            db_.ready(slot, true);
        }
        db_.ready(FIB_PROTOCOL_MPLS, false);
        ASSERT_EQ(read_global(0, block), 0u);
        EXPECT_EQ(block, Block{});  // link 0: success with 432 zero bytes
    });
}

TEST_F(StatsShm, GlobalReadIsLiveMinusBaselineUnsigned) {
    run([&] {
        const StatsDb::GlobalArrays v4 = sdb_.global_counters(FIB_PROTOCOL_IPV4);
        ASSERT_NE(v4.live, nullptr);
        for (uint32_t i = 0; i < FIB_IP_GLBL_STATS_COUNT; ++i) {
            v4.live[i] = 1000 + i;
            v4.baseline[i] = i;
        }
        v4.live[FIB_GS_discard_drop] = 3;  // wrapped below its baseline
        v4.baseline[FIB_GS_discard_drop] = 10;
        Block block{};
        for (const uint32_t link : {12u, 30u}) {
            ASSERT_EQ(read_global(link, block), 0u);
            for (uint32_t i = 0; i < FIB_IP_GLBL_STATS_COUNT; ++i) {
                EXPECT_EQ(block[i], i == FIB_GS_discard_drop ? ~uint64_t{0} - 6 : 1000) << "counter " << i;
            }
        }
        // IPv6 without arrays, then with the live array only: refused after the gate.
        EXPECT_EQ(read_global(19, block), kBad);
        EXPECT_EQ(clear_global(32, 9), kBad);
        fib_shm_ctx_st *h6 = db_.header(FIB_PROTOCOL_IPV6);
        h6->ip_counters = db_.alloc(FIB_PROTOCOL_IPV6, FIB_IP_GLBL_STATS_BLOCK_SIZE);
        h6->ip_counters_size = FIB_IP_GLBL_STATS_BLOCK_SIZE;
        EXPECT_EQ(read_global(32, block), kBad);
    });
}

// With the events debug type on, a read prints its block in three lines, each counter under
// its own name (counter 17 only in the MPLS read, 51 to 53 in none).
TEST_F(StatsShm, GlobalReadPrintsEachCounterUnderItsName) {
    run([&] {
        const StatsDb::GlobalArrays v4 = sdb_.global_counters(FIB_PROTOCOL_IPV4);
        ASSERT_NE(v4.live, nullptr);
        for (uint32_t i = 0; i < FIB_IP_GLBL_STATS_COUNT; ++i) {
            v4.live[i] = i;
        }
        fib_dbg_evts_array[0].enabled = 1;
        Block block{};
        ASSERT_EQ(read_global(30, block), 0u);
        for (const char *text : {
                 "Global DYX DROPS for protocol:30 no_route_drop:0, no_route:1, ",
                 "rp_destined_drop:16, gre_lkup_fail_drop:18, gre_error_drop:19, lisp_punt_drop:20, "
                 "lisp_encap_err_drop:21, lisp_decap_err_drop:22",
                 "Global DYX EXCEPTIONS for protocol:30 switched:23, received:24, consumed:25, ",
                 "fragmented:35, slow_encapsulation:36, lisp_v4_encap:47, lisp_v4_decap:48, "
                 "lisp_v6_encap:49, "
                 "lisp_v6_decap:50",
                 "Global DYX IP traffic for protocol:30 hop_count:37, format_error:38, ",
                 "number_of_fragments:45, forced_drop:46",
             }) {
            EXPECT_TRUE(printed(text)) << text;
        }
    });
}

// The MPLS read takes the five root counters, widened, into 17, 35, 1, 14 and 51; every other
// counter is 0 and a clear changes nothing.
TEST_F(StatsShm, MplsReadFillsItsFiveCounters) {
    run([&] {
        Block block{};
        EXPECT_EQ(read_global(13, block), kBad);  // no MPLS root record yet
        EXPECT_TRUE(fib::testing::logged(" MPLS-EXT-SHM-ROOT is not initialized"));

        fib_mpls_root_st *root = sdb_.mpls_root();
        ASSERT_NE(root, nullptr);
        *root = {0xfffffff1u, 2, 3, 4, 5, 66, 77, 88, 0};
        for (const uint32_t link : {13u, 35u}) {
            ASSERT_EQ(read_global(link, block), 0u);
            Block want{};
            want[17] = 0xfffffff1u;
            want[35] = 2;
            want[1] = 3;
            want[14] = 4;
            want[51] = 5;
            EXPECT_EQ(block, want);
        }
        EXPECT_EQ(clear_global(13, 9), 0u);
        EXPECT_EQ(root->drops, 0xfffffff1u);
        EXPECT_EQ(root->rpf_multi_label_drops, 5u);
    });
}

// Clear kinds move the baseline of their group only; 9 (and any other value) clears all 54.
TEST_F(StatsShm, ClearKindsMoveTheirGroup) {
    run([&] {
        const StatsDb::GlobalArrays v6 = sdb_.global_counters(FIB_PROTOCOL_IPV6);
        ASSERT_NE(v6.live, nullptr);
        const struct {
            uint32_t kind;
            uint32_t first, last;
        } cases[] = {{1, 0, 22}, {2, 23, 36}, {3, 37, 53}, {9, 0, 53}, {0, 0, 53}};
        for (const auto &c : cases) {
            for (uint32_t i = 0; i < FIB_IP_GLBL_STATS_COUNT; ++i) {
                v6.live[i] = 500 + i;
                v6.baseline[i] = 0;
            }
            ASSERT_EQ(clear_global(19, c.kind), 0u);
            Block block{};
            ASSERT_EQ(read_global(32, block), 0u);
            for (uint32_t i = 0; i < FIB_IP_GLBL_STATS_COUNT; ++i) {
                const bool cleared = i >= c.first && i <= c.last;
                EXPECT_EQ(block[i], cleared ? 0u : 500u + i) << "kind " << c.kind << " counter " << i;
            }
            EXPECT_EQ(v6.live[FIB_GS_switched], 500u + FIB_GS_switched);  // live untouched
        }
        // The IPv4 arrays are their own.
        EXPECT_EQ(clear_global(12, 9), kBad);
    });
}

// uRPF reads per interface: the record's image for IP, MPLS counters summed over both MPLS
// extensions, skipped and missing interfaces, entries at i times the entry size.
TEST_F(StatsShm, RpfReadsPerInterface) {
    run([&] {
        fib_idb_st *a = fib::testing::interface_with(db_, kIfA);
        fib_idb_st *b = fib::testing::interface_with(db_, kIfB);
        fib::testing::interface_with(db_, kIfD);
        fib_rpf_info_st *rec = fib::testing::rpf_record(db_, FIB_SHM_COMMON, 1, 0, 0);
        ASSERT_NE(rec, nullptr);
        rec->stats = {1, 1, 77, kIfA};
        std::memset(reinterpret_cast<uint8_t *>(&rec->stats) + 20, 0x11, 4);  // its tail is copied too
        ASSERT_NE(fib::testing::ip_ext(db_, a, FIB_PROTOCOL_IPV4, nullptr, rec), nullptr);
        ASSERT_NE(fib::testing::ip_ext(db_, b, FIB_PROTOCOL_IPV4, nullptr, nullptr), nullptr);

        // Plain IPv4 entries: A its image; B (no record) enable 0 only; C no extension; D skipped.
        std::vector<uint8_t> area(4 * 24, 0xab);
        ifhtype ifhs[4] = {kIfA, kIfB, kIfC, kIfD};
        uint32_t results[4] = {0, 0, 0, 99};
        fib_statistics_req_st req{12, 4, 24, 0, area.data(), ifhs, results};
        ASSERT_EQ(fib_statistics_get_rpf(&req), 0u);
        EXPECT_EQ(results[0], 0u);
        EXPECT_EQ(results[1], 0u);
        EXPECT_EQ(results[2], FIB_STATS_RESULT_NOT_FOUND);
        EXPECT_EQ(results[3], 99u);
        fib_statistics_bag_rpf e0, e1;
        std::memcpy(&e0, &area[0], 24);
        std::memcpy(&e1, &area[24], 24);
        EXPECT_EQ(e0.fsbr_perif_supported, 1u);
        EXPECT_EQ(e0.fsbr_enable, 1u);
        EXPECT_EQ(e0.fsbr_drops, 77u);
        EXPECT_EQ(e0.fsbr_ifh, kIfA);
        EXPECT_EQ(e1.fsbr_enable, 0u);
        EXPECT_EQ(e1.fsbr_perif_supported, 0xababababu);  // only the enable flag is written
        for (size_t k = 48; k < area.size(); ++k) {
            ASSERT_EQ(area[k], 0xab) << "byte " << k;  // C and D untouched
        }

        // Extended entries for IPv4: the 24-byte image at the start, the other 16 bytes kept.
        std::vector<uint8_t> ext_area(40, 0xcd);
        uint32_t one_result[1] = {0};
        fib_statistics_req_st ext_req{30, 1, 40, 0, ext_area.data(), ifhs, one_result};
        ASSERT_EQ(fib_statistics_get_ext_rpf(&ext_req), 0u);
        EXPECT_EQ(std::memcmp(ext_area.data(), &rec->stats, 24), 0);
        for (size_t k = 24; k < 40; ++k) {
            ASSERT_EQ(ext_area[k], 0xcd) << "byte " << k;
        }

        // MPLS: A has counters on both MPLS extensions, B an extension without counters.
        fib_mpls_rpf_counters_st *v4c = sdb_.mpls_rpf_counters(a, 0);
        fib_mpls_rpf_counters_st *v6c = sdb_.mpls_rpf_counters(a, 2);
        ASSERT_NE(v4c, nullptr);
        ASSERT_NE(v6c, nullptr);
        *v4c = {3, 4};
        *v6c = {5, 6};
        ASSERT_NE(sdb_.mpls_ext(b, 0, false), nullptr);
        std::vector<uint8_t> m_area(3 * 40, 0xef);
        uint32_t m_results[3] = {0, 0, 0};
        fib_statistics_req_st m_req{13, 3, 40, 0, m_area.data(), ifhs, m_results};
        ASSERT_EQ(fib_statistics_get_rpf(&m_req), 0u);
        EXPECT_EQ(m_results[0], 0u);
        EXPECT_EQ(m_results[1], 0u);
        EXPECT_EQ(m_results[2], FIB_STATS_RESULT_NOT_FOUND);
        fib_statistics_bag_extended_rpf m0, m1;
        std::memcpy(&m0, &m_area[0], 40);
        std::memcpy(&m1, &m_area[40], 40);
        EXPECT_EQ(m0.fsbl_rpf.fsbr_enable, 1u);
        EXPECT_EQ(m0.fsbl_rpf.fsbr_drops, 8u);
        EXPECT_EQ(m0.fsbl_multi_label_drops, 10u);
        EXPECT_EQ(m1.fsbl_rpf.fsbr_enable, 0u);  // zeroed: no counters anywhere
        EXPECT_EQ(m1.fsbl_rpf.fsbr_drops, 0u);
        EXPECT_EQ(m1.fsbl_multi_label_drops, 0u);
        EXPECT_EQ(m_area[80], 0xef);

        // A link type of no protocol reaches the loop only through the extended read: reported,
        // entry untouched, the call still succeeds.
        std::vector<uint8_t> bad_area(40, 0x5a);
        uint32_t bad_result[1] = {0};
        fib_statistics_req_st bad_req{0, 1, 40, 0, bad_area.data(), ifhs, bad_result};
        EXPECT_EQ(fib_statistics_get_ext_rpf(&bad_req), 0u);
        EXPECT_EQ(bad_result[0], 0u);
        EXPECT_EQ(bad_area, std::vector<uint8_t>(40, 0x5a));
        EXPECT_TRUE(fib::testing::logged("get rpf stats with invalid protocol 0"));
    });
}

TEST_F(StatsShm, RpfClearPerInterface) {
    run([&] {
        fib_idb_st *a = fib::testing::interface_with(db_, kIfA);
        fib_idb_st *b = fib::testing::interface_with(db_, kIfB);
        fib_rpf_info_st *rec = fib::testing::rpf_record(db_, FIB_SHM_COMMON, 1, 0, 0);
        rec->stats = {1, 1, 77, kIfA};
        fib::testing::ip_ext(db_, a, FIB_PROTOCOL_IPV6, nullptr, rec);
        fib::testing::ip_ext(db_, b, FIB_PROTOCOL_IPV6, nullptr, nullptr);
        ifhtype ifhs[3] = {kIfA, kIfB, kIfC};
        uint32_t results[3] = {0, 0, 0};
        fib_statistics_clear_req_st req{19, 3, ifhs, results};
        ASSERT_EQ(fib_statistics_clear_rpf(&req), 0u);
        EXPECT_EQ(rec->stats.fsbr_drops, 0u);
        EXPECT_EQ(rec->stats.fsbr_enable, 1u);
        EXPECT_EQ(results[0], 0u);
        EXPECT_EQ(results[1], FIB_STATS_RESULT_NO_URPF);
        EXPECT_EQ(results[2], FIB_STATS_RESULT_NOT_FOUND);

        fib_mpls_rpf_counters_st *v4c = sdb_.mpls_rpf_counters(a, 0);
        fib_mpls_rpf_counters_st *v6c = sdb_.mpls_rpf_counters(a, 2);
        *v4c = {3, 4};
        *v6c = {5, 6};
        uint32_t m_results[3] = {0, 0, 0};
        fib_statistics_clear_req_st m_req{35, 3, ifhs, m_results};
        ASSERT_EQ(fib_statistics_clear_rpf(&m_req), 0u);
        EXPECT_EQ(v4c->drops + v4c->multi_label_drops + v6c->drops + v6c->multi_label_drops, 0u);
        EXPECT_EQ(m_results[1], 0u);  // an interface without MPLS counters clears nothing
        EXPECT_EQ(m_results[2], FIB_STATS_RESULT_NOT_FOUND);

        uint32_t bad_result[1] = {0};
        fib_statistics_clear_req_st bad_req{99, 1, ifhs, bad_result};
        EXPECT_EQ(fib_statistics_clear_rpf(&bad_req), 0u);
        EXPECT_TRUE(fib::testing::logged("clear rpf stats with invalid protocol 99"));
    });
}

TEST_F(StatsShm, BgpPolicyAccountingReadAndClear) {
    run([&] {
        fib_idb_st *a = fib::testing::interface_with(db_, kIfA);
        fib_idb_ext_base_st *ext = fib::testing::ip_ext(db_, a, FIB_PROTOCOL_IPV4, nullptr, nullptr);
        fib_bgp_pa_acct_st *in = sdb_.bgp_pa(ext, false, true, true);
        fib_bgp_pa_acct_st *out = sdb_.bgp_pa(ext, true, false, true);
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        for (uint32_t t = 0; t < FIB_BGP_PA_TRAFFIC_INDEXES; ++t) {
            in->source->entry[t] = {t, 100 * t};
            in->destination->entry[t] = {t + 1, 100 * t + 1};
            out->destination->entry[t] = {t + 2, 100 * t + 2};
        }
        std::vector<fib_statistics_bag_bgp_pa> entries(3);
        std::memset(static_cast<void *>(entries.data()), 0, entries.size() * sizeof entries[0]);
        ifhtype ifhs[3] = {kIfA, kIfB, kIfC};
        uint32_t results[3] = {0, 0, 7};
        fib_statistics_bgp_pa_req_st req{};
        req.link_type = 12;
        req.count = 3;
        req.size = 5000;  // larger than one entry: entries still lie 4128 bytes apart
        req.data = entries.data();
        req.ifhs = ifhs;
        req.results = results;
        ASSERT_EQ(fib_statistics_get_bgp_pa(&req), 0u);
        EXPECT_EQ(results[0], 0u);
        EXPECT_EQ(results[1], FIB_STATS_ZERK_NO_BGP_PA);
        EXPECT_EQ(results[2], 7u);
        EXPECT_EQ(req.input_configured, 1u);
        EXPECT_EQ(req.input_tables, 3u);
        EXPECT_EQ(req.output_configured, 1u);
        EXPECT_EQ(req.output_tables, 2u);
        const fib_statistics_bag_bgp_pa &e = entries[0];
        EXPECT_EQ(e.fsbb_ifhandle, kIfA);
        EXPECT_EQ(
            e.fsbb_input_configured + e.fsbb_input_source_configured + e.fsbb_input_destination_configured,
            3u);
        EXPECT_EQ(e.fsbb_output_configured, 1u);
        EXPECT_EQ(e.fsbb_output_source_configured, 0u);
        EXPECT_EQ(e.fsbb_output_destination_configured, 1u);
        EXPECT_EQ(e.fsbb_input.fsbbd_source[63].fsc_packets, 63u);
        EXPECT_EQ(e.fsbb_input.fsbbd_source[63].fsc_bytes, 6300u);
        EXPECT_EQ(e.fsbb_input.fsbbd_destination[5].fsc_bytes, 501u);
        EXPECT_EQ(e.fsbb_output.fsbbd_destination[0].fsc_packets, 2u);
        EXPECT_EQ(e.fsbb_output.fsbbd_source[9].fsc_packets, 0u);
        EXPECT_EQ(entries[1].fsbb_ifhandle, 0u);

        // MPLS has no IP extension to account on.
        uint32_t m_result[1] = {0};
        fib_statistics_bgp_pa_req_st m_req = req;
        m_req.link_type = 13;
        m_req.count = 1;
        m_req.results = m_result;
        ASSERT_EQ(fib_statistics_get_bgp_pa(&m_req), 0u);
        EXPECT_EQ(m_result[0], FIB_STATS_ZERK_NO_BGP_PA);

        uint32_t c_results[2] = {0, 0};
        fib_statistics_clear_req_st clear{30, 2, ifhs, c_results};
        ASSERT_EQ(fib_statistics_clear_bgp_pa(&clear), 0u);
        EXPECT_EQ(c_results[0], 0u);
        EXPECT_EQ(c_results[1], FIB_STATS_RESULT_NOT_FOUND);
        const fib_bgp_pa_table_st zero{};
        EXPECT_EQ(std::memcmp(in->source, &zero, sizeof zero), 0);
        EXPECT_EQ(std::memcmp(in->destination, &zero, sizeof zero), 0);
        EXPECT_EQ(std::memcmp(out->destination, &zero, sizeof zero), 0);
    });
}

// Each L2TPv3 read returns what accumulated since the previous read of those counters; mask
// bits 2 and 3 read counters 5 and 4 into their own words and leave every other word alone.
TEST_F(StatsShm, L2tpv3ReadsSinceThePreviousRead) {
    run([&] {
        uint64_t data[6];
        ifhtype ifhs[1] = {kTunnel};
        uint32_t results[1] = {0};
        const auto read = [&](uint32_t mask) {
            std::fill(std::begin(data), std::end(data), 0xaaaa);
            fib_statistics_l2tpv3_req_st req{12, 1, mask, 48, ifhs, data, results};
            return fib_statistics_get_l2tpv3_tunnel(&req);
        };
        EXPECT_EQ(read(15), FIB_STATS_ZERK_NO_TUNNEL);  // none recorded yet
        EXPECT_EQ(fib_statistics_incr_l2tpv3_stat(12, kTunnel, 0, 1), FIB_STATS_ZERK_NO_TUNNEL);

        fib_l2tpv3_local_tunnel_st *t = sdb_.l2tpv3_tunnel(kTunnel);
        ASSERT_NE(t, nullptr);
        for (uint32_t n = 0; n < 6; ++n) {
            t->live[n] = 10 * (n + 1);
            t->baseline[n] = n;
        }
        ASSERT_EQ(read(15), 0u);
        for (uint32_t n = 0; n < 6; ++n) {
            EXPECT_EQ(data[n], 9 * n + 10) << "word " << n;
        }
        ASSERT_EQ(read(15), 0u);
        EXPECT_EQ(std::count(std::begin(data), std::end(data), 0u), 6);

        EXPECT_EQ(fib_statistics_incr_l2tpv3_stat(12, kTunnel, 5, 7), 0u);
        EXPECT_EQ(fib_statistics_incr_l2tpv3_stat(30, kTunnel, 4, 9), 0u);
        EXPECT_EQ(fib_statistics_incr_l2tpv3_stat(30, kTunnel + 1, 4, 9), FIB_STATS_ZERK_NO_TUNNEL);
        ASSERT_EQ(read(4), 0u);
        EXPECT_EQ(data[5], 7u);
        EXPECT_EQ(std::count(std::begin(data), std::end(data), 0xaaaau), 5);
        ASSERT_EQ(read(8), 0u);
        EXPECT_EQ(data[4], 9u);
        EXPECT_EQ(std::count(std::begin(data), std::end(data), 0xaaaau), 5);

        ifhs[0] = kTunnel + 1;
        EXPECT_EQ(read(1), FIB_STATS_ZERK_NO_TUNNEL);
    });
}

// Packet threads count while a statistics thread reads: every L2TPv3 count shows up exactly
// once over the reads (a read that took the live counter twice, once for the answer and once
// for the new baseline, dropped what arrived in between), and the global live counters hold
// every add while global reads run.
TEST_F(StatsShm, ThreadsLoseNoCount) {
    run([&] {
        fib_l2tpv3_local_tunnel_st *t = sdb_.l2tpv3_tunnel(kTunnel);
        const StatsDb::GlobalArrays v4 = sdb_.global_counters(FIB_PROTOCOL_IPV4);
        ASSERT_NE(t, nullptr);
        ASSERT_NE(v4.live, nullptr);
        constexpr int kWriters = 4, kAdds = 100000;
        std::atomic<int> running{kWriters};
        uint64_t seen = 0;
        std::thread reader([&] {
            uint64_t data[6] = {};
            ifhtype ifhs[1] = {kTunnel};
            uint32_t results[1] = {0};
            Block block{};
            fib_statistics_l2tpv3_req_st req{30, 1, 1, 48, ifhs, data, results};
            for (int round = 0;; ++round) {
                const bool last = running.load() == 0;
                ASSERT_EQ(fib_statistics_get_l2tpv3_tunnel(&req), 0u);
                seen += data[0];
                if (round % 64 == 0) {
                    ASSERT_EQ(read_global(12, block), 0u);
                }
                if (last) {
                    break;
                }
            }
        });
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&running] {
                for (int i = 0; i < kAdds; ++i) {
                    fib_statistics_incr_l2tpv3_stat(12, kTunnel, 0, 1);
                    if (i % 8 == 0) {
                        fib_statistics_upd_ip_glbl_stats(30, FIB_GS_switched);
                    }
                }
                --running;
            });
        }
        for (std::thread &w : writers) {
            w.join();
        }
        reader.join();
        EXPECT_EQ(seen, uint64_t{kWriters} * kAdds);
        EXPECT_EQ(v4.live[FIB_GS_switched], uint64_t{kWriters} * kAdds / 8);
    });
}

// What a call did in a child of its own: its code, or the signal that ended the child.
struct Outcome {
    int signal = 0;
    uint32_t code = 0;
    bool operator==(const Outcome &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Outcome &o) {
    return o.signal != 0 ? os << "died by signal " << o.signal : os << "code 0x" << std::hex << o.code;
}
Outcome in_own_child(const std::function<uint32_t()> &call) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {-1, 0};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        const uint32_t code = call();
        (void)!write(fds[1], &code, sizeof code);
        _exit(0);
    }
    close(fds[1]);
    uint32_t code = 0xdeadu;
    const bool got = read(fds[0], &code, sizeof code) == sizeof code;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        return {WTERMSIG(status), 0};
    }
    return {0, got ? code : 0xdeadu};
}

// The FIB manager's pointers to counter records (the IPv4 counter arrays, the L2TPv3 tunnel, the
// MPLS root record, and the root records of the IPv4 and MPLS windows) are damaged one at a time:
// a wild low address, an address 64 MiB past the window, a misaligned one, and one inside the
// window whose record runs past its end. Every getter, clearer and increment that follows the
// pointer answers a code (0x4ff40200, or the tunnel lookup's no-tunnel code) in a child of its
// own and never dies or writes: the sound counters read the same afterwards.
TEST_F(StatsShm, DamagedPointersToCountersAnswerCodes) {
    run([&] {
        const StatsDb::GlobalArrays v4 = sdb_.global_counters(FIB_PROTOCOL_IPV4);
        fib_l2tpv3_local_tunnel_st *tunnel = sdb_.l2tpv3_tunnel(kTunnel);
        fib_mpls_root_st *mroot = sdb_.mpls_root();
        ASSERT_NE(v4.live, nullptr);
        ASSERT_NE(tunnel, nullptr);
        ASSERT_NE(mroot, nullptr);
        v4.live[FIB_GS_switched] = 41;
        tunnel->live[0] = 7;
        mroot->drops = 5;

        // Where each window ends, as the window service placed it.
        const auto window_end = [](uint32_t slot) {
            uint64_t base = 0, size = 0;
            EXPECT_EQ(pagebay_platform_info(fib::testing::window_name(slot), &base, &size), 0u);
            return base + size;
        };
        const uint64_t kMiB64 = uint64_t{64} << 20;
        const struct {
            const char *name;
            std::function<void *(uint32_t slot, void *sound)> word;
        } damage[] = {
            {"0x10", [](uint32_t, void *) { return reinterpret_cast<void *>(0x10); }},
            {"64 MiB past the window",
             [&](uint32_t slot, void *) { return reinterpret_cast<void *>(window_end(slot) + kMiB64); }},
            {"misaligned", [](uint32_t, void *sound) { return static_cast<void *>(static_cast<char *>(sound) + 4); }},
            {"a record running past the window's end",
             [&](uint32_t slot, void *) { return reinterpret_cast<void *>(window_end(slot) - 16); }},
        };

        void **counters = &db_.header(FIB_PROTOCOL_IPV4)->ip_counters;
        void **v4_root = &db_.header(FIB_PROTOCOL_IPV4)->root;
        void **mpls_root_root = &db_.header(FIB_PROTOCOL_MPLS)->root;
        void **tunnel_word = &db_.proto_root(FIB_PROTOCOL_IPV4)->local_tunnel;
        void **mpls_word = &db_.proto_root(FIB_PROTOCOL_MPLS)->mpls_root;

        Block block{};
        uint64_t data[6] = {};
        ifhtype ifhs[1] = {kTunnel};
        uint32_t results[1] = {0};
        const auto get = [&] { return read_global(12, block); };
        const auto clear = [&] { return clear_global(30, 9); };
        const auto increment = [&] {
            fib_statistics_upd_ip_glbl_stats(12, FIB_GS_switched);
            return 0u;
        };
        const auto tunnel_read = [&] {
            fib_statistics_l2tpv3_req_st req{12, 1, 15, 48, ifhs, data, results};
            return fib_statistics_get_l2tpv3_tunnel(&req);
        };
        const auto tunnel_increment = [&] { return fib_statistics_incr_l2tpv3_stat(12, kTunnel, 0, 1); };
        const auto mpls_read = [&] { return read_global(13, block); };
        const Outcome bad{0, kBad}, no_tunnel{0, FIB_STATS_ZERK_NO_TUNNEL}, ignored{0, 0};
        const struct {
            const char *pointer;
            void **word;
            uint32_t slot;
            const char *op;
            std::function<uint32_t()> call;
            Outcome want;
        } rows[] = {
            {"counter array", counters, FIB_PROTOCOL_IPV4, "get", get, bad},
            {"counter array", counters, FIB_PROTOCOL_IPV4, "clear", clear, bad},
            {"counter array", counters, FIB_PROTOCOL_IPV4, "increment", increment, ignored},
            {"tunnel", tunnel_word, FIB_PROTOCOL_IPV4, "tunnel read", tunnel_read, no_tunnel},
            {"tunnel", tunnel_word, FIB_PROTOCOL_IPV4, "tunnel increment", tunnel_increment, no_tunnel},
            {"MPLS root", mpls_word, FIB_PROTOCOL_MPLS, "MPLS read", mpls_read, bad},
            {"IPv4 root record", v4_root, FIB_PROTOCOL_IPV4, "tunnel read", tunnel_read, bad},
            {"IPv4 root record", v4_root, FIB_PROTOCOL_IPV4, "tunnel increment", tunnel_increment, bad},
            {"MPLS root record", mpls_root_root, FIB_PROTOCOL_MPLS, "MPLS read", mpls_read, bad},
        };
        int died = 0;
        for (const auto &r : rows) {
            for (const auto &d : damage) {
                SCOPED_TRACE(std::string(r.pointer) + " " + d.name + ": " + r.op);
                void *sound = *r.word;
                *r.word = d.word(r.slot, sound);
                const Outcome got = in_own_child(r.call);
                *r.word = sound;
                died += got.signal != 0 ? 1 : 0;
                EXPECT_EQ(got, r.want);
            }
        }
        std::printf("damaged counter pointers: %d of %zu calls died\n", died, std::size(rows) * std::size(damage));
        std::fflush(stdout);
        // Nothing was written through a damaged word, and the sound records still answer.
        ASSERT_EQ(read_global(12, block), 0u);
        EXPECT_EQ(block[FIB_GS_switched], 41u);
        ASSERT_EQ(tunnel_read(), 0u);
        EXPECT_EQ(data[0], 7u);
        ASSERT_EQ(mpls_read(), 0u);
        EXPECT_EQ(block[17], 5u);
    });
}

// The records an interface refers to (its uRPF record, its BGP policy-accounting record and a
// table of it, the MPLS uRPF counters of an MPLS extension) behind a wild pointer: each read and
// clear answers 0x4ff40200 in that interface's result word, in a child of its own, and never dies.
TEST_F(StatsShm, DamagedInterfaceRecordsAnswerInTheirResult) {
    run([&] {
        fib_idb_st *a = fib::testing::interface_with(db_, kIfA);
        fib_rpf_info_st *rec = fib::testing::rpf_record(db_, FIB_SHM_COMMON, 1, 0, 0);
        fib_idb_ext_base_st *ext = fib::testing::ip_ext(db_, a, FIB_PROTOCOL_IPV4, nullptr, rec);
        ASSERT_NE(ext, nullptr);
        fib_bgp_pa_acct_st *acct = sdb_.bgp_pa(ext, false, true, true);
        fib_idb_ext_mpls_st *mpls = sdb_.mpls_ext(a, 0, true);
        ASSERT_NE(acct, nullptr);
        ASSERT_NE(mpls, nullptr);
        fib_idb_ext_ip_part_st &ip = reinterpret_cast<fib_idb_ext_ipv4_st *>(ext)->ip;
        void *const wild = reinterpret_cast<void *>(0x10);

        std::vector<uint8_t> area(FIB_STATS_BGP_PA_ENTRY_SIZE);
        ifhtype ifhs[1] = {kIfA};
        uint32_t results[1] = {0};
        const auto rpf = [&](uint32_t link) {
            return [&, link] {
                results[0] = 0;
                fib_statistics_req_st r{link, 1, 40, 0, area.data(), ifhs, results};
                return fib_statistics_get_ext_rpf(&r) == 0 ? results[0] : 0xdead;
            };
        };
        const auto clear_rpf = [&](uint32_t link) {
            return [&, link] {
                results[0] = 0;
                fib_statistics_clear_req_st r{link, 1, ifhs, results};
                return fib_statistics_clear_rpf(&r) == 0 ? results[0] : 0xdead;
            };
        };
        const auto bgp = [&] {
            results[0] = 0;
            fib_statistics_bgp_pa_req_st r{};
            r.link_type = 12;
            r.count = 1;
            r.size = FIB_STATS_BGP_PA_ENTRY_SIZE;
            r.data = area.data();
            r.ifhs = ifhs;
            r.results = results;
            return fib_statistics_get_bgp_pa(&r) == 0 ? results[0] : 0xdead;
        };
        const auto clear_bgp = [&] {
            results[0] = 0;
            fib_statistics_clear_req_st r{12, 1, ifhs, results};
            return fib_statistics_clear_bgp_pa(&r) == 0 ? results[0] : 0xdead;
        };
        const struct {
            const char *what;
            void **word;
            std::function<uint32_t()> call;
        } rows[] = {
            {"uRPF record: read", &ip.urpf, rpf(12)},
            {"uRPF record: clear", &ip.urpf, clear_rpf(12)},
            {"BGP accounting record: read", &ip.bgp_pa_in, bgp},
            {"BGP accounting record: clear", &ip.bgp_pa_in, clear_bgp},
            {"BGP source table: read", reinterpret_cast<void **>(&acct->source), bgp},
            {"BGP source table: clear", reinterpret_cast<void **>(&acct->source), clear_bgp},
            {"MPLS uRPF counters: read", &mpls->rpf_counters, rpf(13)},
            {"MPLS uRPF counters: clear", &mpls->rpf_counters, clear_rpf(13)},
        };
        for (const auto &r : rows) {
            SCOPED_TRACE(r.what);
            ASSERT_EQ(in_own_child(r.call), (Outcome{0, 0}));  // sound
            void *sound = *r.word;
            *r.word = wild;
            EXPECT_EQ(in_own_child(r.call), (Outcome{0, kBad}));
            *r.word = sound;
        }
    });
}

}  // namespace
