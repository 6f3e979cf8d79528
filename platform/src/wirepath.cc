// The packet-switching path: interface records with their egress nodes, the egress chain and
// local delivery (both capture what leaves), and the IPv6 scope check the tests script.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "pak_internal.h"
#include "state.h"

namespace {

// One process-wide table behind one mutex. all owns the records and by_handle just points at them,
// so dropping a handle frees nothing.
struct Interfaces {
    std::mutex mu;
    // Records are never freed, so a pointer handed out stays valid after a reset.
    struct Holder {
        // The record points at the nodes and counters beside it, so a Holder must stay at one
        // address; all keeps pointers to Holders instead of the Holders themselves.
        wirepath_idb_st idb{};
        wirepath_node_st nodes[WIREPATH_NODE_MAX]{};
        wirepath_counter_pair_st v4{}, v6{};
    };
    std::deque<std::unique_ptr<Holder>> all;
    std::map<std::uint32_t, wirepath_idb_st *> by_handle;
    wirepath_idb_st *fint = nullptr;
    bool scope_accept = true;
    std::vector<plat::testing::ScopeCheckCall> scope_calls;
};

void reset_interfaces();

// Made on first use and not destroyed; the reset hook is registered once, at that moment.
Interfaces &interfaces() {
    static Interfaces *i = [] {
        auto *in = new Interfaces;
        plat::detail::add_reset_hook(reset_interfaces);
        return in;
    }();
    return *i;
}

// Restores the starting answers: no handles, no fint, scope accepted, no recorded calls. all is
// left alone on purpose.
void reset_interfaces() {
    Interfaces &in = interfaces();
    std::lock_guard lock(in.mu);
    in.by_handle.clear();
    in.fint = nullptr;
    in.scope_accept = true;
    in.scope_calls.clear();
}

// The lock covers the lookup alone. Callers use the record after it is released, which works
// because a record outlives its map entry.
wirepath_idb_st *find(std::uint32_t ifhandle) {
    Interfaces &in = interfaces();
    std::lock_guard lock(in.mu);
    auto it = in.by_handle.find(ifhandle);
    return it == in.by_handle.end() ? nullptr : it->second;
}

}  // namespace

extern "C" {

wirepath_idb_st *platform_wirepath_idb_map(uint32_t ifhandle) { return find(ifhandle); }
wirepath_idb_st *wirepath_dll_idb_lookup(uint32_t ifhandle) { return find(ifhandle); }

wirepath_idb_st *platform_wirepath_get_fint_idb(void) {
    Interfaces &in = interfaces();
    std::lock_guard lock(in.mu);
    return in.fint;
}

// The end of the chain: the packet goes to pak_consume with the node's name, protocol and
// interface instead of being sent on. With a null node it is still consumed, and those fields keep
// their defaults.
void wirepath_dll_chain_walker(pak_wirepath_type *pak, wirepath_node_st *node) {
    plat::testing::PakCapture c{};
    c.kind = plat::testing::PakCapture::kChain;
    if (node != nullptr) {
        // A name that fills its array has no terminator, so the length is bounded by the array.
        c.node.assign(node->name, strnlen(node->name, sizeof node->name));
        c.ifhandle = node->idb != nullptr ? node->idb->ifhandle : 0;
        c.node_proto = node->proto_id;
    }
    plat::detail::pak_consume(pak, std::move(c));
}

void wirepath_dll_ifoutput_drop_count(wirepath_idb_st *idb, uint32_t count) {
    if (idb != nullptr) {
        __atomic_fetch_add(&idb->out_drops, count, __ATOMIC_RELAXED);  // packet threads count at once
    }
}

// An invalid packet and a scripted failure both return before pak_consume, so a nonzero answer
// here means the packet was not consumed.
int mirt_deliver_o(pak_wirepath_type *pak, int flags) {
    std::uint32_t status = 0;
    if (!plat::detail::pak_valid(pak)) {
        return EINVAL;
    }
    if (plat::detail::should_fail("mirt_deliver_o", &status)) {
        return static_cast<int>(status);
    }
    plat::testing::PakCapture c{};
    c.kind = plat::testing::PakCapture::kDeliver;
    c.deliver_flags = flags;
    plat::detail::pak_consume(pak, std::move(c));
    return 0;
}

// Records the question and gives the scripted answer, 1 to accept and 0 to refuse; the addresses
// do not influence it. A non-null address must have 16 readable bytes, the size of an IPv6
// address.
int ipv6_wirepath_scope_check(uint32_t in_ifh, const void *src, uint32_t out_ifh, const void *dst) {
    plat::testing::ScopeCheckCall call{};
    call.in_ifh = in_ifh;
    call.out_ifh = out_ifh;
    if (src != nullptr) {
        std::memcpy(call.src, src, 16);
    }
    if (dst != nullptr) {
        std::memcpy(call.dst, dst, 16);
    }
    Interfaces &in = interfaces();
    std::lock_guard lock(in.mu);
    in.scope_calls.push_back(call);
    return in.scope_accept ? 1 : 0;
}

}  // extern "C"

