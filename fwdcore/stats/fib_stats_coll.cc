// The collector's registration half: start-up, the type table and names, the registration
// callbacks, id registration, the collect and release dispatch, the per-interface protocol
// statistics batches and the tunnel feature.
//
// Type ids come from the collector; 0 means "not assigned", so no lookup ever matches id 0.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/report.h"
#include "fib_assert.h"
#include "fib_db_cl.h"
#include "plat/alloc.h"
#include "plat/nodeinfo.h"
#include "plat/zerk.h"
#include "stats/fib_stats_coll_internal.h"

FIB_DEFINE_PATH_COPY();

using fib::stats::kDltErrors;
using fib::stats::kDltEvents;

#define SAY(proto, ...) STATS_SAY(kDltEvents, proto, __VA_ARGS__)
#define ERR(proto, ...) STATS_SAY(kDltErrors, proto, __VA_ARGS__)

namespace fib::scol {

// The table is indexed directly by type number, so a row must sit at the position of its
// enumerator. The two rows with a 1 are per-node types: type_name appends a node id to their
// names, and node_types_add registers them once more for the nodes of the inventory. The last
// three columns are the collect, id registration and release functions. A type's release has to
// match how its collect function allocates.
const TypeDesc kTypes[FIB_SCOL_STATS_MAX] = {
    {"mpls_label", FIB_SCOL_MPLS_LABEL, 0, mpls_cb, fib_scol_mpls_reg_id, free_block},
    {"mpls_ln", FIB_SCOL_MPLS_LN, 1, mpls_cb, fib_scol_mpls_reg_id, free_block},
    {"mpls_label_agg", FIB_SCOL_MPLS_LABEL_AGG, 0, mpls_cb, fib_scol_mpls_reg_id, free_block},
    {"mpls_ext", FIB_SCOL_MPLS_EXT, 0, mpls_ext_cb, fib_scol_mpls_reg_id, mpls_ext_free},
    {"mpls_glb", FIB_SCOL_MPLS_GLB, 0, mpls_cb, fib_scol_mpls_reg_id, free_block},
    {"mpls_mc_label", FIB_SCOL_MPLS_MC_LABEL, 0, mpls_mcast_cb, fib_scol_mpls_reg_id, mcast_free},
    {"mpls_mcln", FIB_SCOL_MPLS_MCLN, 1, mpls_mcast_cb, fib_scol_mpls_reg_id, mcast_free},
    {"mpls_mc_glb", FIB_SCOL_MPLS_MC_GLB, 0, mpls_mcast_cb, fib_scol_mpls_reg_id, free_block},
    {"ltep_ext", FIB_SCOL_LTEP_EXT, 0, ltep_cb, fib_scol_tep_reg_id, ext_common_free},
    {"rtep_ext", FIB_SCOL_RTEP_EXT, 0, rtep_cb, fib_scol_tep_reg_id, ext_common_free},
};

// The one State of the process, built on first use. Registration callbacks fill in the ids, and
// collection, release and tunnel registration read them later.
State &state() {
    static State s;
    return s;
}

namespace {

// Equals the first entry of fib_proto_stats_types. The tunnel feature registers the same type for
// its interfaces, which is why tunnel_collect_cb and collect_done_cb also recognise it.
constexpr uint32_t kProtoStatsType = 10;  // the collector type of interface counters
constexpr uint32_t kTunnelFeatureNumber = 30;
constexpr uint32_t kOpRegisterOne = 425;
constexpr uint32_t kOpRegisterNodes = 641;
constexpr uint32_t kOpTunnelRegister = 1;
constexpr uint32_t kOpTunnelUnregister = 2;
constexpr uint32_t kOpProtoRegister = 65;
constexpr uint32_t kOpProtoUnregister = 66;
constexpr uint32_t kIdbFlagRemote = 0x10;
constexpr uint32_t kIdbFlagProtoStats = 0x100;
constexpr const char *kFibFeature = "fib_stats";

// Nodes of the inventory in order; the walk stops at its count, so a damaged list cannot loop.
template <typename Fn>
void for_each_node(Fn &&fn) {
    // An inventory that is not initialised counts as empty, so callers need no check of their own.
    // The callback returns true to go on and false to stop.
    fib_cpuless_node_st *node =
        fib_stats_node_inventory.initialised != 0 ? fib_stats_node_inventory.first : nullptr;
    for (uint32_t i = 0; node != nullptr && i < fib_stats_node_inventory.count; ++i, node = node->next) {
        if (!fn(node)) {
            return;
        }
    }
}

// An id that the collector already knows counts as success, so registering it a second time is
// harmless to the caller.
bool registered_ok(zerkno rc) { return rc == 0 || rc == SCOL_E_ALREADY_REGISTERED; }

// A name into a collector record; the names are bounded by type_name, so this only reports.
void copy_name(char (&dst)[SCOL_NAME_LEN], const char *src) {
    // A name needs room for its terminator as well, so a length equal to the field size is
    // refused. In that case dst is left as it was; type_record passes a zeroed record, so the name
    // would then be empty.
    const size_t len = std::strlen(src);
    if (len >= sizeof dst) {
        FIB_REPORT("dst=%p dst_size=%zu src=%p src_size=%zu errno %s(%#x)", static_cast<void *>(dst),
                   sizeof dst, static_cast<const void *>(src), len, zerk_strerror(34), 34u);
        return;
    }
    std::memset(dst, 0, sizeof dst);
    std::memcpy(dst, src, len);
}

scol_stats_type_st type_record(const char *feature, const char *type) {
    scol_stats_type_st rec{};
    copy_name(rec.feature_name, feature);
    copy_name(rec.type_name, type);
    return rec;
}

// The comparison is bounded by the field width because a name coming back from the collector may
// fill its field without a terminator.
bool same_name(const char *a, const char *b) { return std::strncmp(a, b, FIB_SCOL_TYPE_NAME_LEN) == 0; }

// The first FIB type whose local or per-node id is `type_id`, or FIB_SCOL_STATS_MAX.
uint32_t type_of_id(uint32_t type_id) {
    // Tries the types in table order. The out-of-range result for an unknown id lets callers test
    // with a single "t < FIB_SCOL_STATS_MAX" before they index kTypes.
    for (uint32_t t = 0; t < FIB_SCOL_STATS_MAX; ++t) {
        if (fib_scol_find_stats_id(type_id, t) != 0) {
            return t;
        }
    }
    return FIB_SCOL_STATS_MAX;
}

// Maps a FIB protocol to the link type used in tunnel requests and interface records, for instance
// IPv6 to 19. Other protocols give 0.
uint32_t link_type_of(uint32_t proto) {
    switch (proto) {
        case FIB_PROTOCOL_IPV4:
            return 12;
        case FIB_PROTOCOL_IPV6:
            return 19;
        case FIB_PROTOCOL_MPLS:
            return 13;
        default:
            return 0;
    }
}

}  // namespace

fib_cpuless_node_st *node_of_type_id(uint32_t type, uint32_t type_id) {
    fib_cpuless_node_st *found = nullptr;
    // The id test must come first: slots that have no id yet hold 0, so a search for 0 would match
    // the first node with an unfilled slot. The type test guards the index into type_id.
    if (type_id == 0 || type >= FIB_SCOL_STATS_MAX) {
        return nullptr;
    }
    for_each_node([&](fib_cpuless_node_st *node) {
        if (node_types(node)->type_id[type] == type_id) {
            found = node;
            return false;
        }
        return true;
    });
    return found;
}

zerkno type_name(uint32_t type, char out[FIB_SCOL_TYPE_NAME_LEN], uint32_t node_id) {
    if (type >= FIB_SCOL_STATS_MAX) {
        return FIB_SCOL_ZERK_BAD_ARG;
    }
    // A per-node name ends in the node id in hex without a prefix: mpls_ln on node 0x1a is
    // "mpls_ln1a". The longest such name is "mpls_mcln" plus eight digits, 17 characters, well
    // inside the field.
    const char *name = kTypes[type].name;
    char text[64];
    if (kTypes[type].per_node != 0) {
        std::snprintf(text, sizeof text, "%s%x", name, node_id);
    } else {
        std::snprintf(text, sizeof text, "%s", name);
    }
    // The name and its NUL must fit the 32-character field.
    if (std::strlen(text) >= FIB_SCOL_TYPE_NAME_LEN) {
        if (kTypes[type].per_node != 0) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", node_id);
            ERR(FIB_PROTOCOL_COMMON, "the name is too long: %s%s", name, hex);
        } else {
            ERR(FIB_PROTOCOL_COMMON, "the name is too long: %s", name);
        }
        return FIB_SCOL_ZERK_BAD_ARG;
    }
    // Clearing the field first leaves zeros behind the name, so callers may copy the full width,
    // as node_types_add does, without passing on stack contents.
    std::memset(out, 0, FIB_SCOL_TYPE_NAME_LEN);
    std::memcpy(out, text, std::strlen(text));
    return 0;
}

}  // namespace fib::scol

