// Resolution of a flow to its forwarding element: from a leaf through its LDI, one bucket per
// level chosen by the flow hash (within the class entry on class-based LDIs), through tunnel
// endpoints, LISP RLOCs, TEPs and encapsulations, recording the label and SID extensions met on
// the way. It takes no lock and allocates nothing: the hash context and scratch live on the
// stack and every print sits behind its debug test. The depth of the top LDI bounds the walk
// (at most 17 iterations), so a corrupt object graph cannot make it loop.
//
// Beside it: the hash front end, the pseudowire head-end helpers, the leaf's transmit next
// hop, the MPLS-to-IP next-hop substitution of single-stage platforms and the initialisers of
// the load-balancing records.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "db/db_common.h"
#include "db/fib_ldi_internal.h"
#include "diag/report.h"
#include "fib_fmt_values.h"
#include "fib_ldi.h"
#include "fib_mpls_li.h"
#include "fib_nh.h"
#include "fib_obj_api.h"
#include "fib_proto_ops.h"
#include "fib_tep.h"
#include "plat/zerk.h"

// Turns a leaf and a flow into the object that forwards it, by looping over LDIs until a step
// yields something that is not an LDI. Each round picks a bucket with fib_ldi_cl_hash, which fills
// the hash context and hands over to fib_proto_ldi_hash; a switch on the bucket's child type then
// finds the next object and the leaf now in force. The rounds share one hash context, the optional
// results record and the caller's lba, which is both input and output: the tunnel helpers write
// the outer header into it. A null result with *err at 0 means the path ended without an element,
// while a nonzero *err reports a refused input or step. The initialisers at the end zero the
// records and mark their label stacks empty.
FIB_DEFINE_PATH_COPY();

namespace fib::ldi {

// Reads a raw word at a fixed offset, so the caller must already know that the object is an FRR
// next hop; remap_protected tests the type first.
const fib_base_st *frr_protection(const fib_base_st *frr) {
    return fib::db::word_at<const fib_base_st *>(frr, kFrrProtectOffset);
}

// Callers must test the result: it is null for a missing or empty path list, and also when the
// list has a count but no entry array.
const fib_pl_entry_st *first_entry(const fib_path_list_st *pl) {
    if (pl == nullptr || pl->fpl_count == 0) {
        return nullptr;
    }
    return static_cast<const fib_pl_entry_st *>(pl->fpl_objs);
}

const fib_path_list_st *path_list_of(const void *pl) {
    return is_type(pl, FIB_DATA_TYPE_PATH_LIST) ? static_cast<const fib_path_list_st *>(pl) : nullptr;
}

// The tests run from the outside in, because each pointer is read only once its holder's type is
// known; is_type also refuses null, so a null next hop is fine here. The tunnel endpoint and RLOC
// cases of the walk use a null result to mean that there is no leaf to continue through.
fib_leaf_st *resolving_leaf(const fib_rnh_st *rnh) {
    if (!is_type(rnh, FIB_DATA_TYPE_RECURSIVE_NH) || path_list_of(rnh->pl) == nullptr ||
        (flags_of(rnh->pl) & FIB_PL_FLAG_UNRESOLVED) != 0) {
        return nullptr;
    }
    const fib_pl_entry_st *entry = first_entry(rnh->pl);
    if (entry == nullptr || !is_type(entry->obj, FIB_DATA_TYPE_LEAF)) {
        return nullptr;
    }
    return reinterpret_cast<fib_leaf_st *>(entry->obj);
}

}  // namespace fib::ldi

