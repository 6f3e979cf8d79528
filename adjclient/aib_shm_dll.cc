// The AIB window "aib": the one-time set-up, the table list and roots, the allocators, the
// entry counter, the external-data mutex, lock revival and soft reset.
//
// Crash safety: a writer holding the window lock can die at any instruction, so every change of
// a shared structure is built completely and then published with one store (a table is written
// before the link that reaches it; a table is unlinked before it is freed). The header fields the
// server does not own (roots) are written once each, also with one store.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include "aib_adj.h"
#include "aib_internal.h"
#include "aib_shm.h"
#include "plat/avl.h"
#include "plat/pagebay.h"
#include "plat/pak.h"
#include "plat/robust_lock.h"
#include "plat/zerk.h"
#include "plat/zu_syslog.h"
#include "plat/zu_thread.h"

namespace {

// One row of the static pool table: item size, maximum items, name, handle filled at creation.
struct PoolRow {
    std::uint32_t item_size;
    std::uint32_t max_items;
    char name[24];
    pagebay_pool_t handle;
};
static_assert(sizeof(PoolRow) == 40);

// The idb pool's item size is the tree's object size, computed at set-up.
PoolRow g_pools[AIB_POOL_COUNT] = {
    {sizeof(aib_entry_st), AIB_ENTRY_POOL_MAX, "aib-entry-pool", 0},
    {64, AIB_IDB_POOL_MAX, "aib-idb-pool", 0},
    {80, AIB_JID_POOL_MAX, "aib-jid-list-pool", 0},
};

constexpr std::size_t kKindSize[] = {sizeof(aib_adj_tbl_st), AIB_ADJ_OWNER_SIZE, sizeof(aib_dllinfo_root_st),
                                     sizeof(aib_idb_root_st)};

constexpr const char *kWindowName = "aib";

std::uint32_t g_window_id = 0;
std::atomic<aib_shm_hdr_st *> g_hdr{nullptr};
// The four root fields of the header, cached at set-up (forgotten on unmap).
std::atomic<aib_adj_tbl_st **> g_tables_field{nullptr};
std::atomic<void **> g_owner_field{nullptr};
std::atomic<aib_idb_root_st **> g_idb_field{nullptr};
std::atomic<aib_dllinfo_root_st **> g_dllinfo_field{nullptr};
std::uintptr_t g_window_lo = 0;  // bounds of the mapped window
std::uintptr_t g_window_hi = 0;
pthread_once_t g_once = PTHREAD_ONCE_INIT;
std::atomic<int> g_setup_done{0};
std::atomic<std::uint32_t> g_persistent{1};
std::mutex g_revival_mu;
aib_shm_lock_revival_cb g_revival_cb = nullptr;

template <class T>
void publish(T &word, T value) {
    std::atomic_ref<T>(word).store(value, std::memory_order_release);
}
template <class T>
T read_shared(T &word) {
    return std::atomic_ref<T>(word).load(std::memory_order_acquire);
}

[[noreturn]] void setup_failed(const char *text, std::uint32_t code) {
    aib::raise_shm_fail(text, code);
    std::exit(-1);
}

void setup() {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::uint32_t rc = pagebay_platform_info(kWindowName, &a, &b);
    if (rc != 0) {
        setup_failed("Cannot get platform specific info for shared mem", rc);
    }
    void *start = nullptr;
    std::uint32_t id = 0;
    rc = g_persistent.load() != 0 ? pagebay_open_persist(kWindowName, a, b, 0, AIB_SHM_HDR_SIZE, &start, &id)
                                  : pagebay_open(kWindowName, a, b, 0, AIB_SHM_HDR_SIZE, &start, &id);
    if (rc == 0 && start == nullptr) {
        rc = PAGEBAY_E_NO_WINDOW;
    }
    if (rc != 0) {
        setup_failed("Shared memory open error ", rc);
    }
    g_window_id = id;
    if ((rc = pagebay_configure(4, id, 32, 0)) != 0) {
        setup_failed("Shared memory arena config error (ARLO) ", rc);
    }
    if ((rc = pagebay_configure(5, id, 64, 0)) != 0) {
        setup_failed("Shared memory arena config error (ARHI) ", rc);
    }
    const std::uint64_t half_page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) / 2;
    for (std::uint64_t band : {64u, 32u, 16u}) {
        if ((rc = pagebay_configure(9, id, band, half_page)) != 0) {
            setup_failed("Shared memory arena (band) config error ", rc);
        }
    }
    g_pools[AIB_POOL_IDB].item_size = static_cast<std::uint32_t>(avl_tree_object_size(sizeof(aib_idb_st)));
    for (PoolRow &pool : g_pools) {
        std::uint32_t per_block = 0;
        if ((rc = pagebay_get_epb_val(pool.max_items, pool.item_size, &per_block)) != 0) {
            setup_failed("Could not get chunk items in pagebay chunk pool", rc);
        }
        // Another process made the pools first: the existing pool's handle is as good. The pool
        // hands out at most its row's maximum, so no sound list or table holds more items than
        // the walks over them allow for.
        rc = pagebay_pool_create_v2(id, pool.name, pool.item_size, per_block, &pool.handle);
        if (rc == 0 || rc == PAGEBAY_E_POOL_EXISTS) {
            rc = pagebay_pool_set_max(id, pool.handle, pool.max_items);
        }
        if (rc != 0) {
            setup_failed("Could not create pagebay chunk pools", rc);
        }
    }
    auto *hdr = static_cast<aib_shm_hdr_st *>(start);
    g_window_lo = reinterpret_cast<std::uintptr_t>(start);
    g_window_hi = g_window_lo + b;
    g_tables_field.store(&hdr->tables);
    g_owner_field.store(&hdr->adj_owner);
    g_idb_field.store(&hdr->idb_root);
    g_dllinfo_field.store(&hdr->dllinfo_root);
    g_hdr.store(hdr, std::memory_order_release);
    aib_adj_owner_init();
    g_setup_done.store(1, std::memory_order_release);
}

