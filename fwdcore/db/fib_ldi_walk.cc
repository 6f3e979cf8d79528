// Walks over everything an LDI or a path list reaches, and the small path-list accessors.
//
// Both walks recurse at most 16 levels below their start; chains of LDIs (word 56) are bounded
// by the number of paths a path list may hold. The depth bound alone still lets a cyclic graph
// cost entries^16 visits, so the LDI walk also charges every visit to one budget (kMaxVisits)
// and ends with the too-deep code when it is spent: a corrupt or cyclic graph ends. A callback
// stops a walk through its stop flag; with stop-on-error a callback error halts the whole walk
// too. The LDI walk then returns 0 and leaves the error in *err, as its callers expect.
#include <cstring>

#include "db/db_common.h"
#include "db/fib_ldi_internal.h"
#include "diag/report.h"
#include "fib_fmt_values.h"
#include "fib_ldi.h"
#include "fib_mpls_li.h"
#include "fib_nh.h"
#include "fib_obj_api.h"
#include "fib_ringlog.h"
#include "plat/zerk.h"

// Visits, through caller-supplied callbacks, the objects that forwarding entries lead to, and
// answers small questions about a path list. The LDI walk goes from an LDI through its next-hop
// slots to child objects, passing through leaves to the LDIs behind them, and can report a parent
// before or after its children. The path-list walk resolves each entry to a next hop, recursing
// through leaves and tunnel endpoints into further path lists. Each walk keeps its level, stop
// flag and error pointer in one struct on the caller's stack, so the nested calls share them and
// unwind once an ending condition is set. The accessors at the end share one bounds-checked path
// lookup, which the path-list walk uses too.
FIB_DEFINE_PATH_COPY();

namespace {

using fib::ldi::flags_of;
using fib::ldi::is_type;
using fib::ldi::type_of;

// The start is level 0 and the checks use "level > kMaxLevel", so objects at levels 1 to kMaxLevel
// are still visited and the first one below that is refused.
constexpr uint32_t kMaxLevel = FIB_LDI_MAX_DEPTH;
constexpr uint32_t kMaxChain = FIB_MAX_PATHS;  // LDIs of one chain
// Visits of one LDI walk. A FIB's graph under one LDI has a few levels of recursion over a few
// paths each; a shared child is visited once per path that reaches it. 2^20 is sixteen times the
// 65,536 visits of a graph whose every one of 16 levels doubles the paths, and about 60 ms of
// callbacks on a graph that loops.
constexpr uint32_t kMaxVisits = uint32_t(1) << 20;
constexpr ringlog_tp_t kTpStop = FIB_RINGLOG_TP(19, FIB_LDI_DLT_EXT_CLIENT, 3, 0);
constexpr ringlog_tp_t kTpError = FIB_RINGLOG_TP(20, FIB_LDI_DLT_EXT_CLIENT, 3, 0);
// The offsets from here to kPlOwnerOffset are byte offsets from the start of an object, read with
// word_at(). They must follow the layout of the objects they are applied to, because the compiler
// cannot check them.
constexpr uint32_t kFrrNhOffset = 136;
constexpr uint32_t kFrrNhAltOffset = 104;
constexpr uint32_t kEncapIdaValidOffset = 48;
constexpr uint32_t kEncapIdaIdOffset = 80;
constexpr uint32_t kPlOwnerOffset = 24;
// Compared with the adj field of a next hop whose kind is 2; there adj is read as a small number,
// not followed as a pointer.
constexpr uint32_t kSpecialGlean = 4;

// The base next hop of an NHINFO or NH replica.
fib_nh_base_st *nh_base(fib_base_st *obj) {
    return reinterpret_cast<fib_nh_base_st *>(fib_nh_get_nh_base(obj));
}

const fib_pl_entry_st *entry_at(const fib_path_list_st *pl, uint32_t i) {
    return static_cast<const fib_pl_entry_st *>(pl->fpl_objs) + i;
}

// ---- LDI walk ----

struct LdiWalk {
    fib_protocol_type proto;
    void *ctx;
    bool stop_on_error;
    bool post_order;
    // Never null here: fib_ldi_walk() substitutes a local when its caller passes none. It is
    // written only on an error, so with stop-on-error off it keeps the latest error even if later
    // callbacks succeed.
    zerkno *err;
    fib_ldi_walk_cb_t cb;
    void *arg;
    uint32_t level = 0;
    // Written by the callback through the pointer it receives; any nonzero value ends the walk.
    uint32_t stop = 0;
    bool halted = false;  // a callback error under stop-on-error
    uint32_t visits = 0;
    bool spent = false;  // the visit budget: the walk ends with the too-deep code