using namespace fib::scol;

namespace {

// ---- Registration callbacks ----

void stats_reg_cb(void *, uint32_t count, scol_stats_type_st *types) {
    State &st = state();
    SAY(FIB_PROTOCOL_MPLS, "count=%d", static_cast<int>(count));
    // Old ids are dropped before the answer is checked. If the count is wrong or a name does not
    // match, the type concerned stays at 0 and is found by no lookup, instead of keeping an
    // outdated id.
    std::memset(st.local_ids, 0, sizeof st.local_ids);
    if (count != FIB_SCOL_STATS_MAX || types == nullptr) {
        ERR(FIB_PROTOCOL_MPLS,
            "FSCOL-REG-CB: Incorrect number of elements in info array. Expected %u, got %u",
            FIB_SCOL_STATS_MAX, count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        char expected[FIB_SCOL_TYPE_NAME_LEN];
        // One byte more than the field and zeroed, so the text can be printed even if the name
        // uses the full width.
        char got[FIB_SCOL_TYPE_NAME_LEN + 1] = {};
        std::memcpy(got, types[i].type_name, FIB_SCOL_TYPE_NAME_LEN);
        SAY(FIB_PROTOCOL_MPLS, "FSCOL-REG-CB: type-name=%s, id=%d", got, static_cast<int>(types[i].type_id));
        // The answer is taken to be in the order of the request, so index i is the type number;
        // the name confirms it. The expected name is built with the local node, as in
        // fib_stats_coll_init. A mismatch skips only that entry.
        if (type_name(i, expected, st.local_node) != 0 || !same_name(got, expected)) {
            ERR(FIB_PROTOCOL_MPLS, "FSCOL-REG-CB: Incorrect type-name=%s, expected=%s, ind=%d", got, expected,
                static_cast<int>(i));
            continue;
        }
        // The id is stored before it is registered, so lookups can already resolve it if
        // collection starts. A failed registration ends the loop, and the types after it keep id
        // 0.
        st.local_ids[i] = types[i].type_id;
        if (kTypes[i].reg_id(i, types[i].type_id) != 0) {
            break;
        }
    }
}

void node_reg_cb(void *, uint32_t count, scol_stats_type_st *types) {
    SAY(FIB_PROTOCOL_MPLS, "count=%d", static_cast<int>(count));
    // Unlike stats_reg_cb, this matches by name alone and not by position: the names carry the
    // node id, so a name leads to one node and one type slot. An answer that fits no slot is
    // passed over.
    for (uint32_t i = 0; types != nullptr && i < count; ++i) {
        bool matched = false;
        for_each_node([&](fib_cpuless_node_st *node) {
            fib_scol_node_types_st *slots = node_types(node);
            for (uint32_t t = 0; t < FIB_SCOL_STATS_MAX; ++t) {
                // node_types_add fills only the slots of the two per-node types. The test for an
                // empty name keeps the other slots from matching a record whose own name is empty.
                if (slots->type_name[t][0] != '\0' && same_name(slots->type_name[t], types[i].type_name)) {
                    slots->type_id[t] = types[i].type_id;
                    (void)kTypes[t].reg_id(t, types[i].type_id);
                    matched = true;
                    return false;
                }
            }
            return true;
        });
        (void)matched;
    }
}

void tunnel_reg_cb(void *ctx, uint32_t count, scol_stats_type_st *types) {
    // The context is the protocol number itself packed into the pointer, not an address, and must
    // not be dereferenced.
    const auto proto = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ctx));
    SAY(proto, "count=%d", static_cast<int>(count));
    if (count >= 2) {
        ERR(proto, "FSCOL-TUNNEL-REG-CB: Incorrect number of elements in info array. Expected %u, got %u", 1u,
            count);
    }
    for (uint32_t i = 0; types != nullptr && i < count; ++i) {
        char got[FIB_SCOL_TYPE_NAME_LEN + 1] = {};
        std::memcpy(got, types[i].type_name, FIB_SCOL_TYPE_NAME_LEN);
        SAY(proto, "FSCOL-TUNNEL-REG-CB: type-name=%s, id=%d", got, static_cast<int>(types[i].type_id));
        // Until this id is stored, fib_stats_scol_tunnel_register answers FIB_SCOL_ZERK_NOT_READY.
        // A record with another name is reported and leaves the id unchanged.
        if (std::strcmp(got, "ipt_gl_stats") == 0) {
            state().tunnel_type_id = types[i].type_id;
        } else {
            ERR(proto, "FSCOL-TUNNEL-REG-CB: Incorrect type-name=%s, expected=%s, ind=%d", got,
                "ipt_gl_stats", static_cast<int>(i));
        }
    }
}

