/*
 * Runs one set of checks over three kinds of balanced tree by hiding each behind an interface that
 * takes keys and gives keys back. One kind keeps its records in a shared-memory window, while the
 * other two own theirs on the heap through a map beside the tree. The tests compare searches and
 * walks with a fixed table and with a std::map, then break links on purpose and check that walks
 * and searches still end. The tree code reaches keys by fixed byte distances from an object or a
 * node, so the record structs, the compare functions and those distances have to change together.
 */
#include "plat/avl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "plat/testing.h"
#include "plat/testing_shm.h"

namespace {

using plat::testing::ShmWindow;

// The result is 0 for less, 1 for equal and 2 for greater, not the negative, zero and positive of
// memcmp: order(5, 9) is 0, order(7, 7) is 1 and order(9, 5) is 2.
int order(std::uint32_t a, std::uint32_t b) { return a < b ? 0 : (a == b ? 1 : 2); }

// Records as the callers lay them out: the key where their compare reads it.
//  - tree-object family: an interface list, 16-bit id at offset 24 of the object;
//  - plain family: an NHID entry, node at 48 and u32 id at 112 (node + 64);
//  - WAVL: a cofo entry, node at 24 and u32 table id at 40 (node + 16).
int intf_list_compare(const void *a, const void *b) {
    // The arguments are object starts, unlike in the two compares below, which get node addresses.
    // The ids are copied out with memcpy because an object is raw bytes, such as the char arrays
    // the tests use as keys, with no promise of alignment.
    std::uint16_t x, y;
    std::memcpy(&x, static_cast<const char *>(a) + 24, 2);
    std::memcpy(&y, static_cast<const char *>(b) + 24, 2);
    return order(x, y);
}
struct NhidEntry {
    char head[48];
    avl_node_t node;
    char mid[40];
    std::uint32_t nhid;
};
// nhid_compare reads at a fixed distance from the node, so a change in the size of the node has to
// fail the build here rather than compare the wrong bytes. The sum is 48 + 24 for the node + 40 =
// 112.
static_assert(offsetof(NhidEntry, nhid) == 112);
int nhid_compare(const void *a, const void *b) {
    // Starting from the node at 48, 64 bytes further is 112, the offset of nhid. A search key must
    // therefore be a whole NhidEntry, since the compare reads well past the node itself.
    return order(*reinterpret_cast<const std::uint32_t *>(static_cast<const char *>(a) + 64),
                 *reinterpret_cast<const std::uint32_t *>(static_cast<const char *>(b) + 64));
}
struct CofoEntry {
    char head[24];
    shm_wavl_node_t node;
    std::uint32_t table_id;
};
int cofo_compare(const void *a, const void *b) {
    // The id is read 24 bytes past the node address, so a search key has to be a whole CofoEntry
    // and not a bare node.
    return order(*reinterpret_cast<const std::uint32_t *>(static_cast<const char *>(a) + 24),
                 *reinterpret_cast<const std::uint32_t *>(static_cast<const char *>(b) + 24));
}
// Undoes the 24 bytes of CofoEntry::head, so the two numbers have to change together.
void *cofo_findblock(void *node) { return static_cast<char *>(node) - 24; }

// The tree stores this id instead of a function pointer, as a function's address means nothing in
// another process that maps the same window.
constexpr std::uint32_t kIntfListCompare = 7;
// ObjectFamily::height() steps back from node to object by the literal 280, which has to stay
// equal to this value.
constexpr std::uint32_t kIntfListPayload = 280;

// The three families behind one interface: keys in, search results out as keys (-1: none).
struct Family {
    // Set in the body of each constructor. It labels failure messages, and the damage test also
    // compares it with "plain" to pick the expected status.
    const char *name;
    // The families are destroyed through unique_ptr<Family>, so without a virtual destructor the
    // window of ObjectFamily would not be closed properly.
    virtual ~Family() = default;
    // The key must not be in the tree yet, and for remove() it must be: the implementations look
    // it up with operator[], which would make an empty map entry for an unknown key.
    virtual void insert(std::uint32_t key) = 0;
    virtual void remove(std::uint32_t key) = 0;
    // Returns the key found, -1 for none, or -2 when the family does not support the mode. A long
    // is wider than the 32-bit key here, so neither marker can be mistaken for a key.
    virtual long search(int mode, std::uint32_t key) = 0;
    virtual std::vector<std::uint32_t> walk() = 0;
    // A negative result means the tree broke one of its rules, and `why` then holds the text for
    // the failure message.
    virtual int height(std::string *why) = 0;
    // For damaging a tree: the node of a key and the tree's root word.
    virtual avl_node_t *node(std::uint32_t key) = 0;
    // Gives the address of the root pointer, not its value, so that a test can save it and write
    // it back.
    virtual avl_node_t **root_word() = 0;
    // A walk that counts its visits: the walk's status (WAVL: AVL_E_CORRUPT for a null with
    // errno EUCLEAN). Exact search: the status (the plain family has none: 0 or not found).
    virtual std::uint32_t counted_walk(long *visits) = 0;
    virtual std::uint32_t search_status(std::uint32_t key) = 0;
};

// ctx must point to a long. Returning 0 lets the walk go on; a nonzero word would end it early.
int count_visit(void *, void *ctx) {
    ++*static_cast<long *>(ctx);
    return 0;
}

struct ObjectFamily : Family {
    // One window per test: CTest runs the cases of this program in parallel, same prefix.
    std::string win =
        std::string("avl_") +
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 12);
    // Declared after win, as members are built in declaration order and the window takes its name
    // from win. That name keeps 12 characters of the test's name, e.g. avl_CompareIdsAn, so a new
    // test here needs a name that differs within its first 12 characters.
    ShmWindow window{win, 32 << 20};
    void *start = nullptr;
    std::uint32_t id = 0;
    avl_tree_t *tree = nullptr;
    // Maps a key to the address of its object in the window. The map owns nothing: remove() frees
    // an object by hand, and the destructor does not free the remaining ones one by one.
    std::map<std::uint32_t, char *> objects;
    // The window comes first, because the tree header itself is allocated from its id. The checks
    // are EXPECT and not ASSERT, since a fatal gtest assertion returns from the function and
    // cannot be used in a constructor.
    ObjectFamily() {
        name = "tree-object";
        EXPECT_EQ(pagebay_open_win(win.c_str(), &start, &id), 0u);
        avl_compare_register(kIntfListCompare, intf_list_compare);
        tree = static_cast<avl_tree_t *>(pagebay_malloc(id, sizeof(avl_tree_t)));
        EXPECT_EQ(plat::testing::avl_tree_setup(tree, kIntfListPayload, kIntfListCompare), 0u);
    }
    ~ObjectFamily() override { pagebay_close(id, 0); }
    void insert(std::uint32_t key) override {
        auto *o = static_cast<char *>(pagebay_malloc(id, avl_tree_object_size(kIntfListPayload)));
        // The tree sees the low 16 bits only, while the map keeps the full key. Keys must stay
        // below 65536: 65541 would go into the tree as 5.
        const auto k = static_cast<std::uint16_t>(key);
        std::memcpy(o + 24, &k, 2);
        // On failure this leaves insert() but not the test that called it, and the key is not
        // recorded in objects.
        ASSERT_EQ(plat::testing::avl_tree_insert(tree, o), 0u);
        objects[key] = o;
    }
    void remove(std::uint32_t key) override {
        ASSERT_EQ(plat::testing::avl_tree_remove(tree, objects[key]), 0u);
        // Freed after the unlinking, because until then its neighbours in the tree still point
        // into this object.
        pagebay_free(objects[key]);
        objects.erase(key);
    }
    long search(int mode, std::uint32_t key) override {
        // The caller's way: a zeroed key buffer made a search object, id at offset 24.
        std::vector<char> buf(avl_tree_object_size(kIntfListPayload));
        EXPECT_EQ(avl_tree_init_object(tree, buf.data()), 0u);
        const auto k = static_cast<std::uint16_t>(key);
        std::memcpy(buf.data() + 24, &k, 2);
        void *out = nullptr;
        const std::uint32_t st = avl_tree_search(tree, mode, buf.data(), &out, 0);
        // The search context form with the compare in its last word answers the same.
        shm_avl_search_ctx_t ctx{};
        ctx.compare = intf_list_compare;
        void *out2 = nullptr;
        EXPECT_EQ(shm_avl_tree_search(&ctx, tree, mode, buf.data(), &out2, 0), st);
        // Both forms must give the same object, not merely an equal key, and both must give null
        // when nothing is found.
        EXPECT_EQ(out2, out);
        if (st == AVL_E_NOT_FOUND) {
            EXPECT_EQ(out, nullptr);
            return -1;
        }
        EXPECT_EQ(st, 0u);
        std::uint16_t got;
        std::memcpy(&got, static_cast<char *>(out) + 24, 2);
        return got;
    }
    std::vector<std::uint32_t> walk() override {
        std::vector<std::uint32_t> keys;
        // The callback captures nothing, so that it converts to a plain function pointer. The
        // vector reaches it through ctx instead.
        EXPECT_EQ(avl_tree_walk(
                      tree,
                      [](void *o, void *ctx) {
                          std::uint16_t k;
                          std::memcpy(&k, static_cast<char *>(o) + 24, 2);
                          static_cast<std::vector<std::uint32_t> *>(ctx)->push_back(k);
                          return 0;
                      },
                      &keys),
                  0u);
        return keys;
    }
    avl_node_t *node(std::uint32_t key) override {
        // The node's place is read from the tree header. at() throws for a key that was not
        // inserted, where operator[] would hand back a null object.
        return reinterpret_cast<avl_node_t *>(objects.at(key) + tree->node_offset);
    }
    avl_node_t **root_word() override { return &tree->root; }
    std::uint32_t counted_walk(long *visits) override { return avl_tree_walk(tree, count_visit, visits); }
    std::uint32_t search_status(std::uint32_t key) override {
        std::vector<char> buf(avl_tree_object_size(kIntfListPayload));
        const auto k = static_cast<std::uint16_t>(key);
        std::memcpy(buf.data() + 24, &k, 2);
        void *out = nullptr;
        return avl_tree_search(tree, AVL_SEARCH_EXACT, buf.data(), &out, 0);
    }
    int height(std::string *why) override {
        return plat::testing::avl_check(
            tree->root,
            [](const void *a, const void *b) {
                // The checker passes node addresses, but intf_list_compare expects object starts.
                // Stepping back 280 and then reading at 24 puts the id 256 bytes before the node.
                return intf_list_compare(static_cast<const char *>(a) - 280,
                                         static_cast<const char *>(b) - 280);
            },
            why);
    }
};