zerkno run_setup() { return static_cast<zerkno>(pthread_once(&g_once, setup)); }

// A table met in the list: aligned, and all of it inside the window.
bool table_ok(const aib_adj_tbl_st *t) {
    return aib::in_window(t, sizeof *t) && reinterpret_cast<std::uintptr_t>(t) % alignof(aib_adj_tbl_st) == 0;
}

zerkno aib_pagebay_malloc(aib_alloc_func_type kind, void **out) {
    AIB_ASSERT(out != nullptr, "pointer != NULL");
    AIB_ASSERT((kind & 1) == 0, "AIB_ALLOC_OP_IS_FREE(function) == 0");
    const std::size_t index = static_cast<std::size_t>(kind) / 2;
    if (index >= std::size(kKindSize)) {
        return 22;
    }
    void *p = pagebay_malloc(g_window_id, kKindSize[index]);
    if (p == nullptr) {
        return PAGEBAY_E_NOMEM;
    }
    std::memset(p, 0, kKindSize[index]);
    *out = p;
    return 0;
}

zerkno aib_pagebay_free(aib_alloc_func_type, void *block) {
    AIB_ASSERT(block != nullptr, "pointer != NULL");
    return pagebay_free(block);
}

zerkno aib_pagebay_pool_malloc(aib_chunk_internal_pool_type_enum_td pool, void **out) {
    AIB_ASSERT(out != nullptr, "pointer != NULL");
    const zerkno rc = pagebay_pool_malloc(g_window_id, g_pools[pool].handle, out, pool);
    if (rc == 0) {
        std::memset(*out, 0, g_pools[pool].item_size);
    }
    return rc;
}

zerkno aib_pagebay_pool_free(aib_chunk_internal_pool_type_enum_td pool, void *item) {
    AIB_ASSERT(item != nullptr, "pointer != NULL");
    return pagebay_pool_free(g_window_id, g_pools[pool].handle, item);
}