int node_types_add(fib_cpuless_node_st *node, void *) {
    State &st = state();
    // Adds two records per node to one flat array, so three nodes take six entries. The room is
    // checked before each record, not each node, so the array can fill up between the two types of
    // a node.
    for (const uint32_t type : {uint32_t{FIB_SCOL_MPLS_LN}, uint32_t{FIB_SCOL_MPLS_MCLN}}) {
        if (cpu_less_reg_count >= FIB_SCOL_CPULESS_REG_MAX) {
            ERR(FIB_PROTOCOL_MPLS, "cpuless reg index=%d exceeds size=%d",
                static_cast<int>(cpu_less_reg_count), static_cast<int>(FIB_SCOL_CPULESS_REG_MAX));
            return static_cast<int>(FIB_SCOL_ZERK_TOO_MANY_NODES);
        }
        char name[FIB_SCOL_TYPE_NAME_LEN];
        if (const zerkno rc = type_name(type, name, node->nodeid); rc != 0) {
            return static_cast<int>(rc);
        }
        scol_stats_type_st &rec = st.cpuless_reg[cpu_less_reg_count];
        rec = type_record(kFibFeature, name);
        // The node keeps a copy of the name because that is the only link back: node_reg_cb finds
        // the slot for an assigned id by this text.
        std::memcpy(node_types(node)->type_name[type], name, FIB_SCOL_TYPE_NAME_LEN);
        SAY(FIB_PROTOCOL_MPLS, "cpuless stats type: reg index=%d, feat=%s, type=%s",
            static_cast<int>(cpu_less_reg_count), kFibFeature, name);
        ++cpu_less_reg_count;
    }
    return 0;
}

// ---- Start callbacks and collect / release dispatch ----

void zero_start(uint32_t *status, uint64_t *o1, uint64_t *o2, uint64_t *o3, uint64_t *o4) {
    // The output pointers are optional, so null ones are skipped.
    for (uint64_t *o : {o1, o2, o3, o4}) {
        if (o != nullptr) {
            *o = 0;
        }
    }
    if (status != nullptr) {
        *status = 0;
    }
}

void mpls_start_cb(void *, scol_feature_t *, uint32_t *status, uint64_t *o1, uint64_t *o2, uint64_t *o3,
                   uint64_t *o4) {
    SAY(FIB_PROTOCOL_MPLS, "enter");
    zero_start(status, o1, o2, o3, o4);
}