struct PlainFamily : Family {
    avl_node_t *root = nullptr;
    // Owns the entries. The tree points into them, so they are held by unique_ptr: moving the
    // pointer into the map leaves the entry at its address.
    std::map<std::uint32_t, std::unique_ptr<NhidEntry>> entries;
    PlainFamily() { name = "plain"; }
    void insert(std::uint32_t key) override {
        auto e = std::make_unique<NhidEntry>();
        e->nhid = key;
        ASSERT_EQ(plat::testing::avl_insert(&root, &e->node, nhid_compare), nullptr);
        entries[key] = std::move(e);
    }
    void remove(std::uint32_t key) override {
        // Unlinked before the erase, which frees the entry and would otherwise leave links to
        // freed memory in the tree.
        plat::testing::avl_remove(&root, &entries[key]->node);
        entries.erase(key);
    }
    long search(int mode, std::uint32_t key) override {
        if (mode != AVL_SEARCH_EXACT) {
            return -2;  // the plain search is exact only
        }
        // A zeroed entry on the stack serves as the key. Its node is in no tree and is there to
        // give the compare an address from which the id lies 64 bytes on.
        NhidEntry k{};
        k.nhid = key;
        const avl_node_t *n = avl_search(root, &k.node, nhid_compare);
        // The search gives a node, and 48 bytes before it is the entry. The long{} braces accept
        // the 32-bit id because it cannot lose bits.
        return n == nullptr
                   ? -1L
                   : long{reinterpret_cast<const NhidEntry *>(reinterpret_cast<const char *>(n) - 48)->nhid};
    }
    std::vector<std::uint32_t> walk() override {
        std::vector<std::uint32_t> keys;
        EXPECT_EQ(avl_walk(
                      root,
                      [](void *n, void *ctx) {
                          static_cast<std::vector<std::uint32_t> *>(ctx)->push_back(
                              reinterpret_cast<NhidEntry *>(static_cast<char *>(n) - 48)->nhid);
                          return 0;
                      },
                      &keys),
                  0u);
        return keys;
    }
    int height(std::string *why) override { return plat::testing::avl_check(root, nhid_compare, why); }
    avl_node_t *node(std::uint32_t key) override { return &entries.at(key)->node; }
    avl_node_t **root_word() override { return &root; }
    std::uint32_t counted_walk(long *visits) override { return avl_walk(root, count_visit, visits); }
    std::uint32_t search_status(std::uint32_t key) override {
        NhidEntry k{};
        k.nhid = key;
        // avl_search answers with a pointer alone, so damage met on the way down looks the same as
        // a missing key.
        return avl_search(root, &k.node, nhid_compare) != nullptr ? 0 : AVL_E_NOT_FOUND;
    }
};