// A root of the header: allocated under the window lock when absent. The allocator's code is
// returned (the root stays null, so a later call tries again).
template <class T>
zerkno root_init(std::atomic<T **> &field_cache, aib_alloc_func_type kind, T **out) {
    run_setup();
    T **field = field_cache.load();
    if (field == nullptr) {
        return 11;
    }
    if (T *root = read_shared(*field); root != nullptr) {
        if (out != nullptr) {
            *out = root;
        }
        return 0;
    }
    zerkno rc = aib_pagebay_lock();
    if (rc != 0) {
        return rc;
    }
    T *root = read_shared(*field);
    zerkno alloc_rc = 0;
    if (root == nullptr) {
        void *block = nullptr;
        alloc_rc = aib_pagebay_malloc(kind, &block);
        if (alloc_rc == 0) {
            root = static_cast<T *>(block);
            publish(*field, root);
        }
    }
    if (out != nullptr) {
        *out = root;
    }
    rc = aib_pagebay_unlock();
    return alloc_rc != 0 ? alloc_rc : rc;
}

// Recreates the pools after the window's allocator was emptied (soft reset).
zerkno recreate_pools() {
    for (PoolRow &pool : g_pools) {
        std::uint32_t per_block = 0;
        zerkno rc = pagebay_get_epb_val(pool.max_items, pool.item_size, &per_block);
        if (rc == 0) {
            rc = pagebay_pool_create_v2(g_window_id, pool.name, pool.item_size, per_block, &pool.handle);
        }
        if (rc == 0 || rc == PAGEBAY_E_POOL_EXISTS) {
            rc = pagebay_pool_set_max(g_window_id, pool.handle, pool.max_items);
        }
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

// The non-portable setter too, for the platforms that know only that one.
int set_robust_np(pthread_mutexattr_t *attr) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return pthread_mutexattr_setrobust_np(attr, PTHREAD_MUTEX_ROBUST_NP);
#pragma GCC diagnostic pop
}

void lock_monitor(uint32_t window_id, uint64_t dead_holder, void *ctx) {
    aib_shm_lock_revival_cb cb = nullptr;
    {
        std::lock_guard lock(g_revival_mu);
        cb = g_revival_cb;
    }
    if (window_id != g_window_id || cb == nullptr) {
        return;
    }
    if (cb(dead_holder, ctx) != 0) {
        pagebay_kill_and_reset(window_id, 11);
    }
}

}  // namespace

namespace aib {

aib_shm_hdr_st *header() { return g_hdr.load(std::memory_order_acquire); }

bool in_window(const void *p, std::size_t bytes) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    return header() != nullptr && a >= g_window_lo && a <= g_window_hi && bytes <= g_window_hi - a;
}

const char *window_string(const char *text) {
    if (!in_window(text, 1)) {
        return nullptr;
    }
    const std::size_t room = g_window_hi - reinterpret_cast<std::uintptr_t>(text);
    return std::memchr(text, '\0', room) != nullptr ? text : nullptr;
}

}  // namespace aib

