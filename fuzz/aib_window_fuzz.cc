// The AIB window is written by the AIB server: every reader must end, and stay inside the window
// and its own buffers, whatever the entries hold. The target sets up the window once with a pool
// of entries, client-data blocks and four interfaces; for every input it rewrites the entries'
// fields (lengths, flags, keys, rewrite, walk keys, client-data lengths) from the input, links
// them into buckets (their own, another one or the extra chain, sometimes into a loop) and
// interface trees, and runs both lookups, the walk step, the next-hop lookup, incomplete
// marking, the MAC string, the entry printer and the client-data getters over the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "adjclient.h"
#include "aib_internal.h"
#include "aibdb/aibdb.h"
#include "plat/testing.h"
#include "plat/testing_shm.h"

namespace {

constexpr int kEntries = 24;
constexpr std::uint32_t kIfhs[] = {1, 2, 3, 4};
constexpr std::size_t kDataBytes = 64;

class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : p_(data), end_(data + size) {}
    template <class T>
    T take() {
        T v{};
        const std::size_t n = std::min<std::size_t>(sizeof v, static_cast<std::size_t>(end_ - p_));
        std::memcpy(&v, p_, n);
        p_ += n;
        return v;
    }
    void bytes(std::uint8_t *out, std::size_t n) {
        const std::size_t k = std::min<std::size_t>(n, static_cast<std::size_t>(end_ - p_));
        std::memcpy(out, p_, k);
        std::memset(out + k, 0, n - k);
        p_ += k;
    }
    bool empty() const { return p_ == end_; }

private:
    const std::uint8_t *p_;
    const std::uint8_t *end_;
};

struct World {
    aib::testing::AibDb db{std::size_t{32} << 20};
    aib_entry_st *entries[kEntries] = {};
    aib_cldata_st *data[kEntries] = {};
    aib_idb_st *idbs[std::size(kIfhs)] = {};
    std::vector<aib_entry_st **> heads;  // chain heads linked by the last input
    std::vector<std::uint64_t *> maxima;
    bool ok = false;

    World() {
        if (db.status() != 0 || aib_map_table(AIB_MAP_BOTH) != 0 || adjclient_debug_init(nullptr) != 0) {
            return;
        }
        for (const char *c : {"events", "shm", "api", "api-error", "update", "packet", "errors"}) {
            plat::testing::debug_set_enabled(c, true);
        }
        for (int i = 0; i < kEntries; ++i) {
            void *block = nullptr;
            if (aib_entry_malloc(&entries[i]) != 0 ||
                aib_shm_malloc(sizeof(aib_cldata_st) + kDataBytes, &block) != 0) {
                return;
            }
            data[i] = static_cast<aib_cldata_st *>(block);
        }
        for (std::size_t i = 0; i < std::size(kIfhs); ++i) {
            if ((idbs[i] = db.interface(kIfhs[i])) == nullptr) {
                return;
            }
        }
        ok = true;
    }
};

World &world() {
    // The world is never destroyed (its window stays mapped to the end); the scope, a static
    // of its own, removes the window's objects at exit.
    static const plat::testing::ShmProcessScope scope{"/aibfuzz_"};
    static World *w = new World;
    return *w;
}

int collect(aib_entry_st *, aib_idb_st *, void *ctx) { return ++*static_cast<int *>(ctx) < 64 ? 1 : 0; }