namespace {

using fib::ldi::flags_of;
using fib::ldi::is_type;
using fib::ldi::type_of;

constexpr zerkno kInval = FIB_LDI_ZERK_INVALID;
constexpr zerkno kIncons = FIB_LDI_ZERK_INCONSISTENT;
constexpr uint32_t kEncapTypeTunnel = 10;


// Gives the prints a text for a missing address, so that an argument check can report a null
// source or destination without passing it to the formatter.
const char *addr_text(const void *addr, fib_protocol_type proto) {
    return addr != nullptr ? fib_addr_print(static_cast<const uint8_t *>(addr), proto) : "(null)";
}

// The class of a flow: the argument, or the leaf path list's class (byte 37: bit 0 says bits
// 1-6 hold it). A leaf without a path list has class 0.
uint8_t flow_class(const fib_leaf_st *leaf, uint8_t arg) {
    // An argument of 0 means "not given", so a caller cannot force class 0 on a leaf whose path
    // list carries a class of its own.
    if (arg != 0) {
        return arg;
    }
    const fib_path_list_st *pl = leaf->pl;
    if (pl == nullptr || (pl->fpl_pbts_class & 1u) == 0) {
        return 0;
    }
    // For example, a class byte of 0x0b has bit 0 set, and 0x0b >> 1 is 5, so the flow gets class
    // 5. A byte of 0x0a has bit 0 clear and gives class 0.
    return static_cast<uint8_t>((pl->fpl_pbts_class >> 1) & 0x3fu);
}

// The entry of a class table a class resolves to (see the fallback order below), or null.
const fib_pbts_class_entry_st *pbts_entry(const fib_pbts_class_tbl_st *tbl, uint8_t cls) {
    const fib_pbts_class_entry_st *fallback = nullptr;
    const fib_pbts_class_entry_st *dflt = nullptr;
    const fib_pbts_class_entry_st *lowest = nullptr;
    // Starts above every value below 256, so the first value of that size seen becomes the lowest.
    // The later comparison is strict, which lets the earlier entry win a tie.
    uint32_t lowest_value = 0x100;
    for (const fib_pbts_class_entry_st &e : tbl->entries) {
        // An entry without paths is not even a candidate for fallback. The walk relies on this:
        // the count becomes the hash modulus, which must not be zero for a class.
        if ((e.cpaths & FIB_PBTS_CPATHS_MASK) == 0) {
            continue;
        }
        // The stored count is capped so that a bad one cannot lead the loop past the end of the
        // values array.
        const uint32_t n = e.nvalues < FIB_PBTS_MAX_VALUES ? e.nvalues : FIB_PBTS_MAX_VALUES;
        for (uint32_t i = 0; i < n; ++i) {
            // Values match only in an entry with the match-list flag, but the values of entries
            // without it still compete for the lowest.
            if ((e.cpaths & FIB_PBTS_MATCH_LIST) != 0 && e.values[i] == cls) {
                return &e;  // the first entry listing the class
            }
            if (e.values[i] < lowest_value) {
                lowest_value = e.values[i];
                lowest = &e;
            }
        }
        const uint32_t pexp = e.pexp & FIB_PBTS_PEXP_MASK;
        if (pexp == FIB_PBTS_PEXP_FALLBACK) {
            fallback = &e;
        } else if (pexp == FIB_PBTS_PEXP_DEFAULT) {
            dflt = &e;
        }
    }
    return fallback != nullptr ? fallback : dflt != nullptr ? dflt : lowest;
}

// The label or SID extension recorded for a slot, and the index into it.
fib_base_st *level_ext(const fib_leaf_st *leaf, const fib_ldi_nh_array_st *arr,
                       const fib_ldi_nh_entry_st *slot, uint32_t *index) {
    if (leaf != nullptr && leaf->lbl_ext != nullptr && leaf->pl != nullptr) {
        *index = slot->path_index;
        return static_cast<fib_base_st *>(leaf->lbl_ext);
    }
    const fib_path_list_st *pl = leaf != nullptr ? fib::ldi::path_list_of(leaf->pl) : nullptr;
    if (pl != nullptr && pl->fpl_ext != nullptr) {
        *index = slot->path_index;
        return static_cast<fib_base_st *>(pl->fpl_ext);
    }
    if (arr->ext != nullptr) {
        *index = slot->ext_index;
        return arr->ext;
    }
    return nullptr;
}

// An FRR next hop whose protection is active, under a path list with protected paths, takes
// the remapped index of its path.
uint32_t remap_protected(const fib_base_st *child, const fib_path_list_st *pl, uint32_t index) {
    if (!is_type(child, FIB_DATA_TYPE_FRR_NHINFO) || fib::ldi::path_list_of(pl) == nullptr ||
        (flags_of(pl) & FIB_PL_FLAG_HAS_PROTECTED) == 0) {
        return index;
    }
    const fib_base_st *prot = fib::ldi::frr_protection(child);
    if (prot == nullptr || (prot->flags & fib::ldi::kFrrActiveFlag) == 0) {
        return index;
    }
    return fib_proto_get_path_base_at_index(pl, static_cast<int>(index))->remapped_index;
}

// The inputs that stay the same for a whole walk, bundled for the helpers. The text methods format
// on demand, so they cost nothing unless a print evaluates them, and fail() sets the error and
// yields null in one expression.
struct Walk {
    fib_protocol_type proto;
    const void *src;
    const void *dst;
    uint32_t hash_flags;
    fib_lba_info_st *lba;
    zerkno *err;
    const char *src_text() const { return addr_text(src, proto); }
    const char *dst_text() const { return addr_text(dst, proto); }
    fib_base_st *fail(zerkno code) const {
        *err = code;
        return nullptr;
    }
};

// Outer header of a tunnel endpoint; chooses its encapsulation entry.
bool tunnel_endpoint(const Walk &w, fib_tunnel_endpoint_st *te, fib_ldi_hash_ctx_st *ctx, uint32_t depth,
                     fib_ldi_walk_results_st *res) {
    // The results have room for one tunnel encapsulation per walk. Meeting a second endpoint while
    // results are collected is treated as fatal rather than overwriting the first.
    if (res != nullptr && res->fldi_tep_enc != nullptr) {
        FIB_FATAL("walk_results->fldi_tep_enc == NULL");
    }
    void *entry = nullptr;
    uint32_t entry_index = 0;
    // A single entry needs no hash. With more, a hash over the entry count picks one, and the
    // index is checked again before it is used for address arithmetic.
    if (te->encap_count == 1) {
        entry = te->encap_entries;
    } else if (te->encap_count > 1) {
        zerkno e = 0;
        entry_index = fib_proto_ldi_hash(w.proto, w.src, w.dst, w.lba, ctx, w.hash_flags, te->encap_count,
                                         depth, 2, &e);
        if (e != 0 || entry_index >= te->encap_count || te->encap_entries == nullptr) {
            return false;
        }
        // The entries are steps of a fixed byte size, so entry 2 starts at twice that size.
        // Widening the index to size_t first keeps the product from wrapping at 32 bits.
        entry = te->encap_entries + size_t{entry_index} * FIB_TUNNEL_ENDPOINT_ENCAP_ENTRY_SIZE;
    }
    if (res != nullptr) {
        res->fldi_tep_enc = entry;
    }
    fib_lba_tunnel_info_st &t = w.lba->tunnel;
    t.src_add = static_cast<uint8_t>(entry_index);
    // The endpoint's next hop supplies the outer destination only if it really is a recursive next
    // hop; otherwise the link type is 0 and the destination null, and the function still succeeds.
    const bool rnh = is_type(te->rnh, FIB_DATA_TYPE_RECURSIVE_NH);
    t.link_type = rnh ? te->rnh->pfx.protocol : 0;
    t.dst = rnh ? te->rnh->pfx.addr : nullptr;
    t.src = te->src_obj != nullptr ? te->src_obj + FIB_TUNNEL_SRC_ADDR_OFFSET : nullptr;
    t.ip_proto = FIB_TUNNEL_ENDPOINT_IP_PROTO;
    t.u.words = te->encap;
    w.lba->tunnel_info_present = 1;
    return true;
}

// UDP outer header of a LISP RLOC; the flow's source port is also left in the RLOC.
bool lisp_outer(const Walk &w, fib_lisp_rloc_st *rloc, fib_ldi_hash_ctx_st *ctx, uint32_t depth) {
    zerkno e = 0;
    // Asking for 0x10000 buckets yields values 0 to 65535, which is the full range of a UDP port,
    // so the cast to 16 bits below loses nothing.
    const uint32_t hash =
        fib_proto_ldi_hash(w.proto, w.src, w.dst, w.lba, ctx, w.hash_flags, 0x10000, depth, 4, &e);
    if (e != 0) {
        return false;
    }
    const auto port = static_cast<uint16_t>(hash);
    // Several packet threads may write it: last writer wins.
    std::atomic_ref<uint16_t>(rloc->src_port).store(port, std::memory_order_relaxed);
    if (rloc->src_addr == nullptr) {
        return true;
    }
    fib_lba_tunnel_info_st &t = w.lba->tunnel;
    // A v4-mapped IPv6 destination is sent with an IPv4 outer header. The IPv4 address is the last
    // four of the sixteen bytes, hence the step of 12, and the source is cut in the same way so
    // that both ends belong to one family.
    if (rloc->addr_proto == FIB_PROTOCOL_IPV6 && rloc->dst.addr != nullptr &&
        fib_prefix_is_v4_mapped(FIB_PROTOCOL_IPV6, &rloc->dst)) {
        t.src = rloc->src_addr + 12;
        t.dst = rloc->dst.addr + 12;
        t.link_type = FIB_PROTOCOL_IPV4;
    } else {
        t.src = rloc->src_addr;
        t.dst = rloc->dst.addr;
        t.link_type = rloc->addr_proto;
    }
    // 17 is the IP protocol number of UDP.
    t.ip_proto = 17;
    t.u.src_port = port;
    t.dst_port = FIB_LISP_UDP_PORT;
    t.src_add = 0;
    w.lba->tunnel_info_present = 1;
    return true;
}

}  // namespace

