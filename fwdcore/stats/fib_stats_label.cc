// Label and SRv6 counters through the platform statistics plug-in.
//
// The plug-in is bound on the first call that needs it, by three one-time binders (the main
// four entry points, the multicast prepare entry and the multicast read entry), each with its
// own library handle; a failed binding is never retried and the library is never closed. Every
// binder runs under std::call_once, so racing first calls bind once and all see the result.
//
// The label reads walk shared memory that the FIB manager writes, under the window gate: every
// count and chain read there is bounded (256 label infos per array, 256 backups per chain,
// 1024 multicast paths), so a corrupt or changing record cannot overrun a caller's array or
// loop forever.
#include "fib_stats_label.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "diag/report.h"
#include "fib_assert.h"
#include "fib_client.h"
#include "fib_fmt_values.h"
#include "fib_gtrie.h"
#include "fib_objects.h"
#include "fib_proto_ops.h"
#include "plat/dl.h"
#include "plat/zerk.h"
#include "stats/fib_stats_label_internal.h"
#include "stats/fib_stats_shm_internal.h"

// Answers counter requests by label or leaf from two sources: records in shared memory, and entry
// points looked up in the platform plug-in. A label read takes the gate, finds the leaf in the
// MPLS table, checks the type tag of what hangs off it, then walks the paths and fills the
// caller's record or block. The same walk collects pointers to platform areas, and these go to the
// plug-in together with the caller's ctx; a null ctx skips that step. The SRv6 calls go straight
// to the plug-in and need neither table nor gate. A missing plug-in entry is not an error here:
// its part of the read is skipped.
FIB_DEFINE_PATH_COPY();