void proto_stats_start_cb(void *, scol_feature_t *, uint32_t *status, uint64_t *o1, uint64_t *o2,
                          uint64_t *o3, uint64_t *o4) {
    SAY(FIB_PROTOCOL_COMMON, "enter");
    zero_start(status, o1, o2, o3, o4);
}

zerkno collect_done_cb(void *, uint32_t count, scol_req_entry_st *entries) {
    SAY(FIB_PROTOCOL_MPLS, "count=%d, data_array_ptr=%p", static_cast<int>(count),
        static_cast<void *>(entries));
    const State &st = state();
    for (uint32_t i = 0; entries != nullptr && i < count; ++i) {
        scol_req_entry_st &e = entries[i];
        // FIB types are tried first. Only an id that none of them owns can be a tunnel block, and
        // only once the tunnel feature was set up.
        const uint32_t t = type_of_id(e.type_id);
        if (t < FIB_SCOL_STATS_MAX) {
            SAY(FIB_PROTOCOL_MPLS, "type=%u, id=%u, len=%u, ptr=%p", e.type_id, e.id, e.count, e.data);
            (void)kTypes[t].release(t, &e);
        } else if (st.tunnel_registered && (e.type_id == kProtoStatsType ||
                                            (st.tunnel_type_id != 0 && e.type_id == st.tunnel_type_id))) {
            // The tunnel feature hands this dispatcher back too: its blocks are one allocation.
            free_stats_block(static_cast<scol_block_st *>(e.data));
            // Clearing the pointer keeps the entry from referring to the freed block.
            e.data = nullptr;
        }
    }
    return 0;
}

zerkno collect_cb(void *, scol_feature_t *, uint32_t *status, uint32_t count, scol_req_entry_st *entries,
                  scol_release_cb_t *release, void **release_ctx) {
    SAY(FIB_PROTOCOL_MPLS, "Non-bulk cb fucntion called with count %u", count);
    if (status != nullptr) {
        *status = 0;
    }
    // Entries are filled in place by the function of their type. The result of a single collect is
    // ignored, so one failing entry does not stop the ones after it, and an entry of an unknown
    // type is left untouched.
    for (uint32_t i = 0; entries != nullptr && i < count; ++i) {
        scol_req_entry_st &e = entries[i];
        SAY(FIB_PROTOCOL_MPLS, "FSCOL-CB: id=%d", static_cast<int>(e.type_id));
        // Type ids are unique, so at most one type answers; a second would orphan the first's block.
        const uint32_t t = type_of_id(e.type_id);
        if (t < FIB_SCOL_STATS_MAX) {
            (void)kTypes[t].collect(t, &e);
        }
    }
    // The collector gets collect_done_cb to call when it is done with the blocks; that function
    // looks up the type by id again, so no context is needed.
    if (release != nullptr) {
        *release = collect_done_cb;
    }
    if (release_ctx != nullptr) {
        *release_ctx = nullptr;
    }
    return 0;
}

zerkno proto_stats_collect_cb(void *, scol_feature_t *, uint32_t *status, uint32_t,
                              scol_req_entry_st *entries, scol_release_cb_t *release, void **release_ctx) {
    SAY(FIB_PROTOCOL_COMMON, "enter %p", static_cast<void *>(entries));
    if (status != nullptr) {
        *status = 0;
    }
    // This callback allocates nothing and leaves the entries alone, so there is no release
    // function to hand out.
    if (release != nullptr) {
        *release = nullptr;
    }
    if (release_ctx != nullptr) {
        *release_ctx = nullptr;
    }
    return 0;
}

// ---- Tunnel feature ----

zerkno tunnel_read(uint32_t proto, uint32_t ifh, uint64_t out[6], uint32_t mask) {
    uint32_t result = 0;
    ifhtype handle = ifh;
    fib_statistics_l2tpv3_req_st req{};
    // Builds a request for exactly one interface. It points at locals of this function, which
    // works because the answer is read back as soon as the call returns.
    req.link_type = link_type_of(proto);
    req.count = 1;
    req.mask = mask;
    req.size = FIB_STATS_L2TPV3_DATA_SIZE;
    req.ifhs = &handle;
    req.data = out;
    req.results = &result;
    const zerkno rc = fib_statistics_get_l2tpv3_tunnel(&req);
    // Two results can fail: that of the call as a whole and that of the interface. The first wins,
    // since the second means nothing if the request was not carried out.
    return rc != 0 ? rc : result;
}

// A typed block with `bytes` of data behind its header.
scol_block_st *tunnel_block_alloc(uint32_t kind, uint32_t count, size_t bytes) {
    // Header and data share one allocation, with data pointing just behind the header, so freeing
    // the block frees both. The caller must handle a null return.
    auto *b = static_cast<scol_block_st *>(calloc_named(1, sizeof(scol_block_st) + bytes, "Tunnel-stats"));
    if (b != nullptr) {
        b->kind = kind;
        b->count = count;
        b->data = b + 1;
    }
    return b;
}

