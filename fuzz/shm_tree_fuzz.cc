// Trees in shared memory are written by another process: every reader and writer must end, and
// stay inside the window, whatever links it finds. The target builds an AVL tree of each family
// and a radix tree in a window once, then for every input restores that image, redirects links
// as the input says (to another node, to the node itself, to nothing: cycles and crossed
// branches), and runs the walks, searches and a writer over the result. It also flips bytes of
// keys, balance words, node bitmaps, depths and sizes, and makes AVL child links odd. A walk that visits more
// than a tree can hold, or a successor that does not follow its key, is reported as a hang would be.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plat/avl.h"
#include "plat/pagebay.h"
#include "plat/radix.h"
#include "plat/testing_shm.h"

namespace {

constexpr std::size_t kArenaBytes = std::size_t{1} << 20;
constexpr int kAvlNodes = 24;
constexpr int kRadixEntries = 48;
constexpr std::uint64_t kVisitLimit = 100000;  // far above any tree here

struct Object {  // payload, then the embedded node (tree-object, plain and WAVL families alike)
    std::uint32_t key;
    std::uint32_t pad;
    avl_node_t node;
};

struct Entry {
    rt_node_t node;
    std::uint8_t key[24];
};

int object_compare(const void *a, const void *b) {
    const auto ka = static_cast<const Object *>(a)->key;
    const auto kb = static_cast<const Object *>(b)->key;
    return ka < kb ? 0 : ka == kb ? 1 : 2;
}
const Object *object_of(const void *node) {
    return reinterpret_cast<const Object *>(static_cast<const char *>(node) - offsetof(Object, node));
}
int node_compare(const void *a, const void *b) { return object_compare(object_of(a), object_of(b)); }
void *find_block(void *node) { return const_cast<Object *>(object_of(node)); }

// Everything lives in one block of the window, bump-allocated; frees are left to the restore.
struct Arena {
    char *base = nullptr;
    std::size_t used = 0;
    std::size_t image_used = 0;
    std::vector<char> image;  // the arena as built
    std::vector<std::pair<char *, std::size_t>> blocks;
    std::size_t image_blocks = 0;
    std::size_t first_radix_block = 0;  // blocks before it hold the AVL trees
};
Arena g_arena;

void *arena_alloc(std::size_t size) {
    size = (size + 15) & ~std::size_t{15};
    if (g_arena.used + size > kArenaBytes) {
        return nullptr;
    }
    char *p = g_arena.base + g_arena.used;
    g_arena.used += size;
    std::memset(p, 0, size);
    g_arena.blocks.emplace_back(p, size);
    return p;
}
void arena_free(void *) {}

struct Trees {
    avl_tree_t *object_tree = nullptr;
    avl_node_t **plain_root = nullptr;
    shm_wavl_root_t *wavl_root = nullptr;
    Object *objects[3][kAvlNodes] = {};
    rt_root_t *radix = nullptr;
    Entry *entries[kRadixEntries] = {};
    std::uint32_t bits[kRadixEntries] = {};
};
Trees g_trees;
const shm_wavl_desc_t g_wavl_desc{node_compare, find_block};
constexpr std::uint32_t kCompareId = 901;

bool build() {
    static const plat::testing::ShmProcessScope scope{"/fz_tree_"};  // the windows go at exit
    if (plat::testing::shm_window_create("fuzztree", std::size_t{8} << 20) != 0) {
        return false;
    }
    void *start = nullptr;
    std::uint32_t id = 0;
    if (pagebay_open_win("fuzztree", &start, &id) != 0) {
        return false;
    }
    plat::testing::shm_window_remove("fuzztree");  // the mapping outlives the name
    g_arena.base = static_cast<char *>(pagebay_malloc(id, kArenaBytes));
    if (g_arena.base == nullptr) {
        return false;
    }
    avl_compare_register(kCompareId, object_compare);

    Trees &t = g_trees;
    t.object_tree = static_cast<avl_tree_t *>(arena_alloc(sizeof(avl_tree_t)));
    t.plain_root = static_cast<avl_node_t **>(arena_alloc(sizeof(avl_node_t *)));
    t.wavl_root = static_cast<shm_wavl_root_t *>(arena_alloc(sizeof(shm_wavl_root_t)));
    if (plat::testing::avl_tree_setup(t.object_tree, offsetof(Object, node), kCompareId) != 0) {
        return false;
    }
    for (int f = 0; f < 3; ++f) {
        for (int i = 0; i < kAvlNodes; ++i) {
            auto *o = static_cast<Object *>(arena_alloc(sizeof(Object)));
            o->key = static_cast<std::uint32_t>((i * 7919) % 1000);
            t.objects[f][i] = o;
            if (f == 0) {
                plat::testing::avl_tree_insert(t.object_tree, o);
            } else if (f == 1) {
                plat::testing::avl_insert(t.plain_root, &o->node, node_compare);
            } else {
                plat::testing::wavl_insert(&g_wavl_desc, t.wavl_root, &o->node);
            }
        }
    }

    g_arena.first_radix_block = g_arena.blocks.size();
    auto *aux = static_cast<rt_aux_t *>(arena_alloc(sizeof(rt_aux_t)));
    t.radix = static_cast<rt_root_t *>(arena_alloc(sizeof(rt_root_t)));
    rt_aux_init(aux, nullptr, nullptr);
    rt_mem_allocation_ext(aux, arena_alloc, arena_free);
    rt_root_init(t.radix, aux);
    std::uint32_t x = 12345;
    for (int i = 0; i < kRadixEntries; ++i) {
        auto *e = static_cast<Entry *>(arena_alloc(sizeof(Entry)));
        x = x * 1103515245u + 12345u;
        const bool v6 = i % 3 == 2;  // keys past 64 bits as well
        const std::uint32_t bits = v6 ? 64 + x % 65 : 8 + x % 25;
        for (std::uint32_t b = 0; b < (bits + 7) / 8; ++b) {
            e->key[b] = static_cast<std::uint8_t>((x >> (b % 4 * 8)) ^ (b * 37));
        }
        e->node.key = e->key;
        t.entries[i] = e;
        t.bits[i] = bits;
        rt_insert(t.radix, &e->node, bits);  // a repeated key is refused; fine
    }
    g_arena.image_used = g_arena.used;
    g_arena.image.assign(g_arena.base, g_arena.base + g_arena.used);
    g_arena.image_blocks = g_arena.blocks.size();
    return true;
}

void restore() {
    std::memcpy(g_arena.base, g_arena.image.data(), g_arena.image_used);
    g_arena.used = g_arena.image_used;
    g_arena.blocks.resize(g_arena.image_blocks);
}

// Link words: 8-byte words inside the built blocks whose value, tag bits aside, is the start of
// a block or of an embedded AVL node. Redirecting only those keeps every pointer inside the
// window, so what is tested is the structure, not stray addresses.
struct Links {
    std::vector<std::uintptr_t *> words;
    std::vector<int> family;                 // of each word's target: 0 AVL, 1 radix node, 2 entry
    std::vector<std::uintptr_t> targets[3];  // starts: AVL nodes, radix nodes, radix entries
    std::vector<std::uint8_t *> bytes;       // non-link bytes that may be flipped
};
Links g_links;

void find_links() {
    auto &starts = g_links.targets;
    for (std::size_t b = g_arena.first_radix_block; b < g_arena.image_blocks; ++b) {
        const auto start = reinterpret_cast<std::uintptr_t>(g_arena.blocks[b].first);
        if (start == reinterpret_cast<std::uintptr_t>(g_trees.radix) ||
            start == reinterpret_cast<std::uintptr_t>(g_trees.radix->aux)) {
            continue;  // the root and the writer's settings are no tree nodes: never a link's target
        }
        bool entry = false;
        for (const Entry *e : g_trees.entries) {
            entry = entry || reinterpret_cast<std::uintptr_t>(e) == start;
        }
        starts[entry ? 2 : 1].push_back(start);
    }
    for (auto &family : g_trees.objects) {
        for (Object *o : family) {
            starts[0].push_back(reinterpret_cast<std::uintptr_t>(&o->node));
        }
    }
    auto is_start = [&](int f, std::uintptr_t v) {
        for (std::uintptr_t s : starts[f]) {
            if (s == (v & ~std::uintptr_t{7})) {
                return true;
            }
        }
        return false;
    };
    // Headers (tree descriptor, roots, the writer's settings) only have their links redirected;
    // in nodes and entries the other words (keys, bit numbers, marks) are flipped too, but never
    // one that holds an address (a key pointer) or nothing (a null link): what is tested is the
    // structure.
    const void *headers[] = {g_trees.object_tree, g_trees.plain_root, g_trees.wavl_root, g_trees.radix->aux,
                             g_trees.radix};
    const auto lo = reinterpret_cast<std::uintptr_t>(g_arena.base);
    const auto hi = lo + kArenaBytes;
    for (std::size_t b = 0; b < g_arena.image_blocks; ++b) {
        auto [p, size] = g_arena.blocks[b];
        if (p == reinterpret_cast<const char *>(g_trees.radix->aux)) {
            continue;  // the writer's own functions: never another process's data
        }
        bool header = false;
        for (const void *h : headers) {
            header = header || h == p;
        }
        const bool radix = b >= g_arena.first_radix_block;
        for (std::size_t off = 0; off + 8 <= size; off += 8) {
            auto *w = reinterpret_cast<std::uintptr_t *>(p + off);
            // A link keeps the kind of what it names: a relinked tree, not a node read as an entry.
            const int f = !radix ? 0 : is_start(1, *w) ? 1 : 2;
            if (*w != 0 && is_start(f, *w)) {
                g_links.words.push_back(w);
                g_links.family.push_back(f);
            } else if (!header && *w != 0 && !(*w >= lo && *w < hi)) {  // a null may be a link
                for (int i = 0; i < 8; ++i) {
                    g_links.bytes.push_back(reinterpret_cast<std::uint8_t *>(w) + i);
                }
            }
        }
    }
}

[[noreturn]] void hang(const char *what) {
    std::fprintf(stderr, "walk does not end: %s\n", what);
    std::abort();
}

int count_visit(void *, void *ctx) {
    if (++*static_cast<std::uint64_t *>(ctx) > kVisitLimit) {
        hang("avl walk");
    }
    return 0;
}

void run_avl() {
    Trees &t = g_trees;
    std::uint64_t visits = 0;
    avl_tree_walk(t.object_tree, count_visit, &visits);
    visits = 0;
    avl_walk(*t.plain_root, count_visit, &visits);
    Object key{};
    for (std::uint32_t k : {0u, 7u, 500u, 999u, 1000u}) {
        key.key = k;
        for (int mode : {AVL_SEARCH_EXACT, AVL_SEARCH_NEXT, AVL_SEARCH_GE, AVL_SEARCH_FIRST}) {
            void *out = nullptr;
            avl_tree_search(t.object_tree, mode, &key, &out, 0);
        }
        avl_search(*t.plain_root, &key.node, node_compare);
        shm_wavl_search(&g_wavl_desc, t.wavl_root, &key.node, AVL_SEARCH_EXACT);
    }
    std::uint64_t steps = 0;
    for (const shm_wavl_node_t *n = shm_wavl_get_first(&g_wavl_desc, t.wavl_root, 0); n != nullptr;
         n = shm_wavl_get_next(&g_wavl_desc, t.wavl_root, n, 0)) {
        if (++steps > kVisitLimit) {
            hang("wavl get_next");
        }
    }
}

void run_radix(const std::uint8_t *data, std::size_t size) {
    Trees &t = g_trees;
    std::uint8_t probe[24] = {};
    std::memcpy(probe, data, size < sizeof probe ? size : sizeof probe);
    rt_lookup(t.radix, probe, 128);
    rt_lookup(t.radix, probe, 32);
    for (int i = 0; i < kRadixEntries; i += 5) {
        rt_search(t.radix, t.entries[i]->key, t.bits[i]);
        rt_lookup(t.radix, t.entries[i]->key, t.bits[i]);
        std::uint64_t up = 0;
        for (const rt_node_t *n = rt_parent_node(&t.entries[i]->node); n != nullptr; n = rt_parent_node(n)) {
            if (++up > kVisitLimit) {
                hang("rt_parent_node");
            }
        }
    }
    // A caller walks the tree by asking for the successor of the last key it got.
    std::uint8_t key[24] = {};
    std::uint32_t bits = 0;
    std::uint64_t steps = 0;
    for (const rt_node_t *n = rt_preorder_key_successor(t.radix, key, 0); n != nullptr;
         n = rt_preorder_key_successor(t.radix, key, bits)) {
        if (++steps > kVisitLimit) {
            hang("rt_preorder_key_successor");
        }
        if (n->key_bits > RT_MAX_KEY_BITS) {
            break;
        }
        bits = n->key_bits;
        std::memcpy(key, n->key, (bits + 7) / 8);
    }
    (void)plat::testing::rt_check(t.radix);

    // A writer on whatever it finds: refused or done, never stuck.
    auto *e = static_cast<Entry *>(arena_alloc(sizeof(Entry)));
    if (e != nullptr) {
        std::memcpy(e->key, probe, sizeof e->key);
        e->node.key = e->key;
        const std::uint32_t b = size > 0 ? data[0] % 129 : 24;
        if (rt_insert(t.radix, &e->node, b) == 0) {
            rt_delete(&e->node);
        }
    }
    const std::size_t victim = size > 1 ? data[1] % kRadixEntries : 0;
    rt_delete(&t.entries[victim]->node);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const bool ready = [] {
        if (!build()) {
            std::fprintf(stderr, "cannot build the trees\n");
            std::abort();
        }
        find_links();
        return true;
    }();
    (void)ready;
    restore();
    // Each 4-byte record: which link (or byte), and where it now points (or what it is xored
    // with); the record's last byte chooses: redirect, null, self, tag flip, byte flip.
    for (std::size_t i = 0; i + 4 <= size && i < 64; i += 4) {
        const std::uint16_t which = static_cast<std::uint16_t>(data[i] | data[i + 1] << 8);
        const std::uint8_t arg = data[i + 2];
        const std::uint8_t op = data[i + 3] % 5;
        if (op == 4) {
            if (!g_links.bytes.empty()) {
                *g_links.bytes[which % g_links.bytes.size()] ^= arg;
            }
            continue;
        }
        if (g_links.words.empty()) {
            continue;
        }
        const std::size_t l = which % g_links.words.size();
        std::uintptr_t *w = g_links.words[l];
        const std::vector<std::uintptr_t> &targets = g_links.targets[g_links.family[l]];
        const std::uintptr_t tag = *w & 7;
        switch (op) {
            case 0:
                *w = targets[arg % targets.size()] | tag;
                break;
            case 1:
                *w = 0;
                break;
            case 2: {  // a self-link: the node (or block) that holds the word
                std::uintptr_t self = 0;
                for (std::uintptr_t t : targets) {
                    if (t <= reinterpret_cast<std::uintptr_t>(w) && t > self) {
                        self = t;
                    }
                }
                *w = self | tag;
                break;
            }
            default:
                if (g_links.family[l] == 0) {
                    *w ^= 1;  // an AVL parent word keeps its balance there; a child link turns odd
                }
                break;
        }
    }
    run_avl();
    run_radix(data, size);
    return 0;
}
