// MPLS multicast over the fixture's database: the output list's platform data (the host's, or
// the list's own only when it fits the caller's buffer), the P2MP TE and LSM head ends with the
// labels they push (read back by tshark from a pcap), every failure position of the push, the
// label stacks of a multicast path (plain, over a TE tunnel, recursive) and the GMPLS
// input-tunnel search on single- and two-stage platforms.
#include "fib_mpls_p2mp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fib_debug.h"
#include "fib_mpls_fwd.h"
#include "fib_nh.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_ldi.h"
#include "fibdb/fibdb_mpls.h"
#include "fibdb/fibdb_nh.h"
#include "fibdb/fibdb_p2mp.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "fibdb/in_child.h"
#include "packets.h"
#include "plat/platform.h"
#include "plat/testing.h"
#include "plat/testing_pak.h"
#include "plat/testing_platform.h"
#include "plat/zerk.h"
#include "tshark.h"

namespace {

// The host process's answer for an output list's platform data: this program plays the host.
struct HostAnswer {
    int rc = 95;  // the platform keeps no data of its own
    std::vector<uint8_t> data;
    // Counted for each query, whatever rc is. The platform data test assigns the whole struct
    // before a case, which sets this back to 0, and then expects exactly one query per call, also
    // when the list's own data is used in the end.
    int calls = 0;
} g_host;

}  // namespace

// C linkage and default visibility keep the symbol unmangled and exported, so that code outside
// this source can bind to it by its plain name. Renaming it or hiding it would leave the program
// without the answer that g_host is meant to give.
extern "C" __attribute__((visibility("default"))) int fib_get_fgid_platform_data_from_mol(void *, void *buf,
                                                                                          void *len) {
    ++g_host.calls;
    // With any other rc neither the buffer nor the length is touched. The platform error case
    // depends on this: its length stays at the 16 it started with and its buffer stays 0xee.
    if (g_host.rc == 0) {
        auto *room = static_cast<uint16_t *>(len);
        // The length is in and out: on entry the room, on return the bytes copied. With room 16
        // and the data {9, 8, 7}, n is 3 and the caller reads 3. The minimum keeps the copy inside
        // the caller's buffer when the data is longer.
        const size_t n = std::min<size_t>(*room, g_host.data.size());
        std::memcpy(buf, g_host.data.data(), n);
        *room = static_cast<uint16_t>(n);
    }
    return g_host.rc;
}