struct WavlFamily : Family {
    shm_wavl_root_t root{};
    // Pairs the key order with the step from node to entry. The library calls below take it along
    // with the root, which holds neither.
    shm_wavl_desc_t desc{cofo_compare, cofo_findblock};
    std::map<std::uint32_t, std::unique_ptr<CofoEntry>> entries;
    WavlFamily() { name = "wavl"; }
    void insert(std::uint32_t key) override {
        auto e = std::make_unique<CofoEntry>();
        e->table_id = key;
        ASSERT_EQ(plat::testing::wavl_insert(&desc, &root, &e->node), nullptr);
        entries[key] = std::move(e);
    }
    void remove(std::uint32_t key) override {
        plat::testing::wavl_remove(&root, &entries[key]->node);
        entries.erase(key);
    }
    long search(int mode, std::uint32_t key) override {
        if (mode != AVL_SEARCH_EXACT) {
            return -2;
        }
        CofoEntry k{};
        k.table_id = key;
        shm_wavl_node_t *n = shm_wavl_search(&desc, &root, &k.node, 1);
        return n == nullptr ? -1L : long{static_cast<CofoEntry *>(desc.findblock(n))->table_id};
    }
    std::vector<std::uint32_t> walk() override {
        std::vector<std::uint32_t> keys;
        // This loop ends at the first null and does not look at errno, so on a damaged tree it
        // would just give a short list. counted_walk() is the one that tells the two apart.
        for (shm_wavl_node_t *n = shm_wavl_get_first(&desc, &root, 0); n != nullptr;
             n = shm_wavl_get_next(&desc, &root, n, 0)) {
            keys.push_back(static_cast<CofoEntry *>(desc.findblock(n))->table_id);
        }
        return keys;
    }
    int height(std::string *why) override { return plat::testing::avl_check(root.root, cofo_compare, why); }
    avl_node_t *node(std::uint32_t key) override { return &entries.at(key)->node; }
    avl_node_t **root_word() override { return &root.root; }
    std::uint32_t counted_walk(long *visits) override {
        // Library calls do not reset errno when they succeed, so an EUCLEAN left by an earlier
        // search would be taken for damage in this walk.
        errno = 0;
        for (shm_wavl_node_t *n = shm_wavl_get_first(&desc, &root, 0); n != nullptr;
             n = shm_wavl_get_next(&desc, &root, n, 0)) {
            ++*visits;
        }
        return errno == EUCLEAN ? AVL_E_CORRUPT : 0;
    }
    std::uint32_t search_status(std::uint32_t key) override {
        CofoEntry k{};
        k.table_id = key;
        // Cleared for the same reason as in counted_walk(): a null result means damage or a
        // missing key, and errno alone separates them.
        errno = 0;
        if (shm_wavl_search(&desc, &root, &k.node, 1) != nullptr) {
            return 0;
        }
        return errno == EUCLEAN ? AVL_E_CORRUPT : AVL_E_NOT_FOUND;
    }
};

