#include "fibdb/fibdb_srv6.h"

#include <arpa/inet.h>

#include <cstring>

#include "fib_shm.h"

namespace fib::testing {

namespace {
constexpr std::uint32_t kSlot = FIB_PROTOCOL_IPV6;
}

std::vector<std::uint8_t> sid_bytes(const std::string &text) {
    std::vector<std::uint8_t> out(16, 0);
    if (inet_pton(AF_INET6, text.c_str(), out.data()) != 1) {
        std::fill(out.begin(), out.end(), 0);
    }
    return out;
}

fib_base_st *Srv6Db::object(std::uint8_t type, std::size_t size, std::uint32_t flags) {
    auto *obj = static_cast<fib_base_st *>(db_.alloc(kSlot, size));
    if (obj != nullptr) {
        obj->fb_type = type;
        obj->flags = flags;
        obj->refcount = 1;
    }
    return obj;
}

fib_srv6_global_st *Srv6Db::global(const Srv6GlobalShape &shape) {
    auto *g =
        reinterpret_cast<fib_srv6_global_st *>(object(FIB_DATA_TYPE_SR6_GBL, sizeof(fib_srv6_global_st)));
    if (g == nullptr) {
        return nullptr;
    }
    const auto src = sid_bytes(shape.src);
    std::memcpy(g->src_addr, src.data(), 16);
    g->hop_limit_flags = shape.hop_limit_flags;
    g->hop_limit = shape.hop_limit;
    g->tc_flags = shape.tc_flags;
    g->tc = shape.tc;
    db_.proto_root(kSlot)->srv6_global = g;
    return g;
}

void Srv6Db::no_global() { db_.proto_root(kSlot)->srv6_global = nullptr; }

fib_sr6i_st *Srv6Db::sr6i(const Sr6iShape &shape) {
    auto *s = reinterpret_cast<fib_sr6i_st *>(object(FIB_DATA_TYPE_SR6I, sizeof(fib_sr6i_st), shape.flags));
    if (s == nullptr) {
        return nullptr;
    }
    s->end_oper = shape.end_oper;
    s->transit_oper = shape.transit_oper;
    s->kind = shape.kind;
    s->fmt = static_cast<std::uint8_t>((shape.local_sid_fmt & 0xfu) | (shape.sid_fmt << 4));
    if (shape.kind == FIB_SR6I_KIND_STACK) {
        auto *stk = static_cast<fib_sr6i_stack_st *>(db_.alloc(kSlot, sizeof(fib_sr6i_stack_st)));
        if (stk == nullptr || shape.sids.size() > FIB_SR6_MAX_SIDS) {
            return nullptr;
        }
        stk->count = static_cast<std::uint8_t>(shape.sids.size());
        for (std::size_t k = 0; k < shape.sids.size(); ++k) {
            std::memcpy(stk->sids[k], sid_bytes(shape.sids[k]).data(), 16);
        }
        s->detail = stk;
    } else if (shape.kind == FIB_SR6I_KIND_EVPN) {
        auto *evpn = static_cast<fib_sr6i_evpn_st *>(db_.alloc(kSlot, sizeof(fib_sr6i_evpn_st)));
        if (evpn == nullptr) {
            return nullptr;
        }
        *evpn = shape.evpn;
        s->detail = evpn;
    }
    return s;
}

fib_lbl_ext_st *Srv6Db::sr6a(std::initializer_list<fib_sr6i_st *> entries, std::uint32_t flags) {
    auto *a = reinterpret_cast<fib_lbl_ext_st *>(object(FIB_DATA_TYPE_SR6A, 64, flags));
    auto *refs = static_cast<fib_sr6i_st **>(db_.alloc(kSlot, sizeof(fib_sr6i_st *) * (entries.size() + 1)));
    if (a == nullptr || refs == nullptr) {
        return nullptr;
    }
    std::size_t k = 0;
    for (fib_sr6i_st *e : entries) {
        refs[k++] = e;
    }
    a->count = static_cast<std::uint16_t>(entries.size());
    a->entry_data = reinterpret_cast<std::uint8_t *>(refs);
    return a;
}

fib_leaf_st *Srv6Db::sid_leaf(fib_table_st *table, const char *addr, std::uint32_t bits,
                              fib_lbl_ext_st *sr6a) {
    const auto key = sid_bytes(addr);
    fib_leaf_st *leaf = db_.route(table, key.data(), bits);
    if (leaf != nullptr) {
        leaf->lbl_ext = sr6a;
    }
    return leaf;
}

fib_leaf_st *Srv6Db::recycle_sid(fib_table_st *v6_default, const char *sid, const Sr6iShape &next) {
    Sr6iShape shape = next;
    shape.flags |= FIB_SR6I_FLAG_INT_RECYCLE_SID;
    return sid_leaf(v6_default, sid, 128, sr6a({sr6i(shape)}));
}

fib_lookup_st *Srv6Db::lookup(std::uint32_t pkt_proto, fib_table_st *table) {
    auto *lk = reinterpret_cast<fib_lookup_st *>(object(FIB_DATA_TYPE_LOOKUP, sizeof(fib_lookup_st)));
    if (lk != nullptr) {
        lk->pkt_proto = pkt_proto;
        lk->table = table;
    }
    return lk;
}

}  // namespace fib::testing
