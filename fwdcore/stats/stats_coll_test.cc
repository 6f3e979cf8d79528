// The collector through its stand-in: start-up registrations and names, the registration
// callbacks, id registrations, every type polled with a scripted host and released (run under
// ASan: LSan sees what a release leaves), the tunnel feature over the fixture's L2TPv3 record,
// interface batches, and the two conversions with the flattening order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fib_debug.h"
#include "fib_stats_coll.h"
#include "fib_stats_module.h"
#include "fibdb/client_db.h"
#include "fibdb/fibdb_stats.h"
#include "plat/testing.h"
#include "plat/testing_nodeinfo.h"
#include "plat/testing_scol.h"

namespace {

using namespace plat::testing;
using Entries = std::vector<scol_req_entry_st>;

// The local node's id. It appears in hex in the type names, as in mpls_ln100, and leads the id
// lists of the global types.
constexpr uint32_t kLocal = 0x100;
constexpr uint32_t kKindNode = SCOL_ID_KIND_NODE, kKindOther = SCOL_ID_KIND_OTHER;

// ---- The scripted host ----

struct Host {
    // Calls are counted per callback slot, so a test can show that a callback ran, or that it did
    // not run.
    int calls[FIB_STATS_CB_COUNT] = {};
    // The code each slot returns. Zero, the default, is success; setting one entry makes that
    // single callback fail.
    zerkno rc[FIB_STATS_CB_COUNT] = {};
    uint32_t last_node = 0, last_kind = 0, last_selector = 0;
    fib_statistics_bag_mpls_lsp lsp{};  // what slot 10 answers
    fib_statistics_bag_ext ext{};       // what slot 14 answers
    uint32_t mcast_paths = 0;           // what slot 12 reports
};
// The callbacks are plain functions and receive the request alone, so they reach the test's script
// through this global. The fixture must set it before a poll runs.
Host *host_state;

template <int Slot>
zerkno count(void *) {
    // The slot is a template parameter because the callback cannot tell at run time which slot it
    // was called from; each instantiation is a separate function.
    ++host_state->calls[Slot];
    return host_state->rc[Slot];
}

// Fills in the counters even when it goes on to return a failure, so a test with rc set also shows
// that the collector discards what a failed read delivered.
zerkno get_label(void *req) {
    auto *r = static_cast<fib_statistics_mpls_req_st *>(req);
    ++host_state->calls[FIB_STATS_CB_GET_MPLS_LABEL];
    host_state->last_node = r->node_id;
    r->bag = host_state->lsp;
    return host_state->rc[FIB_STATS_CB_GET_MPLS_LABEL];
}

zerkno clear_labels(void *req) {
    ++host_state->calls[FIB_STATS_CB_CLEAR_LABELS];
    // The request is a bare 32-bit selector: a node id, or all ones for every node.
    host_state->last_selector = *static_cast<uint32_t *>(req);
    return 0;
}

zerkno get_drops(void *req) {
    auto *r = static_cast<fib_statistics_global_bag_req_st *>(req);
    ++host_state->calls[FIB_STATS_CB_GET_DROPS];
    host_state->last_node = r->node_id;
    r->bag.drops.PuntUnreachablePackets = 11;
    r->bag.drops.TotalNumberOfDropPackets = 17;
    return host_state->rc[FIB_STATS_CB_GET_DROPS];
}

zerkno get_exceptions(void *req) {
    static_cast<fib_statistics_global_bag_req_st *>(req)->bag.exceptions.fsbe_fragmented = 35;
    ++host_state->calls[FIB_STATS_CB_GET_EXCEPTIONS];
    return 0;
}

zerkno get_agg(void *req) {
    auto *r = static_cast<fib_statistics_label_agg_req_st *>(req);
    ++host_state->calls[FIB_STATS_CB_GET_LABEL_AGG];
    // Both results depend on the label, so an answer for another label cannot pass: label 21 gives
    // 42 packets and 4200 bytes.
    r->packets = r->label * 2;
    r->bytes = r->label * 200;
    return host_state->rc[FIB_STATS_CB_GET_LABEL_AGG];
}

zerkno get_ext(void *req) {
    auto *r = static_cast<fib_statistics_ext_req_st *>(req);
    ++host_state->calls[FIB_STATS_CB_GET_EXT];
    host_state->last_kind = r->kind;
    host_state->last_selector = r->node_selector;
    r->ext = host_state->ext;
    return host_state->rc[FIB_STATS_CB_GET_EXT];
}

// Slot 12, as a host that fills the block itself (keys and counters of each path).
zerkno get_mcast(uint32_t label, fib_statistics_mcast_req_st *req) {
    ++host_state->calls[FIB_STATS_CB_GET_MCAST_LABEL];
    fib_scol_mcast_block_st *b = req->block;
    // Writing stops at the capacity of the arrays, while the count reported below stays unclamped.
    // This lets a test claim 5000 paths without overrunning the block and leaves the clamping to
    // the collector.
    const uint32_t n = std::min(host_state->mcast_paths, FIB_SCOL_MCAST_MAX_PATHS);
    for (uint32_t i = 0; i < n; ++i) {
        std::memcpy(b->keys[i], &i, sizeof i);
        auto *rec = reinterpret_cast<fib_scol_counter_rec_st *>(&b->counters[i]);
        rec->packets = label + i;
        rec->bytes = 100 * (label + i);
        // The descriptors are overwritten with null pointers. The tests still expect valid keys
        // and counters, so the collector has to set the descriptors after the host returns.
        b->descs[i] = fib_scol_mcast_desc_st{8, 0, nullptr, 1, 0, nullptr};  // a careless host
    }
    b->path_count = host_state->mcast_paths;
    return host_state->rc[FIB_STATS_CB_GET_MCAST_LABEL];
}

void install(uint32_t slot, fib_statistics_dll_cb_fn fn) { fib_statistics_dll_callbacks[slot] = fn; }

// True when the debug output (events and errors are switched on by the fixtures) holds `text`.
bool printed(const std::string &text) {
    // A substring search over single lines; text that spans two debug lines is not found.
    for (const auto &l : debug_lines()) {
        if (l.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void debug_on(bool on) {
    fib_dbg_evts_array[0].enabled = on ? 1 : 0;
    fib_dbg_evts_array[FIB_DLT_ERRORS].enabled = on ? 1 : 0;
}

// ---- Reading what a collect hung on an entry ----

std::vector<uint64_t> block_counters(const scol_req_entry_st &e) {
    // An entry without a block gives an empty vector, so a comparison with expected counters fails
    // cleanly instead of following a null pointer.
    if (e.format != SCOL_FORMAT_BLOCK || e.data == nullptr) {
        return {};
    }
    const auto *b = static_cast<const scol_block_st *>(e.data);
    EXPECT_EQ(b->kind, 2u);
    // Header and counters share one allocation, with the counters directly behind the header, so
    // freeing the block frees both.
    EXPECT_EQ(b->data, b + 1);
    const auto *c = static_cast<const uint64_t *>(b->data);
    return std::vector<uint64_t>(c, c + b->count);
}

struct Elem {
    uint8_t in;
    uint64_t path;
    uint8_t out, feat;
    uint64_t pkts, bytes;
    // The defaulted comparison covers all fields and lets whole vectors be compared with the
    // expected list in order.
    bool operator==(const Elem &) const = default;
};

std::vector<Elem> elements(const scol_req_entry_st &e) {
    std::vector<Elem> out;
    EXPECT_EQ(e.format, SCOL_FORMAT_ELEMENTS);
    const auto *el = static_cast<const scol_element_st *>(e.data);
    for (uint32_t i = 0; el != nullptr && i < e.count; ++i) {
        EXPECT_EQ(el[i].key_len, FIB_SCOL_EXT_KEY_LEN);
        EXPECT_EQ(el[i].block_count, 1u);
        // The counter records hold u64: they must be 8-byte aligned.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(el[i].blocks) % 8, 0u) << "element " << i;
        fib_scol_ext_key_st k;
        // The key is copied out rather than read through a cast, because key bytes carry no
        // alignment guarantee.
        std::memcpy(&k, el[i].key, sizeof k);
        const auto *rec = reinterpret_cast<const fib_scol_counter_rec_st *>(el[i].blocks);
        EXPECT_EQ(rec->hdr.kind, 2u);
        EXPECT_EQ(rec->hdr.count, 2u);
        // The header points into its own record, so moving a record without adjusting this pointer
        // would leave it aimed at the old place.
        EXPECT_EQ(rec->hdr.data, &rec->packets);
        out.push_back({k.in_proto, k.path_key, k.out_proto, k.feature, rec->packets, rec->bytes});
    }
    return out;
}

// ---- Fixture ----

class Coll : public ::testing::Test {
protected:
    // Callback table, node inventory and debug switches are globals, so they are brought to a
    // known state first. With an empty callback table a type finds no host until the test installs
    // one.
    void SetUp() override {
        reset();
        host_state = &host_;
        std::memset(fib_statistics_dll_callbacks, 0, sizeof fib_statistics_dll_callbacks);
        fib_stats_node_inventory = {};
        debug_on(true);
    }
    void TearDown() override {
        debug_on(false);
        std::memset(fib_statistics_dll_callbacks, 0, sizeof fib_statistics_dll_callbacks);
        // The inventory points at nodes owned by the fixture, so it is emptied before they are
        // destroyed.
        fib_stats_node_inventory = {};
        // Closes a batch that a test may have left open, which would otherwise carry over into the
        // next one.
        fib_scol_proto_stats_batch_stop();
    }

    // CPU-less nodes of the inventory, in order.
    void nodes(std::initializer_list<uint32_t> ids) {
        for (uint32_t id : ids) {
            auto n = std::make_unique<fib_cpuless_node_st>();
            std::memset(n.get(), 0, sizeof *n);
            n->nodeid = id;
            // Links the previous tail to the new node. Repeated calls therefore extend one list,
            // which the start-up failure test uses to add nodes one by one.
            if (!nodes_.empty()) {
                nodes_.back()->next = n.get();
            }
            nodes_.push_back(std::move(n));
        }
        // Count and head are refreshed after each call. At least one node must exist by now, since
        // front() is undefined on an empty vector.
        fib_stats_node_inventory = {static_cast<uint32_t>(nodes_.size()), 1, nodes_.front().get()};
    }

    // Start-up, then the collector's answers to every type registration.
    void start(uint32_t tunnel = 0) {
        // The second argument stays 0 here; with 1, start-up also registers interfaces, as the
        // CollIntf test does.
        ASSERT_EQ(fib_stats_coll_init(nullptr, 0, tunnel), 0u);
        // Type ids are unknown until the collector answers. Each answer runs the registration
        // callback, which stores the ids and registers the entries, so entry() gives useful ids
        // just after this loop.
        for (std::size_t i = 0; i < scol_type_registrations().size(); ++i) {
            scol_assign_ids(i);
        }
    }

    scol_feature_t *feature(std::size_t i) { return scol_features().at(i).handle; }
    scol_req_entry_st entry(const std::string &type_name, uint32_t kind, uint32_t id) {
        return scol_req_entry_st{scol_type_id(type_name), kind, id, 0, 0, 0, nullptr};
    }

    // One entry polled on the FIB feature; `inspect` sees it before the release.
    ScolPoll poll_one(scol_req_entry_st e, const std::function<void(scol_req_entry_st &)> &inspect) {
        // The inspection runs between collect and release, while the data still exists. Values
        // needed later must be copied out, as block_counters and elements do.
        Entries es{e};
        ScolPoll p = scol_poll(feature(0), es, [&](Entries &got) { inspect(got[0]); });
        EXPECT_TRUE(p.released);
        EXPECT_EQ(es[0].data, nullptr) << "the release left the entry's data";
        return p;
    }

    Host host_;
    // Owning pointers keep each node at a fixed address while the vector grows; the next links and
    // the inventory head rely on that.
    std::vector<std::unique_ptr<fib_cpuless_node_st>> nodes_;
};

std::string type_name_of(const scol_stats_type_st &t) {
    // The name field is 32 bytes wide and may be filled to the end, so the length is bounded
    // instead of trusting a terminator.
    return std::string(t.type_name, strnlen(t.type_name, 32));
}

// ---- Registration ----

TEST_F(Coll, StartUpRegistersTheTypesWithNodeNames) {
    nodes({0x2a0, 0x2b0});
    ASSERT_EQ(fib_stats_coll_init(nullptr, 0, 1), 0u);
    EXPECT_EQ(scol_bind_calls(), 1);
    const auto feats = scol_features();
    ASSERT_EQ(feats.size(), 3u);
    EXPECT_NE(feats[0].callbacks.collect, nullptr);
    EXPECT_NE(feats[0].callbacks.start, nullptr);
    // The third feature exists because the tunnel argument is 1. Unlike the first, it has no start
    // callback.
    EXPECT_EQ(feats[2].callbacks.start, nullptr);
    EXPECT_EQ(feats[2].callbacks.number, 30u);

    const auto regs = scol_type_registrations();
    ASSERT_EQ(regs.size(), 3u);
    const std::vector<std::string> main = {"mpls_label", "mpls_ln100",    "mpls_label_agg", "mpls_ext",
                                           "mpls_glb",   "mpls_mc_label", "mpls_mcln100",   "mpls_mc_glb",
                                           "ltep_ext",   "rtep_ext"};
    ASSERT_EQ(regs[0].types.size(), main.size());
    for (std::size_t i = 0; i < main.size(); ++i) {
        EXPECT_EQ(type_name_of(regs[0].types[i]), main[i]);
        EXPECT_STREQ(regs[0].types[i].feature_name, "fib_stats");
        EXPECT_EQ(regs[0].types[i].reserved64, 0u);
    }
    std::vector<std::string> per_node;
    for (const auto &t : regs[1].types) {
        per_node.push_back(type_name_of(t));
    }
    EXPECT_EQ(per_node,
              (std::vector<std::string>{"mpls_ln2a0", "mpls_mcln2a0", "mpls_ln2b0", "mpls_mcln2b0"}));
    // Two types for each of the two nodes. The local node adds none here, as its mpls_ln100 and
    // mpls_mcln100 are in the main list.
    EXPECT_EQ(cpu_less_reg_count, 4u);
    ASSERT_EQ(regs[2].types.size(), 1u);
    EXPECT_STREQ(regs[2].types[0].feature_name, "ipt_stats");
    EXPECT_STREQ(regs[2].types[0].type_name, "ipt_gl_stats");

    // The collector's answers register the ids: single ids with operation 425, the global
    // types for the local node and every CPU-less node with 641.
    const auto ids = scol_assign_ids(0, 0x500);
    scol_assign_ids(1);
    scol_assign_ids(2);
    const auto idregs = scol_id_registrations();
    // The tunnel type was answered too but adds no id registration at this point; tunnels are
    // registered one at a time through their own function.
    ASSERT_EQ(idregs.size(), 14u);  // ten main types + four per-node types
    for (uint32_t t = 0; t < 10; ++t) {
        SCOPED_TRACE(main[t]);
        EXPECT_EQ(idregs[t].type_ids, std::vector<uint32_t>{ids[t]});
        // Indexes 4 and 7 are mpls_glb and mpls_mc_glb, whose ids are nodes and are known at
        // start-up. The other types are keyed by labels or endpoints and start with an empty id
        // list.
        if (t == 4 || t == 7) {
            EXPECT_EQ(idregs[t].id_kind, kKindNode);
            EXPECT_EQ(idregs[t].ids, (std::vector<uint32_t>{kLocal, 0x2a0, 0x2b0}));
            EXPECT_EQ(idregs[t].operation, 641u);
        } else {
            EXPECT_EQ(idregs[t].id_kind, kKindOther);
            EXPECT_TRUE(idregs[t].ids.empty());
            EXPECT_EQ(idregs[t].operation, 425u);
        }
    }
    // The per-node ids land in the nodes' slots 1 and 6.
    EXPECT_EQ(fib_stats_node_view(nodes_[1].get())->scol.type_id[FIB_SCOL_MPLS_LN],
              scol_type_id("mpls_ln2b0"));
    EXPECT_EQ(fib_stats_node_view(nodes_[0].get())->scol.type_id[FIB_SCOL_MPLS_MCLN],
              scol_type_id("mpls_mcln2a0"));
    EXPECT_STREQ(fib_stats_node_view(nodes_[0].get())->scol.type_name[FIB_SCOL_MPLS_LN], "mpls_ln2a0");
    EXPECT_EQ(fib_scol_find_stats_id(scol_type_id("mpls_ln2b0"), FIB_SCOL_MPLS_LN), 1);
    // The id is matched against one slot at a time: the id of mpls_ln2b0 is found under the label
    // slot and not under the multicast slot of the same node.
    EXPECT_EQ(fib_scol_find_stats_id(scol_type_id("mpls_ln2b0"), FIB_SCOL_MPLS_MCLN), 0);
    EXPECT_EQ(fib_scol_find_stats_id(ids[3], FIB_SCOL_MPLS_EXT), 1);

    // Types 8 and above register no label id; a tunnel-endpoint id only for 8 and 9.
    scol_id_registrations_clear();
    EXPECT_EQ(fib_scol_mpls_reg_id(8, 77), 0u);
    EXPECT_EQ(fib_scol_tep_reg_id(3, 77), 95u);
    EXPECT_EQ(fib_scol_tep_reg_id(9, 77), 0u);
    // One registration after three calls: type 8 was ignored with success, type 3 was refused with
    // 95, and type 9 went through.
    EXPECT_EQ(scol_id_registrations().size(), 1u);
    // "Already registered" is success; another code is returned.
    fail_call("scol_register_id", 1, SCOL_E_ALREADY_REGISTERED);
    EXPECT_EQ(fib_scol_mpls_reg_id(0, 78), 0u);
    fail_call("scol_register_id", 1, 5);
    EXPECT_EQ(fib_scol_mpls_reg_id(0, 79), 5u);
}

TEST_F(Coll, RegistrationCallbackChecksCountAndNames) {
    ASSERT_EQ(fib_stats_coll_init(nullptr, 0, 0), 0u);
    // Works on a copy of the registration, so the ids and names can be altered and the callback
    // run by hand with arguments a normal answer would not contain.
    ScolTypeRegistration reg = scol_type_registrations().at(0);
    for (uint32_t i = 0; i < reg.types.size(); ++i) {
        reg.types[i].type_id = 0x700 + i;
    }
    reg.cb(reg.ctx, 9, reg.types.data());  // nine entries: nothing registered
    EXPECT_TRUE(scol_id_registrations().empty());
    EXPECT_TRUE(printed("FSCOL-REG-CB: Incorrect number of elements in info array. Expected 10, got 9"));
    // The wrong count must also leave the ids unstored, not just skip the registrations.
    EXPECT_EQ(fib_scol_find_stats_id(0x700, FIB_SCOL_MPLS_LABEL), 0);

    std::strcpy(reg.types[3].type_name, "mpls_exx");
    reg.cb(reg.ctx, 10, reg.types.data());  // a wrong name skips only its type
    // Ten types less the misnamed one. Its id stays unset while the type after it, 0x704, is
    // stored as usual.
    EXPECT_EQ(scol_id_registrations().size(), 9u);
    EXPECT_EQ(fib_scol_find_stats_id(0x703, FIB_SCOL_MPLS_EXT), 0);
    EXPECT_EQ(fib_scol_find_stats_id(0x704, FIB_SCOL_MPLS_GLB), 1);
    EXPECT_TRUE(printed("FSCOL-REG-CB: Incorrect type-name=mpls_exx, expected=mpls_ext, ind=3"));
    EXPECT_TRUE(printed("FSCOL-MPLS-REG: id=1796, name=mpls_glb"));

    // A failed id registration stops the loop.
    scol_id_registrations_clear();
    fail_call("scol_register_id", 2, 5);
    reg.cb(reg.ctx, 10, reg.types.data());
    // The failed call is recorded too, so 2 means one success and one failure, with the remaining
    // types not attempted.
    EXPECT_EQ(scol_id_registrations().size(), 2u);
}

TEST_F(Coll, StartUpFailures) {
    fail_call("scol_bind", 1, 0x1234);
    EXPECT_EQ(fib_stats_coll_init(nullptr, 0, 0), 0x1234u);
    EXPECT_EQ(s_fib_scol_conn, nullptr);
    EXPECT_TRUE(scol_features().empty());

    // The second callback registration fails, after the first feature was accepted. Start-up must
    // return that code before it registers any type.
    fail_call("scol_specify_callback", 2, 0x55);  // the protocol statistics feature
    EXPECT_EQ(fib_stats_coll_init(nullptr, 0, 0), 0x55u);
    EXPECT_TRUE(scol_type_registrations().empty());

    reset();
    fail_call("scol_register_stats_type", 1, 0x66);
    EXPECT_EQ(fib_stats_coll_init(nullptr, 0, 0), 0x66u);

    // More than 200 per-node records.
    reset();
    // Two records per node make 202 for 101 nodes. The first hundred fill the table of 200
    // exactly, and the last node runs into the limit at index 200.
    std::vector<uint32_t> many(101);
    for (uint32_t i = 0; i < many.size(); ++i) {
        many[i] = 0x1000 + i;
    }
    for (uint32_t id : many) {
        nodes({id});
    }
    EXPECT_EQ(fib_stats_coll_init(nullptr, 0, 0), FIB_SCOL_ZERK_TOO_MANY_NODES);
    EXPECT_EQ(cpu_less_reg_count, 200u);
    EXPECT_TRUE(printed("cpuless reg index=200 exceeds size=200"));
    EXPECT_TRUE(printed("FIB-SCOL: scol_register_stats_type for cpuless lc's  failed="));
}

// ---- Collects and releases ----

TEST_F(Coll, TypeIdZeroMatchesNothing) {
    install(FIB_STATS_CB_GET_MPLS_LABEL, get_label);
    install(FIB_STATS_CB_GET_LABEL_AGG, get_agg);
    ASSERT_EQ(fib_stats_coll_init(nullptr, 0, 0), 0u);  // no ids reported yet: all 0
    EXPECT_EQ(fib_scol_find_stats_id(0, FIB_SCOL_MPLS_LABEL), 0);
    // Before the answers arrive the stored ids are 0, so a request for type 0 would match each of
    // them if 0 were not excluded. The callback counters show that no host was asked.
    poll_one({0, kKindOther, 16, 0, 0, 0, nullptr}, [](scol_req_entry_st &e) { EXPECT_EQ(e.data, nullptr); });
    EXPECT_EQ(host_.calls[FIB_STATS_CB_GET_MPLS_LABEL], 0);
    EXPECT_EQ(host_.calls[FIB_STATS_CB_GET_LABEL_AGG], 0);
}

TEST_F(Coll, LabelTypesAnswerTheirBlocks) {
    nodes({0x2a0});
    install(FIB_STATS_CB_GET_MPLS_LABEL, get_label);
    install(FIB_STATS_CB_GET_LABEL_AGG, get_agg);
    install(FIB_STATS_CB_CLEAR_LABELS, clear_labels);
    install(FIB_STATS_CB_CLEAR_DROPS, count<FIB_STATS_CB_CLEAR_DROPS>);
    install(FIB_STATS_CB_CLEAR_EXCEPTIONS, count<FIB_STATS_CB_CLEAR_EXCEPTIONS>);
    start();
    host_.lsp.fsm_path_cnt = 2;
    host_.lsp.fsm_stats_pkts[0] = 1;
    host_.lsp.fsm_stats_bytes[0] = 2;
    host_.lsp.fsm_stats_tm_pkts[0] = 3;
    host_.lsp.fsm_stats_tm_bytes[0] = 4;
    host_.lsp.fsm_stats_pkts[1] = 5;
    host_.lsp.fsm_stats_pkts_sum = 6;
    host_.lsp.fsm_stats_bytes_sum = 7;

    poll_one(entry("mpls_label", kKindOther, 16), [](scol_req_entry_st &e) {
        EXPECT_EQ(e.count, 1u);
        // Four counters per path (packets, bytes, and the tm pair), followed by four for the sums.
        // Two paths give 2 * 4 + 4 = 12 values, with 6 and 7 opening the closing group.
        EXPECT_EQ(block_counters(e), (std::vector<uint64_t>{1, 2, 3, 4, 5, 0, 0, 0, 6, 7, 0, 0}));
    });
    // A per-node type asks for the node whose id it is.
    poll_one(entry("mpls_ln100", kKindOther, 16), [](scol_req_entry_st &) {});
    EXPECT_EQ(host_.last_node, kLocal);
    poll_one(entry("mpls_ln2a0", kKindOther, 16), [](scol_req_entry_st &) {});
    EXPECT_EQ(host_.last_node, 0x2a0u);

    // A host path count beyond the record's 256 paths is clamped: 4 x 256 + 4 counters.
    host_.lsp.fsm_path_cnt = 100000;
    poll_one(entry("mpls_label", kKindOther, 16),
             [](scol_req_entry_st &e) { EXPECT_EQ(block_counters(e).size(), 1028u); });

    // Label 0x100000 clears (selector: all for mpls_label, the node for mpls_ln) and answers
    // four zero counters.
    poll_one(entry("mpls_label", kKindOther, FIB_SCOL_LABEL_CLEAR),
             [](scol_req_entry_st &e) { EXPECT_EQ(block_counters(e), std::vector<uint64_t>(4, 0)); });
    EXPECT_EQ(host_.last_selector, 0xFFFFFFFFu);
    poll_one(entry("mpls_ln2a0", kKindOther, FIB_SCOL_LABEL_CLEAR), [](scol_req_entry_st &) {});
    EXPECT_EQ(host_.last_selector, 0x2a0u);
    // Two clear requests were polled, and each one clears labels, drops and exceptions together,
    // although the label selector differs.
    EXPECT_EQ(host_.calls[FIB_STATS_CB_CLEAR_LABELS], 2);
    EXPECT_EQ(host_.calls[FIB_STATS_CB_CLEAR_DROPS], 2);
    EXPECT_EQ(host_.calls[FIB_STATS_CB_CLEAR_EXCEPTIONS], 2);

    poll_one(entry("mpls_label_agg", kKindOther, 21), [](scol_req_entry_st &e) {
        // The same closing shape without paths: packets and bytes first, then two zeros.
        EXPECT_EQ(block_counters(e), (std::vector<uint64_t>{42, 4200, 0, 0}));
    });

    // A failing host answers nothing; so does an allocation failure.
    host_.rc[FIB_STATS_CB_GET_MPLS_LABEL] = 9;
    poll_one(entry("mpls_label", kKindOther, 16), [](scol_req_entry_st &e) { EXPECT_EQ(e.data, nullptr); });
    host_.rc[FIB_STATS_CB_GET_MPLS_LABEL] = 0;
    // Makes the first named allocation after this point fail. The entry must then look as if
    // nothing was collected, with no count left over from a half-built answer.
    fail_call("calloc_named", 1, 12);
    poll_one(entry("mpls_label", kKindOther, 16), [](scol_req_entry_st &e) {
        EXPECT_EQ(e.count, 0u);
        EXPECT_EQ(e.data, nullptr);
    });
}

TEST_F(Coll, LabelFallsBackToExtendedHost) {
    // No label callback is installed, so the collector has to ask the extended host and convert
    // its answer to the per-label form.
    install(FIB_STATS_CB_GET_EXT, get_ext);
    start();
    auto &ip = host_.ext.fse_inprot[1];
    ip.fsei_has_per_path = 1;
    ip.fsei_path_cnt = 1;
    // The index comes from the low part of the key. Index 2 means three paths in the block, the
    // first two being zeros, hence 3 * 4 + 4 = 16 counters.
    ip.fsei_path[0].fsep_key = 0x30002;  // path index 2
    ip.fsei_path[0].fsep_outprot[0] = {5, 50};
    ip.fsei_path[0].fsep_outprot[2] = {1, 10};
    ip.fsei_path[0].fsep_feature[0] = {3, 30};
    poll_one(entry("mpls_label", kKindOther, 16), [](scol_req_entry_st &e) {
        // The output pairs are added, 5 + 1 packets and 50 + 10 bytes, and feature 0 fills the tm
        // pair. The last four stay zero because the host gave no summary.
        EXPECT_EQ(block_counters(e),
                  (std::vector<uint64_t>{0, 0, 0, 0, 0, 0, 0, 0, 6, 60, 3, 30, 0, 0, 0, 0}));
    });
    EXPECT_EQ(host_.last_kind, FIB_STATS_EXT_REQ_LABEL);
    EXPECT_EQ(host_.last_selector, 0xFFFFFFFFu);
}

TEST_F(Coll, GlobalTypeAnswersThreeCounters) {
    install(FIB_STATS_CB_GET_DROPS, get_drops);
    install(FIB_STATS_CB_GET_EXCEPTIONS, get_exceptions);
    start();
    poll_one(entry("mpls_glb", kKindNode, 0x2a0), [](scol_req_entry_st &e) {
        // One block of 54 counters combines both reads: positions 1 and 17 come from the drops
        // answer and position 35 from the exceptions answer.
        std::vector<uint64_t> want(54, 0);
        want[1] = 11;
        want[17] = 17;
        want[35] = 35;
        EXPECT_EQ(block_counters(e), want);
    });
    EXPECT_EQ(host_.last_node, 0x2a0u);
    // A failed host read answers no block of zeros.
    host_.rc[FIB_STATS_CB_GET_DROPS] = 2;
    poll_one(entry("mpls_glb", kKindNode, 0x2a0), [](scol_req_entry_st &e) { EXPECT_EQ(e.data, nullptr); });
    // mpls_mc_glb answers nothing.
    host_.rc[FIB_STATS_CB_GET_DROPS] = 0;
    poll_one(entry("mpls_mc_glb", kKindNode, 0x2a0),
             [](scol_req_entry_st &e) { EXPECT_EQ(e.data, nullptr); });
}

TEST_F(Coll, MulticastTypesAnswerElementLists) {
    // Slot 12 takes a label and a request, unlike the other slots, so the function is cast to the
    // table's type. The collector must call it with its real two-argument signature.
    install(FIB_STATS_CB_GET_MCAST_LABEL,
            reinterpret_cast<fib_statistics_dll_cb_fn>(reinterpret_cast<void *>(get_mcast)));
    start();
    host_.mcast_paths = 3;
    poll_one(entry("mpls_mc_label", kKindOther, 40), [](scol_req_entry_st &e) {
        ASSERT_EQ(e.count, 3u);
        ASSERT_EQ(e.format, SCOL_FORMAT_ELEMENTS);
        const auto *d = static_cast<const fib_scol_mcast_desc_st *>(e.data);
        for (uint32_t i = 0; i < 3; ++i) {
            ASSERT_NE(d[i].key, nullptr);
            uint32_t k;
            std::memcpy(&k, d[i].key, 4);
            EXPECT_EQ(k, i);
            const auto *rec = static_cast<const fib_scol_counter_rec_st *>(d[i].counters);
            EXPECT_EQ(rec->hdr.kind, 2u);
            EXPECT_EQ(rec->packets, 40 + i);
            EXPECT_EQ(rec->bytes, 100 * (40 + i));
        }
    });
    // No path, more paths than the arrays hold, a failing host: nothing leaks (LSan).
    host_.mcast_paths = 0;
    poll_one(entry("mpls_mcln100", kKindOther, 40), [](scol_req_entry_st &e) {
        EXPECT_EQ(e.count, 0u);
        // Without paths the entry still holds the allocated block, so a count of 0 does not mean
        // there is nothing to release.
        EXPECT_NE(e.data, nullptr);
    });
    host_.mcast_paths = 5000;
    poll_one(entry("mpls_mc_label", kKindOther, 40),
             [](scol_req_entry_st &e) { EXPECT_EQ(e.count, FIB_SCOL_MCAST_MAX_PATHS); });
    host_.mcast_paths = 1;
    host_.rc[FIB_STATS_CB_GET_MCAST_LABEL] = 3;
    // The block was already allocated when the host failed, so the collect itself has to free it;
    // the release sees a null entry.
    poll_one(entry("mpls_mc_label", kKindOther, 40),
             [](scol_req_entry_st &e) { EXPECT_EQ(e.data, nullptr); });
    // Not multicast types: nothing.
    poll_one(entry("mpls_mc_glb", kKindOther, 40), [](scol_req_entry_st &e) { EXPECT_EQ(e.data, nullptr); });
}

TEST_F(Coll, ExtendedTypesFlattenSorted) {
    install(FIB_STATS_CB_GET_EXT, get_ext);
    install(FIB_STATS_CB_CLEAR_EXT, count<FIB_STATS_CB_CLEAR_EXT>);
    start();
    auto &mpls = host_.ext.fse_inprot[2];
    mpls.fsei_has_per_path = 1;
    mpls.fsei_has_summary = 1;
    mpls.fsei_summary = {9, 90};
    mpls.fsei_path_cnt = 2;
    // Key, three output pairs, two feature pairs. Key 7 is stored ahead of key 3 so that the
    // expected order can come from sorting alone.
    mpls.fsei_path[0] = {7, {{0, 0}, {0, 0}, {1, 10}}, {{2, 20}, {0, 0}}};
    mpls.fsei_path[1] = {3, {{0, 0}, {0, 0}, {4, 40}}, {{5, 50}, {0, 0}}};
    auto &v4 = host_.ext.fse_inprot[0];
    v4.fsei_has_per_path = 1;
    v4.fsei_path_cnt = 1;
    v4.fsei_path[0].fsep_key = 12;  // all zero: one zero element (0, 12, 0, 0xFF)
    // Sorted by input protocol, path, output protocol and feature, with 0xFF for a field that does
    // not apply. Zero pairs are dropped, so path 3 yields two elements, but a path with nothing
    // but zeros keeps one. The summary has the all-ones path and therefore comes last within its
    // protocol.
    const std::vector<Elem> want = {
        {0, 12, 0, 0xFF, 0, 0}, {2, 3, 2, 0xFF, 4, 40}, {2, 3, 0xFF, 0, 5, 50},
        {2, 7, 2, 0xFF, 1, 10}, {2, 7, 0xFF, 0, 2, 20}, {2, ~uint64_t{0}, 0xFF, 0xFF, 9, 90},
    };
    for (const char *type : {"mpls_ext", "ltep_ext", "rtep_ext"}) {
        SCOPED_TRACE(type);
        poll_one(entry(type, kKindOther, 0x55), [&](scol_req_entry_st &e) {
            EXPECT_EQ(e.count, want.size());
            EXPECT_EQ(elements(e), want);
        });
    }
    // Holds the value from the last loop pass; the three types share one answer and differ in the
    // kind they request.
    EXPECT_EQ(host_.last_kind, FIB_STATS_EXT_REQ_RTEP);

    // A host path count beyond 256 is clamped (the record holds 256 paths per protocol).
    mpls.fsei_path_cnt = 0xFFFFFFFF;
    // A bound, not the exact number: three protocols with 256 paths and a summary each make 771.
    // An unclamped count would go far beyond it.
    poll_one(entry("mpls_ext", kKindOther, 0x55), [](scol_req_entry_st &e) { EXPECT_LE(e.count, 3u * 257); });

    // Nothing to report: no elements, no data; a tunnel-endpoint id of all ones clears.
    host_.ext = {};
    poll_one(entry("ltep_ext", kKindOther, 0x55), [](scol_req_entry_st &e) {
        EXPECT_EQ(e.count, 0u);
        EXPECT_EQ(e.data, nullptr);
    });
    poll_one(entry("rtep_ext", kKindOther, 0xFFFFFFFF),
             [](scol_req_entry_st &e) { EXPECT_EQ(e.data, nullptr); });
    EXPECT_EQ(host_.calls[FIB_STATS_CB_CLEAR_EXT], 1);
    // A node id kind is refused.
    poll_one(entry("mpls_ext", kKindNode, 0x55), [](scol_req_entry_st &e) { EXPECT_EQ(e.data, nullptr); });
}

// ---- Tunnel feature ----

class CollTunnel : public fib::testing::ClientDb {
protected:
    // Built on the database of the base class, which is complete by the time this member is
    // constructed.
    fib::testing::StatsDb sdb_{db_};
};

TEST_F(CollTunnel, TunnelCountersAndRelease) {
    constexpr uint32_t kTunnel = 0x7700;
    // The database work runs inside this lambda, so a failing ASSERT leaves just the lambda, not
    // the whole test.
    run([&] {
        fib_l2tpv3_local_tunnel_st *t = sdb_.l2tpv3_tunnel(kTunnel);
        ASSERT_NE(t, nullptr);
        // Cut to 32 bits this would read 5, so the comparison further down shows that the counter
        // stays 64 bits wide all the way.
        const uint64_t big = 0x100000005ull;  // more than a u32 holds
        t->live[0] = 10;
        t->live[1] = 20;
        t->live[4] = big;
        t->live[5] = 6;

        EXPECT_EQ(fib_stats_scol_tunnel_register(nullptr, kTunnel, 1), 0u);  // not registered: nothing
        ASSERT_EQ(fib_stats_coll_init(nullptr, 0, 1), 0u);
        // The feature is bound now, but the tunnel type has no id until the collector answers.
        // Before start-up the same call was a quiet success.
        EXPECT_EQ(fib_stats_scol_tunnel_register(nullptr, kTunnel, 1), FIB_SCOL_ZERK_NOT_READY);
        for (std::size_t i = 0; i < scol_type_registrations().size(); ++i) {
            scol_assign_ids(i);
        }
        const uint32_t tunnel_type = scol_type_id("ipt_gl_stats");
        scol_id_registrations_clear();
        EXPECT_EQ(fib_stats_scol_tunnel_register(nullptr, kTunnel, 0), 0u);
        ASSERT_EQ(scol_id_registrations().size(), 1u);
        const ScolIdRegistration r = scol_id_registrations()[0];
        // One registration covers both types for the tunnel: 10, which the interface batches also
        // use, and the type with the assigned id.
        EXPECT_EQ(r.type_ids, (std::vector<uint32_t>{10, tunnel_type}));
        EXPECT_EQ(r.ids, std::vector<uint32_t>{kTunnel});
        EXPECT_EQ(r.operation, 2u);

        // Two known types and one that the feature does not serve. The unknown one must come back
        // with no count and no data, without failing the others.
        Entries es = {{10, 1, kTunnel, 0, 0, 0, nullptr},
                      {tunnel_type, 1, kTunnel, 0, 0, 0, nullptr},
                      {77, 1, kTunnel, 5, 0, 0, nullptr}};
        const ScolPoll p = scol_poll(scol_features().at(2).handle, es, [&](Entries &got) {
            ASSERT_NE(got[0].data, nullptr);
            const auto *b = static_cast<const scol_block_st *>(got[0].data);
            EXPECT_EQ(b->kind, 4u);
            EXPECT_EQ(b->count, 1u);
            const auto *rec = static_cast<const uint64_t *>(b->data);
            EXPECT_EQ(rec[0], 20u);  // the second counter first
            EXPECT_EQ(rec[1], 10u);
            // The ninth 32-bit word is at byte 32, directly after four 64-bit values.
            EXPECT_EQ(static_cast<const uint32_t *>(b->data)[8], 12u);  // IPv4 link type
            ASSERT_NE(got[1].data, nullptr);
            const auto *b2 = static_cast<const scol_block_st *>(got[1].data);
            EXPECT_EQ(b2->kind, 2u);
            EXPECT_EQ(b2->count, 2u);
            EXPECT_EQ(static_cast<const uint64_t *>(b2->data)[0], big);
            EXPECT_EQ(static_cast<const uint64_t *>(b2->data)[1], 6u);
            EXPECT_EQ(got[2].count, 0u);
            EXPECT_EQ(got[2].data, nullptr);
        });
        EXPECT_EQ(p.rc, 0u);
        ASSERT_TRUE(p.released);
        // The release dispatcher frees the tunnel blocks too.
        EXPECT_EQ(es[0].data, nullptr);
        EXPECT_EQ(es[1].data, nullptr);

        // No tunnel for the handle: the read's code ends the call.
        Entries bad = {{10, 1, kTunnel + 1, 0, 0, 0, nullptr}};
        // A missing tunnel ends the whole poll with an error code, unlike an unknown type, which
        // leaves just its own entry empty.
        EXPECT_EQ(scol_poll(scol_features().at(2).handle, bad).rc, FIB_STATS_ZERK_NO_TUNNEL);
    });
}

// ---- Interface batches ----

TEST_F(Coll, ValidateRefusesFiveTypes) {
    for (uint32_t t : {0u, 16u, 17u, 27u, 98u}) {
        EXPECT_EQ(fib_scol_proto_stats_validate(t), 0) << t;
    }
    // Includes 15 and 99, the neighbours of refused values, so a range check in place of the exact
    // list would be caught.
    for (uint32_t t : {1u, 15u, 37u, 99u}) {
        EXPECT_EQ(fib_scol_proto_stats_validate(t), 1) << t;
    }
}

TEST_F(Coll, BatchOverflowAndUnboundStop) {
    // With the bind failed there is no connection. The batch functions must still accept calls,
    // and stop must free the batch without registering.
    fail_call("scol_bind", 1, 3);
    EXPECT_EQ(fib_stats_coll_init(nullptr, 0, 0), 3u);
    ASSERT_EQ(fib_scol_proto_stats_batch_start(2), 0u);
    fib_scol_proto_stats_batch_add(0x10, 1);
    fib_scol_proto_stats_batch_start(2);  // an unfinished batch is dropped (LSan)
    fib_scol_proto_stats_batch_add(0x10, 1);
    fib_scol_proto_stats_batch_stop();  // not bound: nothing registered
    EXPECT_TRUE(scol_id_registrations().empty());

    ASSERT_EQ(fib_stats_coll_init(nullptr, 0, 0), 0u);
    ASSERT_EQ(fib_scol_proto_stats_batch_start(2), 0u);
    // The batch was opened for two interfaces, so the third is dropped and the first two are kept.
    for (uint32_t ifh : {0x10u, 0x20u, 0x30u}) {
        fib_scol_proto_stats_batch_add(ifh, 1);
    }
    // Goes to a separate list for the other operation, which is why it still fits after the first
    // list is full.
    fib_scol_proto_stats_batch_add(0x40, 7);
    fib_scol_proto_stats_batch_stop();
    const auto regs = scol_id_registrations();
    ASSERT_EQ(regs.size(), 2u);
    EXPECT_EQ(regs[0].ids, (std::vector<uint32_t>{0x10, 0x20}));
    EXPECT_EQ(regs[0].type_ids, (std::vector<uint32_t>{10, 11, 12, 13, 14}));
    EXPECT_EQ(regs[0].id_kind, 1u);
    // Operation 65 belongs to the interfaces added with 1, and 66 to the one added with 7; each
    // list is sent as its own registration.
    EXPECT_EQ(regs[0].operation, 65u);
    EXPECT_EQ(regs[1].ids, std::vector<uint32_t>{0x40});
    EXPECT_EQ(regs[1].operation, 66u);
}

class CollIntf : public fib::testing::ClientDb {};

// Start-up registers the eligible interfaces and marks them; a removal clears the mark.
TEST_F(CollIntf, ProtoStatsFlagFollowsRegistration) {
    run([&] {
        fib_idb_st *a = db_.interface(0x100, 15);
        fib_idb_st *remote = db_.interface(0x200, 15);
        // Type 16 is one that validation refuses, while type 15 passes. The second interface also
        // has type 15 and is kept out by its 0x10 flag alone.
        fib_idb_st *refused = db_.interface(0x300, 16);
        remote->base.flags |= 0x10;
        ASSERT_EQ(fib_stats_coll_init(nullptr, 1, 0), 0u);
        const auto regs = scol_id_registrations();
        ASSERT_EQ(regs.size(), 1u);
        EXPECT_EQ(regs[0].ids, std::vector<uint32_t>{0x100});
        EXPECT_NE(a->base.flags & 0x100, 0u);
        EXPECT_EQ(remote->base.flags & 0x100, 0u);
        EXPECT_EQ(refused->base.flags & 0x100, 0u);

        ASSERT_EQ(fib_scol_proto_stats_batch_start(1), 0u);
        // Passing 2 removes the interface, and the mark 0x100 goes away once the batch has been
        // sent.
        fib_scol_proto_stats_batch_add(0x100, 2);
        fib_scol_proto_stats_batch_stop();
        EXPECT_EQ(a->base.flags & 0x100, 0u);
        // A failed registration leaves the flags alone.
        ASSERT_EQ(fib_scol_proto_stats_batch_start(1), 0u);
        fib_scol_proto_stats_batch_add(0x100, 1);
        fail_call("scol_register_id", 1, 5);
        fib_scol_proto_stats_batch_stop();
        // The mark was cleared just before, so its absence shows that it is set after a successful
        // registration and not when the interface is added.
        EXPECT_EQ(a->base.flags & 0x100, 0u);
    });
}

// ---- Conversions ----

TEST(CollConvert, PerLabelToExtendedAndBack) {
    reset();
    debug_on(true);
    // The bags are on the heap because they are large: the extended one holds three protocols of
    // 256 paths at 88 bytes each, about 66 KB.
    auto lsp = std::make_unique<fib_statistics_bag_mpls_lsp>();
    auto ext = std::make_unique<fib_statistics_bag_ext>();
    auto back = std::make_unique<fib_statistics_bag_mpls_lsp>();
    EXPECT_EQ(fib_stats_bag_mpls_lsp_to_bag_ext(nullptr, lsp.get()), 22u);
    EXPECT_EQ(fib_stats_bag_mpls_lsp_to_bag_ext(ext.get(), nullptr), 22u);
    EXPECT_EQ(fib_stats_bag_ext_to_bag_mpls_lsp(nullptr, ext.get()), 22u);
    EXPECT_EQ(fib_stats_bag_ext_to_bag_mpls_lsp(back.get(), nullptr), 22u);

    // The summary flag: zero sums with paths clear it, zero sums without paths keep it.
    struct Case {
        uint32_t paths;
        uint64_t pkts_sum;
        uint32_t has_summary;
    };
    for (const Case c : {Case{3, 0, 0}, Case{0, 0, 1}, Case{3, 5, 1}}) {
        *lsp = {};
        lsp->fsm_path_cnt = c.paths;
        lsp->fsm_stats_pkts_sum = c.pkts_sum;
        // The target is reused between cases without being cleared, so the conversion has to write
        // both flags itself, including back to 0.
        ASSERT_EQ(fib_stats_bag_mpls_lsp_to_bag_ext(ext.get(), lsp.get()), 0u);
        EXPECT_EQ(ext->fse_inprot[2].fsei_has_summary, c.has_summary) << c.paths << " " << c.pkts_sum;
        EXPECT_EQ(ext->fse_inprot[2].fsei_has_per_path, c.paths != 0 ? 1u : 0u);
    }

    // Round trip: path keys are path indexes; the label stays 0.
    *lsp = {};
    lsp->fsm_label = 99;
    lsp->fsm_path_cnt = 3;
    for (uint32_t p = 0; p < 3; ++p) {
        lsp->fsm_stats_path_key[p] = p;
        lsp->fsm_stats_pkts[p] = 10 + p;
        lsp->fsm_stats_bytes[p] = 100 + p;
        lsp->fsm_stats_tm_pkts[p] = 20 + p;
        lsp->fsm_stats_tm_bytes[p] = 200 + p;
    }
    lsp->fsm_stats_pkts_sum = 33;
    lsp->fsm_stats_bytes_sum = 303;
    ASSERT_EQ(fib_stats_bag_mpls_lsp_to_bag_ext(ext.get(), lsp.get()), 0u);
    // Per-label counters land under input protocol 2: the main pair as output protocol 2 and the
    // tm pair as feature 0. For path 1 that gives 11 packets and 201 tm bytes.
    EXPECT_EQ(ext->fse_inprot[2].fsei_path[1].fsep_outprot[2].fsc_packets, 11u);
    EXPECT_EQ(ext->fse_inprot[2].fsei_path[1].fsep_feature[0].fsc_bytes, 201u);
    EXPECT_EQ(ext->fse_inprot[0].fsei_has_per_path, 0u);
    ASSERT_EQ(fib_stats_bag_ext_to_bag_mpls_lsp(back.get(), ext.get()), 0u);
    // The extended form has no place for the label, so it comes back as 0 and the expected record
    // is adjusted before the comparison.
    lsp->fsm_label = 0;
    // Compares the whole record, so the conversion must also have written zeros to the 253 unused
    // paths.
    EXPECT_EQ(std::memcmp(back.get(), lsp.get(), sizeof *lsp), 0);

    // A host path count beyond 256 is clamped; a path index of 300 is skipped; output pairs of
    // every protocol add up.
    *lsp = {};
    lsp->fsm_path_cnt = 0xFFFFFFFF;
    ASSERT_EQ(fib_stats_bag_mpls_lsp_to_bag_ext(ext.get(), lsp.get()), 0u);
    EXPECT_EQ(ext->fse_inprot[2].fsei_path_cnt, 256u);
    *ext = {};
    ext->fse_inprot[0].fsei_has_per_path = 1;
    ext->fse_inprot[0].fsei_path_cnt = 2;
    ext->fse_inprot[0].fsei_path[0] = {300, {{1, 1}, {1, 1}, {1, 1}}, {}};
    // Key 0x70005 selects index 5. The output pairs add up to 1 + 3 + 5 = 9 packets and 2 + 4 + 6
    // = 12 bytes; feature 0 gives the tm pair 7 and 8, and feature 1 is not carried over.
    ext->fse_inprot[0].fsei_path[1] = {0x70005, {{1, 2}, {3, 4}, {5, 6}}, {{7, 8}, {9, 9}}};
    ext->fse_inprot[1].fsei_has_per_path = 1;
    ext->fse_inprot[1].fsei_path_cnt = 0x10000;  // clamped to 256 paths of zeros at index 0
    ext->fse_inprot[2].fsei_has_summary = 1;
    ext->fse_inprot[2].fsei_summary = {4, 40};
    ASSERT_EQ(fib_stats_bag_ext_to_bag_mpls_lsp(back.get(), ext.get()), 0u);
    // The count is the highest used index plus one. The skipped index 300 does not raise it, and
    // the zero paths at index 0 do not lower it.
    EXPECT_EQ(back->fsm_path_cnt, 6u);
    EXPECT_EQ(back->fsm_stats_pkts[5], 9u);
    EXPECT_EQ(back->fsm_stats_bytes[5], 12u);
    EXPECT_EQ(back->fsm_stats_tm_pkts[5], 7u);
    EXPECT_EQ(back->fsm_stats_tm_bytes[5], 8u);
    // The full key is kept, not the index taken from it.
    EXPECT_EQ(back->fsm_stats_path_key[5], 0x70005u);
    EXPECT_EQ(back->fsm_stats_pkts_sum, 4u);
    EXPECT_EQ(back->fsm_stats_bytes_sum, 40u);
    EXPECT_TRUE(printed("path_index too large 300"));
    // This test does not use the fixture, so it has to turn the debug switches off itself.
    debug_on(false);
}

}  // namespace