// Must be called while a test is running, since ObjectFamily names its window after the current
// test. The trees come back empty and last as long as the returned vector.
std::vector<std::unique_ptr<Family>> families() {
    std::vector<std::unique_ptr<Family>> out;
    out.push_back(std::make_unique<ObjectFamily>());
    out.push_back(std::make_unique<PlainFamily>());
    out.push_back(std::make_unique<WavlFamily>());
    return out;
}

TEST(Avl, SearchModes) {
    struct Case {
        int mode;
        std::uint32_t key;
        long want;  // -1 not found
    };
    // With the keys 10, 20 and 30, NEXT is strictly greater (20 gives 30) and GE accepts an equal
    // key (20 gives 20, 21 gives 30). FIRST ignores the key, so 99 still gives 10.
    const Case cases[] = {
        {AVL_SEARCH_EXACT, 20, 20}, {AVL_SEARCH_EXACT, 25, -1}, {AVL_SEARCH_EXACT, 5, -1},
        {AVL_SEARCH_NEXT, 20, 30},  {AVL_SEARCH_NEXT, 25, 30},  {AVL_SEARCH_NEXT, 5, 10},
        {AVL_SEARCH_NEXT, 30, -1},  {AVL_SEARCH_GE, 20, 20},    {AVL_SEARCH_GE, 21, 30},
        {AVL_SEARCH_GE, 31, -1},    {AVL_SEARCH_FIRST, 99, 10},
    };
    for (auto &f : families()) {
        EXPECT_EQ(f->search(AVL_SEARCH_EXACT, 1), -1) << f->name << " empty";
        for (std::uint32_t k : {20u, 10u, 30u}) {
            f->insert(k);
        }
        for (const Case &c : cases) {
            const long got = f->search(c.mode, c.key);
            // A -2 says the family has no such mode, so the row is skipped for it.
            if (got != -2) {
                EXPECT_EQ(got, c.want) << f->name << " mode " << c.mode << " key " << c.key;
            }
        }
        EXPECT_EQ(f->walk(), (std::vector<std::uint32_t>{10, 20, 30})) << f->name;
    }
}

