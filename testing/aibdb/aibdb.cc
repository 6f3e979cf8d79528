/*
 * Builds a shared-memory window and fills it with tables, bucket chains and interface trees, so
 * that lookups can run against entries made to order. The constructor comes first, and status()
 * must be 0 before the rest is used. An entry gets its fields in make() and its place in a chain
 * from link(), and attach() adds it to its interface's tree. Chains and trees change under the
 * window lock, and attached_ remembers which entries sit in a tree, so that remove() knows what to
 * undo.
 */
#include "aibdb/aibdb.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "aib_internal.h"
#include "plat/pagebay.h"
#include "plat/testing_shm.h"

namespace aib::testing {

namespace {

constexpr std::size_t kHeaderBytes = 4096;

// Release order: a reader that loads the new value with acquire also sees the fields written
// before it. A plain store could become visible ahead of them.
template <class T>
void publish(T &word, T value) {
    std::atomic_ref<T>(word).store(value, std::memory_order_release);
}

// The tree gets 0 when the first ifh is smaller, 1 when equal and 2 when larger, so 5 against 9
// gives 0. Comparing instead of subtracting keeps 0xFFFFFFFF above 1.
int idb_compare(const void *first, const void *second) {
    const std::uint32_t a = static_cast<const aib_idb_st *>(first)->ifh;
    const std::uint32_t b = static_cast<const aib_idb_st *>(second)->ifh;
    return a < b ? 0 : a == b ? 1 : 2;
}

// The interface's object in the interface tree, found the server's way (no client state).
aib_idb_st *find_idb(std::uint32_t ifh) {
    aib_idb_root_st *root = nullptr;
    if (aib_interface_db_init(&root) != 0 || root == nullptr || root->tree == nullptr) {
        return nullptr;
    }
    // The search key is a dummy object with just ifh filled in, which is enough because
    // idb_compare reads no other field.
    alignas(8) std::uint8_t key[128] = {};
    static_cast<aib_idb_st *>(static_cast<void *>(key))->ifh = ifh;
    void *found = nullptr;
    return avl_tree_search(root->tree, AVL_SEARCH_EXACT, key, &found, 0) == 0
               ? static_cast<aib_idb_st *>(found)
               : nullptr;
}

// Holds the window lock for the scope of a change.
class WindowLock {
public:
    WindowLock() : ok_(aib_pagebay_lock() == 0) {}
    ~WindowLock() {
        if (ok_) {
            aib_pagebay_unlock();
        }
    }
    WindowLock(const WindowLock &) = delete;
    WindowLock &operator=(const WindowLock &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

}  // namespace

aib_l3addr_st ipv4_key(const char *dotted) {
    aib_l3addr_st key{};
    inet_pton(AF_INET, dotted, key.addr);
    key.length = 4;
    return key;
}

aib_l3addr_st ipv6_key(const char *text) {
    aib_l3addr_st key{};
    inet_pton(AF_INET6, text, key.addr);
    key.length = 16;
    return key;
}

// The bytes keep the host's order, unlike those inet_pton writes: 0x100 becomes 00 01 00 00 on a
// little-endian machine.
aib_l3addr_st link_key(std::uint32_t ifh) {
    aib_l3addr_st key{};
    std::memcpy(key.addr, &ifh, sizeof ifh);
    key.length = 4;
    return key;
}

// The length is stored as given, whatever the number of bytes: {1, 2} with length 9 makes a key of
// two set bytes, zeros and length 9.
aib_l3addr_st raw_key(std::initializer_list<std::uint8_t> bytes, std::uint8_t length) {
    aib_l3addr_st key{};
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), sizeof key.addr), key.addr);
    key.length = length;
    return key;
}

AibDb::AibDb(std::size_t window_size) {
    // Each process gets its own objects (test cases run as parallel processes, scenarios in
    // forked children); claiming the prefix removes what dead processes left under it.
    plat::testing::shm_claim_process_prefix("/aibdb_");
    status_ = plat::testing::shm_window_create("aib", window_size, kHeaderBytes);
    if (status_ != 0) {
        return;
    }
    // Set as soon as the window exists, so the destructor removes it even when a later step fails.
    created_ = true;
    aib_shm_init();
    // The header, as the server sees it: the window's first bytes.
    void *start = nullptr;
    std::uint32_t id = 0;
    if (pagebay_open("aib", 0, 0, 0, AIB_SHM_HDR_SIZE, &start, &id) != 0 || id != aib_get_pagebay_id()) {
        status_ = 11;
        return;
    }
    header_ = static_cast<aib_shm_hdr_st *>(start);
    status_ = aib_init_revive_reg_ext_data_posix_robust_mutex();
}