namespace {

using fib::stats::kDltErrors;
using fib::stats::kDltEvents;
using fib::stats::load;

constexpr const char *kDllName = "libfwdplat_stats.dll";
constexpr uint8_t kTypeLabelInfo = 9;
constexpr uint8_t kTypeLspa = 17;
constexpr uint8_t kTypeMol = 26;
// Counts the backups behind a label info, not the label info itself, so a walk visits at most 257
// records. If two records A and B name each other as backup, A is summed 129 times and B 128 times
// before the walk ends.
constexpr uint32_t kMaxBackupChain = 256;
// Stands in for the path count when the leaf has no array, so the trace prints p-cnt=65535 and not
// a number that could be a real array size.
constexpr uint32_t kNoArrayCount = 65535;

// ---- Binders ----

struct MainBinding {
    void *handle = nullptr;
    fib_platform_get_li_stats_info_fn li = nullptr;
    fib_platform_get_label_stats_info_fn label = nullptr;
    fib_platform_get_srv6_stats_info_fn srv6 = nullptr;
    fib_platform_clear_srv6_stats_fn srv6_clear = nullptr;
    bool per_label = false;
};

// Guards g_main, which fib_statistics_plat_init fills. Reach the main entry points through
// main_binding, which passes this flag first.
std::once_flag g_main_once;
MainBinding g_main;

std::once_flag g_prepare_once;
void *g_prepare_handle;
fib_platform_prepare_mcast_li_stats_data_fn g_prepare;

std::once_flag g_mcast_once;
void *g_mcast_handle;
fib_platform_get_mcast_li_stats_info_fn g_mcast;

template <typename Fn>
Fn symbol(void *handle, const char *name) {
    // The null test matters because dlsym can take a null handle as a request to search the global
    // scope, and could then return a symbol of the same name from some other library.
    return handle != nullptr ? reinterpret_cast<Fn>(dlsym(handle, name)) : nullptr;
}

// Each binder calls this for itself, so a missing library can be traced up to three times in a
// process, once for each binder that runs.
void *open_plugin() {
    void *handle = _dlopen(kDllName, 0);
    if (handle == nullptr) {
        STATS_SAY(kDltErrors, FIB_PROTOCOL_MPLS, "FIB-STATISTICS-MPLS: platform stats DLL doesn't exist");
    }
    return handle;
}

const MainBinding &main_binding() {
    std::call_once(g_main_once, [] { fib_statistics_plat_init(); });
    return g_main;
}

fib_platform_prepare_mcast_li_stats_data_fn prepare_entry() {
    std::call_once(g_prepare_once, [] {
        g_prepare_handle = open_plugin();
        // Leaves g_prepare null, and the once flag still counts as passed because the lambda
        // returned normally. Later calls get null without another attempt to open the library.
        if (g_prepare_handle == nullptr) {
            return;
        }
        g_prepare = symbol<fib_platform_prepare_mcast_li_stats_data_fn>(
            g_prepare_handle, "fib_platform_prepare_mcast_li_stats_data");
        if (g_prepare == nullptr) {
            STATS_SAY(kDltErrors, FIB_PROTOCOL_MPLS,
                      "FIB-STATISTICS-MPLS:mcast platform function to prepare data doesn't exist");
        }
    });
    return g_prepare;
}

fib_platform_get_mcast_li_stats_info_fn mcast_entry() {
    std::call_once(g_mcast_once, [] {
        g_mcast_handle = open_plugin();
        if (g_mcast_handle == nullptr) {
            return;
        }
        g_mcast = symbol<fib_platform_get_mcast_li_stats_info_fn>(g_mcast_handle,
                                                                  "fib_platform_get_mcast_li_stats_info");
        if (g_mcast == nullptr) {
            STATS_SAY(kDltErrors, FIB_PROTOCOL_MPLS,
                      "FIB-STATISTICS-MPLS:mcast platform function doesn't exist");
        }
    });
    return g_mcast;
}

// ---- Shared-memory views ----

const fib_mpls_li_stats_st *stats_of(const fib_mpls_li_st *li) {
    // Same address, seen through the layout that carries the counters, flags, path key and backup
    // pointer. Check is_label_info before reading through it, since the cast itself verifies
    // nothing.
    return reinterpret_cast<const fib_mpls_li_stats_st *>(li);
}

// Serves as null test, type test and end-of-chain test at once: a null backup or a record of
// another type stops the walk in collect_path.
bool is_label_info(const fib_mpls_li_st *li) { return li != nullptr && li->base.fb_type == kTypeLabelInfo; }

// The platform area of a label info, chosen by its own kind.
void *platform_area(const fib_mpls_li_st *li) {
    const uint32_t kind = FIB_MPLS_LI_KIND(li->type_bits);
    // The constness is dropped because the plug-in takes plain void pointers; this code itself
    // does not write through the result.
    return const_cast<uint8_t *>(reinterpret_cast<const uint8_t *>(li)) +
           fib::stats::li_platform_area_offset(kind);
}

void *leaf_pd(const fib_leaf_st *leaf) {
    return const_cast<uint8_t *>(reinterpret_cast<const uint8_t *>(leaf)) + FIB_LEAF_PD_OFFSET;
}

fib_leaf_st *find_label(const fib_table_st *table, uint32_t label, bool eos, zerkno *err) {
    // On this early return err keeps the caller's value, so a caller that started it at 0 sees a
    // plain miss and not a lookup error.
    if (!fib::stats::label_has_key(label)) {
        return nullptr;  // no leaf can hold it: "no data", never another label's
    }
    const std::array<uint8_t, 4> key = fib::stats::label_key(label, eos);
    return reinterpret_cast<fib_leaf_st *>(
        fib_gtrie_exact_match(&table->trie, key.data(), FIB_STATS_LABEL_KEY_BITS, err));
}

// The MPLS default table, or null after the "table not found" print.
const fib_table_st *mpls_table() {
    const fib_table_st *table = fib_cl_get_default_table(FIB_PROTOCOL_MPLS);
    if (table == nullptr) {
        STATS_SAY(kDltErrors, FIB_PROTOCOL_MPLS, "table not found");
    }
    return table;
}

// Per-path arrays of the local-label read, in its frame.
struct LabelAreas {
    void *area[FIB_STATS_LABEL_MAX_LI];
    void *backup[FIB_STATS_LABEL_MAX_LI];
    uint32_t type[FIB_STATS_LABEL_MAX_LI];
    uint32_t backups = 0;
};

// Sums path i's label info with its backup chain into the record; records the platform areas.
void collect_path(const fib_mpls_li_st *li, uint32_t i, fib_statistics_bag_mpls_lsp &bag, LabelAreas &a) {
    // A path without a label info still gets null areas and type 0, which keeps index i meaning
    // the same path in each array given to the plug-in. The record's counters and key for i are
    // left as the caller had them.
    if (!is_label_info(li)) {
        a.area[i] = nullptr;
        a.backup[i] = nullptr;
        a.type[i] = 0;
        return;
    }
    const fib_mpls_li_stats_st *s = stats_of(li);
    uint64_t pkts = 0, bytes = 0, tm_pkts = 0, tm_bytes = 0;
    const fib_mpls_li_st *at = li;
    // Starts at the label info itself, so n = 0 adds the path's own counters and later rounds add
    // its backups. With 10 packets on the path and 3 and 2 on two backups, pkts ends at 15.
    for (uint32_t n = 0; is_label_info(at) && n <= kMaxBackupChain; ++n) {
        const fib_mpls_li_stats_st *c = stats_of(at);
        pkts += load(&c->packets);
        bytes += load(&c->bytes);
        tm_pkts += load(&c->tm_packets);
        tm_bytes += load(&c->tm_bytes);
        at = c->backup;
    }
    bag.fsm_stats_pkts[i] = pkts;
    bag.fsm_stats_bytes[i] = bytes;
    // The flag of the path's own label info decides for the whole chain; flags on the backups are
    // not looked at. When it is clear, the TM fields of the record keep their previous content.
    if ((s->stats_flags & FIB_MPLS_LI_STATS_TM_VALID) != 0) {
        bag.fsm_stats_tm_pkts[i] = tm_pkts;
        bag.fsm_stats_tm_bytes[i] = tm_bytes;
    }
    bag.fsm_stats_path_key[i] = s->path_key;
    a.area[i] = platform_area(li);
    a.type[i] = FIB_MPLS_LI_KIND(li->type_bits);
    a.backup[i] = nullptr;
    // Just the first backup's area is recorded for the plug-in, while the sums above cover the
    // whole chain.
    if (is_label_info(s->backup)) {
        a.backup[i] = platform_area(s->backup);
        ++a.backups;
    }
}

// Holds the window gate; released once, early or at the end.
class Gate {
public:
    Gate() : code_(fib_statistics_shm_lock()) {}
    ~Gate() { release(); }
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;
    zerkno code() const { return code_; }
    void release() {
        // Unlocks just when the lock was obtained, so a failed lock needs no special handling by
        // callers. The released_ flag makes the destructor do nothing after an early release.
        if (code_ == 0 && !released_) {
            released_ = true;
            fib_statistics_shm_unlock();
        }
    }

private:
    zerkno code_;
    bool released_ = false;
};

}  // namespace

