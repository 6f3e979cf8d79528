// Unicast reverse-path forwarding (uRPF) and the directly-connected check.
//
// uRPF is configured per interface in the uRPF record of its IPv4 or IPv6 extension: on or off,
// strict (a path of the source's route must leave through the input interface) or loose (any
// path that is not null0), and whether a default route and a receive route of the router
// itself are accepted. A packet that belongs to another table than its input interface's is not
// checked. Every counted drop adds one to the record's drop counter (a relaxed atomic add: the
// packet threads share it) and to the global unicast-RPF drop counter of the protocol.
//
// The packet's table id is resolved to its table before the decision compares tables, so a
// packet in its input interface's table is checked whatever id the packet path stamped on it.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "diag/report.h"
#include "fib_debug.h"
#include "fib_fmt_obj.h"
#include "fib_fmt_values.h"
#include "fib_ldi.h"
#include "fib_nh.h"
#include "fib_ringlog.h"
#include "fib_swfwd.h"
#include "plat/pak.h"
#include "plat/zerk.h"
#include "swfwd/fib_swfwd_internal.h"

// Decides two things about an address: whether a packet's source may arrive on its input
// interface, and whether an address is directly connected. For the first, a set-up step turns the
// packet into addresses, an interface extension and a table, and the decision then goes from
// configuration tests to a route lookup and last to a walk over the route's paths. The second does
// its own lookup and walks the load info of the leaf found. In both, a walk callback reports
// through a small context on its caller's stack. Lookup parameters carry the packet's table into
// the decision and the connected answer out, so they must be initialised before use.
FIB_DEFINE_PATH_COPY();

namespace {

using fib::swfwd::is_type;
using fib::swfwd::kDltDrops;
using fib::swfwd::kDltErrors;
using fib::swfwd::kDltLib;
using fib::swfwd::kDltPacket;

// Printed as the table id when there is no table. It differs from 0, which the set-up reads as a
// packet that carries no id.
constexpr uint32_t kNoTableId = 0xFFFFFFFFu;

// Leaf flags.
constexpr uint32_t kLeafDefault = 0x10, kLeafReceive = 0x4000, kLeafImplicitDefault = 0x1000;
// The receive bit is part of this mask (0x10000000 + 0x20000 + 0x4000 + 0x20 = 0x10024020), so a
// receive leaf survives the masked test in fib_dc_check and reaches its own branch there. Taking
// it out would make such a leaf answer as not connected.
constexpr uint32_t kLeafDcMask = 0x10024020;  // connected, receive, adj fib, PIC next hop
// Next-hop flags: glean and line-card glean.
constexpr uint32_t kNhGleanFlags = 0x1000 | 0x2000;
constexpr uint32_t kSpecialNull0 = 1;

// What fib_dc_check returns when the lookup ended without a leaf and without a real error. The
// trie's own ENOENT is folded into this code, so callers see one value for a missing route.
constexpr zerkno kNoLeaf = FIB_ZERK_NOT_FOUND;
constexpr zerkno kNoTable = FIB_ZERK_NO_TABLE;
constexpr zerkno kTrieNotFound = ENOENT;
constexpr ringlog_tp_t kTpDcLookup = FIB_RINGLOG_TP(0x113, 5, 1, 0);

// Bytes of the IP header that the set-up reads.
constexpr uint32_t kIpv4HeaderBytes = 20, kIpv6HeaderBytes = 40;

// Words of an interface extension read here: its table, and in an IP extension its uRPF record.
constexpr std::size_t kExtTable = offsetof(fib_idb_ext_fields_st, table);
// The offset is taken from the IPv4 extension and used for IPv6 too. The assertion below stops the
// build if the two layouts drift apart, which is what lets ext_rpf work without knowing the
// protocol.
constexpr std::size_t kExtUrpf = offsetof(fib_idb_ext_ipv4_st, ip.urpf);
static_assert(offsetof(fib_idb_ext_ipv6_st, ip.urpf) == kExtUrpf);

// Copies the bytes instead of casting the pointer, so the read makes no alignment or aliasing
// demands on the object. There is no null test: obj must be valid for at least off + sizeof(T)
// bytes.
template <typename T>
T word_at(const void *obj, std::size_t off) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t *>(obj) + off, sizeof v);
    return v;
}

fib_table_st *ext_table(const fib_idb_ext_base_st *ext) { return word_at<fib_table_st *>(ext, kExtTable); }
// Only meaningful for an IPv4 or IPv6 extension, since the offset lies in the part that those two
// add. The result may be null, which the decision treats as uRPF being off.
fib_rpf_info_st *ext_rpf(const fib_idb_ext_base_st *ext) { return word_at<fib_rpf_info_st *>(ext, kExtUrpf); }

uint32_t table_id_of(const fib_table_st *t) { return t != nullptr ? t->table_id : kNoTableId; }
// A null address prints as a dash, so messages can be built before or without a valid address.
const char *addr_text(const void *addr, fib_protocol_type proto) {
    return addr != nullptr ? fib_addr_print(static_cast<const uint8_t *>(addr), proto) : "-";
}