TEST(Avl, MatchesAnOrderedMapThroughRandomChurn) {
    // The fixed seed makes a failure repeatable. The generator runs on from one family to the
    // next, so each gets a different sequence of keys.
    std::mt19937 rng(1234);
    for (auto &f : families()) {
        std::map<std::uint32_t, bool> ref;
        for (int round = 0; round < 4000; ++round) {
            // A key drawn while present is removed, otherwise it is inserted, so no family sees a
            // duplicate insert or the removal of a missing key.
            const std::uint32_t key = rng() % 3000;
            if (ref.count(key) != 0) {
                f->remove(key);
                ref.erase(key);
            } else {
                f->insert(key);
                ref[key] = true;
            }
            // The full comparison runs at rounds 499, 999 and so on up to 3999, eight times per
            // family.
            if (round % 500 != 499) {
                continue;
            }
            std::string why;
            const int h = f->height(&why);
            ASSERT_GE(h, 0) << f->name << ": " << why;
            // The height of an AVL tree stays below about 1.44 * log2(n + 2). With 1000 keys the
            // limit here is 1.45 * 9.97, about 14.45, so a height of 15 would fail.
            EXPECT_LE(h, 1.45 * std::log2(ref.size() + 2)) << f->name;
            std::vector<std::uint32_t> want;
            for (auto &kv : ref) {
                want.push_back(kv.first);
            }
            ASSERT_EQ(f->walk(), want) << f->name;
            for (int probe = 0; probe < 200; ++probe) {
                // Probes go up to 3099 while keys stop at 2999, so some fall past the largest key
                // and must find nothing in any mode.
                const std::uint32_t k = rng() % 3100;
                // lower_bound is the first key not less than k, which is what GE means;
                // upper_bound is the first key greater than k, which is NEXT.
                auto ge = ref.lower_bound(k);
                auto gt = ref.upper_bound(k);
                EXPECT_EQ(f->search(AVL_SEARCH_EXACT, k), ref.count(k) ? long(k) : -1);
                const long next = f->search(AVL_SEARCH_NEXT, k);
                if (next != -2) {
                    EXPECT_EQ(next, gt == ref.end() ? -1 : long(gt->first));
                    EXPECT_EQ(f->search(AVL_SEARCH_GE, k), ge == ref.end() ? -1 : long(ge->first));
                }
            }
        }
    }
}

