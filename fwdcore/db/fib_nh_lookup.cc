// Next hops: the order of the NH trees, the lookups of client processes and of the packet path,
// the set-up that builds a search record the way the FIB manager builds its records, the
// feature-block lookup and the accessors of next-hop records.
//
// A lookup finds the interface record, sets up the parameters under the global window lock
// (the interface lookups of the set-up write the shared interface key), builds the search
// record in a buffer of the calling thread and searches the NH tree of the extension of the
// link protocol without a lock: the FIB manager publishes what it links into a tree.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db_common.h"
#include "diag/report.h"
#include "fib_debug.h"
#include "fib_fmt_values.h"
#include "fib_nh.h"
#include "fib_obj_api.h"
#include "fib_proto_ops.h"
#include "fib_shm.h"
#include "fib_vocab.h"
#include "plat/alloc.h"
#include "plat/avl.h"
#include "plat/platform.h"
#include "plat/zerk.h"

// Finds next-hop records by building a complete record as the search key, so that fib_nh_compare
// reads the same fields from the key and from the tree. The client and packet-path lookups differ
// in how they find the interface and in the thread buffer they use, then share setup_internal,
// which chooses the key prefix, and lookup_in_idb, which chooses the trees. The type word ties the
// parts together: fib_nh_populate_nhinfo packs link, kind, address protocol and interface kind
// into it, and the comparator and accessors unpack them.
FIB_DEFINE_PATH_COPY();