    // Tested after each child, so that every nested level returns without visiting further
    // siblings.
    bool done() const { return stop != 0 || halted || spent; }

    // One callback; true when the walk must end now.
    bool call(int place, fib_loadinfo_st *parent, fib_base_st *obj, uint16_t index) {
        // Narrowing the level loses nothing: visit_at_level() refuses objects deeper than
        // kMaxLevel before it gets here.
        const zerkno rc = cb(proto, ctx, parent, obj, index, static_cast<uint8_t>(level), &stop, arg);
        // For the log texts only: an object that is not an LDI is described by the LDI that holds
        // it.
        const fib_loadinfo_st *shown =
            is_type(obj, FIB_DATA_TYPE_LOADINFO) ? reinterpret_cast<fib_loadinfo_st *>(obj) : parent;
        const long nhs = shown != nullptr && shown->nh_array != nullptr ? shown->nh_array->nh_count : 0;
        const long depth = shown != nullptr ? shown->depth : 0;
        const long kind = shown != nullptr ? (shown->kind & FIB_LDI_KIND_MASK) : 0;
        if (rc != 0) {
            *err = rc;
            FIB_LDI_SAY(
                FIB_DLT_ERRORS, proto,
                "FEC LDI walk(%ld): callback during rec level %ld, index %ld, LDI  (num_nhs %ld, level %ld) "
                "fwd_elem_base_type %ld returned error: %s",
                static_cast<long>(place), static_cast<long>(level), static_cast<long>(index), nhs, depth,
                kind, zerk_strerror(rc));
            fib_ringlog_wrapper(nullptr, kTpError, proto, uint64_t{level}, uint64_t{index}, uint64_t{rc});
            // Checked before the stop flag, so a callback that both fails and asks to stop counts
            // as halted under stop-on-error. With stop-on-error off the error is only recorded and
            // logged, and the stop flag alone decides.
            if (stop_on_error) {
                halted = true;
                return true;
            }
        }
        if (stop != 0) {
            FIB_LDI_SAY(
                FIB_LDI_DLT_EXT_CLIENT, proto,
                "FEC LDI walk(%ld): callback requested walk terminate  at rec level %ld, index %ld, LDI "
                "%#lx (num_nhs %ld, level %ld), fwd_elem_base_type %ld",
                static_cast<long>(place), static_cast<long>(level), static_cast<long>(index),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(shown)), nhs, depth, kind);
            fib_ringlog_wrapper(nullptr, kTpStop, proto, uint64_t{level}, uint64_t{index}, uint64_t{0});
            return true;
        }
        return false;
    }

    // The callbacks of a visited object: itself and, for an LDI, the rest of its chain.
    bool call_all(int place, fib_loadinfo_st *parent, fib_base_st *obj, uint16_t index) {
        if (call(place, parent, obj, index)) {
            return true;
        }
        if (!is_type(obj, FIB_DATA_TYPE_LOADINFO)) {
            return false;
        }
        const fib_loadinfo_st *l = reinterpret_cast<fib_loadinfo_st *>(obj)->next;
        // The count starts at 1 because the head was reported above. Chain members get the same
        // parent, index and level as the head, since one slot leads to all of them.
        for (uint32_t n = 1; l != nullptr && n < kMaxChain && is_type(l, FIB_DATA_TYPE_LOADINFO);
             l = l->next, ++n) {
            if (call(place, parent, const_cast<fib_base_st *>(&l->base), index)) {
                return true;
            }
        }
        return false;
    }