extern "C" {

zerkno aib_shm_init(void) { return run_setup(); }
zerkno aib_shm_init_once(void) { return run_setup(); }

zerkno aib_table_oper(uint32_t op, uint32_t table_type, aib_adj_tbl_st **out_table, uint32_t persistent) {
    if (out_table == nullptr) {
        return 22;
    }
    if (g_setup_done.load(std::memory_order_acquire) == 0) {
        g_persistent.store(persistent);
    }
    run_setup();
    aib_adj_tbl_st **head = g_tables_field.load();
    if (head == nullptr) {
        return 11;
    }
    zerkno rc = aib_pagebay_lock();
    if (rc != 0) {
        return rc;
    }
    // The list is written by the server: every table is checked to lie whole inside the window
    // before it is read, and a walk visits at most as many tables as the window holds and ends a
    // few rounds into a loop. A damaged list is refused and left as it is.
    aib_adj_tbl_st **link = head;
    aib_adj_tbl_st *found = nullptr;
    const std::uintptr_t most = (g_window_hi - g_window_lo) / sizeof(aib_adj_tbl_st);
    aib::LoopFinder<aib_adj_tbl_st> loop(read_shared(*head));
    for (std::uintptr_t steps = 0;; ++steps) {
        aib_adj_tbl_st *t = read_shared(*link);
        if (t == nullptr) {
            break;
        }
        if (!table_ok(t) || steps >= most || (steps != 0 && loop.closes(t))) {
            aib_pagebay_unlock();
            return PAGEBAY_E_CORRUPT;
        }
        if (read_shared(t->type) == table_type) {
            found = t;
            break;
        }
        link = &t->next;
    }
    zerkno result = 0;
    switch (op) {
        case AIB_TABLE_OP_FIND_CREATE:
            if (found != nullptr) {
                *out_table = found;
                result = 17;
                break;
            }
            {
                void *block = nullptr;
                result = aib_pagebay_malloc(AIB_ALLOC_ADJ_TABLE, &block);
                if (result != 0) {
                    break;  // the allocator's code; the out table is left as it was
                }
                auto *table = static_cast<aib_adj_tbl_st *>(block);
                table->type = table_type;
                // Built, then appended behind the last table (where the walk ended) with one store.
                publish(*link, table);
                *out_table = table;
            }
            break;
        case AIB_TABLE_OP_FIND:
            *out_table = found;
            result = found != nullptr ? 0 : 2;
            break;
        case AIB_TABLE_OP_DELETE:
            *out_table = nullptr;
            if (found == nullptr) {
                result = 2;
                break;
            }
            // Unlinked with one store before the table goes back to the window.
            publish(*link, read_shared(found->next));
            aib_pagebay_free(AIB_FREE_ADJ_TABLE, found);
            break;
        default:
            result = 95;
            break;
    }
    rc = aib_pagebay_unlock();
    return result != 0 ? result : rc;
}

zerkno aib_interface_db_init(aib_idb_root_st **out_root) {
    return root_init(g_idb_field, AIB_ALLOC_IDB_ROOT, out_root);
}

zerkno aib_dllinfo_db_init(aib_dllinfo_root_st **out_root) {
    return root_init(g_dllinfo_field, AIB_ALLOC_DLLINFO_ROOT, out_root);
}

zerkno aib_adj_owner_init(void) {
    void **field = g_owner_field.load();
    if (field == nullptr) {
        return 11;
    }
    if (read_shared(*field) != nullptr) {
        return 0;
    }
    zerkno rc = aib_pagebay_lock();
    if (rc != 0) {
        return rc;
    }
    zerkno alloc_rc = 0;
    if (read_shared(*field) == nullptr) {
        void *block = nullptr;
        alloc_rc = aib_pagebay_malloc(AIB_ALLOC_ADJ_OWNER, &block);
        if (alloc_rc == 0) {
            publish(*field, block);
        }
    }
    rc = aib_pagebay_unlock();
    return alloc_rc != 0 ? alloc_rc : rc;
}

zerkno aib_adj_owner_map(void **out_block) {
    const zerkno rc = run_setup();
    if (rc != 0) {
        return rc;
    }
    void **field = g_owner_field.load();
    if (out_block != nullptr) {
        *out_block = field != nullptr ? read_shared(*field) : nullptr;
    }
    return 0;
}

zerkno aib_pagebay_lock(void) { return pagebay_lock(g_window_id); }
zerkno aib_pagebay_unlock(void) { return pagebay_unlock(g_window_id); }

zerkno aib_pagebay_unmap(void) {
    const zerkno rc = pagebay_close(g_window_id, 1);
    g_hdr.store(nullptr, std::memory_order_release);
    g_tables_field.store(nullptr);
    g_owner_field.store(nullptr);
    g_idb_field.store(nullptr);
    g_dllinfo_field.store(nullptr);
    return rc;
}

zerkno aib_shm_get_shmid(uint32_t *out_id) {
    if (out_id == nullptr) {
        return 22;
    }
    if (g_setup_done.load(std::memory_order_acquire) == 0) {
        return 11;
    }
    *out_id = g_window_id;
    return 0;
}

uint32_t aib_get_pagebay_id(void) { return g_window_id; }

zerkno aib_shm_get_dll_head(aib_dllinfo_root_st **out_root) {
    if (g_setup_done.load(std::memory_order_acquire) == 0) {
        return 11;
    }
    aib_dllinfo_root_st **field = g_dllinfo_field.load();
    aib_dllinfo_root_st *root = field != nullptr ? read_shared(*field) : nullptr;
    if (out_root != nullptr) {
        *out_root = root;
    }
    return root == nullptr ? 22 : 0;
}

void aib_shm_set_platform_info(void *info) {
    if (aib_shm_hdr_st *h = aib::header()) {
        publish(h->platform_info, info);
    }
}

void *aib_shm_get_platform_info(void) {
    aib_shm_hdr_st *h = aib::header();
    return h != nullptr ? read_shared(h->platform_info) : nullptr;
}

uint32_t aib_get_shm_version(void) {
    aib_shm_hdr_st *h = aib::header();
    return h != nullptr ? read_shared(h->version) : 0;
}

zerkno aib_shm_get_switch_to_rp_flag(uint32_t *out) {
    if (out == nullptr) {
        return 22;
    }
    aib_shm_hdr_st *h = aib::header();
    if (h == nullptr) {
        return 11;
    }
    *out = read_shared(h->switch_to_rp);
    return 0;
}

zerkno aib_shm_set_switch_to_rp_flag(uint32_t value) {
    aib_shm_hdr_st *h = aib::header();
    if (h == nullptr) {
        return 11;
    }
    publish(h->switch_to_rp, value);
    return 0;
}

void *aib_shm_get_walker_stats(void) {
    aib_shm_hdr_st *h = aib::header();
    return h != nullptr ? h->walker_stats : nullptr;
}

// ---- Allocators ----

zerkno aib_entry_malloc(aib_entry_st **out) {
    AIB_ASSERT(out != nullptr, "pointer != NULL");
    void *item = nullptr;
    const zerkno rc = aib_pagebay_pool_malloc(AIB_POOL_ENTRY, &item);
    if (rc != 0) {
        return rc;
    }
    *out = static_cast<aib_entry_st *>(item);
    if (aib_shm_hdr_st *h = aib::header()) {
        std::atomic_ref<std::uint32_t>(h->entry_count).fetch_add(1);
    }
    return 0;
}

zerkno aib_entry_free(aib_entry_st *entry) {
    AIB_ASSERT(entry != nullptr, "pointer != NULL");
    if (void *block = aib_entry_server_block2(entry); block != nullptr) {
        pagebay_free(block);
        aib_entry_set_server_block2(entry, nullptr);
    }
    if (entry->server_block != nullptr) {
        pagebay_free(entry->server_block);
        entry->server_block = nullptr;
    }
    aib_pagebay_pool_free(AIB_POOL_ENTRY, entry);
    if (aib_shm_hdr_st *h = aib::header()) {
        std::atomic_ref<std::uint32_t> count(h->entry_count);
        std::uint32_t v = count.load();
        while (v != 0 && !count.compare_exchange_weak(v, v - 1)) {
        }
    }
    return 0;
}

zerkno aib_jid_malloc(void **out) {
    AIB_ASSERT(out != nullptr, "pointer != NULL");
    void *item = nullptr;
    const zerkno rc = aib_pagebay_pool_malloc(AIB_POOL_JID_LIST, &item);
    if (rc == 0) {
        *out = item;
    }
    return rc;
}

zerkno aib_jid_free(void *node) { return aib_pagebay_pool_free(AIB_POOL_JID_LIST, node); }

zerkno aib_idb_malloc(void **out) { return aib_pagebay_pool_malloc(AIB_POOL_IDB, out); }

zerkno aib_idb_free(void *object) { return aib_pagebay_pool_free(AIB_POOL_IDB, object); }

zerkno aib_shm_malloc(size_t size, void **out) {
    AIB_ASSERT(out != nullptr, "pointer != NULL");
    void *p = pagebay_malloc(g_window_id, size);
    if (p == nullptr) {
        return PAGEBAY_E_NOMEM;
    }
    std::memset(p, 0, size);
    *out = p;
    return 0;
}

zerkno aib_shm_free(void *block) { return pagebay_free(block); }

char *aib_shm_strdup(const char *text) {
    if (text == nullptr) {
        return nullptr;
    }
    const std::size_t n = std::strlen(text) + 1;
    void *p = pagebay_malloc(g_window_id, n);
    if (p != nullptr) {
        std::memcpy(p, text, n);
    }
    return static_cast<char *>(p);
}

zerkno aib_server_dllinfo_tree_malloc(void **new_mem, size_t size) {
    AIB_ASSERT(new_mem != nullptr, "new_mem != NULL");
    void *p = pagebay_malloc(g_window_id, size);
    if (p == nullptr) {
        return PAGEBAY_E_NOMEM;
    }
    *new_mem = p;
    return 0;
}

zerkno aib_server_dllinfo_tree_free(void *node) {
    AIB_ASSERT(node != nullptr, "node != NULL");
    return pagebay_free(node);
}

// ---- Entry count and out-of-resource state ----

uint32_t aib_entry_get_cnt(void) {
    aib_shm_hdr_st *h = aib::header();
    return h != nullptr ? std::atomic_ref<std::uint32_t>(h->entry_count).load() : 0;
}

uint32_t aib_entry_get_oor_state(void) {
    aib_shm_hdr_st *h = aib::header();
    return h != nullptr ? read_shared(h->oor_state) : 0;
}

void aib_entry_set_oor_state(uint32_t state) {
    if (aib_shm_hdr_st *h = aib::header()) {
        publish(h->oor_state, state);
    }
}

uint32_t aib_entry_count_oor_state(uint32_t count) {
    if (count <= AIB_OOR_WARN_COUNT) {
        return 0;
    }
    return count < AIB_OOR_FULL_COUNT ? 1 : 2;
}

// ---- External-data mutex ----

zerkno aib_init_ext_data_mutex(void) {
    aib_shm_hdr_st *h = aib::header();
    if (h == nullptr) {
        return 11;
    }
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) {
        return static_cast<zerkno>(rc);
    }
    if ((rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK)) == 0 &&
        (rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED)) == 0 &&
        (rc = set_robust_np(&attr)) == 0 &&
        (rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST)) == 0) {
        std::memset(static_cast<void *>(&h->ext_mutex), 0, sizeof h->ext_mutex);
        rc = pthread_mutex_init(&h->ext_mutex, &attr);
    }
    pthread_mutexattr_destroy(&attr);
    return static_cast<zerkno>(rc);
}