// The message arguments sit inside the debug test, so address and leaf formatting costs nothing
// while the debug type is off. For the same reason an argument must not do work that the code
// depends on.
#define SAY_ONE(t, proto, table, level, ...)                                                           \
    do {                                                                                               \
        if (fib::db::debug_on(t)) {                                                                    \
            fib_dbgout_wrapper(t, proto, table, nullptr, level, fib_path_copy, __LINE__, __VA_ARGS__); \
        }                                                                                              \
    } while (0)
#define SAY_PKT(proto, table, ...) SAY_ONE(kDltPacket, proto, table, 0, __VA_ARGS__)
#define SAY_ERR(proto, table, ...) SAY_ONE(kDltErrors, proto, table, 0, __VA_ARGS__)
// Sends one message under two debug types. With both on, the arguments are evaluated twice, so
// they must be free of side effects.
#define SAY_DROP(proto, table, ...)                        \
    do {                                                   \
        SAY_ONE(kDltPacket, proto, table, 0, __VA_ARGS__); \
        SAY_ONE(kDltDrops, proto, table, 0, __VA_ARGS__);  \
    } while (0)

// One uRPF decision: what its messages print.
struct Rpf {
    fib_protocol_type proto;
    // The packet protocol constant that selects the global counter. It need not equal the id the
    // caller passed, because two ids map to each protocol.
    uint32_t link;
    ifhtype ifh;
    // Borrowed pointers: they may point into the packet or into the caller's buffers, so this
    // object must not outlive either.
    const void *src;
    const void *dst;
    const char *src_text() const { return addr_text(src, proto); }
    const char *dst_text() const { return addr_text(dst, proto); }
};

// Returns 1, the drop verdict, so that a caller can count and leave in one statement. Call it once
// per dropped packet and only with a non-null record; a drop without a record has to return 1 by
// itself.
uint32_t count_drop(const Rpf &r, fib_rpf_info_st *rpf) {
    __atomic_fetch_add(&rpf->stats.fsbr_drops, uint64_t{1}, __ATOMIC_RELAXED);
    fib_statistics_upd_ip_glbl_stats(r.link, FIB_IP_GLBL_STATS_URPF_DROP);
    return 1;
}

// Steps 11 and 12: a path of the leaf's path list that the mode accepts.
uint32_t walk_paths(const Rpf &r, fib_rpf_info_st *rpf, fib_table_st *table, const fib_leaf_st *leaf,
                    fib_lookup_param_st *param) {
    // Any mode other than loose is handled as strict.
    const bool loose = rpf->mode == FIB_RPF_MODE_LOOSE;
    const char *name = loose ? "Loose" : "Strict";
    const fib_path_list_st *pl = leaf->pl;
    // A leaf without a path list offers nothing to compare with the input interface, so the packet
    // is dropped in both modes.
    if (!is_type(pl, FIB_DATA_TYPE_PATH_LIST)) {
        SAY_DROP(r.proto, table, "%s RPF check: Leaf %p has no pathlist", name,
                 static_cast<const void *>(leaf));
        return count_drop(r, rpf);
    }
    // The fields are the input interface, the found mark and the lookup parameters, in that order.
    // The mark has to start at 0 because the callbacks only ever set it.
    fib_rpf_walk_ctx_st ctx{r.ifh, 0, param};
    zerkno cb_err = 0;
    // The walk has two error channels: its own result, and cb_err for the callback. Both callbacks
    // here return 0 on every path, so a route without an acceptable path shows up as found still
    // being 0, not as an error.
    const zerkno err = fib_pathlist_walk_nhinfo(r.proto, table, const_cast<fib_path_list_st *>(pl),
                                                loose ? fib_rpf_loose_walk_cb : fib_rpf_strict_walk_cb,
                                                nullptr, &ctx, &cb_err, true);
    // Errors are tested before the found mark, so a walk that failed drops the packet even if a
    // path had already matched.
    if (err != 0 || cb_err != 0) {
        SAY_DROP(r.proto, table,
                 "%s RPF check: Walk pathlist failed for leaf %p, error - %s, single error - %s", name,
                 static_cast<const void *>(leaf), zerk_strerror(err), zerk_strerror(cb_err));
        return count_drop(r, rpf);
    }
    if (ctx.found != 0) {
        SAY_PKT(r.proto, table,
                loose ? "RPF check: Loose RPF check succeeded, source - %s(<<CH%08X>>), dest - %s, table - "
                        "%p tableid - %#x"
                      : "RPF check: Strict RPC check succeeded, source - %s(<<CH%08X>>), dest - %s, table - "
                        "%p tableid - %#x",
                r.src_text(), r.ifh, r.dst_text(), static_cast<void *>(table), table_id_of(table));
        return 0;
    }
    SAY_DROP(
        r.proto, table,
        loose ? "RPF check: Loose RPF check failed. Source - %s(<<CH%08X>>), dest - %s table %p tableid %#x"
              : "RPF check: Strict RPC check failed, source - %s(<<CH%08X>>), dest - %s table %p tableid %#x",
        r.src_text(), r.ifh, r.dst_text(), static_cast<void *>(table), table_id_of(table));
    return count_drop(r, rpf);
}