    // Visits every child of an LDI chain; the last child's result.
    zerkno children(fib_loadinfo_st *ldi) {
        // Runs at the level of the object that owns the chain; visit() adds one for the children.
        zerkno result = 0;
        uint32_t n = 0;
        // The count also grows for members without a next-hop array, so a chain that links back to
        // itself ends after kMaxChain steps.
        for (fib_loadinfo_st *l = ldi; l != nullptr && n < kMaxChain; l = l->next, ++n) {
            // A chain holds LDIs only: another object ends it (its word 56 is not a chain link).
            if (!is_type(l, FIB_DATA_TYPE_LOADINFO)) {
                break;
            }
            if (l->nh_array == nullptr) {
                continue;
            }
            const fib_ldi_nh_entry_st *entries = fib_ldi_nh_entries(l->nh_array);
            for (uint32_t i = 0; i < l->nh_array->nh_count; ++i) {
                // Empty slots are skipped but still counted, so the index a callback gets is the
                // slot position: slots A, null, B are reported with indexes 0 and 2.
                if (entries[i].child == nullptr) {
                    continue;
                }
                // The parent passed on is the chain member that holds the slot, not the head of
                // the chain.
                result = visit(l, entries[i].child, static_cast<uint16_t>(i));
                if (spent) {
                    return result;  // reported once, where the budget ran out
                }
                // A nonzero result here means the depth limit was hit. Callback errors do not
                // arrive this way: call() has already stored them in *err and visit() returns 0
                // for them. If the refused child was the last one, its code becomes this chain's
                // result and is logged again one level up.
                if (result != 0) {
                    *err = result;
                    FIB_LDI_SAY(
                        FIB_DLT_ERRORS, proto,
                        "FEC LDI walk(%ld): callback during rec level %ld, index %ld, LDI  (num_nhs %ld, "
                        "level %ld) fwd_elem_base_type %ld returned error: %s",
                        3L, static_cast<long>(level), static_cast<long>(i),
                        static_cast<long>(l->nh_array->nh_count), static_cast<long>(l->depth),
                        static_cast<long>(l->kind & FIB_LDI_KIND_MASK), zerk_strerror(result));
                    if (stop_on_error) {
                        halted = true;
                        return result;
                    }
                }
                // Catches a stop or halt raised anywhere below, which visit() reports with a plain
                // 0.
                if (done()) {
                    return result;
                }
            }
        }
        return result;
    }

    zerkno visit(fib_loadinfo_st *parent, fib_base_st *obj, uint16_t index) {
        // Only children() visits, and it returns as soon as the budget is spent.
        if (++visits > kMaxVisits) {
            FIB_LDI_SAY(FIB_DLT_ERRORS, proto, "LDI walk visited %u objects: the graph loops or is damaged",
                        static_cast<unsigned>(kMaxVisits));
            spent = true;  // fib_ldi_walk() sets the too-deep code in *err
            return FIB_LDI_WALK_ZERK_TOO_DEEP;
        }
        // The level is raised and lowered here, around the whole visit, because visit_at_level()
        // has several returns. Each sibling therefore starts from the same level.
        ++level;
        const zerkno result = visit_at_level(parent, obj, index);
        --level;
        return result;
    }

    zerkno visit_at_level(fib_loadinfo_st *parent, fib_base_st *obj, uint16_t index) {
        if (level > kMaxLevel) {
            FIB_LDI_SAY(FIB_DLT_ERRORS, proto, "recursion level %d exceeded max value %d",
                        static_cast<int>(level), static_cast<int>(kMaxLevel));
            return FIB_LDI_WALK_ZERK_TOO_DEEP;
        }
        // Returns 0 even after a callback error; the caller learns from done() that the walk is
        // over.
        if (!post_order && call_all(5, parent, obj, index)) {
            return 0;
        }
        fib_loadinfo_st *below = nullptr;
        // Only LDIs and leaves lead further down; other types are reported and end the branch. The
        // LDI behind a leaf gets no callback of its own: for a leaf at level 2, the children of
        // its LDI are reported at level 3 with that LDI, or a member of its chain, as parent.
        if (obj->fb_type == FIB_DATA_TYPE_LOADINFO) {
            below = reinterpret_cast<fib_loadinfo_st *>(obj);
        } else if (obj->fb_type == FIB_DATA_TYPE_LEAF) {
            auto *ldi = static_cast<fib_base_st *>(reinterpret_cast<fib_leaf_st *>(obj)->ldi);
            below = is_type(ldi, FIB_DATA_TYPE_LOADINFO) ? reinterpret_cast<fib_loadinfo_st *>(ldi) : nullptr;
        }
        zerkno result = 0;
        if (below != nullptr) {
            result = children(below);
            // Must come before the post-order callback, or objects above the stopping point would
            // still be reported after the walk had ended.
            if (done()) {
                return result;
            }
        }
        if (post_order && call_all(6, parent, obj, index)) {
            return 0;
        }
        return result;
    }
};