zerkno aib_init_revive_reg_ext_data_posix_robust_mutex(void) {
    aib_shm_hdr_st *h = aib::header();
    if (h == nullptr) {
        return 11;
    }
    if (read_shared(h->ext_mutex_ready) != 0) {
        return 0;
    }
    // Tested and set under the window lock: two processes starting together initialise once.
    zerkno rc = aib_pagebay_lock();
    if (rc != 0) {
        return rc;
    }
    if (read_shared(h->ext_mutex_ready) == 0) {
        rc = aib_init_ext_data_mutex();
        if (rc == 0) {
            publish(h->ext_mutex_ready, 1u);
        }
    }
    const zerkno unlock_rc = aib_pagebay_unlock();
    if (rc != 0) {
        aib::raise_system_fail("Fail to initailize the ext data mutex (start)", rc);
        return rc;
    }
    return unlock_rc;
}

// The platform's robust lock: a waiter sleeps on the mutex word between tries, never inside
// pthread_mutex_lock, and only 0 (or a dead holder's lock made consistent) means held.
//
// A not-recoverable mutex is rebuilt in place while takers of every process may try it (they do
// not take the window lock): so it is never cleared and initialised again under them (a try
// that met the cleared kind would take it as a plain mutex, and a holder's mutex could be reset
// under it). Its lock word, once free, is marked as a dead holder's in one swap
// (plat::robust_lock_renew): the next taker, whichever process it is in, takes it from the "dead
// holder" and makes it consistent; every taker meets a whole mutex. The renewal runs under the
// window lock (one process at a time); a word that still holds a trier's id is waited for, a
// bounded time.
zerkno aib_ext_data_lock(void) {
    aib_shm_hdr_st *h = aib::header();
    if (h == nullptr) {
        return 11;
    }
    pthread_mutex_t *m = &h->ext_mutex;
    int rc = plat::robust_trylock(m);
    if (rc == EBUSY || rc == EDEADLK) {
        // EDEADLK: the word holds this thread's id; held by it, or by a thread of another PID
        // namespace with the same id there (then waited for).
        ptd_set_mutex_block(m, "aib_ext_data_lock", 1079);
        rc = plat::robust_lock_wait(m, rc);
        ptd_unset_mutex_block();
    }
    // Not recoverable: rebuilt (renewed), then taken; made not recoverable again meanwhile (or
    // taken by another first, who may give it back not recoverable), the same again, for ten
    // seconds at most.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int round = 0; rc == ENOTRECOVERABLE && (round < 16 || std::chrono::steady_clock::now() < give_up);
         ++round) {
        if (const zerkno lrc = aib_pagebay_lock(); lrc != 0) {
            return lrc;
        }
        const int renewed = plat::robust_lock_renew(m);
        aib_pagebay_unlock();
        if (renewed != 0) {
            usleep(static_cast<useconds_t>(std::min(50 << std::min(round, 10), 20'000)));
        }
        rc = plat::robust_lock(m);
    }
    if (rc == EOWNERDEAD) {
        rc = pthread_mutex_consistent(m);
        if (rc != 0) {
            plat::robust_unlock(m);  // not held by a caller that is answered an error
        }
        return static_cast<zerkno>(rc);
    }
    if (rc == ENOTRECOVERABLE) {
        aib::raise_system_fail("Fail to destroy/init the ext data mutex", rc);
    }
    return static_cast<zerkno>(rc);
}

zerkno aib_ext_data_unlock(void) {
    aib_shm_hdr_st *h = aib::header();
    if (h == nullptr) {
        return 11;
    }
    return static_cast<zerkno>(plat::robust_unlock(&h->ext_mutex));
}

// ---- Lock revival and reset ----

zerkno aib_shm_lock_revival_register(aib_shm_lock_revival_cb callback, void *ctx) {
    run_setup();
    if (callback == nullptr) {
        return 22;
    }
    {
        std::lock_guard lock(g_revival_mu);
        g_revival_cb = callback;
    }
    return pagebay_monitor_lock(g_window_id, lock_monitor, ctx);
}

zerkno aib_shm_reset(uint32_t version) {
    const int lock_rc = pak_client_mutex_lock();
    if (lock_rc != 0) {
        return static_cast<zerkno>(lock_rc);
    }
    zerkno rc = pagebay_soft_reset(g_window_id);
    if (rc == 0) {
        // The window's blocks and pools are gone: the roots name freed memory and the pool
        // handles nothing. Clear the roots and make the pools again before mapping anew.
        aib_shm_hdr_st *h = aib::header();
        rc = aib_pagebay_lock();
        if (rc == 0) {
            if (h != nullptr) {
                publish(h->tables, static_cast<aib_adj_tbl_st *>(nullptr));
                publish(h->adj_owner, static_cast<void *>(nullptr));
                publish(h->idb_root, static_cast<aib_idb_root_st *>(nullptr));
                publish(h->dllinfo_root, static_cast<aib_dllinfo_root_st *>(nullptr));
                std::atomic_ref<std::uint32_t>(h->entry_count).store(0);
            }
            rc = recreate_pools();
            if (rc == 0) {
                aib_adj_owner_init();  // as the set-up does: a failure leaves it for a later call
            }
            const zerkno unlock_rc = aib_pagebay_unlock();
            rc = rc != 0 ? rc : unlock_rc;
        }
    }
    if (rc == 0) {
        aib_shm_table_set_unmapped();
        if (aib_shm_hdr_st *h = aib::header()) {
            publish(h->version, version);
            zu_syslog(0, "setting aib shm version to %d", static_cast<int>(version));
        }
        rc = aib_map_table(AIB_MAP_BOTH);
        rc = rc == 17 ? 0 : rc;
    }
    pak_client_mutex_unlock();
    return rc;
}

}  // extern "C"