extern "C" {

void fib_statistics_plat_init(void) {
    MainBinding &b = g_main;
    b.handle = open_plugin();
    if (b.handle != nullptr) {
        b.li = symbol<fib_platform_get_li_stats_info_fn>(b.handle, "fib_platform_get_li_stats_info");
        b.label = symbol<fib_platform_get_label_stats_info_fn>(b.handle, "fib_platform_get_label_stats_info");
        b.srv6 = symbol<fib_platform_get_srv6_stats_info_fn>(b.handle, "fib_platform_get_srv6_stats_info");
        b.srv6_clear = symbol<fib_platform_clear_srv6_stats_fn>(b.handle, "fib_platform_clear_srv6_stats");
    }
    // One of the two label entries is enough for label reads, so the trace appears just when both
    // are absent. It also appears when the library could not be opened, since both pointers are
    // then still null.
    if (b.li == nullptr && b.label == nullptr) {
        STATS_SAY(kDltErrors, FIB_PROTOCOL_MPLS, "FIB-STATISTICS-MPLS: MPLS platform function doesn't exist");
    }
    const fib_platform_capabilities_st *caps = fib_cl_get_platform_capabilities();
    // Null capabilities count as no per-label support, which sends label reads to the per-path
    // entry.
    b.per_label = caps != nullptr && caps->stats_support != 0;
    if (b.per_label && b.label == nullptr) {
        fib_assert_compat(fib_path_copy, __func__, __LINE__, "label_fun != NULL",
                          "FIB-STATS-PD-INIT: no per-label-api");
    }
    STATS_SAY(kDltEvents, FIB_PROTOCOL_COMMON,
              "FIB-STATISTICS: li_fun=%p, label_fun=%p, srv6_fn=%p srv6_cl:%p, per-label-stats=%d",
              reinterpret_cast<void *>(b.li), reinterpret_cast<void *>(b.label),
              reinterpret_cast<void *>(b.srv6), reinterpret_cast<void *>(b.srv6_clear), b.per_label ? 1 : 0);
}

zerkno fib_statistics_get_mpls(fib_statistics_mpls_req_st *req, void *ctx) {
    if (req == nullptr) {
        return FIB_STATS_ZERK_BAD_ARG;
    }
    // Bound before the gate is taken, so a first call does not hold the gate while the library is
    // opened and its symbols are looked up.
    const MainBinding &plugin = main_binding();
    Gate gate;
    if (gate.code() != 0) {
        return gate.code();
    }
    const fib_table_st *table = mpls_table();
    if (table == nullptr) {
        return FIB_STATS_ZERK_NO_MPLS_TABLE;
    }
    const uint32_t label = req->label;
    STATS_SAY(kDltEvents, FIB_PROTOCOL_MPLS, "input-label=%d", static_cast<int>(label));
    zerkno err = 0;
    const fib_leaf_st *leaf = find_label(table, label, true, &err);
    if (leaf == nullptr) {
        STATS_SAY(kDltErrors, FIB_PROTOCOL_MPLS, "leaf not found for the label=%d", static_cast<int>(label));
        return FIB_STATS_NO_LABEL_DATA;
    }
    const auto *lspa = static_cast<const fib_lbl_ext_st *>(leaf->lbl_ext);
    const bool has_array = lspa != nullptr && lspa->base.fb_type == kTypeLspa;
    // Copied once into a local, so the range check, the loop and the reported path count use one
    // value even if the shared record changes meanwhile.
    const uint32_t count = has_array ? lspa->count : kNoArrayCount;
    if (!has_array || count > FIB_STATS_LABEL_MAX_LI) {
        STATS_SAY(kDltErrors, FIB_PROTOCOL_MPLS, "path-list not found for the label=%d, p-cnt=%d",
                  static_cast<int>(label), static_cast<int>(count));
        // Nothing to report is not a success: no array answers "no data", an array beyond the
        // record's 256 paths a bad argument; the record stays untouched either way.
        return has_array ? FIB_STATS_ZERK_BAD_ARG : FIB_STATS_NO_LABEL_DATA;
    }
    fib_statistics_bag_mpls_lsp &bag = req->bag;
    LabelAreas areas;
    for (uint32_t i = 0; i < count; ++i) {
        collect_path(static_cast<const fib_mpls_li_st *>(fib_lbl_ext_entry(lspa, i)), i, bag, areas);
    }
    if (ctx != nullptr) {
        // Chooses one of two plug-in forms. With per-label support the leaf's platform area covers
        // the whole label in one call; otherwise the plug-in gets the per-path areas gathered in
        // the loop.
        if (plugin.per_label) {
            if (plugin.label != nullptr) {
                (void)plugin.label(leaf_pd(leaf), ctx);
            }
        } else if (plugin.li != nullptr) {
            zerkno rc = plugin.li(areas.area, areas.type, count, ctx);
            // Backups go in a second call with the same ctx and count, with null slots for paths
            // that have none. The call is skipped when no path has a backup, and also when the
            // first call failed.
            if (rc == 0 && areas.backups != 0) {
                rc = plugin.li(areas.backup, areas.type, count, ctx);
            }
            if (rc != 0) {
                return rc;
            }
        }
    }
    // Written last, so a plug-in error returns with the per-path arrays already filled but the
    // path count and label not set. Use the record only after a return of 0.
    bag.fsm_path_cnt = count;
    bag.fsm_label = label;
    return 0;
}

zerkno fib_statistics_get_mpls_mcast(fib_statistics_mcast_req_st *req, void *ctx) {
    STATS_SAY(kDltEvents, FIB_PROTOCOL_MPLS, "fib_statistics_get_mpls_mcast");
    // The block belongs to the caller and carries no capacity that is checked here. Each of its
    // five arrays needs room for FIB_STATS_MCAST_MAX_PATHS entries, because the walk below may
    // fill that many before the count is compared.
    fib_scol_mcast_block_st *block = req != nullptr ? req->block : nullptr;
    if (block == nullptr || block->descs == nullptr || block->keys == nullptr || block->counters == nullptr ||
        block->pd == nullptr || block->li_types == nullptr) {
        return FIB_STATS_ZERK_BAD_ARG;
    }
    Gate gate;
    if (gate.code() != 0) {
        return gate.code();
    }
    const fib_table_st *table = mpls_table();
    if (table == nullptr) {
        return FIB_STATS_ZERK_NO_MPLS_TABLE;
    }
    const uint32_t label = req->label;
    zerkno err = 0;
    // The entry with eos false is preferred; the one with eos true is tried just when the first
    // lookup finds nothing.
    const fib_leaf_st *leaf = find_label(table, label, false, &err);
    if (leaf == nullptr) {
        leaf = find_label(table, label, true, &err);
    }
    if (leaf == nullptr) {
        STATS_SAY(kDltErrors, FIB_PROTOCOL_MPLS, "leaf not found for the label=%d", static_cast<int>(label));
        return err != 0 ? err : FIB_STATS_NO_LABEL_DATA;
    }
    const auto *mol = reinterpret_cast<const fib_mpls_mol_st *>(leaf->pl);
    // The leaf's pointer is cast before its type is known, so this tag test must come before any
    // other field of the record is used.
    if (mol == nullptr || mol->base.fb_type != kTypeMol) {
        STATS_SAY(kDltErrors, FIB_PROTOCOL_MPLS, "leaf does not point to mol for the label=%d",
                  static_cast<int>(label));
        return FIB_STATS_NO_LABEL_DATA;
    }
    const auto *mol_stats = reinterpret_cast<const fib_mpls_mol_stats_st *>(mol);
    // Looks at the low three bits alone, so 0x0c is taken as 4. An unexpected protocol is reported
    // and the read goes on.
    if (const uint32_t proto = mol_stats->proto_source & 7u;
        proto != FIB_PROTOCOL_IPV4 && proto != FIB_PROTOCOL_MPLS) {
        FIB_REPORT("mol proto %s(%d)", fib_dbg_fmt_protocol(proto), static_cast<int>(proto));
    }
    uint32_t walked = 0;
    // The bound on walked keeps the writes inside the block even if the list is circular or grows
    // during the walk.
    for (const fib_mcast_path_st *mpi = fib_mpls_mol_mpi_get_first(mol);
         mpi != nullptr && walked < FIB_STATS_MCAST_MAX_PATHS;
         mpi = fib_mpls_mol_mpi_get_next(mol, mpi), ++walked) {
        const auto *p = reinterpret_cast<const fib_mcast_path_stats_st *>(mpi);
        const uint32_t k = walked;
        uint8_t nh_word[4] = {};
        // Without a next hop the word stays zero, so such paths differ in their keys by the
        // discriminator alone.
        if (p->nh != nullptr) {
            std::memcpy(nh_word, p->nh->nh_addr, sizeof nh_word);
        }
        const uint32_t disc = p->discriminator;
        uint8_t *key = block->keys[k];
        std::memcpy(key, nh_word, 4);
        // Stored high byte first, so the key does not depend on the host's byte order:
        // discriminator 0x01020304 gives key bytes 01 02 03 04 after the four next-hop bytes.
        key[4] = static_cast<uint8_t>(disc >> 24);
        key[5] = static_cast<uint8_t>(disc >> 16);
        key[6] = static_cast<uint8_t>(disc >> 8);
        key[7] = static_cast<uint8_t>(disc);
        // The descriptor holds pointers into the block's own keys and counters, not copies. The
        // block's arrays must therefore stay in place as long as the descriptors are used.
        block->descs[k] = fib_scol_mcast_desc_st{8, 0, key, 1, 0, &block->counters[k]};
        STATS_SAY(
            kDltEvents, FIB_PROTOCOL_MPLS, "label=%d, nh:%s(0x%x), disc:%u", static_cast<int>(label),
            p->nh != nullptr ? fib_addr_pretty_print(p->nh->nh_addr, FIB_PROTOCOL_IPV4) : "none",
            [&] {
                uint32_t w = 0;
                std::memcpy(&w, nh_word, sizeof w);
                return w;
            }(),
            disc);
        // Other paths get a null area and type 0 but keep their key and descriptor, so index k
        // stays the same path in each array.
        if (is_label_info(p->li) && (p->base.flags & FIB_MPI_FLAG_NO_PD) == 0) {
            block->pd[k] = const_cast<uint8_t *>(reinterpret_cast<const uint8_t *>(mpi)) + FIB_MPI_PD_OFFSET;
            block->li_types[k] = FIB_MPLS_LI_KIND(p->li->type_bits);
        } else {
            block->pd[k] = nullptr;
            block->li_types[k] = 0;
        }
    }
    // Detects a list that changed during the walk, and also one longer than the bound: with 1500
    // paths recorded and 1024 walked the answer is "not ready". Rows are already written by then,
    // but path_count is not, so the caller must go by the return code.
    if (walked != mol_stats->moi_count) {
        STATS_SAY(kDltErrors, FIB_PROTOCOL_MPLS,
                  "path count changed while collecting stats for the label=%d. Path count = %u, num moi = %u",
                  static_cast<int>(label), walked, static_cast<unsigned>(mol_stats->moi_count));
        return FIB_STATS_ZERK_NOT_READY;
    }
    block->path_count = walked;
    if (ctx == nullptr) {
        return 0;
    }
    void **pd = block->pd;
    // Preparing is optional. Without that entry the read below still runs, with the gate held and
    // the platform areas passed as gathered.
    if (const auto prepare = prepare_entry(); prepare != nullptr) {
        uint32_t unlock_early = 0;
        const zerkno rc = prepare(pd, block->li_types, block->counters, walked, ctx, &unlock_early);
        if (rc != 0) {
            STATS_SAY(kDltErrors, FIB_PROTOCOL_MPLS,
                      "platform prepare stats data function for label %d returned error %d: %s",
                      static_cast<int>(label), static_cast<int>(rc), zerk_strerror(rc));
            return rc;
        }
        // A nonzero value lets the gate go before the read. The area pointers lead into shared
        // memory that the gate protects, so pd is nulled with it and the read gets just the
        // block's types and counters plus ctx. Nothing after this point may touch the leaf, the
        // mol or its paths.
        if (unlock_early != 0) {
            gate.release();
            pd = nullptr;
        }
    }
    const auto read = mcast_entry();
    return read != nullptr ? read(pd, block->li_types, block->counters, walked, ctx) : 0;
}

zerkno fib_statistics_get_srv6_stats(fib_leaf_st *leaf, void *ctx) {
    const MainBinding &plugin = main_binding();
    // Tested before the leaf, so without this entry even a null leaf returns 0.
    if (plugin.srv6 == nullptr) {
        return 0;
    }
    if (leaf == nullptr) {
        return FIB_STATS_ZERK_BAD_ARG;
    }
    return plugin.srv6(leaf_pd(leaf), ctx);
}

zerkno fib_statistics_clear_srv6_stats(void) {
    const MainBinding &plugin = main_binding();
    return plugin.srv6_clear != nullptr ? plugin.srv6_clear() : 0;
}

}  // extern "C"