AibDb::~AibDb() {
    if (created_) {
        plat::testing::shm_window_remove("aib");
    }
}

aib_adj_tbl_st *AibDb::table(std::uint32_t type) {
    aib_adj_tbl_st *t = nullptr;
    const zerkno rc = aib_table_oper(AIB_TABLE_OP_FIND_CREATE, type, &t, 1);
    return rc == 0 || rc == 17 ? t : nullptr;
}

std::uint32_t AibDb::row(std::uint32_t ifh, const aib_l3addr_st &key) {
    return aib::bucket_row(ifh, key.addr, key.length);
}

aib_entry_st *AibDb::make(std::uint32_t ifh, const aib_l3addr_st &key, std::uint8_t proto,
                          std::uint32_t flags, const Adj &adj) {
    aib_entry_st *e = nullptr;
    if (aib_entry_malloc(&e) != 0) {
        return nullptr;
    }
    e->ifh = ifh;
    std::memcpy(e->l3addr, key.addr, sizeof e->l3addr);
    e->l3addr_len = key.length;
    e->proto = proto;
    e->flags = flags;
    e->walk_key = adj.walk_key;
    e->adj_id = adj.adj_id;
    const std::size_t n = std::min<std::size_t>(adj.rewrite.size(), AIB_REWRITE_MAX);
    std::copy_n(adj.rewrite.begin(), n, e->rewrite);
    e->adj_mac_length = static_cast<std::uint16_t>(adj.rewrite.size());
    return e;
}

// The entry is complete before the one store that makes it reachable.
void AibDb::link(aib_entry_st **head, aib_entry_st *entry, bool at_head) {
    if (at_head) {
        entry->next = *head;
        publish(*head, entry);
        return;
    }
    // Walks the addresses of the next pointers rather than the entries, so an empty chain needs no
    // special case: `at` then still points to the head itself.
    aib_entry_st **at = head;
    while (*at != nullptr) {
        at = &(*at)->next;
    }
    publish(*at, entry);
}

aib_entry_st *AibDb::entry(aib_adj_tbl_st *table, std::uint32_t ifh, const aib_l3addr_st &key,
                           std::uint8_t proto, std::uint32_t flags, const Adj &adj) {
    if (table == nullptr) {
        return nullptr;
    }
    aib_entry_st *e = make(ifh, key, proto, flags, adj);
    if (e == nullptr) {
        return nullptr;
    }
    {
        WindowLock lock;
        aib_adj_tbl_row_st &r = table->rows[row(ifh, key)];
        // The row's largest key grows first: a walker that sees it before the entry only looks
        // in vain.
        if (adj.walk_key > r.max_walk_key) {
            publish(r.max_walk_key, adj.walk_key);
        }
        link(&r.first, e, adj.at_head);
    }
    // Runs after the lock's scope has closed, because attach() and interface() take the window
    // lock themselves.
    if (adj.on_interface && !attach(e)) {
        return nullptr;
    }
    return e;
}

aib_entry_st *AibDb::extra_entry(aib_adj_tbl_st *table, std::uint32_t ifh, const aib_l3addr_st &key,
                                 std::uint8_t proto, std::uint32_t flags, const Adj &adj) {
    if (table == nullptr) {
        return nullptr;
    }
    aib_entry_st *e = make(ifh, key, proto, flags, adj);
    if (e != nullptr) {
        WindowLock lock;
        link(&table->extra, e, adj.at_head);
    }
    return e;
}