// ---- path-list walk ----

struct PlWalk {
    fib_protocol_type proto;
    void *ctx;
    fib_pl_walk_cb_t cb;
    fib_pl_walk_obj_cb_t obj_cb;
    void *arg;
    // Overwritten by every callback, with 0 as well, so with stop-on-error off it ends up holding
    // the result of the last callback.
    zerkno *err;
    bool stop_on_error;
    uint32_t level = 0;
    uint32_t stop = 0;

    // The callback gets the 64-bit word at kPlOwnerOffset of the list passed in, not the list
    // itself. Under stop-on-error a failure also raises the stop flag, which ends the loops of all
    // enclosing lists.
    zerkno call(const fib_path_list_st *pl, fib_path_base_st *path, fib_nh_base_st *nh) {
        *err = cb(proto, fib::db::word_at<uint64_t>(pl, kPlOwnerOffset), path, nh, arg, &stop);
        if (stop_on_error && *err != 0) {
            stop = 1;
        }
        return *err;
    }

    // The next hop an FRR next hop stands for, by its protection object; false when it has none.
    bool frr_nh(fib_base_st *frr, fib_nh_base_st **nh) {
        const fib_base_st *prot = fib::ldi::frr_protection(frr);
        if (prot == nullptr) {
            return false;
        }
        // The flag on the protection object selects which object is read: the FRR next hop itself
        // when set, the protection object when clear. The same two offsets are used on either, the
        // second only when the first holds null.
        const void *from =
            (prot->flags & fib::ldi::kFrrActiveFlag) != 0 ? static_cast<const void *>(frr) : prot;
        auto *ref = fib::db::word_at<fib_base_st *>(from, kFrrNhOffset);
        if (ref == nullptr) {
            ref = fib::db::word_at<fib_base_st *>(from, kFrrNhAltOffset);
        }
        *nh = nh_base(ref);
        if (*nh == nullptr) {
            return false;
        }
        // A base of another type is reported but still yields true, so the callback runs with a
        // null next hop and must accept one.
        if (type_of(*nh) != FIB_DATA_TYPE_NHINFO) {
            fib::db::report_unexpected_type(type_of(*nh));
            *nh = nullptr;  // the callback still sees the path
        }
        return true;
    }

    zerkno visit(const fib_path_list_st *pl, uint32_t i) {
        ++level;
        const zerkno result = visit_at_level(pl, i);
        --level;
        return result;
    }

