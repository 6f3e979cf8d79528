/*
 * Fills window memory with prefix-filter tables, the filters in their radix trees and the
 * saved-route lists of leaves, and encodes route messages of a requested size. A table has to
 * exist before its filters, because they take their protocol and window from it, while a saved
 * route needs only a leaf whose table is set. The tree's allocator callbacks read a database and
 * slot kept for the whole file, so tree work on different databases must not run at the same time.
 */
#include "fibdb_filter.h"

#include <arpa/inet.h>

#include <cstring>

#include "../../fwdcore/updmsg/fib_upd_msg_decode_testing.h"
#include "plat/radix.h"

namespace fib::testing {

namespace {

// The radix allocator takes no context: the window of the last table made serves its tree.
FibDb *g_db = nullptr;
// filter() sets both again before its insert, so a filter added to an older table still gets tree
// memory from that table's window.
std::uint32_t g_slot = 0;

void *tree_alloc(std::size_t size) { return g_db != nullptr ? g_db->alloc(g_slot, size) : nullptr; }
void tree_free(void *) {}  // window memory of a test: released with the window

// Protocols up to FIB_PROTOCOL_IPV6 double as slot numbers; a larger one falls back to the common
// window.
std::uint32_t slot_of(std::uint32_t protocol) {
    return protocol <= FIB_PROTOCOL_IPV6 ? protocol : FIB_SHM_COMMON;
}

constexpr std::size_t kPlatformSpace = 16;

}  // namespace

fib_prefix_filter_tbl_st *FilterDb::filter_table(std::uint32_t protocol, std::uint8_t type,
                                                 std::uint8_t flags) {
    const std::uint32_t slot = slot_of(protocol);
    auto *tbl = static_cast<fib_prefix_filter_tbl_st *>(
        db_.alloc(slot, sizeof(fib_prefix_filter_tbl_st) + kPlatformSpace));
    auto *aux = db_.alloc<rt_aux_t>(slot);
    if (tbl == nullptr || aux == nullptr) {
        return nullptr;
    }
    g_db = &db_;
    g_slot = slot;
    tbl->base.fb_type = FIB_DATA_TYPE_PREFIX_FILTER_TBL;
    tbl->protocol = protocol;
    tbl->type = type;
    tbl->flags = flags;
    rt_aux_init(aux, nullptr, nullptr);
    rt_mem_allocation_ext(aux, tree_alloc, tree_free);
    rt_root_init(&tbl->tree, aux);
    return tbl;
}

fib_prefix_filter_st *FilterDb::filter(fib_prefix_filter_tbl_st *tbl, const std::string &prefix,
                                       std::uint8_t action, std::uint8_t flags) {
    const std::size_t slash = prefix.find('/');
    if (tbl == nullptr || slash == std::string::npos) {
        return nullptr;
    }
    // A table of any protocol but IPv6 takes dotted IPv4 text.
    const bool v6 = tbl->protocol == FIB_PROTOCOL_IPV6;
    std::uint8_t addr[16] = {};
    if (inet_pton(v6 ? AF_INET6 : AF_INET, prefix.substr(0, slash).c_str(), addr) != 1) {
        return nullptr;
    }
    const std::uint32_t bits = static_cast<std::uint32_t>(std::stoul(prefix.substr(slash + 1)));
    const std::uint32_t slot = slot_of(tbl->protocol);
    auto *f =
        static_cast<fib_prefix_filter_st *>(db_.alloc(slot, sizeof(fib_prefix_filter_st) + kPlatformSpace));
    auto *key = static_cast<std::uint8_t *>(db_.alloc(slot, sizeof addr));
    if (f == nullptr || key == nullptr) {
        return nullptr;
    }
    // All 16 bytes are copied, so an IPv4 key ends in 12 zero bytes; the node and the prefix share
    // this one block.
    std::memcpy(key, addr, sizeof addr);
    f->base.fb_type = FIB_DATA_TYPE_PREFIX_FILTER;
    f->node.key = key;
    f->node.info = tbl;  // the owner table
    f->pfx.protocol = static_cast<std::uint16_t>(tbl->protocol);
    f->pfx.length = static_cast<std::uint16_t>(bits);
    f->pfx.addr = key;
    f->action = action;
    f->flags = flags;
    g_db = &db_;
    g_slot = slot;
    return rt_insert(&tbl->tree, &f->node, bits) == 0 ? f : nullptr;
}

fib_route_saved_st *FilterDb::saved_route(fib_leaf_st *leaf, std::uint8_t source,
                                          const std::vector<std::uint8_t> &encoded, std::uint16_t flags) {
    // The length is kept in 16 bits, where 65536 would become 0.
    if (leaf == nullptr || leaf->table == nullptr || encoded.size() > 0xffff) {
        return nullptr;
    }
    auto *rec = static_cast<fib_route_saved_st *>(
        db_.alloc(slot_of(leaf->table->protocol), sizeof(fib_route_saved_st) + encoded.size()));
    if (rec == nullptr) {
        return nullptr;
    }
    rec->len = static_cast<std::uint16_t>(encoded.size());
    rec->flags = flags;
    rec->source = source;
    if (!encoded.empty()) {
        std::memcpy(rec + 1, encoded.data(), encoded.size());
    }
    // The link that names the first record of a source not below this one.
    auto **link = reinterpret_cast<fib_route_saved_st **>(&leaf->saved_routes);
    // With sources 3, 5, 7 in the list, a new 5 stops at the old 5 and goes in front of it: among
    // equal sources the newest comes first.
    while (*link != nullptr && (*link)->source < source) {
        link = &(*link)->next;
    }
    rec->next = *link;
    // The release store comes after next and the payload are written, so a reader that loads the
    // link with acquire order sees a complete record.
    __atomic_store_n(link, rec, __ATOMIC_RELEASE);
    return rec;
}

void FilterDb::saved_routes(fib_leaf_st *leaf, std::initializer_list<std::uint8_t> sources) {
    auto **link = reinterpret_cast<fib_route_saved_st **>(&leaf->saved_routes);
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    for (const std::uint8_t source : sources) {
        auto *rec = db_.alloc<fib_route_saved_st>(slot_of(leaf->table->protocol));
        // Records linked before a failed allocation stay in the list.
        if (rec == nullptr) {
            return;
        }
        rec->source = source;
        __atomic_store_n(link, rec, __ATOMIC_RELEASE);
        link = &rec->next;
    }
}

std::vector<std::uint8_t> encoded_route(std::size_t bytes, std::initializer_list<std::uint32_t> labels) {
    using namespace fib_upd_msg_decode_testing;
    // The messages point into this copy, so it has to outlive each encode below.
    std::vector<std::uint32_t> stack(labels);
    // Padding in the path's platform-data bytes; the route version's varint width (none, 1, 2 or
    // 3 bytes) fills the sizes that a length prefix growing by a byte jumps over.
    const std::uint64_t versions[] = {0, 1, 200, 20000};
    for (std::size_t v = 0; v < 4; ++v) {
        // Sizes are found by trial: padding that grows from 127 to 128 bytes needs a second length
        // byte, so the total rises by at least 2 and can step over the wanted size.
        for (std::size_t pad = 0; pad <= bytes; ++pad) {
            RouteMsg m(1);
            if (!stack.empty()) {
                m.path(0).labels = stack.data();
                m.path(0).labels_count = stack.size();
                set_has<17>(m.path(0), true);
            }
            if (v > 0) {
                SET(m.r, 3, version, versions[v]);
            }
            if (pad > 0) {
                SET(m.path(0), 68, li_pd_data, m.arena.bytes(Bytes(pad, 0x5a)));
            }
            Bytes out = m.encode();
            if (out.size() == bytes) {
                return out;
            }
            if (out.size() > bytes) {
                break;
            }
        }
    }
    // saved_route() takes an empty vector as a record of length 0, so a caller has to check for
    // this result itself.
    return {};
}

}  // namespace fib::testing