void AibDb::remove(aib_adj_tbl_st *table, aib_entry_st *entry) {
    {
        WindowLock lock;
        // erase() returns 1 only for an entry that attach() put into a tree, so avl_remove is not
        // called on a node that was never inserted.
        if (attached_.erase(entry) != 0) {
            if (aib_idb_st *idb = find_idb(entry->ifh)) {
                plat::testing::avl_remove(&idb->adj_tree, &entry->tree_node);
            }
        }
        aib_adj_tbl_row_st &r = table->rows[aib::entry_row(entry)];
        for (aib_entry_st **head : {&r.first, &table->extra}) {
            for (aib_entry_st **at = head; *at != nullptr; at = &(*at)->next) {
                if (*at == entry) {
                    publish(*at, entry->next);  // unlinked before it goes back to the pool
                    break;
                }
            }
        }
        // The maximum has to be found afresh from what is left: with keys 5, 9 and 7, removing 9
        // gives 7, and an emptied row gives 0. It is published after the unlinking, so it is not
        // lowered while the larger key is still in the chain.
        std::uint64_t largest = 0;
        for (const aib_entry_st *e = r.first; e != nullptr; e = e->next) {
            largest = std::max(largest, e->walk_key);
        }
        publish(r.max_walk_key, largest);
    }
    aib_entry_free(entry);
}

aib_idb_st *AibDb::interface(std::uint32_t ifh) {
    // The initialiser runs once per process, on the first call, and the comma expression gives it
    // a value to store. It must precede the first search or insert that uses kIdbCompareId.
    static const bool registered = (avl_compare_register(kIdbCompareId, idb_compare), true);
    (void)registered;
    aib_idb_root_st *root = nullptr;
    if (aib_interface_db_init(&root) != 0 || root == nullptr) {
        return nullptr;
    }
    WindowLock lock;
    if (root->tree == nullptr) {
        void *tree = nullptr;
        if (aib_shm_malloc(sizeof(avl_tree_t), &tree) != 0 ||
            plat::testing::avl_tree_setup(static_cast<avl_tree_t *>(tree), sizeof(aib_idb_st),
                                          kIdbCompareId) != 0) {
            return nullptr;
        }
        // Published only after the set-up succeeded, so a reader finds either no tree or one that
        // is ready.
        publish(root->tree, static_cast<avl_tree_t *>(tree));
    }
    if (aib_idb_st *found = find_idb(ifh)) {
        return found;
    }
    void *object = nullptr;
    if (aib_idb_malloc(&object) != 0) {
        return nullptr;
    }
    static_cast<aib_idb_st *>(object)->ifh = ifh;
    if (plat::testing::avl_tree_insert(root->tree, object) != 0) {
        aib_idb_free(object);
        return nullptr;
    }
    return static_cast<aib_idb_st *>(object);
}

bool AibDb::attach(aib_entry_st *entry) {
    // Called before the lock is taken here, since interface() locks for itself; the two holds
    // follow each other and do not nest.
    aib_idb_st *idb = interface(entry->ifh);
    if (idb == nullptr) {
        return false;
    }
    WindowLock lock;
    if (plat::testing::avl_insert(&idb->adj_tree, &entry->tree_node, aib_idb_adj_avl_compare) != nullptr) {
        return false;  // an equal entry is in the tree already
    }
    attached_.insert(entry);
    return true;
}

aib_cldata_st *AibDb::client_data(aib_entry_st *entry, const std::vector<std::uint8_t> &data,
                                  std::uint8_t ext_type, std::int64_t stored_length) {
    void *block = nullptr;
    if (aib_shm_malloc(sizeof(aib_cldata_st) + data.size(), &block) != 0) {
        return nullptr;
    }
    auto *cl = static_cast<aib_cldata_st *>(block);
    // A negative stored_length means the real size. With three data bytes, -1 stores 3, 0 stores 0
    // and 100 stores 100, while three bytes are copied each time.
    cl->length = static_cast<std::uint32_t>(stored_length >= 0 ? stored_length
                                                               : static_cast<std::int64_t>(data.size()));
    std::copy(data.begin(), data.end(), AIB_CLDATA_BYTES(cl));
    if (aib_ext_data_lock() != 0) {
        return nullptr;
    }
    // Written ahead of the pointer, so a reader that finds the block also finds its type.
    entry->ext_type = ext_type;
    publish(entry->client_data, cl);
    aib_ext_data_unlock();
    return cl;
}

}  // namespace aib::testing