    zerkno visit_at_level(const fib_path_list_st *pl, uint32_t i) {
        if (level > kMaxLevel) {
            FIB_LDI_SAY(FIB_DLT_ERRORS, proto, "recursion level %d exceeded max value %d",
                        static_cast<int>(level), static_cast<int>(kMaxLevel));
            return FIB_PL_WALK_ZERK_TOO_DEEP;
        }
        // Callers keep i below both fpl_count and FIB_MAX_PATHS, so the fatal index checks in this
        // lookup are not reached. The path may be null when the list has no path array.
        fib_path_base_st *path = fib_proto_get_path_base_at_index(pl, static_cast<int>(i));
        const fib_pl_entry_st *entry = pl->fpl_objs != nullptr ? entry_at(pl, i) : nullptr;
        if (entry == nullptr || (entry->flags & FIB_PL_ENTRY_FLAG_NH) == 0) {
            return 0;
        }
        fib_base_st *obj = entry->obj;
        // An entry without an object is treated as a next hop, so it ends in the first case below.
        // The code after the switch can therefore rely on obj being non-null.
        const uint32_t type = obj != nullptr ? uint32_t{obj->fb_type} : uint32_t{FIB_DATA_TYPE_NHINFO};
        fib_leaf_st *leaf = nullptr;
        switch (type) {
            case FIB_DATA_TYPE_NHINFO:
            case FIB_DATA_TYPE_NH_REPL:
            case FIB_DATA_TYPE_FRR_NHINFO: {
                fib_nh_base_st *nh = nullptr;
                if (type == FIB_DATA_TYPE_FRR_NHINFO) {
                    if (!frr_nh(obj, &nh)) {
                        return 0;
                    }
                } else if ((nh = nh_base(obj)) == nullptr) {
                    return 0;
                }
                return call(pl, path, nh);
            }
            case FIB_DATA_TYPE_LEAF:
                leaf = reinterpret_cast<fib_leaf_st *>(obj);
                break;
            case FIB_DATA_TYPE_TUNNEL_ENDPOINT: {
                const auto *te = reinterpret_cast<const fib_tunnel_endpoint_st *>(obj);
                // Bits 3 to 5 of the flags must equal 3 for the endpoint to lead on to a leaf:
                // flags 0x18 give 3 and qualify, 0x38 give 7 and do not.
                leaf = ((te->base.flags >> 3) & 7u) == 3 ? fib::ldi::resolving_leaf(te->rnh) : nullptr;
                break;
            }
            default:
                break;
        }
        // Next hops have returned by now, so this reports tunnel endpoints and types the switch
        // does not know. The object callback receives both callbacks and a zeroed scratch area
        // that lives only for this call. An endpoint with a leaf is then followed as well.
        if (type != FIB_DATA_TYPE_LEAF && obj_cb != nullptr) {
            uint64_t scratch[8] = {};
            obj_cb(proto, obj, arg, scratch, cb, reinterpret_cast<void *>(obj_cb));
        }
        const fib_path_list_st *sub = leaf != nullptr ? fib::ldi::path_list_of(leaf->pl) : nullptr;
        if (sub == nullptr) {
            return 0;
        }
        // A list with this flag is not recursed into: it yields at most one callback, with the
        // word of the inner list but the path of the outer one. The next hop comes from the leaf's
        // subscriber info if that is flagged as holding one, otherwise from the first entry of the
        // list.
        if ((flags_of(sub) & FIB_PL_FLAG_SUBSCRIBER) != 0) {
            fib_nh_base_st *nh = nullptr;
            const auto *subs = static_cast<const fib_subs_info_st *>(leaf->ext);
            if (is_type(subs, FIB_DATA_TYPE_SUBS_INFO) && (flags_of(subs) & FIB_SUBS_INFO_FLAG_NH) != 0) {
                nh = subs->nh;
            } else if (const fib_pl_entry_st *first = fib::ldi::first_entry(sub)) {
                nh = reinterpret_cast<fib_nh_base_st *>(first->obj);
            }
            return nh != nullptr ? call(sub, path, nh) : 0;
        }
        // Clamped so that a larger count in the list cannot drive the index into the fatal check
        // of the path lookup.
        const uint32_t count = sub->fpl_count < FIB_MAX_PATHS ? sub->fpl_count : FIB_MAX_PATHS;
        zerkno result = 0;
        for (uint32_t j = 0; j < count && stop == 0; ++j) {
            result = visit(sub, j);
            // Needed for the too-deep code, which does not pass through call() and so has not
            // raised the stop flag.
            if (stop_on_error && result != 0) {
                stop = 1;
                return result;
            }
        }
        return result;
    }
};

}  // namespace