namespace {

using fib::db::word_at;

constexpr uint32_t kDltPacket = 3;
constexpr uint32_t kLinkIpv4 = 0, kLinkIpv6 = 1, kLinkMpls = 2;
constexpr uint32_t kFrrActive = 0x20;  // protection object's flag: the FRR object's own next hop
// Byte offsets read through word_at. The two next-hop offsets are applied either to the FRR object
// or to its protection object, so both need the same layout at these places.
constexpr size_t kFrrKind = 24, kFrrNhFirst = 104, kFrrNhSecond = 136, kFrrProtection = 200;

// Gives 0 for less, 1 for equal and 2 for greater, not the negative, zero and positive of memcmp:
// three_way(5, 9) is 0. Callers therefore test for 1 to see whether two fields tie.
int three_way(uint32_t a, uint32_t b) { return a < b ? 0 : a == b ? 1 : 2; }

bool centralized() { return platform_is_centralized(); }

// Interface kind of a next hop on `idb`.
uint32_t iftype_kind(const fib_idb_st *idb) {
    switch (idb->if_type) {
        case 23:
            return FIB_NH_IFTYPE_IP_TUNNEL;
        case 36:
        case 69:
        case 85:
            return FIB_NH_IFTYPE_TE_TUNNEL;
        case 28:
        case 29:
            return FIB_NH_IFTYPE_BUNDLE;
        case 64:
            return FIB_NH_IFTYPE_MTE_TUNNEL;
        case 37:
            return FIB_NH_IFTYPE_GRE_TUNNEL;
        case 82:
        case 84:
            return FIB_NH_IFTYPE_PWHE;
        case 25:  // VLAN sub-interface: by its base interface
            // Only a pseudowire headend base is passed on: base type 82 gives PWHE, while base
            // type 28 gives L2 and not BUNDLE.
            return idb->base_if_type == 82 || idb->base_if_type == 84 ? FIB_NH_IFTYPE_PWHE : FIB_NH_IFTYPE_L2;
        default:
            return FIB_NH_IFTYPE_L2;
    }
}

// Tunnels and POS bundles keep local next hops even when the interface is remote.
bool keeps_local_nh(uint32_t if_type) {
    // Type 28 is missing here although iftype_kind treats it as a bundle like 29, so a remote
    // interface of type 28 gets a remote next hop.
    switch (if_type) {
        case 23:
        case 29:
        case 36:
        case 37:
        case 69:
        case 85:
            return true;
        default:
            return false;
    }
}

// ---- Search buffers: one per thread and lookup kind, made on first use ----

struct KeyBuffer {
    void *mem = nullptr;
    // Size of the whole tree object, not just of the next-hop record; avl_search_ext checks the
    // tree's node offset against it.
    size_t size = 0;
    // Runs when the thread ends, and does nothing harmful for a buffer that was not allocated.
    ~KeyBuffer() { std::free(mem); }
};
// Kept apart so that a client lookup and a packet-path lookup on one thread do not overwrite each
// other's key.
thread_local KeyBuffer t_client_key;
thread_local KeyBuffer t_wirepath_key;

zerkno key_buffer(KeyBuffer &kb, const char *name) {
    if (kb.mem != nullptr) {
        return 0;
    }
    uint32_t v4 = 0, v6 = 0;
    if (const zerkno rc = fib_get_nh_size(FIB_PROTOCOL_IPV4, &v4); rc != 0) {
        return rc;
    }
    if (const zerkno rc = fib_get_nh_size(FIB_PROTOCOL_IPV6, &v6); rc != 0) {
        return rc;
    }
    // The larger of the two record sizes, so one buffer serves both address families: sizes of 200
    // and 216 give a payload of 216, to which the tree's own overhead is added.
    const size_t payload = v4 > v6 ? v4 : v6;
    const size_t size = avl_tree_object_size(payload);
    // The first test catches a size that wrapped around; the second makes sure that the base
    // fields written into the record fit.
    if (size < payload || payload < sizeof(fib_nh_base_st)) {
        return FIB_ZERK_UNSUPPORTED;
    }
    void *mem = calloc_named(1, size, name);
    if (mem == nullptr) {
        return FIB_ZERK_NO_MEMORY;
    }
    // Stored only after every step succeeded, so a failed attempt leaves mem null and the next
    // lookup tries again.
    kb.mem = mem;
    kb.size = size;
    return 0;
}

// ---- Set-up ----

enum class SetupKind { kClient, kWirepath };

struct SetupArgs {
    uint32_t link;
    const fib_prefix_st *pfx;
    uint32_t ifh;
    // Zero means not given; any other value replaces ifh for finding the interface and for the
    // IP-less key.
    uint32_t ifh2;
    // Receives the IP-less key. Its address will point into the parameters, so it must not be used
    // after they are gone.
    fib_prefix_st *out;
    uint32_t edm;
    // Makes the next hop remote whatever the interface record says.
    bool forced;
    SetupKind kind;
    bool wirepath_remote;  // the packet path searches the record of handle 1
};

zerkno setup_fill(fib_nh_lookup_params_st *params, const SetupArgs &a) {
    const fib_prefix_st *pfx = a.pfx;
    // This check and the next one report and then carry on with the values as given; they do not
    // end the set-up.
    if (pfx->protocol > FIB_PROTOCOL_IPV6) {
        FIB_REPORT("NH addr %s not IPv4 or IPv6", fib_dbg_fmt_prefix(pfx));
    }
    if (a.link > kLinkMpls) {
        FIB_REPORT("%d not valid", static_cast<int>(a.link));
    }
    a.out->protocol = pfx->protocol;
    // The IP-less key is the four bytes of a handle, so its length is 32 bits even when the
    // protocol is IPv6.
    a.out->length = 32;
    a.out->reserved = 0;
    params->link = a.link;
    // Keeps the caller's pointer, so the prefix and its address bytes must outlive the search. The
    // choices below may replace it, and the later one wins: remote or point-to-point handling
    // overrides the MPLS IP-less prefix.
    params->key = pfx;
    params->edm = a.edm;
    if (a.link == kLinkMpls && a.edm != 0) {
        const fib_prefix_st *ipless = nullptr;
        const zerkno rc = fib_proto_get_prefix_ipless(FIB_PROTOCOL_MPLS, &ipless);
        // A null prefix with a success code counts as a failure too, because the key is
        // dereferenced when the record is built.
        if (rc != 0 || ipless == nullptr) {
            const zerkno code = rc != 0 ? rc : FIB_ZERK_ABSENT;
            FIB_REPORT("Generic string arg error trace. '%s' failed. Zerk=%s", "GetIplessPfx",
                       zerk_strerror(code));
            return code;
        }
        params->key = ipless;
    }
    if (params->nh_kind == FIB_NH_TYPE_REMOTE) {
        // On a single-stage platform the remote flag is ignored, so this point is reached when the
        // set-up is forced or the interface has no record.
        if (fib::db::single_stage()) {
            return FIB_ZERK_BAD_ARG;  // single-stage platforms have no IP-less next hops
        }
        params->key = a.out;
    } else if (params->idb != nullptr && (params->idb->base.flags & FIB_IDB_FLAG_P2P) != 0) {
        // On a point-to-point interface the address does not tell next hops apart, so different
        // addresses of one protocol all search with the same any prefix.
        const fib_prefix_st *any = nullptr;
        if (const zerkno rc = fib_proto_get_prefix_any(pfx->protocol, &any); rc != 0) {
            return rc;
        }
        params->key = any;
    }
    return 0;
}

zerkno setup_internal(fib_nh_lookup_params_st *params, const SetupArgs &a) {
    if (params == nullptr || a.pfx == nullptr || a.out == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    // Clearing also leaves params->ref at zero, which becomes the adjacency word of a search
    // record.
    std::memset(params, 0, sizeof *params);
    params->prefix_copy = *a.pfx;
    params->one = 1;
    constexpr const char *kCaller = "NH setup params";
    // No return stands between this and the unlock below, so each path out of setup_fill releases
    // the lock. Keep it so when adding steps.
    if (const zerkno rc = fib_idb_lock(kCaller); rc != 0) {
        return rc;
    }
    // With ifh 5 and ifh2 9, the interface record and the IP-less key come from 9, while
    // params->ifh stays 5 and is what the comparator later sees.
    const uint32_t handle = a.ifh2 != 0 ? a.ifh2 : a.ifh;
    fib_idb_st *idb = a.kind == SetupKind::kClient
                          ? fib_cl_idb_lookup(handle)
                          : fib_wirepath_cl_idb_lookup(a.wirepath_remote ? 1 : handle);
    // Stays remote when the set-up is forced or no interface record was found.
    uint32_t kind = FIB_NH_TYPE_REMOTE;
    if (!a.forced && idb != nullptr) {
        // On a platform with more than one stage and the remote flag set, type 64 gives a remote
        // next hop, while type 36 stays local because keeps_local_nh lists it.
        const bool remote = !fib::db::single_stage() && (idb->base.flags & FIB_IDB_FLAG_REMOTE) != 0 &&
                            !keeps_local_nh(idb->if_type);
        kind = remote ? FIB_NH_TYPE_REMOTE : FIB_NH_TYPE_LOCAL;
    }
    params->ifh = a.ifh;
    params->ifh2 = a.ifh2;
    params->idb = idb;
    params->nh_kind = kind;
    // An IP-less key is the handle's bytes; the buffer is wide enough for any address copy.
    std::memcpy(params->ifh_key, &handle, sizeof handle);
    // Points into params itself, so copying or moving the parameters would leave the key aimed at
    // the old object. It has to be set before setup_fill can choose out as the key.
    a.out->addr = params->ifh_key;
    const zerkno rc = setup_fill(params, a);
    fib_idb_unlock(kCaller);
    return rc;
}

// ---- Search ----

fib_nh_base_st *avl_search_ext(const fib_nh_lookup_params_st *params, const fib_idb_ext_base_st *ext,
                               const KeyBuffer &kb, zerkno *err) {
    // The extension owns the tree, so the same address is searched in a different tree for each
    // link protocol.
    const auto *tree = word_at<const avl_tree_t *>(ext, FIB_IDB_EXT_NH_TREE_OFFSET);
    if (tree == nullptr) {
        *err = FIB_NH_ZERK_NO_TREE;
        return nullptr;
    }
    // The tree's layout comes from shared memory: its node must lie inside the buffer.
    if (tree->node_offset > kb.size - sizeof(avl_node_t)) {
        *err = AVL_E_INVAL;
        return nullptr;
    }
    // The buffer is reused by each search of the thread, and bytes left from an earlier key could
    // otherwise take part in the comparison.
    std::memset(kb.mem, 0, kb.size);
    // Prepares the node part of the buffer for this particular tree, so it has to be repeated for
    // each tree searched.
    if (const uint32_t rc = avl_tree_init_object(tree, kb.mem); rc != 0) {
        *err = rc;
        return nullptr;
    }
    auto *rec = static_cast<fib_nh_base_st *>(kb.mem);
    rec->base.fb_type = FIB_DATA_TYPE_NHINFO;
    rec->base.refcount = 0;
    rec->base.flags = 0;
    // The interface record comes from the extension, not from params, and supplies the interface
    // kind. Whatever code the record set-up returns, the caller sees FIB_ZERK_ABSENT.
    if (fib_nh_populate_nhinfo(params, word_at<fib_idb_st *>(ext, FIB_IDB_EXT_IDB_OFFSET), rec) != 0) {
        *err = FIB_ZERK_ABSENT;
        return nullptr;
    }
    shm_avl_search_ctx_t ctx{};
    ctx.compare = fib_nh_compare;
    void *found = nullptr;
    const uint32_t rc = shm_avl_tree_search(&ctx, tree, AVL_SEARCH_EXACT, rec, &found, 0);
    // A plain miss keeps its own code, and every other search failure is folded into
    // FIB_NH_ZERK_SEARCH.
    if (rc != 0) {
        *err = rc == AVL_E_NOT_FOUND ? FIB_NH_ZERK_NOT_FOUND : FIB_NH_ZERK_SEARCH;
        return nullptr;
    }
    *err = 0;
    // Handed out without a copy and without taking a reference here.
    return static_cast<fib_nh_base_st *>(found);
}

fib_nh_base_st *lookup_in_idb(const fib_nh_lookup_params_st *params, uint32_t link, const fib_idb_st *idb,
                              const KeyBuffer &kb, zerkno *err) {
    uint8_t ids[2] = {};
    size_t count = 1;
    // The numbers are slots of idb->ext, not protocol ids: IPv4 uses slot 1, IPv6 slot 3, and MPLS
    // slot 0 and then slot 2.
    switch (link) {
        case kLinkIpv4:
            ids[0] = 1;
            break;
        case kLinkIpv6:
            ids[0] = 3;
            break;
        case kLinkMpls:  // MPLS over IPv4, then MPLS over IPv6
            ids[0] = 0;
            ids[1] = 2;
            count = 2;
            break;
        default:
            *err = FIB_NH_ZERK_NO_INTF;
            return nullptr;
    }
    for (size_t i = 0; i < count; ++i) {
        const fib_idb_ext_base_st *ext = idb->ext[ids[i]];
        // A missing extension does not end the loop, since MPLS may still match in the other one.
        // The error left at the end is that of the last slot tried: a miss in slot 0 followed by
        // an empty slot 2 gives FIB_NH_ZERK_NO_INTF.
        if (ext == nullptr) {
            *err = FIB_NH_ZERK_NO_INTF;
            continue;
        }
        // A hit also sets err to 0, which clears an error left by the slot before it.
        if (fib_nh_base_st *nh = avl_search_ext(params, ext, kb, err); nh != nullptr) {
            return nh;
        }
    }
    return nullptr;
}

// The key prefix of a packet protocol id; false for an id the lookups do not take.
bool key_of(uint32_t fproto, bool mpls_ok, fib_prefix_st *pfx) {
    // Lengths are in bits. For an MPLS id the prefix is filled even when mpls_ok makes the answer
    // false, so callers must go by the result.
    switch (fproto) {
        case FIB_PKT_PROTO_IPV4:
        case FIB_PKT_PROTO_IPV4_ALT:
            pfx->protocol = FIB_PROTOCOL_IPV4;
            pfx->length = 32;
            return true;
        case FIB_PKT_PROTO_IPV6:
        case FIB_PKT_PROTO_IPV6_ALT:
            pfx->protocol = FIB_PROTOCOL_IPV6;
            pfx->length = 128;
            return true;
        case FIB_PKT_PROTO_MPLS:
        case FIB_PKT_PROTO_MPLS_ALT:
            pfx->protocol = FIB_PROTOCOL_MPLS;
            pfx->length = 32;
            return mpls_ok;
        default:
            return false;
    }
}

fib_nh_base_st *fail(zerkno *err, zerkno code) {
    *err = code;
    return nullptr;
}

}  // namespace

extern "C" {

// ---- Order ----

int fib_nh_compare(const void *first, const void *second) {
    const auto *a = static_cast<const fib_nh_base_st *>(first);
    const auto *b = static_cast<const fib_nh_base_st *>(second);
    // The first field that differs decides, in the order link, kind, handle, address protocol,
    // address. Handle 7 sorts before handle 9 whatever the addresses are. Trees and searches must
    // agree on this order, or a search takes the wrong branch and misses records that are present.
    if (const int c = three_way(FIB_NH_LINK(a->type_word), FIB_NH_LINK(b->type_word)); c != 1) {
        return c;
    }
    if (const int c = three_way(FIB_NH_KIND(a->type_word), FIB_NH_KIND(b->type_word)); c != 1) {
        return c;
    }
    if (const int c = three_way(a->ifh, b->ifh); c != 1) {
        return c;
    }
    if (const int c = three_way(FIB_NH_ADDR_PROTO(a->type_word), FIB_NH_ADDR_PROTO(b->type_word)); c != 1) {
        return c;
    }
    fib_prefix_st pa{}, pb{};
    // When either address cannot be obtained, the records count as equal on the fields already
    // compared.
    if (fib_prefix_from_nh(a, &pa) != 0 || fib_prefix_from_nh(b, &pb) != 0 || pa.addr == nullptr ||
        pb.addr == nullptr) {
        return 1;
    }
    // Length goes before the bytes, so the memcmp below reads the same number of bytes from both
    // sides.
    if (const int c = three_way(pa.length, pb.length); c != 1) {
        return c;
    }
    // The address bytes lie in the record: never compare past them.
    size_t bytes = (pa.length + 7u) / 8u;
    // Lengths are rounded up to whole bytes, so 32 bits give 4 and 128 bits give 16; this caps the
    // result at the size of the address field.
    if (bytes > sizeof a->nh_addr) {
        bytes = sizeof a->nh_addr;
    }
    const int m = std::memcmp(pa.addr, pb.addr, bytes);
    // Translates the sign of memcmp into the 0, 1, 2 convention of three_way.
    return m < 0 ? 0 : m == 0 ? 1 : 2;
}

fib_avl_compare_t get_fib_nh_compare(void) { return fib_nh_compare; }

// Feature blocks are ordered by interface handle alone, so a key needs no other field.
int fib_feature_blk_compare(const void *first, const void *second) {
    return three_way(static_cast<const fib_feature_blk_avl_entry_st *>(first)->ifh,
                     static_cast<const fib_feature_blk_avl_entry_st *>(second)->ifh);
}

fib_avl_compare_t get_fib_feature_blk_compare(void) { return fib_feature_blk_compare; }

// ---- Accessors ----

fib_idb_ext_base_st *fib_nh_get_idb_ext(const fib_nh_base_st *nh) {
    if (nh == nullptr || nh->idb == nullptr) {
        return nullptr;
    }
    // This id is not among the fields that fib_nh_populate_nhinfo fills in. It is checked before
    // it indexes the array, and the slot it names may still be null.
    const uint32_t id = FIB_NH_EXT_ID(nh->type_word);
    if (id >= FIB_IDB_EXT_COUNT) {
        FIB_REPORT("id=%d", static_cast<int>(id));
        return nullptr;
    }
    return nh->idb->ext[id];
}

void *fib_nh_get_pddata(const fib_nh_base_st *nh) {
    if (nh == nullptr) {
        FIB_REPORT("%s", "NULL nh");
        return nullptr;
    }
    const uint32_t w = nh->type_word;
    // Rejects field values that name no known kind before the size is worked out from them; 3 and
    // 7 are the largest values the two- and three-bit fields can hold.
    if (FIB_NH_ADDR_PROTO(w) > FIB_PROTOCOL_IPV6 || FIB_NH_KIND(w) == 3 || FIB_NH_IFTYPE(w) == 7) {
        FIB_REPORT("type %d iftype %d nhaddr_proto %d", static_cast<int>(FIB_NH_KIND(w)),
                   static_cast<int>(FIB_NH_IFTYPE(w)), static_cast<int>(FIB_NH_ADDR_PROTO(w)));
        return nullptr;
    }
    uint32_t size = 0;
    if (const zerkno rc = fib_nh_get_size(nh, &size); rc != 0) {
        FIB_REPORT("errno %s(%#x) not ok", zerk_strerror(rc), rc);
        return nullptr;
    }
    // The platform data follow the record, whose size depends on the next hop itself, so a fixed
    // sizeof would point to the wrong place.
    return const_cast<uint8_t *>(reinterpret_cast<const uint8_t *>(nh)) + size;
}

uint32_t fib_nh_cl_get_link_proto(const fib_nh_base_st *nh) {
    if (nh == nullptr) {
        FIB_REPORT("%s", "NULL nh");
        return FIB_PROTOCOL_COMMON;
    }
    const uint32_t link = FIB_NH_LINK(nh->type_word);
    // Link values below FIB_PROTOCOL_COMMON equal their protocol numbers, so no table is needed.
    // FIB_PROTOCOL_COMMON itself signals failure.
    if (link < FIB_PROTOCOL_COMMON) {
        return link;
    }
    fib_linktype2proto_error(link);
    return FIB_PROTOCOL_COMMON;
}

fib_nh_base_st *fib_nh_get_rx(const fib_nh_base_st *nh) {
    if (nh == nullptr || FIB_NH_KIND(nh->type_word) == FIB_NH_TYPE_REMOTE) {
        return nullptr;
    }
    return static_cast<fib_nh_base_st *>(nh->rx_obj);
}

uint32_t fib_nh_get_special_nhinfo_type(const fib_nh_base_st *nh) {
    // The kind is not checked here, so the number is a special type only for a next hop that
    // fib_nh_is_special accepts.
    return nh != nullptr ? static_cast<uint32_t>(nh->adj) : 0;
}

void fib_nh_set_special_nhinfo(uint32_t type, fib_nh_base_st *nh) {
    if (nh != nullptr) {
        // The special type takes the adjacency word's first u32.
        std::memcpy(&nh->adj, &type, sizeof type);
    }
}

bool fib_nh_is_special(const fib_nh_base_st *nh, uint32_t *type) {
    if (type != nullptr) {
        *type = 0;
    }
    if (nh == nullptr || FIB_NH_KIND(nh->type_word) != FIB_NH_TYPE_SPECIAL) {
        return false;
    }
    if (type != nullptr) {
        std::memcpy(type, &nh->adj, sizeof *type);
    }
    return true;
}

const char *fib_nh_get_addr_str(const fib_nh_base_st *nh) {
    fib_prefix_st pfx{};
    // The address is tried before the special type, so a special next hop whose prefix cannot be
    // read gives N/A and not its type name.
    if (nh == nullptr || fib_prefix_from_nh(nh, &pfx) != 0 || pfx.addr == nullptr) {
        return "N/A";
    }
    if (uint32_t type = 0; fib_nh_is_special(nh, &type)) {
        return fib_nh_special_type_get_string(type);
    }
    return fib_addr_pretty_print(pfx.addr, pfx.protocol);
}

fib_base_st *fib_nh_get_nh_base(fib_base_st *obj) {
    // Other objects, null included, come back unchanged, so the caller still has to check the type
    // of the result.
    if (obj == nullptr || obj->fb_type != FIB_DATA_TYPE_NH_REPL) {
        return obj;
    }
    return fib_trkr_get_back_obj(fib_nh_trkr_trkr_base(reinterpret_cast<fib_nh_trkr_st *>(obj)));
}

fib_nh_base_st *fib_nh_or_frrnh_get_nh_base(fib_base_st *obj) {
    if (obj == nullptr) {
        return nullptr;
    }
    fib_base_st *base = nullptr;
    switch (obj->fb_type) {
        case FIB_DATA_TYPE_NHINFO:
        case FIB_DATA_TYPE_NH_REPL:
            base = fib_nh_get_nh_base(obj);
            break;
        case FIB_DATA_TYPE_FRR_NHINFO: {
            const auto frr_kind = word_at<uint8_t>(obj, kFrrKind);
            // Only backup next hops are resolved; any other kind is reported and gives null.
            switch (frr_kind) {
                case 3:   // TE_FRR_BACKUP_NH
                case 5:   // PER_LINK_FRR_BACKUP_NH
                case 7:   // PREFIX_FRR_BACKUP_NH
                case 9:   // PIC_FRR_BACKUP_NH
                case 11:  // P2MP_FRR_BACKUP_NH
                case 13:  // BGP_FRR_BACKUP_NH
                    break;
                default:
                    FIB_REPORT("Unexpected type %s(%d)", fib_mpls_plat_frr_type_get_string(frr_kind),
                               static_cast<int>(frr_kind));
                    return nullptr;
            }
            const auto *protection = word_at<const fib_base_st *>(obj, kFrrProtection);
            if (protection == nullptr) {
                return nullptr;
            }
            // The same two offsets are then read from the chosen object: with flag 0x20 set from
            // the FRR object, otherwise from its protection object.
            const void *from = (protection->flags & kFrrActive) != 0 ? static_cast<const void *>(obj)
                                                                     : static_cast<const void *>(protection);
            auto *ref = word_at<fib_base_st *>(from, kFrrNhSecond);
            // The second reference has priority, and the first is used when it is empty. If both
            // are empty, null passes through to the result.
            if (ref == nullptr) {
                ref = word_at<fib_base_st *>(from, kFrrNhFirst);
            }
            base = fib_nh_get_nh_base(ref);
            break;
        }
        default:
            return nullptr;
    }
    // A replica can lead back to an object of another type, so the type is checked again before
    // the cast.
    if (base != nullptr && base->fb_type != FIB_DATA_TYPE_NHINFO) {
        FIB_REPORT("Unexpected type %s(%d)", fib_dbg_fmt_data_type(base->fb_type),
                   static_cast<int>(base->fb_type));
        return nullptr;
    }
    return reinterpret_cast<fib_nh_base_st *>(base);
}

// Nothing to prepare, because the search buffers are made on first use.
bool fib_cl_nh_init(void) { return true; }

// ---- Set-up and key record ----

zerkno fib_nh_setup_parms_for_lookup(fib_nh_lookup_params_st *params, uint32_t link, const fib_prefix_st *pfx,
                                     const uint32_t *ifh, const uint32_t *ifh2, fib_prefix_st *out,
                                     uint32_t edm) {
    // A null handle pointer becomes 0, which for ifh2 means that ifh is used.
    const SetupArgs a{link,
                      pfx,
                      ifh != nullptr ? *ifh : 0u,
                      ifh2 != nullptr ? *ifh2 : 0u,
                      out,
                      edm,
                      false,
                      SetupKind::kClient,
                      false};
    return setup_internal(params, a);
}

zerkno fib_nh_setup_parms_for_lookup_edm(fib_nh_lookup_params_st *params, uint32_t link,
                                         const fib_prefix_st *pfx, const uint32_t *ifh, const uint32_t *ifh2,
                                         fib_prefix_st *out, uint32_t forced) {
    // Passes 0 for edm, so the MPLS IP-less prefix is not chosen on this path; the last argument
    // instead forces a remote next hop.
    const SetupArgs a{link,
                      pfx,
                      ifh != nullptr ? *ifh : 0u,
                      ifh2 != nullptr ? *ifh2 : 0u,
                      out,
                      0,
                      forced != 0,
                      SetupKind::kClient,
                      false};
    return setup_internal(params, a);
}

zerkno fib_wirepath_nh_setup_parms_for_lookup(fib_nh_lookup_params_st *params, uint32_t link,
                                              const fib_prefix_st *pfx, const uint32_t *ifh,
                                              fib_prefix_st *out, uint32_t edm, bool remote) {
    // Takes no second handle. With remote set, the interface record is that of handle 1, but the
    // key bytes still come from ifh.
    const SetupArgs a{link, pfx,   ifh != nullptr ? *ifh : 0u, 0,     out,
                      edm,  false, SetupKind::kWirepath,       remote};
    return setup_internal(params, a);
}

zerkno fib_nh_populate_nhinfo(const fib_nh_lookup_params_st *params, fib_idb_st *idb, fib_nh_base_st *rec) {
    if (params == nullptr || rec == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    rec->idb = idb;
    rec->ifh = params->ifh;
    rec->adj = params->ref;
    // Bits 0 to 2 hold the interface kind, 3 and 4 the kind, 5 and 6 the address protocol, 7 to 9
    // the link. Kind 1 with link 2 adds 0x8 and 0x100. Higher bits of the record are kept.
    uint32_t w = rec->type_word & ~0x3ffu;  // kind, address protocol, link, interface kind
    w |= (params->nh_kind & 3u) << 3;
    w |= (params->link & 7u) << 7;
    if (idb != nullptr) {
        w |= iftype_kind(idb);
    }
    if (params->key == nullptr) {
        char text[32];
        std::snprintf(text, sizeof text, "ifh 0x%x", params->ifh);
        FIB_REPORT("Expects a non-NULL fnlp_prefix for %s!", text);
        rec->type_word = w;
        return FIB_ZERK_BAD_ARG;
    }
    // Taken from the chosen key and not from the caller's prefix, since the two can differ: the
    // MPLS IP-less prefix is an IPv4 one.
    w |= (params->key->protocol & 3u) << 5;
    rec->type_word = w;
    return fib_proto_init_nh(params->key->protocol, rec, params->key);
}

// ---- Lookups ----

fib_nh_base_st *fib_nh_cl_lookup(const uint8_t *addr, uint32_t fproto, uint32_t link, ifhtype ifh,
                                 zerkno *err) {
    // Stands in for a null err so that the steps below can write through it unconditionally.
    zerkno ignored = 0;
    err = err != nullptr ? err : &ignored;
    *err = 0;
    const fib_idb_st *idb = fib_cl_idb_lookup(ifh);
    if (idb == nullptr) {
        return fail(err, FIB_NH_ZERK_NO_INTF);
    }
    fib_prefix_st pfx{};
    // MPLS ids are accepted here, unlike in the packet-path lookup.
    if (!key_of(fproto, true, &pfx) || addr == nullptr) {
        return fail(err, FIB_ZERK_BAD_ARG);
    }
    pfx.addr = addr;
    if (const zerkno rc = key_buffer(t_client_key, "fib nh lookup key"); rc != 0) {
        return fail(err, rc);
    }
    fib_nh_lookup_params_st params;
    // The key may point at this object, so it has to live until the search is done.
    fib_prefix_st out{};
    const SetupArgs a{link, &pfx, ifh, 0, &out, 0, false, SetupKind::kClient, false};
    // A failed set-up leaves no key worth searching with.
    if (const zerkno rc = setup_internal(&params, a); rc != 0) {
        return fail(err, rc);
    }
    return lookup_in_idb(&params, link, idb, t_client_key, err);
}

fib_nh_base_st *fib_wirepath_nh_cl_lookup(const uint8_t *addr, uint32_t fproto, uint32_t link, ifhtype ifh,
                                          zerkno *err) {
    zerkno ignored = 0;
    err = err != nullptr ? err : &ignored;
    *err = 0;
    const fib_idb_st *idb = fib_wirepath_cl_idb_lookup(ifh);
    bool remote = false;
    if (idb == nullptr && fib::db::forwarding_stages() >= 2 && centralized()) {
        // A centralized two-stage platform keeps the next hops of remote interfaces on handle 1.
        idb = fib_wirepath_cl_idb_lookup(1);
        // Makes setup_internal read the record of handle 1 as well, so the next-hop kind is judged
        // on the same interface whose trees are searched.
        remote = true;
    }
    if (idb == nullptr) {
        return fail(err, FIB_NH_ZERK_NO_INTF);
    }
    fib_prefix_st pfx{};
    if (!key_of(fproto, false, &pfx)) {
        if (debug_event_enabled(fib_dbg_get_evt(kDltPacket))) {
            fib_dbgout_wrapper(kDltPacket, FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, fib_path_copy, __LINE__,
                               "fproto=%u interface protocol can beeither IPv4 or IPv6", fproto);
        }
        return fail(err, FIB_ZERK_BAD_ARG);
    }
    if (addr == nullptr) {
        return fail(err, FIB_ZERK_BAD_ARG);
    }
    pfx.addr = addr;
    if (const zerkno rc = key_buffer(t_wirepath_key, "fib wirepath nh lookup key"); rc != 0) {
        return fail(err, rc);
    }
    fib_nh_lookup_params_st params;
    fib_prefix_st out{};
    // Keeps the original ifh even when remote is set: next hops of several interfaces share the
    // trees of handle 1, and the handle in the key tells them apart.
    const SetupArgs a{link, &pfx, ifh, 0, &out, 0, false, SetupKind::kWirepath, remote};
    if (const zerkno rc = setup_internal(&params, a); rc != 0) {
        return fail(err, rc);
    }
    return lookup_in_idb(&params, link, idb, t_wirepath_key, err);
}

// ---- Feature blocks ----

fib_feature_blk_avl_entry_st *fib_feature_blk_avl_lookup(ifhtype ifh, const fib_idb_ext_base_st *ext) {
    if (ext == nullptr) {
        return nullptr;
    }
    const auto *tree = word_at<const avl_tree_t *>(ext, FIB_IDB_EXT_FEATURE_TREE_OFFSET);
    if (tree == nullptr) {
        return nullptr;
    }
    // Selects the protocol root that holds the key entry. A protocol above IPv6 has no root here,
    // and the lookup then gives null.
    const uint32_t thread_proto = fib_idb_ext_get_thread_proto(ext);
    zerkno err = 0;
    const auto *root =
        thread_proto <= FIB_PROTOCOL_IPV6
            ? static_cast<const fib_shm_proto_root_st *>(fib_shm_get_protocol_data(thread_proto, &err))
            : nullptr;
    auto *key =
        root != nullptr ? static_cast<fib_feature_blk_avl_entry_st *>(root->feature_block_key) : nullptr;
    if (key == nullptr) {
        return nullptr;
    }
    key->ifh = ifh;  // shared key: the caller holds the global window lock
    shm_avl_search_ctx_t ctx{};
    ctx.compare = fib_feature_blk_compare;
    void *found = nullptr;
    const uint32_t rc = shm_avl_tree_search(&ctx, tree, AVL_SEARCH_EXACT, key, &found, 0);
    // A miss is an ordinary answer and stays silent, while other failures are reported and logged;
    // the caller gets null for both.
    if (rc == AVL_E_NOT_FOUND) {
        return nullptr;
    }
    if (rc != 0) {
        FIB_REPORT("ZERK_IS_OK(rc)");
        const uint32_t table_proto = fib_idb_ext_get_table_proto(ext);
        // Values above FIB_PROTOCOL_COMMON are lowered to it so that the logger gets a protocol in
        // range.
        fib_err_dbg(FIB_DLT_ERRORS, table_proto <= FIB_PROTOCOL_COMMON ? table_proto : FIB_PROTOCOL_COMMON,
                    nullptr, nullptr, 0, rc, fib_path_copy, __LINE__,
                    "Generic string arg error trace. '%s' failed. Zerk=%s", "FeatureTreeSrch",
                    zerk_strerror(rc));
        return nullptr;
    }
    return static_cast<fib_feature_blk_avl_entry_st *>(found);
}

}  // extern "C"