extern "C" {

// Prepares the context for the hash of one level and reports the result. Its own failures set *err
// and return 0, which is also a valid bucket, so callers must look at *err; it is not cleared here
// and has to be 0 on entry. A null ctx skips the preparation.
uint32_t fib_ldi_cl_hash(fib_protocol_type proto, const void *src, const void *dst, fib_ldi_hash_ctx_st *ctx,
                         uint32_t hash_flags, fib_lba_info_st *lba, uint32_t buckets, uint32_t depth,
                         uint32_t mode, zerkno *err) {
    if (proto > FIB_PROTOCOL_MPLS) {
        FIB_REPORT("proto %d", static_cast<int>(proto));
        *err = kIncons;
        return 0;
    }
    if (ctx != nullptr) {
        const auto *child = static_cast<const fib_base_st *>(ctx->child);
        // The child is read for its type below, and a type outside the known range would leave the
        // context describing no real object, so all three conditions are settled before any field
        // of it is written.
        if (ctx->parent == nullptr || child == nullptr || child->fb_type >= FIB_DATA_TYPE_COUNT) {
            const int type = child != nullptr ? child->fb_type : -1;
            FIB_LDI_SAY(FIB_DLT_ERRORS, proto, "Invalid args: parent=%p, child=%p obj_type=%d", ctx->parent,
                        ctx->child, type);
            *err = kIncons;
            return 0;
        }
        // The child goes to the slot of its type: a leaf first, an LDI in the first extra slot.
        ctx->child_type = child->fb_type;
        ctx->pkt_proto_id = fib::db::pkt_proto_id_of(proto);
        // The walk keeps one context for all levels, so the two slots add up: the first level
        // stores the leaf in first_obj, and later levels store an LDI in extra_obj[0] without
        // clearing that leaf.
        if (child->fb_type == FIB_DATA_TYPE_LEAF) {
            ctx->child_index = 0;
            ctx->first_obj = ctx->child;
        } else {
            ctx->child_index = 1;
            ctx->extra_obj[0] = ctx->child;
        }
    }
    const uint32_t hash =
        fib_proto_ldi_hash(proto, src, dst, lba, ctx, hash_flags, buckets, depth, mode, err);
    // Repeats the test inside the print macro so that the class name and the label text are not
    // built for every packet. It also means that lba is read here only while something listens.
    if (fib::db::debug_on(FIB_LDI_DLT_PKT) || fib::db::pd_update_monitor_on()) {
        const char *cls = fib_dbg_fmt_route_forward_class(lba->fwd_class);
        if (proto != FIB_PROTOCOL_MPLS) {
            FIB_LDI_SAY(FIB_LDI_DLT_PKT, proto,
                        "DYX-PKT: LBA hash value %u for source: %s dest: %s protocol: %d src. port: %d dest. "
                        "port: %d pbts: %u fwd. class: %s ingress ifhandle: ifh=<<CH%08x>> [0x%x]",
                        hash, addr_text(src, proto), addr_text(dst, proto), static_cast<int>(lba->protocol),
                        lba->src_port, lba->dst_port, lba->pbts, cls, lba->ingress_ifh, lba->ingress_ifh);
        } else if (lba->payload != 0) {
            // An MPLS flow hashes its load-balancing block; show the payload's addresses.
            const auto *block = static_cast<const fib_lb_arg_st *>(src);
            FIB_LDI_SAY(FIB_LDI_DLT_PKT, proto,
                        "DYX-PKT: LBA hash value %u for source: %s dest: %s protocol: %d src. port: %d dest. "
                        "port: %d  pbts: %u fwd. class: %s ingress ifhandle: ifh=<<CH%08x>> [0x%x]",
                        hash,
                        addr_text(block != nullptr ? &block->tuple.addr.v4.src : nullptr, FIB_PROTOCOL_IPV4),
                        addr_text(block != nullptr ? &block->tuple.addr.v4.dst : nullptr, FIB_PROTOCOL_IPV4),
                        static_cast<int>(lba->protocol), lba->src_port, lba->dst_port, lba->pbts, cls,
                        lba->ingress_ifh, lba->ingress_ifh);
        } else {
            const auto *block = static_cast<const fib_lb_arg_st *>(src);
            // Sixteen bytes are enough for the ten digits of the largest 32-bit value and the
            // terminator.
            char label[16] = "(null)";
            if (block != nullptr) {
                std::snprintf(label, sizeof label, "%u", block->tuple.addr.flm_label);
            }
            FIB_LDI_SAY(FIB_LDI_DLT_PKT, proto,
                        "DYX-PKT: LBA hash value %u for label: %s dest: %s  protocol: %d src. port: %d dest. "
                        "port: %d pbts: %u fwd. class: %s ingress ifhandle: ifh=<<CH%08x>> [0x%x]",
                        hash, label, addr_text(dst, proto), static_cast<int>(lba->protocol), lba->src_port,
                        lba->dst_port, lba->pbts, cls, lba->ingress_ifh, lba->ingress_ifh);
        }
    }
    return hash;
}

fib_base_st *fib_ldi_cl_lookup_fwd_elem(fib_protocol_type proto, fib_leaf_st *leaf, const void *src,
                                        const void *dst, uint32_t hash_flags, fib_lba_info_st *lba,
                                        uint8_t pbts_class, fib_ldi_walk_info_st *info,
                                        fib_ldi_walk_results_st *res, zerkno *err) {
    // Protocol values 0 to 3 are accepted; a larger one is a caller error and fatal, unlike the
    // bad arguments below, which are reported through *err.
    if (proto >= 4) {
        FIB_FATAL("_proto <= FIB_PROTOCOL_MAX");
    }
    const Walk w{proto, src, dst, hash_flags, lba, err};
    *err = 0;
    // Must come before the other checks because the leaf is read for its LDI right after.
    if (leaf == nullptr) {
        FIB_LDI_SAY(FIB_DLT_ERRORS, proto, " NULL %p", static_cast<void *>(leaf));
        return w.fail(kInval);
    }
    auto *top = static_cast<fib_loadinfo_st *>(leaf->ldi);
    if (src == nullptr || dst == nullptr || top == nullptr || lba == nullptr) {
        FIB_LDI_SAY(FIB_DLT_ERRORS, proto, "NULL %p %p %p", src, dst, static_cast<void *>(top));
        return w.fail(kInval);
    }
    if (type_of(top) != FIB_DATA_TYPE_LOADINFO) {
        FIB_LDI_SAY(FIB_DLT_ERRORS, proto, "Invalid passed loadinfo type %s %d for (%s,%s)",
                    fib_dbg_fmt_data_type(type_of(top)), type_of(top), w.src_text(), w.dst_text());
        return w.fail(kInval);
    }
    // The depth of the top LDI is the loop's limit, so it has to be bounded itself before it can
    // be relied on. The LDIs met further down are not measured against this cap.
    if (top->depth > FIB_LDI_MAX_DEPTH) {
        FIB_LDI_SAY(FIB_DLT_ERRORS, proto, "loadinfo depth %d for (%s,%s)", top->depth, w.src_text(),
                    w.dst_text());
        return w.fail(kInval);
    }
    const uint8_t cls = flow_class(leaf, pbts_class);
    lba->fwd_class = cls;

    // Recording by level needs a results record and an explicit request in info; a results record
    // alone gets only the summary fields and the extensions.
    const bool per_level = res != nullptr && info != nullptr && info->per_level != 0;
    if (res != nullptr) {
        // The two array pointers belong to the caller and live inside the record that is about to
        // be cleared, so they are saved and put back. When recording by level is off they stay
        // null.
        uint8_t *keep_path = res->level_path_index;
        uint8_t *keep_bucket = res->level_bucket_index;
        std::memset(res, 0, sizeof *res);
        if (per_level) {
            res->level_path_index = keep_path;
            res->level_bucket_index = keep_bucket;
        }
    }
    fib_ldi_hash_ctx_st ctx{};
    ctx.parent = top;
    ctx.child = leaf;
    // State of the loop: level counts the LDIs already passed, ldi is the one being resolved, and
    // cur_leaf is the leaf it was reached through, or null when no leaf applies. The slot is kept
    // outside the loop body's choices so that its path index can be recorded after the switch.
    uint32_t level = 0;
    fib_loadinfo_st *ldi = top;
    fib_leaf_st *cur_leaf = leaf;
    const fib_ldi_nh_entry_st *slot = nullptr;

    for (;;) {
        // With a top depth of 1, levels 0 and 1 may run and a third LDI at level 2 is refused.
        // This also keeps level within bounds for the per-level arrays written further down.
        if (level > top->depth) {
            FIB_LDI_SAY(FIB_DLT_ERRORS, proto, "Recursion depth %d exceeded LDI level %d for src %s dst %s",
                        static_cast<int>(level), top->depth, w.src_text(), w.dst_text());
            FIB_REPORT("%s %d: Recursion depth %d exceeded LDI level %d for src %s dst %s ldi:%s leaf:%s",
                       __func__, __LINE__, static_cast<int>(level), top->depth, w.src_text(), w.dst_text(),
                       fib_dbg_fmt_data_type(type_of(ldi)), fib_dbg_fmt_data_type(type_of(leaf)));
            return w.fail(kIncons);
        }
        const fib_ldi_nh_array_st *arr = ldi->nh_array;
        // A missing next-hop array counts as zero buckets. No index is below zero buckets, so the
        // range check further down stops the walk before arr is read.
        const uint32_t nbuckets = arr != nullptr ? arr->bucket_count : 0;
        const uint32_t ldi_flags = flags_of(ldi);
        uint32_t modulus = nbuckets;
        uint32_t offset = 0;
        // Only an LDI that is class-based and not recursive is split by class. A recursive one is
        // hashed over all of its buckets, and the class is applied at a lower level if an LDI
        // there asks for it.
        if ((ldi_flags & FIB_LDI_FLAG_PBTS_ENABLED) != 0 && (ldi_flags & FIB_LDI_FLAG_RECURSIVE) == 0) {
            lba->pbts = 1;
            if (cls >= FIB_PBTS_CLASSES || ldi->pbts == nullptr) {
                FIB_LDI_SAY(FIB_DLT_ERRORS, proto,
                            "Cannot find pbts info, ldi %p pbts_tbl %p class %s rec_lvl %dfor src %s dst %s",
                            static_cast<void *>(ldi), static_cast<void *>(ldi->pbts),
                            fib_dbg_fmt_route_forward_class(cls), static_cast<int>(level), w.src_text(),
                            w.dst_text());
                return w.fail(kIncons);
            }
            const fib_pbts_class_entry_st *e = pbts_entry(ldi->pbts, cls);
            if (e == nullptr) {
                FIB_LDI_SAY(FIB_DLT_ERRORS, proto,
                            "Cannot find valid pbts path, ldi %p class %s rec_lvl %dfor src %s dst %s",
                            static_cast<void *>(ldi), fib_dbg_fmt_route_forward_class(cls),
                            static_cast<int>(level), w.src_text(), w.dst_text());
                return w.fail(kIncons);
            }
            // A class owns a run of consecutive buckets: the hash chooses within its path count
            // and the offset moves the result to the start of the run. With 3 paths at offset 4,
            // hash values 0 to 2 select buckets 4 to 6.
            modulus = e->cpaths & FIB_PBTS_CPATHS_MASK;
            offset = e->coffset;
        } else {
            // The record is reused from level to level, so the flag a class-based LDI may have set
            // has to be cleared for the others before the hash and the prints read it.
            lba->pbts = 0;
            if ((ldi_flags & FIB_LDI_FLAG_RECURSIVE) == 0 && cur_leaf != nullptr) {
                // A leaf with this flag takes its transmit next hop straight from its extension,
                // without hashing a bucket. Like the subscriber returns below, this leaves the
                // function before the last_* results are filled in.
                if ((flags_of(cur_leaf) & FIB_LEAF_FLAG_SHARED_ADJ_PL) != 0) {
                    fib_nh_base_st *tx = fib_leaf_get_tx_nhinfo(cur_leaf);
                    if (tx == nullptr) {
                        FIB_LDI_SAY(FIB_DLT_ERRORS, proto, "NULL %p", static_cast<void *>(tx));
                        return w.fail(kInval);
                    }
                    return &tx->base;
                }
                const fib_path_list_st *lpl = fib::ldi::path_list_of(cur_leaf->pl);
                // On a subscriber path list the next hop in the leaf's subscriber info wins if
                // flagged as present; otherwise the first path's object is the answer. Either may
                // be null, and that is returned with *err at 0, as "no element" and not as an
                // error.
                if (lpl != nullptr && (flags_of(lpl) & FIB_PL_FLAG_SUBSCRIBER) != 0) {
                    const auto *subs = static_cast<const fib_subs_info_st *>(cur_leaf->ext);
                    if (is_type(subs, FIB_DATA_TYPE_SUBS_INFO) &&
                        (flags_of(subs) & FIB_SUBS_INFO_FLAG_NH) != 0) {
                        return subs->nh != nullptr ? &subs->nh->base : nullptr;
                    }
                    const fib_pl_entry_st *first = fib::ldi::first_entry(lpl);
                    return first != nullptr ? first->obj : nullptr;
                }
            }
        }
        // Set anew for each LDI and ahead of the hash, which receives lba. After the walk it
        // describes the last LDI that got this far.
        lba->srte = ldi->pl != nullptr && (flags_of(ldi->pl) & FIB_PL_FLAG_SRTE) != 0 ? 1 : 0;

        // Hash mode: m2 or m3 with m1 takes bucket 0 unhashed.
        uint32_t index = 0;
        const uint32_t m1 = lba->hash_mode[0];
        const bool hashed = !((lba->hash_mode[1] != 0 || lba->hash_mode[2] != 0) && m1 != 0);
        if (hashed) {
            // Mode 3 applies when only the first of the three hash mode fields is set, and mode 0
            // when the first is clear, whatever the other two hold. The first together with either
            // of the others skips the hash, which on a class-based LDI means the first bucket of
            // the class.
            const uint32_t mode = (lba->hash_mode[1] == 0 && lba->hash_mode[2] == 0 && m1 != 0) ? 3 : 0;
            zerkno e = 0;
            // The depth passed on is the LDI's own and not the level of this walk.
            index = fib_ldi_cl_hash(proto, src, dst, &ctx, hash_flags, lba, modulus, ldi->depth, mode, &e);
            if (e != 0) {
                FIB_LDI_SAY(
                    FIB_DLT_ERRORS, proto,
                    "Cannot compute hash index, max_id %d rec_lvl %dpbts %u for src %s dst %s: 0x%x %s",
                    static_cast<int>(modulus), static_cast<int>(level), lba->pbts, w.src_text(), w.dst_text(),
                    e, zerk_strerror(e));
                return w.fail(e);
            }
        }
        // Kept without the offset, so that the recovery below can start again from the plain hash
        // value.
        const uint32_t hash = index;
        if (offset != 0) {
            index += offset;
            if (index >= nbuckets) {
                FIB_LDI_SAY(
                    FIB_DLT_ERRORS, proto,
                    "src %s dest %s: LDI %p hash index violation class %s cpaths %d coffset %d max_idx %d "
                    "hash_idx %d rec_lvl %d pbts %u",
                    w.src_text(), w.dst_text(), static_cast<void *>(ldi),
                    fib_dbg_fmt_route_forward_class(cls), static_cast<int>(modulus), static_cast<int>(offset),
                    static_cast<int>(nbuckets), static_cast<int>(index), static_cast<int>(level), lba->pbts);
                // When the class range runs past the buckets, the walk goes on with a bucket among
                // the first `modulus` instead of failing. With hash 2, offset 4, modulus 3 and 6
                // buckets, index 6 is out of range and becomes (2 + 4) % 3, which is 0.
                index = modulus != 0 ? (hash + offset) % modulus : 0;
            }
        }
        if (index >= nbuckets) {
            // The hash gave an index it may not: an inconsistency, never a silent "no element".
            FIB_LDI_SAY(
                FIB_DLT_ERRORS, proto,
                "Error. Computed hash index:%d, nh_buckets:%d max_id %d rec_lvl %d pbts %u for src %s dst "
                "%s: 0x%x %s",
                static_cast<int>(index), static_cast<int>(nbuckets), static_cast<int>(modulus),
                static_cast<int>(level), lba->pbts, w.src_text(), w.dst_text(), kIncons,
                zerk_strerror(kIncons));
            return w.fail(kIncons);
        }
        slot = arr->buckets != nullptr ? arr->buckets[index] : nullptr;
        if (slot == nullptr) {
            FIB_LDI_SAY(FIB_DLT_ERRORS, proto,
                        "src %s, dest %s: LDI %p has NULL nh obj at idx %d, rec_lvl %d", w.src_text(),
                        w.dst_text(), static_cast<void *>(ldi), static_cast<int>(index),
                        static_cast<int>(level));
            return w.fail(kIncons);
        }
        fib_base_st *child = slot->child;

        // Extensions are recorded before the switch because that is where cur_leaf changes: the
        // labels of this level belong to the leaf through which this LDI was reached.
        if (res != nullptr) {
            // levels counts the recorded extensions, not the levels walked, and a level without an
            // extension does not raise it. The check keeps the writes to ext and path_index inside
            // their arrays.
            if (res->levels >= FIB_LDI_MAX_DEPTH) {
                FIB_REPORT(
                    "%s %d: stack depth %d exceeded LDI level %d for src %s dst %s rec_lvl %d ldi:%s leaf:%s",
                    __func__, __LINE__, static_cast<int>(res->levels), top->depth, w.src_text(), w.dst_text(),
                    static_cast<int>(level), fib_dbg_fmt_data_type(type_of(ldi)),
                    fib_dbg_fmt_data_type(type_of(leaf)));
                return w.fail(kInval);
            }
            uint32_t ext_index = 0;
            fib_base_st *ext = level_ext(cur_leaf, arr, slot, &ext_index);
            if (ext != nullptr) {
                // Just these two types have the count that is read next through a cast, so the
                // type is tested first. An index at or beyond the count means that the LDI and the
                // extension disagree, and the walk stops instead of recording a label that is not
                // there.
                const bool label_ext =
                    ext->fb_type == FIB_DATA_TYPE_LSPA || ext->fb_type == FIB_DATA_TYPE_SR6A;
                if (!label_ext || reinterpret_cast<const fib_lbl_ext_st *>(ext)->count <= ext_index) {
                    FIB_LDI_SAY(FIB_DLT_ERRORS, proto,
                                "Inconsistent LDI and path ext for (src:%s, dst:%s)rc=%s", w.src_text(),
                                w.dst_text(), zerk_strerror(kIncons));
                    return w.fail(kIncons);
                }
                ext_index = remap_protected(child, cur_leaf != nullptr ? cur_leaf->pl : nullptr, ext_index);
                res->ext[res->levels] = ext;
                res->path_index[res->levels] = static_cast<uint8_t>(ext_index);
                ++res->levels;
            }
            // Notes the path chosen at the top LDI, whether or not that level had an extension.
            if (level == 0) {
                res->first_path_index = slot->path_index;
            }
        }

        if (child == nullptr) {
            FIB_LDI_SAY(FIB_DLT_ERRORS, proto,
                        "NULL fwd at hash_idx %d, max_id %d rec_lvl %dfor src %s dst %s",
                        static_cast<int>(index), static_cast<int>(modulus), static_cast<int>(level),
                        w.src_text(), w.dst_text());
            return w.fail(kInval);
        }
        // Stays null unless a case finds somewhere to go. A case that breaks with it null ends the
        // walk with "no element", while a case that calls fail() reports an error.
        fib_base_st *next = nullptr;
        switch (child->fb_type) {
            case FIB_DATA_TYPE_LEAF:
                cur_leaf = reinterpret_cast<fib_leaf_st *>(child);
                next = static_cast<fib_base_st *>(cur_leaf->ldi);
                break;
            case FIB_DATA_TYPE_TUNNEL_ENDPOINT: {
                auto *te = reinterpret_cast<fib_tunnel_endpoint_st *>(child);
                if (!tunnel_endpoint(w, te, &ctx, ldi->depth, res)) {
                    return w.fail(kInval);
                }
                // The walk goes on only if bits 3 to 5 of the flags hold 3, as in 0x18, and the
                // next hop resolves through a leaf. Otherwise it ends without an element, although
                // the outer header has already been written to lba.
                fib_leaf_st *rl =
                    ((te->base.flags >> 3) & 7u) == 3 ? fib::ldi::resolving_leaf(te->rnh) : nullptr;
                if (rl != nullptr) {
                    cur_leaf = rl;
                    next = static_cast<fib_base_st *>(rl->ldi);
                }
                break;
            }
            case FIB_DATA_TYPE_IPENCAP: {
                auto *rloc = reinterpret_cast<fib_lisp_rloc_st *>(child);
                if (res != nullptr) {
                    // A walk with results can record one LISP encapsulation. A second one is an
                    // error reported through *err, not a fatal stop as it is for tunnel endpoints.
                    if (res->lisp_encap != nullptr) {
                        FIB_LDI_SAY(FIB_DLT_ERRORS, proto,
                                    "LISP RLOC %s and %s, leaf %s src %s, dst %s, multiple encap attempts",
                                    fib_dbg_fmt_data_type(type_of(child)), "recorded",
                                    fib_dbg_fmt_data_type(type_of(leaf)), w.src_text(), w.dst_text());
                        return w.fail(kInval);
                    }
                    res->lisp_encap = rloc->encap_data;
                }
                // Here the field is two bits wide and must hold 1, as in flags 0x08. If that gives
                // no leaf, a terminal RLOC supplies its own forwarding object, and the leaf in
                // force stays as it was.
                fib_leaf_st *rl =
                    ((rloc->base.flags >> 3) & 3u) == 1 ? fib::ldi::resolving_leaf(rloc->rnh) : nullptr;
                if (rl != nullptr) {
                    cur_leaf = rl;
                    next = static_cast<fib_base_st *>(rl->ldi);
                } else if (fib_lisp_rloc_flri_is_terminal(rloc)) {
                    next = rloc->terminal;
                }
                // The outer header and the port are written only when there is an object to send
                // through, so a dead end leaves the RLOC and the tunnel info alone.
                if (next != nullptr && !lisp_outer(w, rloc, &ctx, ldi->depth)) {
                    return w.fail(kInval);
                }
                break;
            }
            case FIB_DATA_TYPE_TEP: {
                fib_base_st *obj = child;
                fib_leaf_st *tl = nullptr;
                // The call gets the TEP in obj and may replace it and supply a leaf. If it gives
                // no leaf, the present one remains in force for the next level.
                if (fib_ti_tep_cl_get_fwding_elem(&obj, &tl) != 0) {
                    return w.fail(kInval);
                }
                if (tl != nullptr) {
                    cur_leaf = tl;
                }
                next = obj;
                break;
            }
            case FIB_DATA_TYPE_ENCAP: {
                auto *enc = reinterpret_cast<fib_encap_st *>(child);
                if (!is_type(enc->tep, FIB_DATA_TYPE_TEP)) {
                    return w.fail(kInval);
                }
                const auto *tep = reinterpret_cast<const fib_tep_st *>(enc->tep);
                const uint32_t kind = FIB_TEP_KIND(tep->type_kind);
                const uint32_t etype = tep->encap_type;
                const bool tunnel_kind = kind == 1 || kind == 2;
                // The TEP's encapsulation type decides the way on. Types 2, 4, 5 and 6 continue at
                // the object behind the TEP, but only if its kind is neither 1 nor 2;
                // kEncapTypeTunnel continues at the target of the encapsulation itself, for any
                // kind. All other combinations, such as type 4 with kind 1, are refused.
                if (!tunnel_kind && (etype == 2 || etype == 4 || etype == 5 || etype == 6)) {
                    next = fib_ext_base_get_back_obj(&tep->ext);
                } else if (etype == kEncapTypeTunnel) {
                    next = enc->target;
                    // A leaf is not a final answer here; as in the leaf case above, the walk moves
                    // on to its LDI and the leaf comes into force.
                    if (is_type(next, FIB_DATA_TYPE_LEAF)) {
                        cur_leaf = reinterpret_cast<fib_leaf_st *>(next);
                        next = static_cast<fib_base_st *>(cur_leaf->ldi);
                    }
                } else {
                    return w.fail(kInval);
                }
                break;
            }
            default:
                // Any other object is either the result or, if it is an LDI, the next level. No
                // leaf leads to such an LDI, so clearing cur_leaf turns off the leaf shortcuts
                // there and leaves only the extension on its own array.
                next = child;
                cur_leaf = nullptr;
                break;
        }
        // *err keeps its 0 here, which is how callers tell a path that ends nowhere from a
        // failure.
        if (next == nullptr) {
            FIB_LDI_SAY(FIB_DLT_ERRORS, proto,
                        "ERR:fib lookup fwd elem: rec lvl %d for %s %s - NULL fwd_elem",
                        static_cast<int>(level), w.src_text(), w.dst_text());
            return nullptr;
        }
        const bool next_is_ldi = next->fb_type == FIB_DATA_TYPE_LOADINFO;
        // The next hash sees the new LDI as parent and the one just left as child, where the first
        // level had the leaf as child.
        if (next_is_ldi) {
            ctx.parent = next;
            ctx.child = ldi;
        }
        // Written before level is raised, so entry 0 belongs to the top LDI. Each array the caller
        // supplies needs one more entry than the depth of the top LDI; either pointer may be null
        // to skip it.
        if (per_level) {
            if (res->level_path_index != nullptr) {
                res->level_path_index[level] = slot->path_index;
            }
            if (res->level_bucket_index != nullptr) {
                res->level_bucket_index[level] = static_cast<uint8_t>(index);
            }
        }
        ++level;
        // last_level is one less than level because the counter has already moved on. The last
        // path index is remapped against the path list of the final LDI, while the extension index
        // above uses the leaf's.
        if (!next_is_ldi) {
            if (res != nullptr) {
                res->last_ldi = ldi;
                res->last_level = static_cast<uint8_t>(level - 1);
                res->last_path_index = static_cast<uint8_t>(remap_protected(next, ldi->pl, slot->path_index));
            }
            return next;
        }
        ldi = reinterpret_cast<fib_loadinfo_st *>(next);
    }
}

// Fills the pseudowire fields of lba from the leaf's first label entry and, if the LDI has one,
// its interface list. The protocol and label are stored before the list is examined, so a kIncons
// return may leave them set; callers should use the fields only after a 0 return.
zerkno fib_ldi_pwhe_get_lba_info(fib_protocol_type proto, fib_leaf_st *leaf, fib_lba_info_st *lba) {
    if (leaf == nullptr || lba == nullptr) {
        return kIncons;
    }
    const auto *lspa = static_cast<const fib_lbl_ext_st *>(leaf->lbl_ext);
    const auto *ldi = static_cast<const fib_loadinfo_st *>(leaf->ldi);
    // The pseudowire's label info is the LSPA's first entry.
    const auto *li = is_type(lspa, FIB_DATA_TYPE_LSPA)
                         ? static_cast<const uint8_t *>(fib_lbl_ext_entry(lspa, 0))
                         : nullptr;
    if (li == nullptr || ldi == nullptr) {
        return kIncons;
    }
    lba->pw_protocol = proto;
    lba->pw_label = fib::db::word_at<uint32_t>(li, 24);
    if ((flags_of(ldi) & FIB_LDI_FLAG_INTF_LIST_PRESENT) != 0) {
        if (ldi->pl == nullptr) {
            return kIncons;
        }
        // The LDI flag promises that the first path is an interface list. A path type that
        // contradicts it is fatal, whereas a missing or wrongly typed object just below is
        // returned as an error.
        if (fib_proto_get_path_base_at_index(ldi->pl, 0)->fpb_type != FIB_PATH_TYPE_INTF_LIST) {
            FIB_FATAL("PATH_BASE_AT_IDX(pl,0)->fpb_type == FIB_PATH_TYPE_INTF_LIST");
        }
        const fib_pl_entry_st *first = fib::ldi::first_entry(ldi->pl);
        if (first == nullptr || !is_type(first->obj, FIB_DATA_TYPE_INTF_LIST)) {
            return kIncons;
        }
        lba->pw_intf_list_id = reinterpret_cast<const fib_intf_list_st *>(first->obj)->id;
    }
    return 0;
}

// Tests the same first label entry that fib_ldi_pwhe_get_lba_info reads, and answers false when
// the leaf lacks an LDI or the entry.
bool fib_ldi_is_pwhe_imposition(const fib_leaf_st *leaf) {
    if (leaf == nullptr || leaf->ldi == nullptr) {
        return false;
    }
    const auto *lspa = static_cast<const fib_lbl_ext_st *>(leaf->lbl_ext);
    const auto *li = is_type(lspa, FIB_DATA_TYPE_LSPA)
                         ? static_cast<const uint8_t *>(fib_lbl_ext_entry(lspa, 0))
                         : nullptr;
    if (li == nullptr) {
        return false;
    }
    // The value sits in bits 1 to 5 of the byte, so 0x1c and 0x1d both give 14; bit 0 and the top
    // two bits have no influence.
    return ((li[17] >> 1) & 0x1fu) == 14;
}

// Null covers a missing leaf, an extension of another type and an extension without a next hop.
// The walk turns that null into an error for leaves flagged as sharing an adjacency.
fib_nh_base_st *fib_leaf_get_tx_nhinfo(const fib_leaf_st *leaf) {
    if (leaf == nullptr) {
        return nullptr;
    }
    const auto *ext = static_cast<const fib_leaf_nh_ext_st *>(leaf->ext);
    return is_type(ext, FIB_DATA_TYPE_LEAF_NH_EXT) ? ext->tx_nh : nullptr;
}

// Works through a series of conditions and returns nh itself as soon as one does not hold; only
// when all hold does the lookup result replace it. The error of that lookup appears in the print
// alone, so the caller sees nothing but the pointer.
fib_nh_base_st *fib_ldi_cl_lookup_needs_ip_nh(const fib_prefix_st *pfx, uint32_t nlabels,
                                              const uint32_t labels[], fib_nh_base_st *nh) {
    fib_nh_base_st *out = nh;
    zerkno e = 0;
    unsigned line = 631;
    // The lambda makes each early return end at the one print below, and `line` tells that print
    // which stage was reached.
    [&] {
        if (!fib::db::single_stage()) {
            return;
        }
        line = 642;
        // The substitution is only for packets that leave without labels. A count of 0 passes, and
        // so does a list made up entirely of FIB_MPLS_NO_LABEL; a nonzero count with a null list
        // is taken as labelled and keeps nh.
        for (uint32_t i = 0; i < nlabels; ++i) {
            if (labels == nullptr || labels[i] != FIB_MPLS_NO_LABEL) {
                return;
            }
        }
        line = 649;
        if (pfx != nullptr && pfx->protocol == FIB_PROTOCOL_MPLS) {
            // The label key comes from the prefix itself unless it points to one elsewhere. It is
            // copied by bytes because the address pointer need not be aligned for a 32-bit read.
            uint32_t key = pfx->reserved;
            if (pfx->addr != nullptr) {
                std::memcpy(&key, pfx->addr, sizeof key);
            }
            // Without the end-of-stack bit there are more labels beneath this one, so the packet
            // is still MPLS once it is removed and must keep its MPLS next hop.
            if ((key & FIB_MPLS_EOS_BIT) == 0) {
                return;
            }
        }
        line = 656;
        // Only an MPLS next hop, with 1 bit groups 7 to 9 of its type word holding the protocol,
        // is replaced, and one with flag 0x40 set is left as it is.
        if (nh == nullptr || ((nh->type_word >> 7) & 7u) != FIB_PROTOCOL_MPLS ||
            (flags_of(nh) & 0x40u) != 0) {
            return;
        }
        line = 662;
        fib_prefix_st npfx{};
        if (fib_prefix_from_nh(nh, &npfx) != 0) {
            return;
        }
        line = 671;
        const uint32_t ap = FIB_NH_ADDR_PROTO(nh->type_word);
        // The lookup takes the packet protocol as well as the address protocol; an address that is
        // neither IPv6 nor IPv4 is looked up under the MPLS id.
        const uint32_t id = ap == FIB_PROTOCOL_IPV6   ? FIB_PKT_PROTO_IPV6
                            : ap == FIB_PROTOCOL_IPV4 ? FIB_PKT_PROTO_IPV4
                                                      : FIB_PKT_PROTO_MPLS;
        out = fib_wirepath_nh_cl_lookup(npfx.addr, id, ap, nh->ifh, &e);
    }();
    FIB_LDI_SAY(FIB_LDI_DLT_PKT, FIB_PROTOCOL_MPLS, "DYX-PKT: nhb_in %p, nhb_out %p, line %u, zerk %s",
                static_cast<void *>(nh), static_cast<void *>(out), line, zerk_strerror(e));
    return out;
}

}  // extern "C"