extern "C" {

// A return of 0 does not mean success; callers must look at *err too. Suppose a callback returns 5
// at level 2 under stop-on-error: call() stores 5 in *err and sets halted, each level unwinds
// through done(), and the function returns 0 with *err at 5. Bad arguments, in contrast, are
// reported by the return value only, with *err at 0.
zerkno fib_ldi_walk(fib_protocol_type proto, void *ctx, fib_loadinfo_st *ldi, bool stop_on_error,
                    bool post_order, uint64_t /*unused*/, zerkno *err, fib_ldi_walk_cb_t cb, void *arg) {
    zerkno local = 0;
    if (err == nullptr) {
        err = &local;
    }
    *err = 0;
    if (ldi == nullptr) {
        FIB_LDI_SAY(FIB_DLT_ERRORS, proto, "NULL LDI Info");
        return FIB_LDI_WALK_ZERK_BAD_LDI;
    }
    if (type_of(ldi) != FIB_DATA_TYPE_LOADINFO) {
        FIB_LDI_SAY(FIB_DLT_ERRORS, proto, "Invalid object type %d", type_of(ldi));
        return FIB_LDI_WALK_ZERK_BAD_LDI;
    }
    if (cb == nullptr) {
        return FIB_LDI_ZERK_INCONSISTENT;
    }
    LdiWalk w{proto, ctx, stop_on_error, post_order, err, cb, arg};
    // The start is reported at level 0 with a null parent. This uses call() and not call_all(), so
    // the other LDIs of its chain get no callback themselves, though children() still visits what
    // they hold.
    if (!post_order && w.call(1, nullptr, &ldi->base, 0)) {
        return 0;
    }
    const zerkno result = w.children(ldi);
    // Has to precede the done() test, which is also true for a spent budget. children() leaves
    // without writing *err in that case, so the code is stored here and replaces any earlier
    // callback error.
    if (w.spent) {
        *err = FIB_LDI_WALK_ZERK_TOO_DEEP;
        return FIB_LDI_WALK_ZERK_TOO_DEEP;
    }
    if (w.done()) {
        // A depth overrun under stop-on-error also sets halted, so it too gives 0 here, with the
        // too-deep code in *err.
        return w.halted ? 0 : result;
    }
    if (post_order && w.call(4, nullptr, &ldi->base, 0)) {
        return 0;
    }
    return result;
}

// With stop-on-error off the return value is 0 whatever the callbacks or the depth check reported.
// With it on, the first nonzero result is returned at once. A null list or callback is refused
// before *err is touched.
zerkno fib_pathlist_walk_nhinfo(fib_protocol_type proto, void *ctx, fib_path_list_st *pl, fib_pl_walk_cb_t cb,
                                fib_pl_walk_obj_cb_t obj_cb, void *arg, zerkno *err, bool stop_on_error) {
    if (pl == nullptr || cb == nullptr) {
        return FIB_LDI_ZERK_INCONSISTENT;
    }
    (void)fib_proto_get_pl_path_size(proto);
    zerkno local = 0;
    PlWalk w{proto, ctx, cb, obj_cb, arg, err != nullptr ? err : &local, stop_on_error};
    const uint32_t count = pl->fpl_count < FIB_MAX_PATHS ? pl->fpl_count : FIB_MAX_PATHS;
    for (uint32_t i = 0; i < count; ++i) {
        const zerkno rc = w.visit(pl, i);
        if (stop_on_error && rc != 0) {
            return rc;
        }
        // Reached when a callback asked to stop without an error to return; that counts as a
        // normal end.
        if (w.stop != 0) {
            break;
        }
    }
    return 0;
}

// Looks only at the list's own entries: leaves, tunnel endpoints and FRR next hops are skipped,
// not followed. The first match wins. The output pointer is optional and is cleared first, so it
// is null whenever the result is false.
bool fib_pathlist_cl_has_glean_path(const fib_path_list_st *pl, fib_nh_base_st **nh) {
    if (nh != nullptr) {
        *nh = nullptr;
    }
    if (pl == nullptr || pl->fpl_objs == nullptr) {
        return false;
    }
    const uint32_t count = pl->fpl_count < FIB_MAX_PATHS ? pl->fpl_count : FIB_MAX_PATHS;
    for (uint32_t i = 0; i < count; ++i) {
        fib_base_st *obj = entry_at(pl, i)->obj;
        if (!is_type(obj, FIB_DATA_TYPE_NHINFO) && !is_type(obj, FIB_DATA_TYPE_NH_REPL)) {
            continue;
        }
        fib_nh_base_st *base = nh_base(obj);
        if (base == nullptr) {
            continue;
        }
        if (type_of(base) != FIB_DATA_TYPE_NHINFO) {
            fib::db::report_unexpected_type(type_of(base));
            continue;
        }
        // Both tests are needed, since the number in adj is only compared for kind 2; for another
        // kind the same value is no match.
        if (FIB_NH_KIND(base->type_word) == 2 && static_cast<uint32_t>(base->adj) == kSpecialGlean) {
            if (nh != nullptr) {
                *nh = base;
            }
            return true;
        }
    }
    return false;
}

// The argument is read as a leaf: the path list is taken from the position of pl in fib_leaf_st,
// with no type check. Passing a path list itself would read an unrelated word. The result is the
// first nonzero interface handle in path order, and 0 means there is none.
ifhtype fib_pl_get_intf(const void *obj) {
    if (obj == nullptr) {
        return 0;
    }
    const auto *pl = fib::db::word_at<const fib_path_list_st *>(obj, offsetof(fib_leaf_st, pl));
    if (pl == nullptr || pl->fpl_paths == nullptr) {
        return 0;
    }
    const uint32_t count = pl->fpl_count < FIB_MAX_PATHS ? pl->fpl_count : FIB_MAX_PATHS;
    for (uint32_t i = 0; i < count; ++i) {
        // Cannot be null here, because the path array was checked above and the index is within
        // the count.
        const fib_path_base_st *path = fib_proto_get_path_base_at_index(pl, static_cast<int>(i));
        if (path->ifh != 0) {
            return path->ifh;
        }
    }
    return 0;
}

// A null list or a list without a path array gives null, but a bad index or a zero path size is
// fatal. The array is checked last, so an out-of-range index is fatal even for a list that has no
// paths stored.
fib_path_base_st *fib_proto_get_path_base_at_index(const fib_path_list_st *pl, int index) {
    if (pl == nullptr) {
        return nullptr;
    }
    if (index < 0 || static_cast<uint32_t>(index) >= pl->fpl_count) {
        FIB_FATAL("index < pl->fpl_count");
    }
    if (pl->fpl_per_path_size == 0) {
        FIB_FATAL("pl->fpl_per_path_size");
    }
    if (static_cast<uint32_t>(index) >= FIB_MAX_PATHS) {
        FIB_FATAL("index < FIB_MAX_PATHS");
    }
    if (pl->fpl_paths == nullptr) {
        return nullptr;
    }
    // Paths are stored back to back with a stride held by the list, so they cannot be indexed as
    // an array of fib_path_base_st. With a stride of 64, index 3 lies 192 past fpl_paths. The
    // product is formed in size_t, which the check against negative indexes makes valid.
    return reinterpret_cast<fib_path_base_st *>(pl->fpl_paths + size_t{pl->fpl_per_path_size} * index);
}

fib_path_base_st *fib_pl_get_path_at_index(const fib_path_list_st *pl, int index) {
    return fib_proto_get_path_base_at_index(pl, index);
}

// Goes from the path's nhid to its entry, then to the entry's extension of the encap type, and
// reads the identifier there. A miss at any step gives FIB_PATH_NO_ENCAP_ID, so callers compare
// with that value and not with 0.
uint64_t fib_path_get_encap_id(const fib_path_base_st *path) {
    if (path == nullptr) {
        return FIB_PATH_NO_ENCAP_ID;
    }
    const fib_nhid_entry_st *entry = fib_nhid_entry_nhid_key_lookup(path->nhid);
    if (entry == nullptr) {
        return FIB_PATH_NO_ENCAP_ID;
    }
    const fib_ext_base_st *ext = fib_ext_base_find_by_type(&entry->base, FIB_DATA_TYPE_ENCAP_IDA);
    // The word must be exactly 1; any other nonzero value also counts as having no identifier.
    if (ext == nullptr || fib::db::word_at<uint32_t>(ext, kEncapIdaValidOffset) != 1) {
        return FIB_PATH_NO_ENCAP_ID;
    }
    return fib::db::word_at<uint64_t>(ext, kEncapIdaIdOffset);
}

}  // extern "C"