TEST(Avl, CompareIdsAndBadInput) {
    ObjectFamily f;
    f.insert(5);
    // Another id that nothing registered in this process: no compare, unless the caller's
    // search context supplies one.
    avl_tree_t other = *f.tree;
    // `other` is a copy of the header only and shares its nodes with f.tree, so it is used for
    // searches and not for inserts or removes.
    other.compare_id = 999;
    // Starts as a non-null pointer, so the null check after the search proves that a failing
    // search clears it.
    void *out = &other;
    char key[304] = {};
    key[24] = 5;
    EXPECT_EQ(avl_tree_search(&other, AVL_SEARCH_EXACT, key, &out, 0), AVL_E_NO_COMPARE);
    EXPECT_EQ(out, nullptr);
    shm_avl_search_ctx_t ctx{};
    ctx.compare = intf_list_compare;
    EXPECT_EQ(shm_avl_tree_search(&ctx, &other, AVL_SEARCH_EXACT, key, &out, 0), 0u);
    EXPECT_EQ(avl_tree_search(f.tree, 3, key, &out, 0), AVL_E_INVAL);  // unknown mode
    EXPECT_EQ(avl_tree_search(nullptr, AVL_SEARCH_EXACT, key, &out, 0), AVL_E_INVAL);
    // The key is present, so 0x1234 can come only from the planted failure. It has to be used up
    // by this one call, as the later searches expect statuses of their own.
    plat::testing::fail_call("avl_tree_search", 1, 0x1234);
    EXPECT_EQ(avl_tree_search(f.tree, AVL_SEARCH_EXACT, key, &out, 0), 0x1234u);
    EXPECT_EQ(plat::testing::avl_tree_insert(f.tree, f.objects[5]), AVL_E_EXISTS);

    // The key object allocated in shared memory has the tree's object size.
    void *holder = nullptr;
    shm_avl_alloc_ctx_t alloc{
        [](void *arg, std::size_t size) { return pagebay_malloc(*static_cast<std::uint32_t *>(arg), size); },
        &f.id};
    ASSERT_EQ(shm_avl_tree_allocate_object(f.tree, &alloc, &holder, 128), 0u);
    EXPECT_GE(reinterpret_cast<std::uintptr_t>(holder), reinterpret_cast<std::uintptr_t>(f.start));

    // A walk stops at the callback's word; a damaged tree (a cycle) ends with an error.
    f.insert(6);
    f.insert(7);
    int seen = 0;
    // The second visit returns 1, which ends the walk after two of three nodes. Stopping early is
    // not an error, so the status is still 0.
    EXPECT_EQ(avl_tree_walk(
                  f.tree, [](void *, void *ctx) -> int { return ++*static_cast<int *>(ctx) == 2; }, &seen),
              0u);
    EXPECT_EQ(seen, 2);
    avl_node_t *top = f.tree->root;
    avl_node_t *saved = top->left;
    // Inserting 5, 6 and 7 in order rotates 6 to the top. The search for 1 then turns left at 6
    // again and again, so something other than a null link has to end it.
    top->left = top;
    key[24] = 1;
    EXPECT_EQ(avl_tree_search(f.tree, AVL_SEARCH_EXACT, key, &out, 0), AVL_E_CORRUPT);
    EXPECT_EQ(avl_tree_walk(
                  f.tree, [](void *, void *) { return 0; }, nullptr),
              AVL_E_CORRUPT);
    EXPECT_EQ(avl_walk(
                  top, [](void *, void *) { return 0; }, nullptr),
              AVL_E_CORRUPT);
    top->left = saved;
}