// The interface record of a kind-4 block (56 bytes).
struct TunnelIfRecord {
    // The field order is the layout the reader of the block sees: the second counter comes before
    // the first, and link_type sits at offset 32 after four 8-byte words. Adding 4 and 20 bytes
    // makes 56, which the assertion below holds fixed.
    uint64_t second;
    uint64_t first;
    uint64_t zero[2];
    uint32_t link_type;
    uint8_t reserved[20];
};
static_assert(sizeof(TunnelIfRecord) == 56 && offsetof(TunnelIfRecord, link_type) == 32);

zerkno tunnel_collect_cb(void *ctx, scol_feature_t *, uint32_t *status, uint32_t count,
                         scol_req_entry_st *entries, scol_release_cb_t *release, void **release_ctx) {
    const auto proto = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ctx));
    SAY(proto, "Non-bulk cb fucntion called with count %u", count);
    if (status != nullptr) {
        *status = 0;
    }
    // Set before the loop, so the release function is already in place on each early return below.
    if (release != nullptr) {
        *release = collect_done_cb;
    }
    if (release_ctx != nullptr) {
        *release_ctx = nullptr;
    }
    const State &st = state();
    for (uint32_t k = 0; entries != nullptr && k < count; ++k) {
        scol_req_entry_st &e = entries[k];
        // Declared inside the loop so that the counters start from zero for each entry and cannot
        // carry over values of the previous interface.
        uint64_t counters[FIB_L2TPV3_COUNTERS] = {};
        scol_block_st *block = nullptr;
        if (e.type_id == kProtoStatsType) {
            // The interface view asks with mask 1 and uses counters 0 and 1; the tunnel view below
            // asks with mask 12 and uses counters 4 and 5. A failed read ends the whole request
            // with that error, and later entries are not visited.
            if (const zerkno rc = tunnel_read(proto, e.id, counters, 1); rc != 0) {
                ERR(proto, "Tunnel-Stats-CB: Failed to get o/p cntrs(%d) - %s", static_cast<int>(k),
                    zerk_strerror(rc));
                return rc;
            }
            block = tunnel_block_alloc(4, 1, sizeof(TunnelIfRecord));
            if (block != nullptr) {
                auto *rec = static_cast<TunnelIfRecord *>(block->data);
                rec->second = counters[1];
                rec->first = counters[0];
                rec->link_type = link_type_of(proto);
            }
        } else if (st.tunnel_type_id != 0 && e.type_id == st.tunnel_type_id) {
            if (const zerkno rc = tunnel_read(proto, e.id, counters, 12); rc != 0) {
                ERR(proto, "Tunnel-Stats-CB: Failed to get tunnel specific cntrs(%d) - %s",
                    static_cast<int>(k), zerk_strerror(rc));
                return rc;
            }
            // The read moves the baseline: the counts go out whole, as u64.
            block = tunnel_block_alloc(2, 2, 2 * sizeof(uint64_t));
            if (block != nullptr) {
                auto *out = static_cast<uint64_t *>(block->data);
                out[0] = counters[4];
                out[1] = counters[5];
            }
        } else {
            // An unexpected type is not an error for the whole request. The entry is marked empty
            // with a zero count and a null pointer, and the loop goes on.
            ERR(proto, "Tunnel-Stats-CB: Unexpected stats type(%d) - %d", static_cast<int>(k),
                static_cast<int>(e.type_id));
            e.count = 0;
            e.data = nullptr;
            continue;
        }
        if (block == nullptr) {
            ERR(proto, "Failed to allocate tunnel stats - %s", std::strerror(ENOMEM));
            return FIB_SCOL_ZERK_NO_MEMORY;
        }
        // The count is 1 in both cases because the entry carries one block; how many items lie
        // inside is in the block's own count, 2 for the tunnel counters.
        e.count = 1;
        e.format = SCOL_FORMAT_BLOCK;
        e.data = block;
    }
    return 0;
}

// ---- Per-interface protocol statistics ----

void proto_stats_register(bool do_register) {
    State &st = state();
    uint32_t *list = do_register ? st.batch_add : st.batch_remove;
    const uint32_t n = do_register ? st.add_count : st.remove_count;
    const char *un = do_register ? "" : "un";
    // Before scol_bind has succeeded there is no connection to register with, so the batch is
    // reported and dropped.
    if (list == nullptr || n == 0 || !st.bound) {
        ERR(FIB_PROTOCOL_COMMON,
            "FIB-PROTO-STATS: Failed to %sregister %d interfaces for interface accounting. Stats not "
            "initialized",
            un, static_cast<int>(n));
        return;
    }
    // The whole list goes to the collector in one call, for the five protocol types together. The
    // interface flags are changed only after it succeeds, so a failed call leaves them as they
    // were.
    const zerkno rc =
        scol_register_id(s_fib_scol_conn, st.proto_feature, fib_proto_stats_num_types, fib_proto_stats_types,
                         SCOL_ID_KIND_IFH, n, list, do_register ? kOpProtoRegister : kOpProtoUnregister);
    if (rc != 0) {
        ERR(FIB_PROTOCOL_MPLS, "FIB-PROTO-STATS: Failed: %sregister proto statsfor %d interfaces, (%d, %s)",
            un, static_cast<int>(n), static_cast<int>(rc), zerk_strerror(rc));
        return;
    }
    // The flag word is shared with the FIB manager: change it under the global window lock, with
    // one atomic operation per interface.
    const bool locked = fib_idb_lock(__func__) == 0;
    for (uint32_t i = 0; i < n; ++i) {
        fib_idb_st *idb = do_register ? fib_cl_idb_lookup(list[i]) : fib_wirepath_cl_idb_lookup(list[i]);
        // An interface may have gone since it was put in the batch. It has no flag word to change,
        // so it is skipped.
        if (idb == nullptr) {
            continue;
        }
        // The flag records that an interface is registered, and proto_stats_eligible reads it to
        // leave such an interface out of a later batch.
        if (do_register) {
            __atomic_fetch_or(&idb->base.flags, kIdbFlagProtoStats, __ATOMIC_RELAXED);
        } else {
            __atomic_fetch_and(&idb->base.flags, ~kIdbFlagProtoStats, __ATOMIC_RELAXED);
        }
    }
    if (locked) {
        (void)fib_idb_unlock(__func__);
    }
    SAY(FIB_PROTOCOL_MPLS, "FIB-PROTO-STTAS: Success : %sregistered %d interfaces for protocol stats", un,
        static_cast<int>(n));
}