namespace {

using Bytes = std::vector<uint8_t>;
using fib::testing::FibDb;
using fib::testing::logged;

constexpr uint32_t kNone = FIB_MPLS_LABEL_STACK_NONE;
// The two trees get different labels and different platform data, so a head end that picked the
// wrong tree shows up in the pushed label as well as in the returned bytes.
constexpr uint32_t kMte = 0x900, kLocalLabel = 5000, kLsm = 77, kLsmLabel = 6000;
// The handles lie 0x10 apart because the input tunnel tests derive neighbours from them, kIn + 1
// to kIn + 4 and kGmpls + 1, which must not collide with another base handle.
constexpr uint32_t kOutIfh = 0x910, kTe = 0x920, kIn = 0x930, kGmpls = 0x940;

// ---- Platform data of an output list ----

TEST(P2mpPlatformData, HostDataOrTheListsOwnWhenItFits) {
    struct Case {
        const char *name;
        int host_rc;
        Bytes host_data;
        Bytes own;
        uint16_t room;
        zerkno want_rc;
        // The length on return. A refusal for lack of room leaves it as it was: 8 own bytes
        // against room 4 give code 22 and length 4, not the 8 that would be needed.
        uint16_t want_len;
        Bytes want_buf;  // the first bytes of the buffer; the rest stays 0xee
    };
    const Case cases[] = {
        {"the platform's data", 0, {9, 8, 7}, {1, 2, 3, 4}, 16, 0, 3, {9, 8, 7}},
        {"own data, room to spare", 95, {}, {1, 2, 3, 4}, 16, 0, 4, {1, 2, 3, 4}},
        {"own data filling the buffer", 95, {}, {1, 2, 3, 4}, 4, 0, 4, {1, 2, 3, 4}},
        {"own data longer than the buffer", 95, {}, {1, 2, 3, 4, 5, 6, 7, 8}, 4, 22, 4, {}},
        {"no own data", 95, {}, {}, 16, 0, 0, {}},
        {"platform error passed through", 0x4ff40400, {}, {1, 2}, 16, 0x4ff40400u, 16, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A zeroed record on the stack takes the place of a database object. It is aligned to 8
        // because it is accessed through a structure that holds pointers, which a plain byte array
        // need not be aligned for.
        alignas(8) uint8_t record[sizeof(fib_mpls_mol_st)] = {};
        auto *mol = reinterpret_cast<fib_mpls_mol_st *>(record);
        mol->base.fb_type = FIB_DATA_TYPE_MOL;
        // The list borrows the bytes of the case and owns nothing, so the cases must outlive the
        // call. For an empty vector the pointer may be null; the length 0 set next is what says
        // that there is no data.
        fib::testing::mol_fields(mol)->pd = c.own.data();
        fib::testing::mol_fields(mol)->pd_len = static_cast<uint16_t>(c.own.size());
        g_host = {c.host_rc, c.host_data, 0};
        Bytes buf(16, 0xee);
        uint16_t len = c.room;
        EXPECT_EQ(fib_mpls_p2mp_mol_get_pddata(mol, buf.data(), &len), c.want_rc);
        EXPECT_EQ(g_host.calls, 1);
        EXPECT_EQ(len, c.want_len);
        Bytes want = c.want_buf;
        // The expectation is padded with the same filler as the buffer: {9, 8, 7} becomes those
        // three bytes and thirteen times 0xee. Comparing all 16 bytes thus also catches a write
        // past the reported length, or any write on a refusal.
        want.resize(16, 0xee);
        EXPECT_EQ(buf, want);
    }
    // Each of the last three calls leaves out one pointer and passes the other two, so every
    // argument is shown to be checked by itself. A missing one gives the same code 22 as a buffer
    // that is too small.
    alignas(8) uint8_t record[sizeof(fib_mpls_mol_st)] = {};
    auto *mol = reinterpret_cast<fib_mpls_mol_st *>(record);
    uint8_t buf[4];
    uint16_t len = 4;
    EXPECT_EQ(fib_mpls_p2mp_mol_get_pddata(nullptr, buf, &len), 22u);
    EXPECT_EQ(fib_mpls_p2mp_mol_get_pddata(mol, nullptr, &len), 22u);
    EXPECT_EQ(fib_mpls_p2mp_mol_get_pddata(mol, buf, nullptr), 22u);
}

// ---- The forwarding client ----

// What a scenario builds on top of the database: a multicast TE tunnel and an LSM tree, the
// debug types on, the host answering 95.
struct World {
    // Borrowed from the fixture, which outlives the scenario. The records made through it are kept
    // here as plain pointers and are not released by this struct.
    FibDb &db;
    fib_mpls_mol_st *mol = nullptr;
    fib_mpls_mol_st *lsm_mol = nullptr;
    fib_idb_st *out_idb = nullptr;

    explicit World(FibDb &d) : db(d) {
        // The tests recognise many outcomes by the printed line alone, so these debug types have
        // to be on before a scenario makes its first call. With them off the logged() checks would
        // fail although the forwarding code behaved as expected.
        for (uint32_t t : {FIB_DLT_ERRORS, 3u, 4u}) {
            fib_dbg_evts_array[t].enabled = 1;
        }
        g_host = {};
        // The output list comes before the interface that refers to it. Its three data bytes are
        // the plat_let=3 in the failure lines, and they make a caller's buffer of 2 bytes too
        // small.
        mol = fib::testing::p2mp_mol(db, kLocalLabel, 0, {0xa1, 0xa2, 0xa3});
        fib::testing::mte_interface(db, kMte, mol);
        lsm_mol = fib::testing::p2mp_mol(db, kLsmLabel, 0, {0xb1, 0xb2});
        fib::testing::lsm_tree(db, kLsm, lsm_mol);
        out_idb = db.interface(kOutIfh);
    }
    // An IPv4 or IPv6 packet with `headroom` free bytes; the IPv4 area holds TOS and TTL as the
    // platform's IPv4 code leaves them.
    static pak_wirepath_type *packet(bool v6, uint32_t headroom = 64, uint8_t tos = 0xa0, uint8_t ttl = 61) {
        pkt::Builder b;
        if (v6) {
            b.ipv6({.src = "2001:db8::1", .dst = "ff3e::8000:1"});
        } else {
            b.ipv4({.src = "10.0.0.1", .dst = "232.1.1.1"});
        }
        // The packet belongs to the caller, who must give it back with pak_wirepath_return_buffer,
        // or give back the packet a successful push returned in its place.
        pak_wirepath_type *pak = b.udp().payload(8).pak(headroom);
        void *area = nullptr;
        // The IPv4 area is filled for IPv6 packets too, because the push takes its EXP and TTL
        // from there in both cases. The IPv6 head end case with TOS 0x20 and TTL 9 in the area
        // expects EXP 1 and TTL 9 in the label.
        EXPECT_EQ(pak_wirepath_hssd_get_ptr(pak, *get_ipv4_hssd_id(), &area), 0);
        // Byte 12 holds the TOS and byte 13 the TTL. The top three bits of the TOS become the
        // label's EXP: 0xa0 >> 5 is 5, and 0xe0 >> 5 is 7.
        static_cast<uint8_t *>(area)[12] = tos;
        static_cast<uint8_t *>(area)[13] = ttl;
        return pak;
    }
};

class P2mp : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so no scenario starts on a database
    // that failed to come up.
    void SetUp() override { ASSERT_EQ(db_.status(), 0u); }
    // Runs one scenario in the child. The order matters: the stage count is set before the
    // forwarding client attaches, and the World, which needs both, is built last. If the client
    // does not attach, the assertion leaves the lambda and the scenario is not run.
    void run(uint8_t stages, const std::function<void(World &)> &scenario) {
        fib::testing::in_child([&] {
            db_.forwarding_stages(stages);
            ASSERT_TRUE(fib::testing::attach_forwarding_client(db_));
            World w(db_);
            scenario(w);
        });
    }
    FibDb db_;
};

// ---- Head ends ----

TEST_F(P2mp, TeHeadEndRefusesWithoutAValidTree) {
    run(1, [](World &w) {
        // The expected text is built from the error library's own string for code 22, so the test
        // follows that wording instead of fixing a copy of it.
        const std::string failed = std::string("fib_mpls_p2mp_te_lookup FAILED: ") + zerk_strerror(22);
        fib_idb_st *no_ext = fib::testing::mte_interface(w.db, 0x901, nullptr);
        // The helper creates an interface with an extension, so the extension is taken away
        // afterwards. That separates this case from 0x902, where the extension exists but names no
        // output list.
        no_ext->ext[0] = nullptr;
        fib::testing::mte_interface(w.db, 0x902, nullptr);
        fib::testing::mte_interface(w.db, 0x903, fib::testing::p2mp_mol(w.db, FIB_MPLS_LABEL_IMPLICIT_NULL));
        // 0x100000 is the first value that no longer fits the 20 bits of a label, the largest
        // label being 0xfffff. It must be refused as a local label just like implicit null, which
        // is in range but is not a label to put on the wire.
        fib::testing::mte_interface(w.db, 0x904, fib::testing::p2mp_mol(w.db, 0x100000));
        fib::testing::te_interface(w.db, 0x905, nullptr)->if_type = FIB_IF_TYPE_TUNNEL_TE;
        struct Case {
            const char *name;
            uint32_t ifh;
            const char *line;  // nullptr: nothing printed
        };
        // Handle 0 is turned away without a word. The others print the line for their own reason,
        // then the general head end line and the failed lookup. For the last two the reason is the
        // general line itself, so the handle is included to pin it down.
        const Case cases[] = {
            {"handle 0", 0, nullptr},
            {"no extension", 0x901, "MPLS-PKT-DROPp2mp fext is NULL"},
            {"no output list", 0x902, "MPLS-PKT-DROPmol of p2mp fext is NULL"},
            {"implicit-null local label", 0x903, "MPLS-PKT-DROPp2mp does not have valid LL"},
            {"marker local label", 0x904, "MPLS-PKT-DROPp2mp does not have valid LL"},
            {"a TE tunnel", 0x905, "MPLS-PKT-DROPP2MP TE-HEAD: NULL mol ifh=0x905"},
            {"an unknown handle", 0x906, "MPLS-PKT-DROPP2MP TE-HEAD: NULL mol ifh=0x906"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // Each case starts with a fresh record of printed lines; otherwise a line left by the
            // case before could satisfy logged() and hide a missing one.
            plat::testing::reset();
            pak_wirepath_type *pak = World::packet(false);
            const Bytes before = plat::testing::pak_bytes(pak);
            uint8_t pd[16];
            uint16_t len = sizeof pd;
            // A value the code would not produce by itself. It must survive, because a failed
            // lookup ends before the out argument is written, while a push that fails after its
            // first check sets it to 0.
            uint32_t out = 0xdead;
            EXPECT_EQ(fib_mpls_fwd_p2mp_te_pak(pak, c.ifh, &len, pd, &out), nullptr);
            EXPECT_EQ(len, sizeof pd);  // the tree was not found: the length stays
            EXPECT_EQ(out, 0xdeadu);
            EXPECT_EQ(plat::testing::pak_bytes(pak), before);
            if (c.line != nullptr) {
                EXPECT_TRUE(logged(c.line));
                EXPECT_TRUE(logged("MPLS-PKT-DROPP2MP TE-HEAD: NULL mol"));
                EXPECT_TRUE(logged(failed));
            } else {
                EXPECT_TRUE(plat::testing::debug_lines().empty());
            }
            // A null result means that the packet was not consumed, so it is still the caller's to
            // return.
            pak_wirepath_return_buffer(pak);
        }
    });
}

TEST_F(P2mp, LsmHeadEndRefusesUnknownIdsAndIdsWithoutTree) {
    run(1, [](World &w) {
        fib::testing::lsm_tree(w.db, kLsm + 1, nullptr);
        // An unknown id gives code 19. An id that exists without an output list gives code 0, so
        // the code alone does not tell success: the missing list has to be checked as well, and
        // the failure line is printed in both cases.
        const std::pair<uint32_t, zerkno> cases[] = {{kLsm + 5, 19}, {kLsm + 1, 0}};
        for (const auto &[id, code] : cases) {
            SCOPED_TRACE(id);
            plat::testing::reset();
            pak_wirepath_type *pak = World::packet(false);
            uint8_t pd[16];
            uint16_t len = sizeof pd;
            uint32_t out = 0;
            EXPECT_EQ(fib_mpls_fwd_p2mp_lsm_pak(pak, id, 1, &len, pd, &out), nullptr);
            EXPECT_EQ(len, sizeof pd);
            EXPECT_TRUE(
                logged(std::string("MPLS-PKT-DROPfib_mpls_p2mp_lsm_lookup FAILED: ") + zerk_strerror(code)));
            pak_wirepath_return_buffer(pak);
        }
    });
}

// Every failure of the push leaves the caller's packet as it was (no packet lost or made), sets
// the caller's length to 0 and names its position.
TEST_F(P2mp, PushFailurePositions) {
    run(1, [](World &w) {
        struct Case {
            const char *name;
            // The number printed in the failure line, which identifies the check that stopped the
            // push. 0 stands for the check of the caller's buffer, made before anything else is
            // touched.
            unsigned position;
            uint16_t room;
            uint32_t headroom;
            uint32_t proto_id;  // 0: as built
            std::function<void()> arm;
        };
        // Room 2 fails because the list carries 3 bytes. The last two cases have no head room, so
        // the push needs a duplicate of the packet: one makes the duplicate fail, the other
        // refuses the platform data, where a duplicate left behind would show in the live count.
        const Case cases[] = {
            {"caller's buffer below the list's data", 0, 2, 64, 0, [] {}},
            {"an MPLS packet", 282, 16, 64, 13, [] {}},
            {"network offset unknown", 292, 16, 64, 0,
             [] { plat::testing::fail_call("pak_wirepath_calculate_offset"); }},
            {"no IPv4 area", 302, 16, 64, 0,
             [] { plat::testing::pak_hssd_set_missing(*get_ipv4_hssd_id(), true); }},
            {"platform data refused", 317, 16, 0, 0, [] { g_host.rc = 0x4ff40400; }},
            {"no head room and no duplicate", 311, 16, 0, 0,
             [] { plat::testing::fail_call("pak_wirepath_duplicate"); }},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            plat::testing::reset();
            // Puts the host's answer back to 95. Without this the error set by the platform data
            // case would still be in force for the case after it.
            g_host = {};
            pak_wirepath_type *pak = World::packet(false, c.headroom);
            if (c.proto_id != 0) {
                pak->proto_id = static_cast<vdq_hemlo_proto_id_type>(c.proto_id);
            }
            const Bytes before = plat::testing::pak_bytes(pak);
            const uint64_t live = plat::testing::pak_counts().live;
            // Armed only after the packet is built and its bytes are saved. World::packet fetches
            // the IPv4 area itself, so arming earlier would break the set-up and not the push
            // under test.
            c.arm();
            Bytes pd(16, 0xee);
            uint16_t len = c.room;
            uint32_t out = 0xdead;
            EXPECT_EQ(fib_mpls_fwd_p2mp_te_pak(pak, kMte, &len, pd.data(), &out), nullptr);
            EXPECT_EQ(len, 0u);
            // The out argument is cleared between the buffer check and the later ones. Position 0
            // therefore leaves 0xdead in place and the other positions leave 0.
            EXPECT_EQ(out, c.position == 0 ? 0xdeadu : 0u);
            char line[128];
            // inp_plat_len is the length as the caller passed it, although the variable itself
            // reads 0 after the call. The line must therefore report the value taken on entry.
            std::snprintf(line, sizeof line,
                          "MPLS-PKT-DROPline %u failed: lbl_cnt=1, inp_plat_len=%u, ll=%u, plat_let=3",
                          c.position, static_cast<unsigned>(c.room), kLocalLabel);
            EXPECT_TRUE(logged(line)) << line;
            // The area is made available again before the next case, whose packet() call needs it.
            // For the cases that did not hide it this changes nothing.
            plat::testing::pak_hssd_set_missing(*get_ipv4_hssd_id(), false);
            EXPECT_EQ(plat::testing::pak_counts().live, live);
            EXPECT_EQ(plat::testing::pak_bytes(pak), before);
            pak_wirepath_return_buffer(pak);
        }
        // Missing out arguments: nothing happens.
        pak_wirepath_type *pak = World::packet(false);
        uint8_t pd[16];
        uint16_t len = sizeof pd;
        uint32_t out = 0;
        const uint32_t labels[1] = {kLocalLabel};
        // Each call leaves out one of the three out arguments. Unlike the failures above, the
        // length keeps its 16: without a complete set of out arguments the push does not report
        // through the ones it has.
        EXPECT_EQ(fib_mpls_p2mp_push_labels(pak, w.mol, labels, 1, nullptr, pd, &out), nullptr);
        EXPECT_EQ(fib_mpls_p2mp_push_labels(pak, w.mol, labels, 1, &len, nullptr, &out), nullptr);
        EXPECT_EQ(fib_mpls_p2mp_push_labels(pak, w.mol, labels, 1, &len, pd, nullptr), nullptr);
        EXPECT_EQ(len, sizeof pd);
        pak_wirepath_return_buffer(pak);
    });
}

// The push hands its labels to the label writer, which refuses a value wider than a label's 20
// bits before anything is written: the push fails at its position, the packet stays as it was.
// The largest label goes out.
TEST_F(P2mp, PushRefusesValuesWiderThanALabel) {
    run(1, [](World &w) {
        // The first three are too wide, and each would turn into a usable label if it were cut to
        // 20 bits: 0x100000 to 0, 0x100001 to 1 and 0xffffffff to 0xfffff. The last value is the
        // upper limit and must pass.
        for (const uint32_t wide : {0x100000u, 0x100001u, 0xffffffffu, 0xfffffu}) {
            for (const uint32_t count : {1u, 2u}) {  // alone, or below the tree's label
                char name[48];
                std::snprintf(name, sizeof name, "0x%x, %u labels", wide, count);
                SCOPED_TRACE(name);
                plat::testing::reset();
                // Index 0 is the innermost label. With two labels the value under test lies below
                // 5000, so the refusal must cover the whole stack and not just the outermost
                // entry.
                const uint32_t labels[2] = {wide, kLocalLabel};
                // No head room, so the push has to work on a duplicate. If a refusal kept that
                // duplicate, the live count would be one too high.
                pak_wirepath_type *pak = World::packet(false, 0);
                const Bytes before = plat::testing::pak_bytes(pak);
                const uint64_t live = plat::testing::pak_counts().live;
                Bytes pd(16, 0xee);
                uint16_t len = 16;
                uint32_t out = 0xdead;
                auto *sent = static_cast<pak_wirepath_type *>(
                    fib_mpls_p2mp_push_labels(pak, w.mol, labels, count, &len, pd.data(), &out));
                if (wide == 0xfffffu) {
                    ASSERT_NE(sent, nullptr);
                    // The outermost entry comes first on the wire and each entry takes 4 bytes.
                    // With two labels, entry 0 therefore starts 4 bytes in; with one it is at the
                    // start.
                    const uint8_t *e = sent->network_start + 4 * (count - 1);  // entry 0, innermost
                    // The label is the top 20 bits of the entry in network order. For the bytes ff
                    // ff and a third one starting with f, the parts 0xff000, 0xff0 and 0xf combine
                    // to 0xfffff; the low half of the third byte holds EXP and the bottom bit.
                    EXPECT_EQ(uint32_t{e[0]} << 12 | uint32_t{e[1]} << 4 | e[2] >> 4, 0xfffffu);
                    // The duplicate has replaced the original, which the push has already
                    // released. Returning pak here as well would release it twice.
                    pak_wirepath_return_buffer(sent);
                    continue;
                }
                EXPECT_EQ(sent, nullptr);
                EXPECT_EQ(len, 0u);
                EXPECT_TRUE(logged("does not fit a label entry"));
                char line[128];
                std::snprintf(line, sizeof line, "MPLS-PKT-DROPline 311 failed: lbl_cnt=%u, inp_plat_len=16, ll=%u",
                              count, kLocalLabel);
                EXPECT_TRUE(logged(line)) << line;
                EXPECT_EQ(plat::testing::pak_counts().live, live);
                EXPECT_EQ(plat::testing::pak_bytes(pak), before);
                pak_wirepath_return_buffer(pak);
            }
        }
    });
}

// The P2MP TE and LSM pushes, read back by tshark: the labels in order (the outermost first),
// EXP from the TOS of the IPv4 area, the bottom of stack on the innermost label only, the TTL
// of the area; the payload follows unchanged. A packet without head room is duplicated.
TEST_F(P2mp, HeadEndsPushTheTreesLabels) {
    if (!pkt::tshark_available()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    struct Case {
        const char *name;
        bool lsm;
        bool v6;
        uint16_t mol_flags;
        uint32_t headroom;
        uint8_t tos, ttl;
        // One comma-separated entry per label, the outermost first, so the same position in all
        // four strings describes the same label.
        const char *labels, *exp, *bottom, *ttls;  // as tshark prints them
        Bytes pd;                                  // what the caller's buffer gets
    };
    const std::string ll = std::to_string(kLsmLabel);
    // The TE head end pushes the tree's label alone for both address families. The LSM head end
    // adds explicit null label 2 below it for IPv6 whatever the flags, but label 0 for IPv4 only
    // when the list's flag asks for it. Both entries carry the same EXP and TTL: TOS 0x40 and TTL
    // 30 give "2,2" and "30,30".
    const Case cases[] = {
        {"P2MP TE, IPv4", false, false, 0, 64, 0xa0, 61, "5000", "5", "1", "61", {0xa1, 0xa2, 0xa3}},
        {"P2MP TE, IPv6", false, true, 0, 64, 0x20, 9, "5000", "1", "1", "9", {0xa1, 0xa2, 0xa3}},
        {"P2MP TE, no head room", false, false, 0, 0, 0xe0, 255, "5000", "7", "1", "255", {0xa1, 0xa2, 0xa3}},
        {"LSM, IPv4", true, false, 0, 64, 0x40, 30, "6000", "2", "1", "30", {0xb1, 0xb2}},
        {"LSM, IPv4 with explicit null",
         true,
         false,
         FIB_MOL_P2MP_FLAG_V4_EXP_NULL,
         64,
         0x40,
         30,
         "6000,0",
         "2,2",
         "0,1",
         "30,30",
         {0xb1, 0xb2}},
        {"LSM, IPv6", true, true, 0, 64, 0, 7, "6000,2", "0,0", "0,1", "7,7", {0xb1, 0xb2}},
        {"LSM, IPv6 whatever the flags",
         true,
         true,
         FIB_MOL_P2MP_FLAG_V4_EXP_NULL,
         0,
         0,
         7,
         "6000,2",
         "0,0",
         "0,1",
         "7,7",
         {0xb1, 0xb2}},
    };
    // The process id keeps test runs that go on at the same time from writing to the same file.
    const std::string pcap = ::testing::TempDir() + "mpls_p2mp_test_" + std::to_string(getpid()) + ".pcap";
    run(1, [&](World &w) {
        // All packets go into one capture, so tshark starts once. Its rows are matched to the
        // cases by position, which is why frames are added in case order and the row count is
        // asserted before a row is read.
        std::vector<plat::testing::PcapFrame> frames;
        std::vector<Bytes> payloads;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // The list is shared by all cases, so the flags are written each time, zero included.
            // Otherwise the explicit null flag would carry over into the next case.
            fib::testing::mol_fields(w.lsm_mol)->p2mp_flags = c.mol_flags;
            pak_wirepath_type *pak = World::packet(c.v6, c.headroom, c.tos, c.ttl);
            // Saved before the push, because afterwards pak may have been replaced and released.
            const Bytes payload = plat::testing::pak_bytes(pak, true);
            const uint64_t live = plat::testing::pak_counts().live;
            Bytes pd(16, 0xee);
            uint16_t len = 16;
            uint32_t out = 0xdead;
            auto *sent = static_cast<pak_wirepath_type *>(
                c.lsm ? fib_mpls_fwd_p2mp_lsm_pak(pak, kLsm, c.v6 ? 0 : 1, &len, pd.data(), &out)
                      : fib_mpls_fwd_p2mp_te_pak(pak, kMte, &len, pd.data(), &out));
            ASSERT_NE(sent, nullptr);
            EXPECT_EQ(sent == pak, c.headroom != 0);  // a duplicate replaces a packet without room
            // Holds on both paths: the packet was changed in place, or one duplicate was made and
            // one original released.
            EXPECT_EQ(plat::testing::pak_counts().live, live);
            EXPECT_EQ(out, 0u);
            EXPECT_EQ(len, c.pd.size());
            EXPECT_TRUE(std::equal(c.pd.begin(), c.pd.end(), pd.begin()));
            EXPECT_EQ(sent->proto_id, 13u);
            // The bytes are copied into the frame before the buffer goes back, so the capture can
            // be written after the loop.
            frames.push_back({13, plat::testing::pak_bytes(sent, true)});
            payloads.push_back(payload);
            pak_wirepath_return_buffer(sent);
        }
        ASSERT_TRUE(plat::testing::pcap_write(pcap, frames));
        const auto rows = pkt::tshark_fields(
            pcap, {"mpls.label", "mpls.exp", "mpls.bottom", "mpls.ttl", "ip.dst", "ipv6.dst"});
        // Removed as soon as it has been read, before the checks on the rows, so a failed one does
        // not leave the file behind.
        std::remove(pcap.c_str());
        ASSERT_EQ(rows.size(), std::size(cases));
        for (size_t i = 0; i < rows.size(); ++i) {
            const Case &c = cases[i];
            SCOPED_TRACE(c.name);
            EXPECT_EQ(rows[i][0], c.labels);
            EXPECT_EQ(rows[i][1], c.exp);
            EXPECT_EQ(rows[i][2], c.bottom);
            EXPECT_EQ(rows[i][3], c.ttls);
            EXPECT_EQ(c.v6 ? rows[i][5] : rows[i][4], c.v6 ? "ff3e::8000:1" : "232.1.1.1");
            // The number of commas plus one is the number of labels: "6000,0" gives 2, so the
            // frame must be 8 bytes longer than the packet was. The size is asserted first because
            // the comparison after it would otherwise run past the end.
            const size_t labels = std::count(c.labels, c.labels + std::strlen(c.labels), ',') + 1;
            ASSERT_EQ(frames[i].bytes.size(), payloads[i].size() + 4 * labels);
            EXPECT_TRUE(
                std::equal(payloads[i].begin(), payloads[i].end(), frames[i].bytes.begin() + 4 * labels));
        }
    });
}

// ---- Label stacks of a multicast path ----

// The label stack the packet carries.
std::vector<uint32_t> pak_stack(void *pak) {
    // Sized for the deepest stack, because the getter is given no capacity and could not stop at a
    // smaller array.
    uint32_t labels[FIB_MPLS_LABEL_STACK_MAX];
    uint32_t count = 0;
    EXPECT_EQ(fib_mpls_pak_get_label_stack(pak, labels, &count), 0u);
    // The two pointers select the vector's range constructor, so this copies count labels and not
    // two values. The first element is the innermost label, as in {700, 16001} for label 700
    // carried over a tunnel with label 16001.
    return {labels, labels + count};
}

// A TE tunnel whose head label info imposes `te_label` over a next hop on `out`; `tun_idb` (may
// be NULL) gets the tunnel's interface record.
fib_nh_base_st *te_tunnel(FibDb &db, uint32_t ifh, uint32_t te_label, fib_idb_st *out,
                          fib_idb_st **tun_idb = nullptr) {
    // Built from the inside out: next hop, then the label info that points to it, then the tunnel
    // interface that points to the label info. The next hop is returned because it is what a
    // search through the tunnel must end at.
    fib_nh_base_st *head_nh = fib::testing::mcast_nh(db, out);
    fib_mpls_li_te_st *li =
        fib::testing::te_label_info(db, FIB_MPLS_LI_TYPE_TE_HEAD, te_label, &head_nh->base);
    fib_idb_st *idb = fib::testing::te_interface(db, ifh, fib::testing::as_li(li));
    idb->if_type = FIB_IF_TYPE_TUNNEL_TE;
    if (tun_idb != nullptr) {
        *tun_idb = idb;
    }
    return head_nh;
}

TEST_F(P2mp, MulticastPathLabelStack) {
    run(1, [](World &w) {
        fib_nh_base_st *plain = fib::testing::mcast_nh(w.db, w.out_idb);
        fib_idb_st *te_idb = nullptr;
        fib_nh_base_st *te_head = te_tunnel(w.db, kTe, 16001, w.out_idb, &te_idb);
        // This next hop leaves by the tunnel's own interface. The search must not stop here but go
        // on to te_head and pick up the tunnel's label on the way.
        fib_nh_base_st *on_te = fib::testing::mcast_nh(w.db, te_idb);
        // Has no interface, yet is accepted because of its type. An ordinary next hop without
        // interface is refused, as the refusals test shows.
        fib_nh_base_st *endpoint = fib::testing::mcast_nh(w.db, nullptr, FIB_DATA_TYPE_TUNNEL_ENDPOINT);
        fib_mpls_li_te_st *companion =
            fib::testing::te_label_info(w.db, FIB_MPLS_LI_TYPE_TE_LL, 701, &plain->base);
        struct Case {
            const char *name;
            uint32_t out_label;
            fib_nh_base_st *nh;
            bool with_companion, eos_area;
            fib_nh_base_st *want_nh;
            std::vector<uint32_t> want_stack;
            uint32_t want_imposed;
        };
        // Label 3 means that nothing is pushed for the path itself, so it leaves no entry in the
        // stack. Over the tunnel, 700 gives two entries and an imposed count of 1, while implicit
        // null gives just the tunnel's 16001 and an imposed count of 0.
        const Case cases[] = {
            {"own label", 700, plain, false, false, plain, {700}, 0},
            {"implicit null", 3, plain, false, false, plain, {}, 0},
            {"implicit null, end-of-stack companion", 3, plain, true, true, plain, {701}, 0},
            {"implicit null, companion but not end of stack", 3, plain, true, false, plain, {}, 0},
            {"tunnel endpoint without interface", 700, endpoint, false, false, endpoint, {700}, 0},
            {"over a TE tunnel", 700, on_te, false, false, te_head, {700, 16001}, 1},
            {"implicit null over a TE tunnel", 3, on_te, false, false, te_head, {16001}, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            fib_mpls_li_te_st *li =
                fib::testing::te_label_info(w.db, FIB_MPLS_LI_TYPE_MTE_MP, c.out_label, &c.nh->base);
            li->eos_li = c.with_companion ? fib::testing::as_li(companion) : nullptr;
            fib_mcast_path_st *mpi = fib::testing::mcast_path(w.db, nullptr, 0, fib::testing::as_li(li));
            pak_wirepath_type *pak = World::packet(false);
            void *area = nullptr;
            ASSERT_EQ(pak_wirepath_hssd_get_ptr(pak, *get_ipv4_hssd_id(), &area), 0);
            // Byte 14 of the area marks the end of the stack. The companion is used only when it
            // is set: with label 3 and companion 701 the stack is {701} with the byte at 1, and
            // empty with it at 0.
            static_cast<uint8_t *>(area)[14] = c.eos_area ? 1 : 0;
            fib_lookup_param_st param = {};
            param.flp_pak = pak;
            // Starts at a value no case expects, so that a stack of no labels has to be reported
            // by writing 0 and not by leaving the variable alone.
            uint32_t count = 99;
            EXPECT_EQ(mpls_get_mpi_label_stack(nullptr, mpi, &count, &param), c.want_nh);
            EXPECT_EQ(count, c.want_stack.size());
            EXPECT_EQ(pak_stack(pak), c.want_stack);
            EXPECT_EQ(param.flp_labels_imposed, c.want_imposed);
            pak_wirepath_return_buffer(pak);
        }
    });
}

TEST_F(P2mp, MulticastPathLabelStackRefusals) {
    run(1, [](World &w) {
        fib_nh_base_st *bare = fib::testing::mcast_nh(w.db, nullptr);
        fib_idb_st *te_idb = fib::testing::te_interface(w.db, kTe, nullptr);  // no head end
        te_idb->if_type = FIB_IF_TYPE_TUNNEL_TE;
        fib_nh_base_st *on_te = fib::testing::mcast_nh(w.db, te_idb);
        // Builds a path with label 700 over the given next hop. A null next hop is allowed and
        // leaves the label info pointing nowhere, which is one of the refusals.
        auto path = [&](fib_nh_base_st *nh) {
            return fib::testing::mcast_path(
                w.db, nullptr, 0,
                fib::testing::as_li(fib::testing::te_label_info(w.db, FIB_MPLS_LI_TYPE_MTE_MP, 700,
                                                                nh != nullptr ? &nh->base : nullptr)));
        };
        struct Case {
            const char *name;
            fib_mcast_path_st *mpi;
            bool with_pak;
            const char *line;
            bool area_fails = false;  // the packet's MPLS area cannot be had when the stack is stored
        };
        const Case cases[] = {
            {"no packet", path(bare), false, "DYX-PKT: NULL pak"},
            {"no label info", fib::testing::mcast_path(w.db, nullptr, 0, nullptr), true, "MPLS-PKT: NULL-LI"},
            {"no next hop", path(nullptr), true, "MPLS-PKT-DROPP2MP MPLS-TE: no nh or nh_idb"},
            {"next hop without interface", path(bare), true, "MPLS-PKT-DROPP2MP MPLS-TE: no nh or nh_idb"},
            {"TE tunnel without head end", path(on_te), true, "MPLS-PKT-DROPP2MP MPLS-TE:no nhop found"},
            {"stack not stored", path(fib::testing::mcast_nh(w.db, w.out_idb)), true,
             "~fib_mpls_mcast_sw_fwd,", true},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            plat::testing::reset();
            pak_wirepath_type *pak = World::packet(false);
            uint32_t none[FIB_MPLS_LABEL_STACK_MAX];
            // Gives the packet an empty stack to begin with, so the check at the end can tell that
            // a refused path stored no labels, not even the 700 it may already have gathered.
            ASSERT_EQ(fib_mpls_pak_init_label_stack(pak, none, FIB_MPLS_LABEL_STACK_MAX), 0u);
            fib_lookup_param_st param = {};
            param.flp_pak = c.with_pak ? pak : nullptr;
            uint32_t count = 99;
            if (c.area_fails) {
                // Armed after the stack is initialised, so that the failure meets the call under
                // test and not the set-up.
                plat::testing::fail_call("pak_wirepath_hssd_get_ptr");
            }
            EXPECT_EQ(mpls_get_mpi_label_stack(nullptr, c.mpi, &count, &param), nullptr);
            EXPECT_EQ(count, 0u);
            EXPECT_TRUE(logged(c.line));
            if (c.area_fails) {
                // Printed straight through the platform's debug print, with the thread prefix.
                EXPECT_TRUE(logged("DYX-PKT: fib_mpls_pak_set_label_stack failed for pak: "));
                EXPECT_TRUE(logged("[Th:"));
            }
            EXPECT_TRUE(pak_stack(pak).empty());
            pak_wirepath_return_buffer(pak);
        }
    });
}

// The recursive variant needs the route chain of its path: a missing link stops it before the
// lookup (result 206); with the chain the path's label goes first and the lookup answers. When
// the route's local label has a route, the lookup's labels follow the path's own and the
// adjacency of the lookup's next hop comes back.
TEST_F(P2mp, RecursiveMulticastPathLabelStack) {
    run(1, [](World &w) {
        fib_mpls_li_te_st *route_li = fib::testing::te_label_info(w.db, FIB_MPLS_LI_TYPE_MTE_MP, 16005);
        // The chain runs from the path's next hop, a path list, to its leaf, the leaf's label info
        // and this local label, which is the key of the second lookup. 16005 is the label that
        // lookup contributes; 24005 itself is not pushed.
        route_li->local_label = 24005;
        auto path = [&](fib_base_st *nh) {
            return fib::testing::mcast_path(
                w.db, nullptr, 0,
                fib::testing::as_li(fib::testing::te_label_info(w.db, FIB_MPLS_LI_TYPE_MTE_MP, 800, nh)));
        };
        fib_path_list_st *good = fib::testing::route_chain(w.db, {fib::testing::as_li(route_li)});
        fib_path_list_st *no_leaf = fib::testing::route_chain(w.db, {fib::testing::as_li(route_li)});
        // Clears the 8-byte pointer to the first leaf in a chain that is otherwise complete, so
        // this case breaks at exactly one link. The list built next has its leaf but no label info
        // behind it.
        std::memset(reinterpret_cast<uint8_t *>(no_leaf) + FIB_PATH_LIST_FIRST_LEAF_OFFSET, 0, 8);
        fib_path_list_st *empty_lspa = fib::testing::route_chain(w.db, {});
        struct Case {
            const char *name;
            fib_mcast_path_st *mpi;
        };
        const Case refused[] = {
            {"next hop not a path list", path(&fib::testing::mcast_nh(w.db, w.out_idb)->base)},
            {"path list without leaf", path(&no_leaf->base)},
            {"leaf without label info", path(&empty_lspa->base)},
            {"no label info of its own", fib::testing::mcast_path(w.db, nullptr, 0, nullptr)},
        };
        for (const Case &c : refused) {
            SCOPED_TRACE(c.name);
            plat::testing::reset();
            pak_wirepath_type *pak = World::packet(false);
            fib_lookup_param_st param = {};
            param.flp_pak = pak;
            uint32_t count = 99;
            // Preset to 0, so that 206 can only be there because the call wrote it. count starts
            // at 99 for the same reason.
            auto result = static_cast<fib_switch_result_type>(0);
            EXPECT_EQ(mpls_get_mpi_recursive_label_stack(c.mpi, &param, &count, 0, &result), nullptr);
            EXPECT_EQ(static_cast<uint32_t>(result), 206u);
            EXPECT_EQ(count, 0u);
            EXPECT_TRUE(logged("MPLS-PKT-DROPfailed: pl="));
            pak_wirepath_return_buffer(pak);
        }
        // No packet: nothing but the line.
        fib_lookup_param_st param = {};
        uint32_t count = 99;
        auto result = static_cast<fib_switch_result_type>(0);
        EXPECT_EQ(mpls_get_mpi_recursive_label_stack(path(&good->base), &param, &count, 0, &result), nullptr);
        EXPECT_EQ(static_cast<uint32_t>(result), 206u);
        EXPECT_TRUE(logged("DYX-PKT: NULL pak"));

        // The chain is there: the lookup runs (the label has no route here) and the path's own
        // label is stored.
        pak_wirepath_type *pak = World::packet(false);
        param.flp_pak = pak;
        EXPECT_EQ(mpls_get_mpi_recursive_label_stack(path(&good->base), &param, &count, 0, &result), nullptr);
        // A missing route also returns null, so the result value is what tells it from a broken
        // chain. The path's own label stays stored here, whereas a broken chain reports a count of
        // 0.
        EXPECT_NE(static_cast<uint32_t>(result), 206u);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(pak_stack(pak), std::vector<uint32_t>{800});
        pak_wirepath_return_buffer(pak);

        // The local label's route (not end of stack) in the MPLS default table: a label leaf of
        // the same route, over the same path list, leaving by a next hop with the route's label
        // info, which imposes its out label.
        fib::testing::LdiDb ldb(w.db, FIB_PROTOCOL_MPLS);
        // The tries are switched on before the table is created and the route goes in; the route's
        // leaf is then filled in by hand below.
        ASSERT_EQ(w.db.enable_tries(), 0u);
        fib_table_st *table = w.db.table(FIB_PROTOCOL_MPLS, 0, 2, 21, true);
        // The key is 21 bits long, the 20 label bits and one for the end of stack, here 0. The
        // same length is given to the table and to the route, and the lookup can match only if
        // both agree.
        const uint32_t key = fib_mpls_label_key(24005, 0);
        fib_leaf_st *leaf = w.db.route(table, reinterpret_cast<const uint8_t *>(&key), 21);
        ASSERT_NE(leaf, nullptr);
        fib_nh_base_st *out = fib::testing::mcast_nh(w.db, w.out_idb);
        // A made-up adjacency value that is handed back as a pointer and only compared, not
        // followed. It must not be dereferenced.
        out->adj = 0xAD1;
        fib_loadinfo_st *ldi = ldb.ldi({&out->base});
        fib_lbl_ext_st *lspa = ldb.label_ext(FIB_DATA_TYPE_LSPA, 1);
        // Entry 0 of the extension belongs to the first next hop of the load info. This pairing is
        // how the lookup gets from the chosen next hop to the label 16005 that it has to impose.
        reinterpret_cast<fib_mpls_li_st **>(lspa->entry_data)[0] = fib::testing::as_li(route_li);
        ldi->nh_array->ext = &lspa->base;
        leaf->ldi = ldi;
        leaf->pl = good;
        // From here on the shared path list names a table, so later lookups through it can find
        // routes. The earlier call that expects no route must therefore stay above this point.
        std::memcpy(reinterpret_cast<uint8_t *>(good) + 24, &table, sizeof table);  // the route's table
        pak = World::packet(false);
        fib_lookup_param_st routed = {};
        routed.flp_pak = pak;
        EXPECT_EQ(mpls_get_mpi_recursive_label_stack(path(&good->base), &routed, &count, 0, &result),
                  reinterpret_cast<void *>(0xAD1));
        EXPECT_EQ(routed.flp_result_nh, out);
        EXPECT_EQ(result, FIB_SWITCH_FORWARD);
        EXPECT_EQ(count, 2u);
        // The path's own label is innermost and the route's label is added outside it, so 800
        // comes before 16005.
        EXPECT_EQ(pak_stack(pak), (std::vector<uint32_t>{800, 16005}));
        pak_wirepath_return_buffer(pak);

        // A local label wider than 20 bits has no key: refused before the lookup, though its low
        // 20 bits name a label with this route; 0xfffff is looked up like any label.
        for (const uint32_t label : {0xfffffu, 0x100000u, 0x100064u, 0x80000064u, 0xffffffffu}) {
            SCOPED_TRACE(::testing::Message() << std::hex << label);
            if (label <= 0x100064) {  // the wider ones below reuse these leaves (100, 0xfffff)
                const uint32_t alias = fib_mpls_label_key(label, 0);  // its low 20 bits
                fib_leaf_st *aliased = w.db.route(table, reinterpret_cast<const uint8_t *>(&alias), 21);
                ASSERT_NE(aliased, nullptr);
                aliased->ldi = ldi;
                aliased->pl = good;
            }
            // The label info is shared with the chain in good, so changing it here sends the next
            // lookup to another key without building a new chain.
            route_li->local_label = label;
            plat::testing::reset();
            pak = World::packet(false);
            fib_lookup_param_st wide = {};
            wide.flp_pak = pak;
            // Junk in both out arguments: a refusal must overwrite them with 0 and 206.
            count = 0xa5a5a5a5;
            result = static_cast<fib_switch_result_type>(0xa5);
            void *found = mpls_get_mpi_recursive_label_stack(path(&good->base), &wide, &count, 0, &result);
            if (label == 0xfffff) {
                EXPECT_EQ(found, reinterpret_cast<void *>(0xAD1));
                EXPECT_EQ(result, FIB_SWITCH_FORWARD);
                EXPECT_EQ(count, 2u);
            } else {
                EXPECT_EQ(found, nullptr);
                EXPECT_EQ(static_cast<uint32_t>(result), 206u);
                EXPECT_EQ(count, 0u);
                EXPECT_EQ(wide.flp_result_nh, nullptr);
                EXPECT_TRUE(logged("MPLS-PKT-DROPfailed: pl="));
            }
            pak_wirepath_return_buffer(pak);
        }
    });
}

// ---- GMPLS input tunnel ----

// Single stage, or an interface of this card: the extension's associated tunnel counts only when
// the tunnel's head next hop is on the input interface.
class P2mpStages : public P2mp, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(P2mpStages, InputTunnelOfALocalInterface) {
    run(GetParam(), [](World &w) {
        // Makes an input interface and writes the handle of its associated tunnel straight into
        // the extension, as four bytes at a fixed offset. With 0 there is no tunnel to look for.
        auto in = [&](uint32_t ifh, uint32_t assoc) {
            fib_idb_st *idb = fib::testing::te_interface(w.db, ifh, nullptr);
            std::memcpy(reinterpret_cast<uint8_t *>(idb->ext[0]) + FIB_IDB_EXT_MPLS_ASSOC_TUNNEL_OFFSET,
                        &assoc, 4);
            return idb;
        };
        fib_idb_st *input = in(kIn, kGmpls);
        te_tunnel(w.db, kGmpls, 16100, input);  // its head next hop is on the input interface
        in(kIn + 1, kGmpls);                    // the same tunnel: not its interface
        in(kIn + 2, 0);                         // no associated tunnel
        in(kIn + 3, kGmpls + 1);                // a tunnel without head end
        w.db.interface(kIn + 4);                // no extension
        EXPECT_EQ(fib_mpls_get_input_tunnel(kIn), kGmpls);
        // The handles are printed in hex, the tunnel first and then the interface. The failure
        // line for kIn + 1 has a third one, 930, the interface that the tunnel's head next hop is
        // really on.
        EXPECT_TRUE(logged("MPLS-PKT: found GMPLS tun 940 930"));
        EXPECT_EQ(fib_mpls_get_input_tunnel(kIn + 1), 0u);
        EXPECT_TRUE(logged("MPLS-PKT: can't find GMPLS tun 940 931 930"));
        EXPECT_EQ(fib_mpls_get_input_tunnel(kIn + 2), 0u);
        EXPECT_EQ(fib_mpls_get_input_tunnel(kIn + 3), 0u);
        EXPECT_TRUE(logged("MPLS-PKT: can't find GMPLS tun 941"));
        EXPECT_EQ(fib_mpls_get_input_tunnel(kIn + 4), 0u);
    });
}
// The interfaces are local, so the stage count must make no difference and both values run the
// same expectations. Only a remote interface with two stages takes the other search.
INSTANTIATE_TEST_SUITE_P(SingleAndTwoStage, P2mpStages, ::testing::Values(1, 2));

// A remote interface of a two-stage platform: the first label info among the dependents of the
// interface's MPLS next hop decides, through at most two FRR next hops.
TEST_F(P2mp, InputTunnelOfARemoteInterface) {
    run(2, [](World &w) {
        // The next hop is keyed by the all-zero address, the link value 2 and the interface
        // handle. The lookup further down has to use the same three to find it.
        const auto zero = fib::testing::addr_bytes("0.0.0.0");
        // Virtual handles of another node: remote, and looked up under their own handle.
        auto remote_nh = [&](uint32_t ifh) {
            plat::testing::define_ifhandle(ifh, 0x200, true);
            fib_idb_st *idb = fib::testing::te_interface(w.db, ifh, nullptr);
            return fib::testing::next_hop(w.db, idb, 0,
                                          {.link = 2, .ifh = ifh, .addr_proto = 0, .addr = zero});
        };
        // Makes a label info of the given kind that names te_ll as its tunnel. Whether the tunnel
        // counts depends on the kind and the optical flag together, so each can be varied without
        // the other.
        auto li = [&](uint32_t kind, bool optical, uint32_t te_ll) {
            fib_mpls_li_te_st *l =
                fib::testing::te_label_info(w.db, kind, 100, nullptr, optical ? FIB_MPLS_LI_FLAG_OPTICAL : 0);
            fib::testing::set_te_ll_tunnel(l, te_ll);
            return &l->base;
        };
        // No elements means that the FRR next hop gets no list at all, which the search reports
        // differently from a list whose element is null.
        auto frr = [&](std::initializer_list<fib_base_st *> deps) {
            fib_frr_nhinfo_st *f = fib::testing::frr_next_hop(w.db);
            if (deps.size() != 0) {
                fib::testing::dependents(w.db, &f->base, deps);
            }
            return &f->base;
        };
        fib_base_st *other = &fib::testing::mcast_nh(w.db, w.out_idb)->base;
        fib_base_st *head = li(FIB_MPLS_LI_TYPE_TE_HEAD, true, 0);
        // Gives this head a tunnel interface to name. Its handle, 0x955, is what the search must
        // return, since a head has no tunnel handle of its own here (te_ll is 0).
        fib::testing::set_te_tun_info(w.db, reinterpret_cast<fib_mpls_li_te_st *>(head),
                                      w.db.interface(0x955));
        fib_base_st *head_no_info = li(FIB_MPLS_LI_TYPE_TE_HEAD, true, 0);
        struct Case {
            const char *name;
            std::vector<fib_base_st *> deps;  // empty: no list
            uint32_t want;
            const char *line;
        };
        // In the second case the search stops at 0x952, which is not optical, and returns 0
        // although the optical 0x953 comes next. In the FRR case it goes through two levels,
        // passes over an object that is no label info and ends at 0x956.
        const Case cases[] = {
            {"optical te-ll after other objects",
             {other, li(FIB_MPLS_LI_TYPE_TE_LL, true, 0x951)},
             0x951,
             nullptr},
            {"the first label info decides",
             {li(FIB_MPLS_LI_TYPE_TE_LL, false, 0x952), li(FIB_MPLS_LI_TYPE_TE_LL, true, 0x953)},
             0,
             "MPLS-PKT: can't find GMPLS tunnel... ifh"},
            {"optical of another kind",
             {li(FIB_MPLS_LI_TYPE_VC, true, 0x954)},
             0,
             "can't find GMPLS tunnel..."},
            {"te-head names its tunnel interface", {head}, 0x955, nullptr},
            {"te-head without tunnel info", {head_no_info}, 0, "can't find GMPLS tunnel..."},
            {"through two FRR next hops",
             {frr({frr({other, li(FIB_MPLS_LI_TYPE_TE_LL, true, 0x956)})})},
             0x956,
             nullptr},
            {"FRR without list", {frr({})}, 0, "MPLS-PKT: Null FRR depend ifh"},
            {"second FRR without list", {frr({frr({})})}, 0, "MPLS-PKT: Null B FRR depend ifh"},
            {"FRR list with an empty element", {frr({nullptr})}, 0, "MPLS-PKT: Null FRR fib_base ifh"},
            {"element without object", {other, nullptr}, 0, "MPLS-PKT: Null fib_base ifh"},
            {"no label info", {other, other}, 0, "MPLS-PKT: Null depend ifh"},
            {"no dependents", {}, 0, "MPLS-PKT: Null depend ifh"},
        };
        // Raised before each use, so every case has an interface and a next hop of its own and
        // cannot see the dependents attached by an earlier one.
        uint32_t ifh = 0x960;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            plat::testing::reset();
            ++ifh;
            fib_nh_base_st *nh = remote_nh(ifh);
            ASSERT_NE(nh, nullptr);
            zerkno err = 0;
            // Both preconditions are asserted because most cases expect 0. If the handle were
            // local, or the next hop could not be found under this key, those cases could get
            // their 0 without reaching the dependents.
            ASSERT_FALSE(platform_ifhandle_is_local(ifh));
            ASSERT_EQ(fib_nh_cl_lookup(zero.data(), 12, 2, ifh, &err), nh) << std::hex << err;
            if (!c.deps.empty()) {
                fib_nh_dependent_st *head_elem = nullptr;
                // link points at the pointer to fill next, so elements are added at the tail and
                // the list keeps the order of the case. That order decides the result, as the
                // first label info wins. The last next is not set here, so alloc must hand out
                // records in which it is null.
                fib_nh_dependent_st **link = &head_elem;
                for (fib_base_st *obj : c.deps) {
                    auto *e = w.db.alloc<fib_nh_dependent_st>(FIB_PROTOCOL_MPLS);
                    e->obj = obj;
                    *link = e;
                    link = &e->next;
                }
                // The head of the list is written at its fixed offset in the next hop after the
                // chain is complete. A case without dependents skips this and leaves the next hop
                // as it was created.
                std::memcpy(reinterpret_cast<uint8_t *>(nh) + FIB_NH_DEPENDENTS_OFFSET, &head_elem, 8);
            }
            EXPECT_EQ(fib_mpls_get_input_tunnel(ifh), c.want);
            if (c.line != nullptr) {
                EXPECT_TRUE(logged(c.line));
            }
        }
        // A remote interface without MPLS next hop.
        plat::testing::define_ifhandle(0x9ff, 0x200, true);
        // Remote as above, but no next hop is created for it, so the search ends before there are
        // any dependents to look at.
        fib::testing::te_interface(w.db, 0x9ff, nullptr);
        EXPECT_EQ(fib_mpls_get_input_tunnel(0x9ff), 0u);
    });
}

TEST_F(P2mp, InputTunnelNeedsTheStageCount) {
    // With a stage count of 0 the search gives up before it looks at the interface. kIn is not
    // even created here, and the line names it in hex as 930.
    run(0, [](World &) {
        EXPECT_EQ(fib_mpls_get_input_tunnel(kIn), 0u);
        EXPECT_TRUE(logged("MPLS-PKT-DROPNumber of forwarding stages not known 930"));
    });
}

}  // namespace