namespace plat::testing {

// Fills the record completely before publishing it under the lock, so find cannot return a
// half-built one. Defining a handle again maps it to the new record, while the old one stays alive
// for those who hold it.
wirepath_idb_st *wirepath_idb_define(std::uint32_t ifhandle, const std::string &name,
                                     const std::vector<std::uint32_t> &proto_ids, bool with_nodes) {
    auto holder = std::make_unique<Interfaces::Holder>();
    wirepath_idb_st &idb = holder->idb;
    idb.ifhandle = ifhandle;
    std::strncpy(idb.name, name.c_str(), sizeof idb.name - 1);
    // All bytes 0xff make each signed index -1, the mark for a protocol without a node.
    std::memset(idb.node_index, -1, sizeof idb.node_index);
    std::uint32_t n = 0;
    for (std::uint32_t proto : proto_ids) {
        // Skipping does not advance n, so nodes stay packed: for 12, an id out of range, then 19,
        // protocol 12 gets node 0 and 19 gets node 1. Once the nodes are used up, the remaining
        // protocols are passed over.
        if (n == WIREPATH_NODE_MAX || proto >= WIREPATH_PROTO_MAX) {
            continue;
        }
        wirepath_node_st &node = holder->nodes[n];
        // At most 20 characters of the interface name are used; eth0 with protocol 12 gives
        // eth0/12.
        std::snprintf(node.name, sizeof node.name, "%.20s/%u", name.c_str(), proto);
        node.idb = &idb;
        node.proto_id = proto;
        node.index = n;
        idb.node_index[proto] = static_cast<std::int8_t>(n);
        idb.input_blocks[n] = {proto, n, 0};
        // Protocol 12 links the IPv4 counter pair and 19 the IPv6 pair; an interface without them
        // has no counters linked.
        if (proto == 12) {
            idb.ipv4_counter_count = 1;
            idb.ipv4_counters = &holder->v4;
        }
        if (proto == 19) {
            idb.ipv6_counter_count = 1;
            idb.ipv6_counters = &holder->v6;
        }
        ++n;
    }
    // Without nodes, node_index is still filled in, so a lookup has to test idb->nodes as well as
    // the index, as wirepath_node_for does.
    idb.nodes = with_nodes ? holder->nodes : nullptr;
    Interfaces &in = interfaces();
    std::lock_guard lock(in.mu);
    in.by_handle[ifhandle] = &idb;
    in.all.push_back(std::move(holder));
    return &idb;
}

// Just the handle goes: the record stays in all, and fint may still point at it.
void wirepath_idb_unmap(std::uint32_t ifhandle) {
    Interfaces &in = interfaces();
    std::lock_guard lock(in.mu);
    in.by_handle.erase(ifhandle);
}

void wirepath_set_fint_idb(wirepath_idb_st *idb) {
    Interfaces &in = interfaces();
    std::lock_guard lock(in.mu);
    in.fint = idb;
}

wirepath_node_st *wirepath_node_for(wirepath_idb_st *idb, std::uint32_t proto_id) {
    if (idb == nullptr || idb->nodes == nullptr || proto_id >= WIREPATH_PROTO_MAX ||
        idb->node_index[proto_id] < 0) {
        return nullptr;
    }
    return &idb->nodes[idb->node_index[proto_id]];
}

// The answer holds for later checks until it is set again or a reset restores acceptance.
void ipv6_scope_check_answer(bool accept) {
    Interfaces &in = interfaces();
    std::lock_guard lock(in.mu);
    in.scope_accept = accept;
}

std::vector<ScopeCheckCall> ipv6_scope_check_calls() {
    Interfaces &in = interfaces();
    std::lock_guard lock(in.mu);
    return in.scope_calls;
}

}  // namespace plat::testing