bool proto_stats_eligible(const fib_idb_st *idb) {
    // Both flags must be clear, tested with the combined mask 0x110. Flags of 0x100 mean already
    // registered and fail the test, while 0x20 passes because neither bit is set.
    return fib_scol_proto_stats_validate(idb->if_type) != 0 &&
           (idb->base.flags & (kIdbFlagRemote | kIdbFlagProtoStats)) == 0;
}

void proto_stats_count_cb(fib_idb_st *idb, void *ctx) {
    // Counts with the same test that proto_stats_add_cb uses to fill the batch, so the capacity
    // fits the interfaces added in the second walk. The two must stay in step.
    if (idb != nullptr && proto_stats_eligible(idb)) {
        ++*static_cast<uint32_t *>(ctx);
    }
}

void proto_stats_add_cb(fib_idb_st *idb, void *) {
    if (idb != nullptr && proto_stats_eligible(idb)) {
        fib_scol_proto_stats_batch_add(idb->fi_if_handle, 1);
    }
}

void free_batch_lists() {
    State &st = state();
    // Safe to call with no batch open, as freeing null does nothing. The capacity is reset with
    // the pointers, so a later add finds no room until a new batch starts.
    std::free(st.batch_add);
    std::free(st.batch_remove);
    st.batch_add = st.batch_remove = nullptr;
    st.add_count = st.remove_count = st.capacity = 0;
}

zerkno specify(const scol_callbacks_st &cbs, scol_feature_t **feature) {
    return scol_specify_callback(s_fib_scol_conn, &cbs, 0, feature);
}

}  // namespace