// Trees in a window are written by another process: a damaged one must give an error, never a
// walk or search that goes round for ever (under the window lock, every process would stop).
// Each damage is planted into a sound tree of seven nodes and taken out again.
TEST(Avl, DamagedTreesEndWithAnError) {
    alarm(60);  // a walk that goes round ends the program instead of the test run
    using Plant = std::function<void(Family &)>;
    auto n = [](Family &f, std::uint32_t key) { return f.node(key); };
    struct Damage {
        const char *name;
        Plant plant;
        std::uint32_t probe;  // a key whose search meets the damage
    };
    // The probes follow the search path to the broken link: 80 goes 40, 60, 70 and then right, 5
    // goes 40, 20, 10 and then left, and 25 goes 40, 20 and then right.
    const Damage damages[] = {
        {"right link to itself", [&](Family &f) { n(f, 70)->right = n(f, 70); }, 80},
        {"left link to itself", [&](Family &f) { n(f, 10)->left = n(f, 10); }, 5},
        {"two-node cycle", [&](Family &f) { n(f, 70)->right = n(f, 60); }, 80},
        {"link back to the root", [&](Family &f) { n(f, 70)->right = n(f, 40); }, 80},
        {"root and child point at each other",
         [&](Family &f) {
             // Both ends are changed, so that the parent word of 40 agrees with the false link
             // from 60 and comparing the two finds no conflict.
             n(f, 60)->right = n(f, 40);
             n(f, 40)->parent_balance = reinterpret_cast<std::uintptr_t>(n(f, 60));
         },
         80},
        {"both links to one child", [&](Family &f) { n(f, 20)->right = n(f, 10); }, 25},
        {"link into the middle of a node",
         [&](Family &f) {
             n(f, 70)->right = reinterpret_cast<avl_node_t *>(reinterpret_cast<char *>(n(f, 60)) + 4);
         },
         80},
        {"child that names another parent", [&](Family &f) { n(f, 70)->right = n(f, 10); }, 80},
    };
    constexpr std::uint32_t kKeys[] = {40, 20, 60, 10, 30, 50, 70};  // a full tree of height 3
    for (auto &f : families()) {
        // The keys go in level by level, so no insert rotates: 40 on top, 20 and 60 below it, then
        // the leaves 10, 30, 50 and 70. The planted links rely on this shape.
        for (std::uint32_t k : kKeys) {
            f->insert(k);
        }
        for (const Damage &d : damages) {
            // All seven nodes and the root word are saved, so putting them back does not depend on
            // which links a damage touched.
            std::map<std::uint32_t, avl_node_t> saved;
            for (std::uint32_t k : kKeys) {
                saved[k] = *f->node(k);
            }
            avl_node_t *const root = *f->root_word();
            d.plant(*f);
            long visits = 0;
            EXPECT_EQ(f->counted_walk(&visits), AVL_E_CORRUPT) << f->name << ": " << d.name;
            EXPECT_LE(visits, 7) << f->name << ": " << d.name;  // no node twice
            const std::uint32_t st = f->search_status(d.probe);
            // Either status will do, as a search need not notice the damage. With 20 linked to 10
            // on both sides, 25 can pass 10 and end at its empty right link.
            EXPECT_TRUE(st == AVL_E_CORRUPT || st == AVL_E_NOT_FOUND) << f->name << ": " << d.name;
            for (std::uint32_t k : kKeys) {
                *f->node(k) = saved[k];
            }
            *f->root_word() = root;
        }
        // The descents that can loop meet the height limit.
        n(*f, 70)->right = n(*f, 40);
        EXPECT_EQ(f->search_status(80), f->name == std::string("plain") ? AVL_E_NOT_FOUND : AVL_E_CORRUPT)
            << f->name;
        // 70 is a leaf, so null is its sound right link. The count of seven that follows also
        // shows that the repairs above left the tree whole.
        n(*f, 70)->right = nullptr;
        long visits = 0;
        EXPECT_EQ(f->counted_walk(&visits), 0u) << f->name;
        EXPECT_EQ(visits, 7) << f->name;
    }

    // A tree that keeps a count is walked for that many nodes and some slack, no more.
    ObjectFamily f;
    for (std::uint32_t k = 1; k <= 400; ++k) {
        f.insert(k);
    }
    f.tree->count = 10;
    long visits = 0;
    EXPECT_EQ(f.counted_walk(&visits), AVL_E_CORRUPT);
    // The links are sound and lead to 400 nodes, so stopping by 138 shows that the stored count is
    // what ended the walk.
    EXPECT_LE(visits, 10 + 128);
    f.tree->count = 400;
    visits = 0;
    EXPECT_EQ(f.counted_walk(&visits), 0u);
    EXPECT_EQ(visits, 400);
    // Cancels the pending alarm, which would otherwise end the process during a later test.
    alarm(0);
}

}  // namespace