namespace {

// The empty label stack; inlined into the record initialisers (no call through the export).
inline void no_labels(fib_lb_label_stack_st *stack) {
    // An empty stack has a count of 1 and no-label marks throughout, not a count of 0. All slots
    // are written, so a reader that looks beyond the count still finds the mark.
    stack->count = 1;
    for (uint32_t &label : stack->labels) {
        label = FIB_MPLS_NO_LABEL;
    }
}
// The info's label stack (set flag and 14 labels) has the stack's layout.
inline void no_labels(fib_lba_info_st *lba) {
    // The cast lands the stack's count on label_stack_set and its labels on the info's labels; the
    // static_assert at the end of the file ties the distance between the two.
    no_labels(reinterpret_cast<fib_lb_label_stack_st *>(&lba->label_stack_set));
}

}  // namespace

extern "C" {

zerkno fib_lb_label_stack_init(fib_lb_label_stack_st *stack) {
    if (stack == nullptr) {
        return kInval;
    }
    no_labels(stack);
    return 0;
}

zerkno fib_lba_info_init(fib_lba_info_st *lba) {
    if (lba == nullptr) {
        return kInval;
    }
    // The clearing has to come first, since it would wipe the no-label marks if it ran after them.
    // The other record initialisers keep the same order.
    std::memset(lba, 0, sizeof *lba);
    no_labels(lba);
    return 0;
}

zerkno fib_lb_arg_init(fib_lb_arg_st *arg) {
    if (arg == nullptr) {
        return kInval;
    }
    std::memset(arg, 0, sizeof *arg);  // the info with it: only its label stack is not zero
    no_labels(&arg->info);
    return 0;
}

zerkno fib_lookup_param_init(fib_lookup_param_st *param) {
    if (param == nullptr) {
        return kInval;
    }
    // One pass over the record: it holds the argument block, whose only nonzero words are the
    // label stack of its info.
    std::memset(param, 0, sizeof *param);
    no_labels(&param->flp_lb_args.info);
    return 0;
}

}  // extern "C"

// Breaks the build if a field added between the set flag and the labels would make the cast in
// no_labels write the marks to the wrong place.
static_assert(offsetof(fib_lba_info_st, labels) - offsetof(fib_lba_info_st, label_stack_set) ==
              offsetof(fib_lb_label_stack_st, labels));