extern "C" {

scol_conn_t *s_fib_scol_conn = nullptr;
scol_conn_t *fib_stats_coll_conn = nullptr;
uint32_t cpu_less_reg_count = 0;
// Types handed to the collector for interface statistics. The count in the next variable is
// separate and must be changed along with the array.
uint32_t fib_proto_stats_types[5] = {10, 11, 12, 13, 14};
uint32_t fib_proto_stats_num_types = 5;

zerkno fib_stats_coll_init(void *event_manager, uint32_t intf_accounting, uint32_t tunnel_accounting) {
    State &st = state();
    SAY(FIB_PROTOCOL_COMMON, "FIB: Initialising stats collector library");
    // A start-up (run again by a test) begins from a clean slate.
    free_batch_lists();
    // The batch lists have to be freed before this line, because the assignment overwrites the
    // only pointers to them. The local node must be set after it, for the type names and the
    // global types' node lists depend on it.
    st = State{};
    cpu_less_reg_count = 0;
    st.local_node = platform_get_my_nodeid();

    const scol_bind_params_st params{1, 0, event_manager};
    // Everything below needs this connection. On failure the handle is set back to null and the
    // bound flag stays false, so a later batch is refused.
    if (const zerkno rc = scol_bind(&params, 0, &s_fib_scol_conn); rc != 0) {
        s_fib_scol_conn = nullptr;
        ERR(FIB_PROTOCOL_COMMON, "Failed to initialise stats collector library: %s", zerk_strerror(rc));
        return rc;
    }
    st.bound = true;

    SAY(FIB_PROTOCOL_COMMON, "enter");
    scol_callbacks_st cbs{};
    cbs.start = mpls_start_cb;
    cbs.collect = collect_cb;
    // A failure here is only reported and start-up goes on, whereas the same failure for the
    // protocol statistics ends it.
    if (const zerkno rc = specify(cbs, &st.fib_feature); rc != 0) {
        ERR(FIB_PROTOCOL_COMMON, "Failed to specify callback function: %s", zerk_strerror(rc));
    }
    // Emptied before reuse, so that no callback of the previous feature slips into the next one.
    cbs = scol_callbacks_st{};
    cbs.start = proto_stats_start_cb;
    cbs.collect = proto_stats_collect_cb;
    if (const zerkno rc = specify(cbs, &st.proto_feature); rc != 0) {
        ERR(FIB_PROTOCOL_COMMON, "Failed to specify callback function for proto stats (%d, %s)",
            static_cast<int>(rc), zerk_strerror(rc));
        return rc;
    }

    // Only the value 1 turns this on, while tunnel_accounting below accepts any nonzero value. The
    // first walk counts, the second fills; with no eligible interface no batch is opened.
    if (intf_accounting == 1) {
        uint32_t eligible = 0;
        (void)fib_idb_tree_walk(proto_stats_count_cb, &eligible);
        if (eligible != 0 && fib_scol_proto_stats_batch_start(eligible) == 0) {
            (void)fib_idb_tree_walk(proto_stats_add_cb, nullptr);
            fib_scol_proto_stats_batch_stop();
        }
    }

    SAY(FIB_PROTOCOL_COMMON, "enter");
    scol_stats_type_st types[FIB_SCOL_STATS_MAX];
    for (uint32_t t = 0; t < FIB_SCOL_STATS_MAX; ++t) {
        char name[FIB_SCOL_TYPE_NAME_LEN];
        if (const zerkno rc = type_name(t, name, st.local_node); rc != 0) {
            return rc;
        }
        // The position in this array is the type number, which stats_reg_cb relies on when it
        // compares the answer by index.
        types[t] = type_record(kFibFeature, name);
        SAY(FIB_PROTOCOL_COMMON, "feat=%s, type=%s", kFibFeature, name);
    }
    if (const zerkno rc =
            scol_register_stats_type(s_fib_scol_conn, FIB_SCOL_STATS_MAX, types, stats_reg_cb, nullptr, 0);
        rc != 0) {
        ERR(FIB_PROTOCOL_COMMON, "FIB-SCOL: scol_register_stats_type failed=%s:", zerk_strerror(rc));
        return rc;
    }

    zerkno rc =
        static_cast<zerkno>(fib_cpuless_node_walk(&fib_stats_node_inventory, nullptr, node_types_add));
    // The node walk only prepares records; they are registered together here. With no such nodes
    // there is nothing to register and the step counts as successful.
    if (rc == 0 && cpu_less_reg_count != 0) {
        rc = scol_register_stats_type(s_fib_scol_conn, cpu_less_reg_count, st.cpuless_reg, node_reg_cb,
                                      nullptr, 0);
    }
    if (rc != 0) {
        ERR(FIB_PROTOCOL_COMMON,
            "FIB-SCOL: scol_register_stats_type for cpuless lc's  failed=%s:", zerk_strerror(rc));
        return rc;
    }

    if (tunnel_accounting == 0) {
        return 0;
    }
    // Set before the feature is specified, so collect_done_cb accepts tunnel blocks from the
    // start. The type id is still 0 and arrives through tunnel_reg_cb.
    st.tunnel_registered = true;
    SAY(FIB_PROTOCOL_IPV4, "enter");
    cbs = scol_callbacks_st{};
    cbs.collect = tunnel_collect_cb;
    cbs.number = kTunnelFeatureNumber;
    if (rc = specify(cbs, &st.tunnel_feature); rc != 0) {
        ERR(FIB_PROTOCOL_IPV4, "Failed to specify callback function: %s", zerk_strerror(rc));
        return rc;
    }
    const scol_stats_type_st tunnel = type_record("ipt_stats", "ipt_gl_stats");
    SAY(FIB_PROTOCOL_IPV4, "feat=%s, type=%s", "ipt_stats", "ipt_gl_stats");
    // The registration's context is the FIB protocol of its prints: IPv4 (0).
    if (rc = scol_register_stats_type(s_fib_scol_conn, 1, &tunnel, tunnel_reg_cb, nullptr, 0); rc != 0) {
        ERR(FIB_PROTOCOL_IPV4, "FIB-SCOL: scol_tunnel_register_stats_type failed=%s:", zerk_strerror(rc));
        return rc;
    }
    return 0;
}

int fib_scol_find_stats_id(uint32_t type_id, uint32_t type) {
    // An id of 0 must be refused here: local_ids is cleared to 0, so it would otherwise match any
    // type that has no id yet.
    if (type_id == 0 || type >= FIB_SCOL_STATS_MAX) {
        return 0;
    }
    // The local id is tried first and the nodes after it, since a per-node type has one id for
    // this node and another for each node registered with the collector.
    if (state().local_ids[type] == type_id) {
        return 1;
    }
    return node_of_type_id(type, type_id) != nullptr ? 1 : 0;
}

zerkno fib_scol_mpls_reg_id(uint32_t type, uint32_t id) {
    State &st = state();
    zerkno rc = 0;
    switch (type) {
        case FIB_SCOL_MPLS_LABEL:
        case FIB_SCOL_MPLS_LN:
        case FIB_SCOL_MPLS_LABEL_AGG:
        case FIB_SCOL_MPLS_EXT:
        case FIB_SCOL_MPLS_MC_LABEL:
        case FIB_SCOL_MPLS_MCLN:
            // These types register the type id alone, with an empty list of instances.
            rc = scol_register_id(s_fib_scol_conn, st.fib_feature, 1, &id, SCOL_ID_KIND_OTHER, 0, nullptr,
                                  kOpRegisterOne);
            break;
        case FIB_SCOL_MPLS_GLB:
        case FIB_SCOL_MPLS_MC_GLB: {
            // The global types are registered per node instead: the local node first, then the
            // nodes of the inventory, so three of those give a list of four. The vector lives only
            // to the end of this case, so the list is valid just for the call.
            std::vector<uint32_t> nodes{st.local_node};
            for_each_node([&](fib_cpuless_node_st *node) {
                nodes.push_back(node->nodeid);
                return true;
            });
            rc = scol_register_id(s_fib_scol_conn, st.fib_feature, 1, &id, SCOL_ID_KIND_NODE,
                                  static_cast<uint32_t>(nodes.size()), nodes.data(), kOpRegisterNodes);
            break;
        }
        // Other types are not registered here and count as success. The name lookup below checks
        // the range itself, because such a type may lie outside the table.
        default:
            break;
    }
    const char *name = type < FIB_SCOL_STATS_MAX ? kTypes[type].name : "";
    SAY(FIB_PROTOCOL_MPLS, "FSCOL-MPLS-REG: id=%d, name=%s", static_cast<int>(id), name);
    if (!registered_ok(rc)) {
        ERR(FIB_PROTOCOL_MPLS, "FSCOL: failed to registerID: id=%s, err=%s", name, zerk_strerror(rc));
        return rc;
    }
    return 0;
}

zerkno fib_scol_tep_reg_id(uint32_t type, uint32_t id) {
    // Only the two endpoint types are accepted. Having checked that, the rest can index kTypes
    // without a further range test.
    if (type != FIB_SCOL_LTEP_EXT && type != FIB_SCOL_RTEP_EXT) {
        ERR(FIB_PROTOCOL_COMMON, "FSCOL: invalid stats type: type=%d, ", static_cast<int>(type));
        return 95;
    }
    const zerkno rc = scol_register_id(s_fib_scol_conn, state().fib_feature, 1, &id, SCOL_ID_KIND_OTHER, 0,
                                       nullptr, kOpRegisterOne);
    SAY(FIB_PROTOCOL_COMMON, "FSCOL-TEP-REG: id=%d, name=%s", static_cast<int>(id), kTypes[type].name);
    if (!registered_ok(rc)) {
        ERR(FIB_PROTOCOL_COMMON, "FSCOL: failed to registerID: id=%s, err=%s", kTypes[type].name,
            zerk_strerror(rc));
        return rc;
    }
    return 0;
}

int fib_scol_proto_stats_validate(uint32_t if_type) {
    // The listed interface types take no protocol statistics; anything else is accepted, including
    // a type number not known here.
    switch (if_type) {
        case 0:
        case 16:
        case 17:
        case 27:
        case 98:
            return 0;
        default:
            return 1;
    }
}

zerkno fib_scol_proto_stats_batch_start(uint32_t capacity) {
    // An unfinished batch is dropped, not leaked.
    free_batch_lists();
    State &st = state();
    // A capacity of 0 still allocates one element, so a null pointer can only mean failure; adds
    // are then refused by the capacity instead. Both lists get the full size, since a batch may
    // consist entirely of additions or entirely of removals.
    st.batch_add = static_cast<uint32_t *>(std::calloc(capacity != 0 ? capacity : 1, sizeof(uint32_t)));
    st.batch_remove = static_cast<uint32_t *>(std::calloc(capacity != 0 ? capacity : 1, sizeof(uint32_t)));
    if (st.batch_add == nullptr || st.batch_remove == nullptr) {
        free_batch_lists();
        return FIB_SCOL_ZERK_NO_MEMORY;
    }
    st.capacity = capacity;
    return 0;
}

void fib_scol_proto_stats_batch_add(uint32_t ifh, uint32_t operation) {
    State &st = state();
    // Only operation 1 adds; any other value removes.
    const bool add = operation == 1;
    uint32_t *list = add ? st.batch_add : st.batch_remove;
    uint32_t &n = add ? st.add_count : st.remove_count;
    // The limit holds for each list on its own: with a capacity of 2 a third addition is refused,
    // while two removals still fit. Without an open batch the list is null and the call ends here
    // too.
    if (list == nullptr || n >= st.capacity) {
        fib_assert_compat(fib_path_copy, __func__, __LINE__, "batch full",
                          add ? "FIB-STATS-ADD: exceeded batch size = %d, batch_ptr=%p, ifh=0x%x"
                              : "FIB-STATS-REMOVE: exceeded batch size = %d, batch_ptr=%p, ifh=0x%x",
                          static_cast<int>(st.capacity), static_cast<void *>(list), ifh);
        return;
    }
    list[n++] = ifh;
}

void fib_scol_proto_stats_batch_stop(void) {
    const State &st = state();
    // Additions go out before removals, so an interface found in both lists ends up unregistered.
    // The lists are freed whether or not the registrations succeed, and a new batch needs its own
    // start.
    if (st.add_count != 0) {
        proto_stats_register(true);
    }
    if (st.remove_count != 0) {
        proto_stats_register(false);
    }
    free_batch_lists();
}

zerkno fib_stats_scol_tunnel_register(void *, uint32_t ifh, uint32_t do_register) {
    const State &st = state();
    // Without the tunnel feature this is a successful no-op, so callers need not know whether it
    // is enabled.
    if (!st.tunnel_registered) {
        return 0;
    }
    if (st.tunnel_type_id == 0) {
        return FIB_SCOL_ZERK_NOT_READY;
    }
    // The interface is registered for both types at once, the interface counters and the tunnel's
    // own. They are the two that tunnel_collect_cb can answer.
    const uint32_t types[2] = {kProtoStatsType, st.tunnel_type_id};
    const zerkno rc = scol_register_id(s_fib_scol_conn, st.tunnel_feature, 2, types, SCOL_ID_KIND_IFH, 1,
                                       &ifh, do_register != 0 ? kOpTunnelRegister : kOpTunnelUnregister);
    return registered_ok(rc) ? 0 : rc;
}

}  // extern "C"