void build(World &w, Input &in, int n) {
    for (aib_entry_st **h : w.heads) {
        *h = nullptr;
    }
    for (std::uint64_t *m : w.maxima) {
        *m = 0;
    }
    w.heads.clear();
    w.maxima.clear();
    for (aib_idb_st *idb : w.idbs) {
        idb->adj_tree = nullptr;
    }
    aib_adj_tbl_st *tables[2] = {aib_tx_table, aib_rx_table};
    for (int i = 0; i < n; ++i) {
        aib_entry_st *e = w.entries[i];
        std::memset(e, 0, sizeof *e);
        const auto how = in.take<std::uint8_t>();
        e->ifh = (how & 0x80) != 0 ? in.take<std::uint32_t>() : kIfhs[how & 3];
        e->proto = in.take<std::uint8_t>();
        e->flags = in.take<std::uint32_t>();
        e->state = in.take<std::uint8_t>();
        e->walk_key = in.take<std::uint8_t>();
        e->l3addr_len = in.take<std::uint8_t>();
        in.bytes(e->l3addr, sizeof e->l3addr);
        e->adj_mac_length = in.take<std::uint16_t>();
        in.bytes(e->rewrite, in.take<std::uint8_t>() % (AIB_REWRITE_MAX + 1));
        e->ext_type = in.take<std::uint8_t>() & 0xf;
        if ((how & 0x40) != 0) {
            w.data[i]->length = in.take<std::uint32_t>();
            in.bytes(AIB_CLDATA_BYTES(w.data[i]), kDataBytes);
            e->client_data = w.data[i];
        }
        aib_adj_tbl_st *t = tables[(how >> 2) & 1];
        // Where the server put it: its bucket, another row or the extra chain.
        aib_entry_st **head = nullptr;
        std::uint64_t *max = nullptr;
        switch ((how >> 3) & 3) {
            case 0:
            case 1:
                head = &t->rows[aib::entry_row(e)].first;
                max = &t->rows[aib::entry_row(e)].max_walk_key;
                break;
            case 2: {
                const std::uint32_t row = in.take<std::uint16_t>() % 16364;
                head = &t->rows[row].first;
                max = &t->rows[row].max_walk_key;
                break;
            }
            default:
                head = &t->extra;
                break;
        }
        aib_entry_st **at = head;
        for (int steps = 0; *at != nullptr && steps < kEntries; ++steps) {
            at = &(*at)->next;
        }
        if (*at == nullptr) {
            *at = e;
        }
        w.heads.push_back(head);
        if (max != nullptr) {
            *max = (how & 0x20) != 0 ? in.take<std::uint64_t>() : std::max(*max, e->walk_key);
            w.maxima.push_back(max);
        }
        // Rarely, a chain that comes back to its start.
        if (in.take<std::uint8_t>() == 0x5a) {
            e->next = *head;
        }
        if ((how & 3) == (how >> 5 & 3) && (how & 0x80) == 0) {
            plat::testing::avl_insert(&w.idbs[how & 3]->adj_tree, &e->tree_node, aib_idb_adj_avl_compare);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    World &w = world();
    if (!w.ok) {
        std::abort();
    }
    Input in(bytes, size);
    const int n = 1 + in.take<std::uint8_t>() % kEntries;
    build(w, in, n);

    aib_l3addr_st key{};
    in.bytes(key.addr, sizeof key.addr);
    key.length = in.take<std::uint8_t>();
    const auto ifh = in.take<std::uint32_t>();
    const auto proto = in.take<std::uint8_t>();
    const auto flags = in.take<std::uint32_t>();
    for (aib_adj_tbl_st *t : {aib_tx_table, aib_rx_table}) {
        adjclient_adj_tbl_lookup(t, ifh, &key, proto, flags);
        adjclient_adj_lookup(t, ifh, &key, proto, flags | AIB_FLAG_RX);
        for (int i = 0; i < n; ++i) {
            const aib_entry_st *e = w.entries[i];
            aib_l3addr_st k{};
            std::memcpy(k.addr, e->l3addr, sizeof k.addr);
            k.length = e->l3addr_len;
            adjclient_adj_tbl_lookup(t, e->ifh, &k, e->proto, e->flags);
        }
        if (aib_pagebay_lock() == 0) {
            const auto bound = in.take<std::uint8_t>();
            // A step never answers an entry twice, whatever the links: the walk ends.
            aib_entry_st *e = adj_tbl_find_node(t, nullptr, bound);
            for (int steps = 0; e != nullptr; ++steps) {
                if (steps > kEntries) {
                    __builtin_trap();
                }
                e = adj_tbl_find_node(t, e, bound);
            }
            for (aib_idb_st *idb : w.idbs) {
                int count = 0;
                adjclient_idb_walk_adjs(idb, collect, &count);
            }
            aib_pagebay_unlock();
        }
    }
    for (std::uint32_t i : kIfhs) {
        adjclient_p2p_next_hop_lookup(i, proto);
        std::uint8_t len = 0;
        std::uint16_t len16 = 0;
        std::uint8_t *copy = aib_intf_get_client_data(i, &len);
        aib_release_client_data(&copy);
        copy = aib_intf_get_client_data_v2(i, &len16);
        aib_release_client_data(&copy);
        copy = aib_intf_get_client_data_transient(i, &len);
        if (copy != nullptr) {
            aib_release_client_data_transient(&copy);
        }
    }
    adjclient_adjacencies_set_incomplete(kIfhs[proto & 3], proto);
    for (int i = 0; i < n; ++i) {
        const aib_entry_st *e = w.entries[i];
        std::uint8_t mac[AIB_REWRITE_MAX];
        aib_get_mac_string_for_pnum(proto, e, mac, sizeof mac);
        aib_get_mac_string_for_pnum(AIB_PROTO_IPV4, e, mac, sizeof mac);
        adjclient_print_adj_entry(AIB_DBG_API, e);
        std::uint8_t len = 0;
        std::uint16_t len16 = 0;
        std::uint8_t *copy = aib_adj_get_client_data(e, &len);
        aib_release_client_data(&copy);
        copy = aib_adj_get_client_data_v2(e, &len16);
        aib_release_client_data(&copy);
        copy = aib_adj_get_client_data_transient(e, &len);
        if (copy != nullptr) {
            aib_release_client_data_transient(&copy);
        }
    }
    plat::testing::reset();  // captured output would grow without end
    return 0;
}