const char *nh_type_text(const fib_nh_base_st *nh) {
    return fib_dbg_fmt_data_type(nh != nullptr ? nh->base.fb_type : 0);
}

}  // namespace

extern "C" {

// Fills the arguments of the decision from a packet. For IPv6, src and dst point into the packet
// itself; for IPv4 they point to src_buf and dst_buf, so the results are usable only while both
// the packet and those buffers live. On a failure some outputs may already have been written, for
// example the input interface, so callers must go by the return code.
zerkno fib_setup_rpf_args_from_pak(uint32_t pkt_proto_id, void *pak_arg, fib_lookup_param_st *param,
                                   uint32_t *input_ifh, fib_idb_ext_base_st **ext_out, const void **src,
                                   const void **dst, uint32_t *src_buf, uint32_t *dst_buf) {
    auto *pak = static_cast<pak_wirepath_type *>(pak_arg);
    if (pak == nullptr || pak->input_idb == nullptr || param == nullptr || input_ifh == nullptr ||
        ext_out == nullptr || src == nullptr || dst == nullptr || src_buf == nullptr || dst_buf == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    *input_ifh = pak->input_idb->ifhandle;
    // A zero handle names no interface, so there would be nothing to look up or compare with.
    if (*input_ifh == 0) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    // Bytes from the network header to the packet's end: the addresses must lie inside.
    const uint8_t *net = pak->network_start;
    const uint8_t *end = pak->data_start != nullptr ? pak->data_start + pak->length : nullptr;
    // The tests run left to right, so the pointers are compared only once both are known to be
    // non-null. With length 34 and a network header 14 bytes after data_start, avail is 34 - 14 =
    // 20, just enough for IPv4. A network header before the data or past its end gives 0, which
    // fails the size tests below instead of wrapping to a huge unsigned value.
    const uint32_t avail = net != nullptr && end != nullptr && net >= pak->data_start && net <= end
                               ? static_cast<uint32_t>(end - net)
                               : 0;
    fib_protocol_type proto = 0;
    fib_idb_ext_base_st *ext = nullptr;
    if (pkt_proto_id == FIB_PKT_PROTO_IPV6) {
        proto = FIB_PROTOCOL_IPV6;
        ext = fib_wirepath_cl_idb_ext_lookup(*input_ifh, proto);
        // The size test must come before the address pointers are formed: the destination address
        // ends at byte 24 + 16 = 40, exactly the minimum asked for here.
        if (ext == nullptr || avail < kIpv6HeaderBytes) {
            return FIB_SWFWD_ZERK_BAD_ARG;
        }
        *src = net + 8;
        *dst = net + 24;
    } else if (pkt_proto_id == FIB_PKT_PROTO_IPV4) {
        proto = FIB_PROTOCOL_IPV4;
        ext = fib_wirepath_cl_idb_ext_lookup(*input_ifh, proto);
        if (ext == nullptr || avail < kIpv4HeaderBytes) {
            return FIB_SWFWD_ZERK_BAD_ARG;
        }
        // Source and destination are bytes 12 to 15 and 16 to 19 of the IPv4 header. They are
        // copied unchanged, so the buffers hold network byte order whatever the host's order is.
        std::memcpy(src_buf, net + 12, 4);
        std::memcpy(dst_buf, net + 16, 4);
        *src = src_buf;
        *dst = dst_buf;
    } else {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    // The packet's table: the input interface's when the packet carries no id, else the table
    // of that id, so that the decision compares tables and not an id with nothing.
    param->flp_table_id = pak->table_id;
    param->flp_table =
        param->flp_table_id == 0 ? ext_table(ext) : fib_cl_table_get(proto, param->flp_table_id);
    *ext_out = ext;
    return 0;
}

// A dropped packet is not an error: the function then returns 0 with *pass at 0. Where it returns
// an error and pass is not null, *pass is 0 as well, so a caller that looks only at *pass also
// drops on failure.
zerkno fib_rpf_check(uint32_t pkt_proto_id, void *pak, uint32_t *pass) {
    if (pass == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    *pass = 1;
    // While forwarding is disabled no packet passes, and this is reported as an error rather than
    // as a uRPF verdict. No counter is touched.
    if (fib_fwding_disabled() != 0) {
        *pass = 0;
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    fib_lookup_param_st param;
    // The set-up writes only the table id and the table, so the other fields get their values
    // here.
    fib_lookup_param_init(&param);
    // src_buf and dst_buf back the IPv4 address pointers, so they must stay in scope until the
    // decision has returned.
    uint32_t ifh = 0, src_buf = 0, dst_buf = 0;
    fib_idb_ext_base_st *ext = nullptr;
    const void *src = nullptr;
    const void *dst = nullptr;
    const zerkno err =
        fib_setup_rpf_args_from_pak(pkt_proto_id, pak, &param, &ifh, &ext, &src, &dst, &src_buf, &dst_buf);
    if (err != 0) {
        *pass = 0;
        return err;
    }
    // The table argument is null on purpose: the decision then finds the input interface's table
    // itself and compares it with the packet's table in param.
    if (fib_feature_rpf_drop(&param, pkt_proto_id, ifh, ext, nullptr, src, dst) != 0) {
        *pass = 0;
    }
    return 0;
}

// Returns 1 to drop and 0 to let the packet through, the reverse of *pass in fib_rpf_check. A null
// ext or table is looked up from the input interface. The order of the tests is part of the
// behaviour, since the first one that applies settles the packet.
uint32_t fib_feature_rpf_drop(fib_lookup_param_st *param, uint32_t pkt_proto_id, ifhtype input_ifh,
                              fib_idb_ext_base_st *ext, fib_table_st *table, const void *src,
                              const void *dst) {
    Rpf r{0, 0, input_ifh, src, dst};
    // Two packet ids lead to each protocol. Ids 12 and 30 both set the link to FIB_PKT_PROTO_IPV4,
    // so their drops end up in the same global counter.
    if (pkt_proto_id == 12 || pkt_proto_id == 30) {
        r.proto = FIB_PROTOCOL_IPV4;
        r.link = FIB_PKT_PROTO_IPV4;
    } else if (pkt_proto_id == 19 || pkt_proto_id == 32) {
        r.proto = FIB_PROTOCOL_IPV6;
        r.link = FIB_PKT_PROTO_IPV6;
    } else {
        FIB_FATAL("(proto == FIB_PROTOCOL_IPV4) || (proto == FIB_PROTOCOL_IPV6)");
    }
    if (ext == nullptr) {
        ext = fib_wirepath_cl_idb_ext_lookup(input_ifh, r.proto);
        if (ext == nullptr) {
            SAY_DROP(r.proto, nullptr,
                     "RPF check: No idb extension found, source - %s(<<CH%08X>>), dest - %s", r.src_text(),
                     input_ifh, r.dst_text());
            // This drop is not counted: the drop counter sits in the uRPF record, which is reached
            // through the extension that was not found.
            return 1;
        }
    }
    fib_rpf_info_st *rpf = ext_rpf(ext);
    // Leaves before any table or route lookup, so interfaces without uRPF pay only for these
    // tests.
    if (rpf == nullptr || rpf->enabled == 0) {
        return 0;
    }
    // A nonzero answer accepts the packet whatever its route looks like, so neither the table nor
    // the leaf is consulted.
    if (fib_proto_pre_rpf_check(r.proto, static_cast<const uint8_t *>(src),
                                static_cast<const uint8_t *>(dst)) != 0) {
        SAY_PKT(r.proto, table, "RPF check: Pre-RPF check succeeded for source - %s(<<CH%08X>>), dest - %s",
                r.src_text(), input_ifh, r.dst_text());
        return 0;
    }
    if (table == nullptr) {
        // A separate set of lookup parameters that names only the input interface. The packet's
        // own table id in param must play no part here, or the comparison below could end up
        // setting the packet's table against itself.
        fib_lookup_param_st local;
        fib_lookup_param_init(&local);
        local.flp_input_ifh = input_ifh;
        local.flp_dir = 0;
        fib_prefix_st pfx{}, key{};
        uint8_t key_buf[20];
        zerkno err = 0;
        table = fib_get_table(r.proto, 0, src, &local, &pfx, &key, key_buf, &err);
        if (table == nullptr) {
            SAY_DROP(
                r.proto, table,
                "RPF check: Table not found - %s, source - %s(<<CH%08X>>), dest - %s table %p tableid %#x",
                zerk_strerror(err), r.src_text(), input_ifh, r.dst_text(), static_cast<void *>(table),
                table_id_of(table));
            return count_drop(r, rpf);
        }
    }
    // Tables are compared by pointer, not by id. Since table is non-null here, a packet without a
    // resolved table, or a call without param, counts as belonging to another table.
    const fib_table_st *packet_table = param != nullptr ? param->flp_table : nullptr;
    if (table != packet_table) {
        SAY_PKT(r.proto, table,
                "RPF check: Packet table-id 0x%08x diff. from input ifh table-id - 0x%08x, source - "
                "%s(<<CH%08X>>), "
                "dest - %s",
                table_id_of(packet_table), table_id_of(table), r.src_text(), input_ifh, r.dst_text());
        return 0;
    }
    zerkno err = 0;
    const auto *leaf = reinterpret_cast<const fib_leaf_st *>(
        fib_gtrie_lookup(&table->trie, static_cast<const uint8_t *>(src), &err));
    if (leaf == nullptr) {
        SAY_DROP(
            r.proto, table,
            "RPF check: Drop - Leaf not found - %s, source - %s(<<CH%08X>>), dest - %s table %p tableid %#x",
            zerk_strerror(err), r.src_text(), input_ifh, r.dst_text(), static_cast<void *>(table),
            table_id_of(table));
        return count_drop(r, rpf);
    }
    const uint32_t flags = leaf->base.flags;
    // Tested before the ordinary default so that the allow-default option cannot accept it: a leaf
    // with flags 0x1010 carries both bits and is dropped here whatever the options say.
    if ((flags & kLeafImplicitDefault) != 0) {
        SAY_DROP(r.proto, table,
                 "RPF check: Drop - Implicit default route - %s, source - %s(<<CH%08X>>), dest - %s table %p "
                 "tableid %#x",
                 fib_leaf2char(nullptr, &leaf->base), r.src_text(), input_ifh, r.dst_text(),
                 static_cast<void *>(table), table_id_of(table));
        return count_drop(r, rpf);
    }
    // The option alone decides for a default route. Its paths are not walked, so an allowed
    // default passes in strict mode without a comparison of interfaces.
    if ((flags & kLeafDefault) != 0) {
        if ((rpf->options & FIB_RPF_OPT_ALLOW_DEFAULT) != 0) {
            SAY_PKT(
                r.proto, table,
                "RPF check: Allowing default route, source - %s(<<CH%08X>>), dest - %s-table %p tableid %#x",
                r.src_text(), input_ifh, r.dst_text(), static_cast<void *>(table), table_id_of(table));
            return 0;
        }
        SAY_DROP(
            r.proto, table,
            "RPF check: Disallowing default route, source - %s(<<CH%08X>>), dest - %s table %p tableid %#x",
            r.src_text(), input_ifh, r.dst_text(), static_cast<void *>(table), table_id_of(table));
        return count_drop(r, rpf);
    }
    // Reached only by leaves without a default bit, so flags of 0x4010 would have been settled by
    // the default option above. As with a default route, the option decides and no path is
    // examined.
    if ((flags & kLeafReceive) != 0) {
        if ((rpf->options & FIB_RPF_OPT_ALLOW_SELF_PING) != 0) {
            SAY_PKT(r.proto, table,
                    "RPF check: Allowing self-ping, source - %s(<<CH%08X>>), dest - %s-table %p tableid %#x",
                    r.src_text(), input_ifh, r.dst_text(), static_cast<void *>(table), table_id_of(table));
            return 0;
        }
        SAY_DROP(r.proto, table,
                 "RPF check: Disallowing self-ping, source - %s(<<CH%08X>>), dest - %s table %p tableid %#x",
                 r.src_text(), input_ifh, r.dst_text(), static_cast<void *>(table), table_id_of(table));
        return count_drop(r, rpf);
    }
    return walk_paths(r, rpf, table, leaf, param);
}

// Accepts the first next hop that is not null0 and asks the walk to stop, since one is enough.
// Other special next hops count as found too, because only special type 1 is excluded. Returning 0
// without setting found means that this path does not help, not that something failed.
zerkno fib_rpf_loose_walk_cb(fib_protocol_type protocol, uint64_t table, fib_path_base_st *,
                             fib_nh_base_st *nh, void *arg, uint32_t *stop) {
    auto *ctx = static_cast<fib_rpf_walk_ctx_st *>(arg);
    uint32_t special_type = 0;
    if (nh == nullptr || ctx == nullptr ||
        (fib_nh_is_special(nh, &special_type) && special_type == kSpecialNull0)) {
        return 0;
    }
    // The walk hands the table over as an integer. It is turned back into a pointer only for the
    // messages and has no effect on the result.
    const auto *t = reinterpret_cast<const fib_table_st *>(static_cast<uintptr_t>(table));
    SAY_PKT(protocol, t,
            "Loose RPF check: FOUND non-Null input ifh - <<CH%08X>>, NH type %s, if <<CH%08x>>, adj %p-table "
            "%p tableid %#x",
            ctx->input_ifh, nh_type_text(nh), nh->ifh,
            reinterpret_cast<void *>(static_cast<uintptr_t>(nh->adj)), static_cast<const void *>(t),
            table_id_of(t));
    if (stop != nullptr) {
        *stop = 1;
    }
    ctx->found = 1;
    return 0;
}

// Accepts a next hop whose interface is the input interface. With input 0x10 and next hops on 0x08
// and then 0x10, the first call changes nothing and the second sets found, so one matching path
// among several is enough.
zerkno fib_rpf_strict_walk_cb(fib_protocol_type protocol, uint64_t table, fib_path_base_st *,
                              fib_nh_base_st *nh, void *arg, uint32_t *stop) {
    auto *ctx = static_cast<fib_rpf_walk_ctx_st *>(arg);
    if (nh == nullptr || ctx == nullptr) {
        return 0;
    }
    const auto *t = reinterpret_cast<const fib_table_st *>(static_cast<uintptr_t>(table));
    uint32_t special_type = 0;
    // Special next hops are passed over, but a glean is let through to the interface comparison.
    // It stands for a connected subnet whose neighbour is not resolved yet, so without this
    // exception a source there could fail the strict check.
    if (fib_nh_is_special(nh, &special_type) && (nh->base.flags & kNhGleanFlags) == 0) {
        SAY_PKT(
            protocol, t,
            "Strict RPF check: SKIPPING NH type %s special NH type %d if <<CH%08x>>, adj %p, dadj %p, input "
            "interface is <<CH%08x>> -table %p tableid %#x",
            nh_type_text(nh), static_cast<int>(special_type), nh->ifh, static_cast<void *>(nh->idb),
            nh->rx_obj, ctx->input_ifh, static_cast<const void *>(t), table_id_of(t));
        return 0;
    }
    if (nh->ifh == ctx->input_ifh) {
        SAY_PKT(protocol, t,
                "Strict RPF check: Found input ifh - <<CH%08X>>, NH type %s, if <<CH%08x>>, adj %p-table %p "
                "tableid %#x",
                ctx->input_ifh, nh_type_text(nh), nh->ifh,
                reinterpret_cast<void *>(static_cast<uintptr_t>(nh->adj)), static_cast<const void *>(t),
                table_id_of(t));
        if (stop != nullptr) {
            *stop = 1;
        }
        ctx->found = 1;
    }
    return 0;
}

// Answers through flp_dc_result; a return of 0 only means that the question could be answered. The
// answer may be 1 or a set of leaf flag bits, so callers should test it for nonzero and not
// compare it with 1. An input interface of 0 in param asks about the address without tying it to
// an interface.
zerkno fib_dc_check(uint32_t pkt_proto_id, const void *addr, fib_lookup_param_st *param) {
    if (param == nullptr || addr == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    // Cleared before the lookups, so every later exit that sets nothing leaves the answer at not
    // connected.
    param->flp_dc_result = 0;
    const fib_protocol_type proto = fib::swfwd::proto_of_pkt_proto(pkt_proto_id);
    const uint32_t ifh = param->flp_input_ifh;
    if (proto == FIB_PROTOCOL_COMMON) {
        SAY_ERR(
            proto, param->flp_table,
            "Invalid Hemlo proto %d for source %s  passed if <<CH%08x>> [0x%x] ,table - %p, tableid - %#x",
            static_cast<int>(pkt_proto_id), "-", ifh, ifh, static_cast<void *>(param->flp_table),
            table_id_of(param->flp_table));
        return FIB_DC_ZERK_BAD_PROTO;
    }
    param->flp_dir = 0;
    fib_prefix_st pfx{}, key{};
    uint8_t key_buf[20];
    zerkno err = 0;
    fib_table_st *table = fib_get_table(proto, 0, addr, param, &pfx, &key, key_buf, &err);
    if (table == nullptr) {
        SAY_ERR(proto, table, "Table not found for proto %d for source %s  passed if <<CH%08x>> [0x%x] ",
                static_cast<int>(pkt_proto_id), addr_text(addr, proto), ifh, ifh);
        return kNoTable;
    }
    // The key fib_get_table built (an IPv6 link-local address is qualified by the interface).
    const auto *search = key.addr != nullptr ? key.addr : static_cast<const uint8_t *>(addr);
    // Cleared again because fib_get_table was given the same variable; a leftover value would be
    // taken for a failed trie lookup.
    err = 0;
    const auto *leaf = reinterpret_cast<const fib_leaf_st *>(fib_gtrie_lookup(&table->trie, search, &err));
    if (leaf == nullptr && err == kTrieNotFound) {
        err = 0;  // the trie's way of saying "no leaf"
    }
    // A missing leaf is returned as a nonzero code too. It differs from a real lookup error in its
    // debug type: it is logged as packet detail, while the error goes to the error type. The ring
    // log entry is written for both.
    if (err != 0 || leaf == nullptr) {
        const zerkno code = err != 0 ? err : kNoLeaf;
        fib_ringlog_wrapper(nullptr, kTpDcLookup, proto, uint64_t{code});
        if (err != 0) {
            SAY_ERR(proto, table,
                    "Error looking up a leaf for source %s passed if <<CH%08x>> [0x%x] proto %d : %d "
                    "%s-table %p tableid %#x",
                    addr_text(addr, proto), ifh, ifh, static_cast<int>(proto), static_cast<int>(code),
                    zerk_strerror(code), static_cast<void *>(table), table_id_of(table));
        } else {
            SAY_PKT(proto, table,
                    "Leaf not found for source %s passed if <<CH%08x>> [0x%x] proto %d : %d %s-table %p "
                    "tableid %#x",
                    addr_text(addr, proto), ifh, ifh, static_cast<int>(proto), static_cast<int>(code),
                    zerk_strerror(code), static_cast<void *>(table), table_id_of(table));
        }
        return code;
    }
    // Keeps only the bits that make a leaf connected. Flags 0x20021 give 0x20020, while a plain
    // default leaf with 0x10 gives 0 and is answered as not connected.
    const uint32_t masked = leaf->base.flags & kLeafDcMask;
    if (masked == 0) {
        SAY_PKT(proto, table,
                "leaf flags 0x%xdoes NOT have NOT DC source %s, leaf %s passed if is <<CH%08x>> [0x%x]-table "
                "%p tableid %#x",
                leaf->base.flags, addr_text(addr, proto), fib_leaf2char(nullptr, &leaf->base), ifh, ifh,
                static_cast<void *>(table), table_id_of(table));
        return 0;
    }
    const auto say_dc = [&](uint32_t answer) {
        SAY_PKT(proto, table,
                "leaf is %sDC flags 0x%x source %s, leaf %s passed if <<CH%08x>> [0x%x]-table %p tableid %#x",
                answer == 0 ? "NOT " : "", leaf->base.flags, addr_text(addr, proto),
                fib_leaf2char(nullptr, &leaf->base), ifh, ifh, static_cast<void *>(table),
                table_id_of(table));
    };
    // Settled before the interface is looked at: an address of the router itself is answered with
    // 1 whichever interface was passed.
    if ((leaf->base.flags & kLeafReceive) != 0) {
        param->flp_dc_result = 1;
        SAY_PKT(
            proto, table,
            "leaf is RECEIVE, flags 0x%x source %s, leaf %s passed if <<CH%08x>> [0x%x]-table %p tableid %#x",
            leaf->base.flags, addr_text(addr, proto), fib_leaf2char(nullptr, &leaf->base), ifh, ifh,
            static_cast<void *>(table), table_id_of(table));
        return 0;
    }
    // With no interface to match, the leaf flags are the whole answer, and the masked bits are
    // handed back as they are.
    if (ifh == 0) {
        param->flp_dc_result = masked;
        say_dc(masked);
        return 0;
    }
    // The load info is needed only to match an interface, so a leaf without one is an error only
    // from this point on.
    auto *ldi = static_cast<fib_loadinfo_st *>(leaf->ldi);
    if (ldi == nullptr) {
        SAY_ERR(proto, table,
                "Error leaf (%p) with no LDIsource %s passed if <<CH%08x>> [0x%x] proto %d : %d %s-table %p "
                "tableid %#x",
                static_cast<const void *>(leaf), addr_text(addr, proto), ifh, ifh, static_cast<int>(proto),
                static_cast<int>(FIB_DC_ZERK_NO_LDI), zerk_strerror(FIB_DC_ZERK_NO_LDI),
                static_cast<void *>(table), table_id_of(table));
        return FIB_DC_ZERK_NO_LDI;
    }
    // Holds the interface to match and the found mark, which must start at 0 because the callback
    // only ever sets it.
    fib_dc_walk_ctx_st ctx{ifh, 0};
    zerkno cb_err = 0;
    const zerkno walk_err =
        fib_ldi_walk(proto, table, ldi, true, false, 0, &cb_err, fib_dc_check_walk_cb, &ctx);
    if (walk_err != 0 || cb_err != 0) {
        const bool walk_failed = walk_err != 0;
        // The walk's own error takes precedence over the callback's, and the message format is
        // chosen the same way.
        const zerkno code = walk_failed ? walk_err : cb_err;
        const char *fmt = walk_failed ? "Error while walking the LDI for source %s leaf prefix %s passed if "
                                        "<<CH%08x>> [0x%x]: %d %s"
                                      : "LDI walk callback fn returned error for source %s leaf prefix %s "
                                        "passed if <<CH%08x>> [0x%x]: %d %s";
        // Written out instead of using SAY_ERR because the same format also goes to the platform
        // update monitor, which has its own switch: either output can be on without the other.
        if (fib::db::debug_on(kDltErrors)) {
            fib_dbgout_wrapper(kDltErrors, proto, table, nullptr, 0, fib_path_copy, __LINE__, fmt,
                               addr_text(addr, proto), fib_leaf2char(nullptr, &leaf->base), ifh, ifh,
                               static_cast<int>(code), zerk_strerror(code));
        }
        if (fib::db::pd_update_monitor_on()) {
            fib_dbgout_pd_update_wrapper(proto, table, nullptr, 0, fmt, addr_text(addr, proto),
                                         fib_leaf2char(nullptr, &leaf->base), ifh, ifh,
                                         static_cast<int>(code), zerk_strerror(code));
        }
        // Only a failed walk is passed on as an error. After a callback error the function returns
        // 0 and the answer is still the 0 set at the start.
        return walk_failed ? walk_err : 0;
    }
    param->flp_dc_result = ctx.found;
    say_dc(ctx.found);
    return 0;
}

// Looks for a next hop on the interface in the context. Elements that cannot match are skipped
// with 0 so that the walk goes on to the next one; found is set only on a match.
zerkno fib_dc_check_walk_cb(fib_protocol_type protocol, void *table_arg, fib_loadinfo_st *ldi,
                            fib_base_st *elem, uint16_t index, uint8_t, uint32_t *stop, void *arg) {
    auto *ctx = static_cast<fib_dc_walk_ctx_st *>(arg);
    const auto *table = static_cast<const fib_table_st *>(table_arg);
    if (ctx == nullptr) {
        return 0;
    }
    // This test has to come before the cast below, because an element of another type has no
    // next-hop fields to read.
    if (!is_type(elem, FIB_DATA_TYPE_NHINFO)) {
        SAY_PKT(protocol, table,
                "SKIPPING fwd element is type %s, passed if is <<CH%08x>> [0x%x] ,table - %p, tableid - %#x",
                fib_dbg_fmt_data_type(elem != nullptr ? elem->fb_type : 0), ctx->ifh, ctx->ifh,
                static_cast<const void *>(table), table_id_of(table));
        return 0;
    }
    const auto *nh = reinterpret_cast<const fib_nh_base_st *>(elem);
    // The next-hop count and the interface handle from the idb are gathered for the messages only.
    // Their pointers may be null, and then 0 is printed.
    const int nh_count = ldi != nullptr && ldi->nh_array != nullptr ? ldi->nh_array->nh_count : 0;
    const uint32_t idb_ifh = nh->idb != nullptr ? nh->idb->fi_if_handle : 0;
    const void *adj = reinterpret_cast<void *>(static_cast<uintptr_t>(nh->adj));
    uint32_t special_type = 0;
    // The same rule as in the strict uRPF callback: a special next hop cannot match unless one of
    // the glean flags is set.
    if (fib_nh_is_special(nh, &special_type) && (nh->base.flags & kNhGleanFlags) == 0) {
        SAY_PKT(protocol, table,
                "NH type %s special NH type %d index %d #NHs %d if <<CH%08x>> [0x%x] idb <<CH%08x>> [0x%x] "
                "adj %p "
                "dadj %ppassed if is <<CH%08x>> [0x%x] ,table - %p, tableid - %#x",
                nh_type_text(nh), static_cast<int>(special_type), static_cast<int>(index), nh_count, nh->ifh,
                nh->ifh, idb_ifh, idb_ifh, adj, nh->rx_obj, ctx->ifh, ctx->ifh,
                static_cast<const void *>(table), table_id_of(table));
        return 0;
    }
    // The next hop's own handle decides, not the idb's handle printed beside it.
    if (nh->ifh == ctx->ifh) {
        ctx->found = 1;
        if (stop != nullptr) {
            *stop = 1;
        }
        SAY_PKT(
            protocol, table,
            "DC, NH type %s index %d #NHs %d if <<CH%08x>> [0x%x] idb <<CH%08x>> [0x%x] adj %p passed if is "
            "<<CH%08x>> [0x%x] ,table - %p, tableid - %#x",
            nh_type_text(nh), static_cast<int>(index), nh_count, nh->ifh, nh->ifh, idb_ifh, idb_ifh, adj,
            ctx->ifh, ctx->ifh, static_cast<const void *>(table), table_id_of(table));
        return 0;
    }
    SAY_PKT(protocol, table,
            "I/F mismatch, NH type %s index %d #NHs %d if <<CH%08x>> [0x%x] idb <<CH%08x>> [0x%x] adj %p "
            "passed if is "
            "<<CH%08x>> [0x%x], table - %p, tableid  - %#x",
            nh_type_text(nh), static_cast<int>(index), nh_count, nh->ifh, nh->ifh, idb_ifh, idb_ifh, adj,
            ctx->ifh, ctx->ifh, static_cast<const void *>(table), table_id_of(table));
    return 0;
}

// Folds everything into one number for callers that need only a yes or no: 0 stands for not
// connected, for an unknown family, for disabled forwarding and for a failed lookup alike. Family
// 2 selects IPv4 and 10 selects IPv6.
uint32_t fib_dc_check_unicast_ifc(const void *addr, uint32_t table_id, uint32_t ifh, uint32_t family) {
    if (fib_fwding_disabled() != 0) {
        return 0;
    }
    uint32_t pkt_proto_id = 0;
    if (family == 2) {
        pkt_proto_id = FIB_PKT_PROTO_IPV4;
    } else if (family == 10) {
        pkt_proto_id = FIB_PKT_PROTO_IPV6;
    } else {
        return 0;
    }
    fib_lookup_param_st param;
    fib_lookup_param_init(&param);
    param.flp_table_id = table_id;
    param.flp_input_ifh = ifh;
    // The answer is read only after a successful check, so an error code never reaches the caller
    // as if it were a connected result.
    return fib_dc_check(pkt_proto_id, addr, &param) == 0 ? param.flp_dc_result : 0;
}

}  // extern "C"
