// Longest-match lookups on one million IPv4 prefixes of mixed lengths: the shared-memory radix
// tree against an uncompressed one-bit-per-level trie in process memory (the baseline).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "plat/pagebay.h"
#include "plat/radix.h"
#include "plat/testing_shm.h"

namespace {

constexpr std::size_t kPrefixes = 1'000'000;
constexpr std::size_t kProbes = 1 << 16;

struct Entry {
    rt_node_t node;
    std::uint8_t key[24];
};

// The window lives under a prefix of this process ("/radix_bench_<pid>_" unless
// PLAT_SHM_PREFIX is set): what a killed run left goes at start, the rest at exit.
const plat::testing::ShmProcessScope g_shm_scope{"/radix_bench_"};

std::uint32_t g_window = 0;
// Nodes (multiples of 16 bytes) from a pool per size up to 128 bytes, larger nodes and the lookup
// table from the window; the allocator remembers where each block came from.
pagebay_pool_t g_pool[8] = {};
std::unordered_map<void *, int> g_from;  // block -> pool index, -1 the window
void *pool_alloc(std::size_t size) {
    const int cls = size <= 128 ? static_cast<int>((size + 15) / 16) - 1 : -1;
    void *block = cls >= 0 ? pagebay_pool_malloc(g_window, g_pool[cls]) : pagebay_malloc(g_window, size);
    if (block != nullptr) g_from[block] = cls;
    return block;
}
void pool_free(void *block) {
    const auto it = g_from.find(block);
    if (it == g_from.end()) return;
    if (it->second < 0) {
        pagebay_free(block);
    } else {
        pagebay_pool_free(g_window, g_pool[it->second], block);
    }
    g_from.erase(it);
}

// Prefix lengths roughly as in an Internet table: mostly /24, then /16../23, some longer.
std::uint32_t random_len(std::mt19937 &rng) {
    const std::uint32_t r = rng() % 100;
    if (r < 55) return 24;
    if (r < 85) return 16 + rng() % 8;
    if (r < 95) return 8 + rng() % 8;
    return 25 + rng() % 8;
}

struct Table {
    std::vector<std::uint32_t> addr;  // host order, masked
    std::vector<std::uint32_t> len;
    std::vector<std::uint32_t> probes;
};

const Table &table() {
    static Table *t = [] {
        auto *t = new Table;
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < kPrefixes; ++i) {
            const std::uint32_t len = random_len(rng);
            const std::uint32_t mask = len == 0 ? 0 : ~std::uint32_t{0} << (32 - len);
            t->addr.push_back(rng() & mask);
            t->len.push_back(len);
        }
        for (std::size_t i = 0; i < kProbes; ++i) {
            // Half near stored prefixes, half anywhere.
            t->probes.push_back(i % 2 ? rng() : t->addr[rng() % kPrefixes] | (rng() & 0xff));
        }
        return t;
    }();
    return *t;
}

void be32(std::uint32_t v, std::uint8_t *out) {
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}

struct SharedTree {
    plat::testing::ShmWindow window{"rtbench", std::size_t{900} << 20};
    rt_aux_t *aux = nullptr;
    rt_root_t *root = nullptr;
    SharedTree() {
        void *start = nullptr;
        if (window.status() != 0 || pagebay_open_win("rtbench", &start, &g_window) != 0) {
            std::fprintf(stderr, "cannot create the window\n");
            std::exit(1);
        }
        plat::testing::shm_window_remove("rtbench");  // the mapping outlives the name
        for (int i = 0; i < 8; ++i) {
            const std::string name = "nodes" + std::to_string(16 * (i + 1));
            pagebay_pool_create_v2(g_window, name.c_str(), 16 * (i + 1), 4096, &g_pool[i]);
        }
        auto *base = static_cast<char *>(pagebay_malloc(g_window, 184));
        std::memset(base, 0, 184);
        aux = reinterpret_cast<rt_aux_t *>(base);
        root = reinterpret_cast<rt_root_t *>(base + 112);
        rt_aux_init(aux, nullptr, nullptr);
        rt_mem_allocation_ext(aux, pool_alloc, pool_free);
        rt_root_init(root, aux);
        pagebay_pool_t entries = 0;
        pagebay_pool_create_v2(g_window, "entries", sizeof(Entry), 4096, &entries);
        const Table &t = table();
        for (std::size_t i = 0; i < kPrefixes; ++i) {
            auto *e = static_cast<Entry *>(pagebay_pool_malloc(g_window, entries));
            std::memset(e, 0, sizeof *e);
            be32(t.addr[i], e->key);
            e->node.key = e->key;
            rt_insert(root, &e->node, t.len[i]);  // duplicates are refused, as they should be
        }
    }
    ~SharedTree() { pagebay_close(g_window, 0); }
};

// Baseline: one node per bit, children by index, in process memory.
struct BinaryTrie {
    struct Node {
        std::uint32_t child[2] = {0, 0};
        std::int32_t value = -1;
    };
    std::vector<Node> nodes{1};
    BinaryTrie() {
        const Table &t = table();
        for (std::size_t i = 0; i < kPrefixes; ++i) {
            std::uint32_t n = 0;
            for (std::uint32_t b = 0; b < t.len[i]; ++b) {
                const unsigned d = (t.addr[i] >> (31 - b)) & 1;
                if (nodes[n].child[d] == 0) {
                    nodes[n].child[d] = static_cast<std::uint32_t>(nodes.size());
                    nodes.emplace_back();
                }
                n = nodes[n].child[d];
            }
            nodes[n].value = static_cast<std::int32_t>(i);
        }
    }
    std::int32_t lookup(std::uint32_t a) const {
        std::int32_t best = -1;
        std::uint32_t n = 0;
        for (std::uint32_t b = 0;; ++b) {
            best = nodes[n].value >= 0 ? nodes[n].value : best;
            if (b == 32) break;
            n = nodes[n].child[(a >> (31 - b)) & 1];
            if (n == 0) break;
        }
        return best;
    }
};

void BM_RadixLookup(benchmark::State &state) {
    static SharedTree *tree = new SharedTree;
    const Table &t = table();
    std::vector<std::array<std::uint8_t, 4>> keys(kProbes);
    for (std::size_t i = 0; i < kProbes; ++i) {
        be32(t.probes[i], keys[i].data());
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rt_lookup(tree->root, keys[i].data(), 32));
        i = (i + 1) & (kProbes - 1);
    }
    state.counters["entries"] = static_cast<double>(tree->root->entries);
    state.counters["inodes"] = static_cast<double>(tree->root->inodes);
}
BENCHMARK(BM_RadixLookup);

void BM_BinaryTrieLookup(benchmark::State &state) {
    static BinaryTrie *trie = new BinaryTrie;
    const Table &t = table();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(trie->lookup(t.probes[i]));
        i = (i + 1) & (kProbes - 1);
    }
    state.counters["nodes"] = static_cast<double>(trie->nodes.size());
}
BENCHMARK(BM_BinaryTrieLookup);

}  // namespace

BENCHMARK_MAIN();
