/*
 * Builds a FIB database in shared-memory windows, so that client code can be run against hand-made
 * state. The constructor creates and opens one window per slot and gives each a header and a
 * zeroed root. The builder methods then take records from those windows and hang them from the
 * common root, a protocol root or a table. Enabling the tries attaches the client library to the
 * same windows and prepares the process for trie work. The destructor closes and removes the
 * windows, so pointers handed out by the builders end with the object.
 */
#include "fibdb/fibdb.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fib_client.h"
#include "fib_objects.h"
#include "fib_vocab.h"
#include "plat/pagebay.h"
#include "plat/testing.h"
#include "plat/testing_shm.h"
#include "plat/zu_syslog.h"

namespace fib::testing {

namespace {

// Window creation and pagebay_open are both given this size; the slot's fib_shm_ctx_st goes at the
// start address that the open returns.
constexpr std::size_t kHeaderBytes = 4096;
constexpr std::size_t kRsrcMonBytes = sizeof(fib_rsrc_mon_st);

// One counter for the whole process, not reset when a new database is built, so a test should
// compare the count before and after its step.
std::atomic<std::size_t> g_background_frees{0};

// Object-id domains take their memory from the common window, as the FIB manager's do.
std::uint32_t g_obj_id_window = 0;
// The callback has no window argument, so it reads g_obj_id_window, which has to be set before the
// library is handed these callbacks.
void *obj_id_domain_alloc(std::size_t size) {
    void *p = pagebay_malloc(g_obj_id_window, size);
    if (p != nullptr) {
        std::memset(p, 0, size);
    }
    return p;
}
void *obj_id_table_alloc(std::size_t count, std::size_t size) {
    // Testing count first avoids a division by zero, and the second test rejects a product that
    // would wrap: count 2 with size SIZE_MAX / 2 + 1 would otherwise ask for 0 bytes.
    return count != 0 && size <= SIZE_MAX / count ? obj_id_domain_alloc(count * size) : nullptr;
}
void obj_id_free(void *p) { pagebay_free(p); }
void obj_id_report(const char *function, int line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    char text[512];
    // Longer messages are cut to 511 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    zu_syslog(7, "%s:%d %s", function, line, text);
}

// Sets the callbacks and nothing else. Whatever the caller had in these fields is overwritten, so
// this has to run after any copy of default or supplied parameters.
void obj_id_callbacks(fib_obj_id_domain_params_t *dp, fib_obj_id_params_t *p) {
    dp->mem_alloc_fn = obj_id_domain_alloc;
    dp->mem_free_fn = obj_id_free;
    p->dbg_fn = obj_id_report;
    p->dbg_err_fn = obj_id_report;
    p->mem_alloc_fn = obj_id_table_alloc;
    p->mem_free_fn = obj_id_free;
}

// The FIB manager defers releases; the fixture only counts them (the windows go at the end).
void record_background_free(void *) { g_background_frees.fetch_add(1); }

// The FIB manager's order of attributes: by the id in the first u32 of their data (the key
// object's data is the shared key storage).
int attribute_compare(const void *first, const void *second) {
    const auto a = *static_cast<const std::uint32_t *>(static_cast<const fib_attribute_st *>(first)->data);
    const auto b = *static_cast<const std::uint32_t *>(static_cast<const fib_attribute_st *>(second)->data);
    // The result is 0, 1 or 2 for below, equal and above, not the negative, zero and positive of
    // strcmp: ids 3 and 7 give 0, 7 and 7 give 1, 7 and 3 give 2.
    return a < b ? 0 : a == b ? 1 : 2;
}

// Paths of a leaf's path list: only their interface handle is written.
constexpr std::uint8_t kPathBytes = 48;

}  // namespace

const char *window_name(std::uint32_t slot) { return fib_shm_name_t_get_string_short(slot); }

// Substring search through the captured syslog lines, then the debug lines. An empty text matches
// as soon as either has a line.
bool logged(const std::string &text) {
    for (const auto &l : plat::testing::syslog_lines()) {
        if (l.text.find(text) != std::string::npos) {
            return true;
        }
    }
    for (const auto &l : plat::testing::debug_lines()) {
        if (l.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Stops at the first failure and keeps its code in status_. The entries in created_ and headers_
// tell how far each slot got, and the destructor undoes just those steps.
FibDb::FibDb(std::size_t window_size) {
    // Each process gets its own objects (test cases run as parallel processes, scenarios in
    // forked children); claiming the prefix removes what dead processes left under it.
    plat::testing::shm_claim_process_prefix("/fibdb_");
    for (std::uint32_t slot = 0; slot < FIB_SHM_SLOTS && status_ == 0; ++slot) {
        status_ = plat::testing::shm_window_create(window_name(slot), window_size, kHeaderBytes);
        if (status_ != 0) {
            break;
        }
        // Noted before the open, so that a window whose open fails is still removed by the
        // destructor.
        created_[slot] = true;
        void *start = nullptr;
        status_ = pagebay_open(window_name(slot), 0, 0, 0, kHeaderBytes, &start, &ids_[slot]);
        if (status_ != 0) {
            break;
        }
        auto *h = static_cast<fib_shm_ctx_st *>(start);
        *h = fib_shm_ctx_st{};
        h->protocol = slot;
        h->window_id = ids_[slot];
        h->open = 1;
        h->ready = 1;
        headers_[slot] = h;
        // alloc works on ids_[slot], which pagebay_open has just filled in, so the root can't be
        // allocated any earlier. The common slot gets the global root, every other slot a protocol
        // root.
        h->root = slot == FIB_SHM_COMMON ? alloc(slot, sizeof(fib_shm_global_root_st))
                                         : alloc(slot, sizeof(fib_shm_proto_root_st));
        if (h->root == nullptr) {
            status_ = PAGEBAY_E_NOMEM;
        }
    }
    // The global root exists only if the loop got through the common slot, hence the check.
    if (status_ == 0) {
        rsrc_mon_ = alloc(FIB_SHM_COMMON, kRsrcMonBytes);
        global_root()->rsrc_mon = rsrc_mon_;
    }
}

FibDb::~FibDb() {
    for (std::uint32_t slot = 0; slot < FIB_SHM_SLOTS; ++slot) {
        // client_pid_ is the process that enabled the tries on this object. A forked child that
        // only inherited the object has another pid and leaves the library's attachment alone.
        if (client_pid_ == getpid()) {
            fib_shm_close(slot);  // the library's attachment, opened by enable_tries
        }
        // The fixture's own mapping goes after the library's attachment and before the window
        // itself is removed.
        if (headers_[slot] != nullptr) {
            pagebay_close(ids_[slot], 0);
        }
        if (created_[slot]) {
            plat::testing::shm_window_remove(window_name(slot));
        }
    }
}

// Memory comes back zeroed, so the builders write only the fields that differ from zero. A null
// result means the window had no room. Builders don't give records back one by one when a later
// step fails; they go with the window.
void *FibDb::alloc(std::uint32_t slot, std::size_t size) {
    void *p = pagebay_malloc(ids_[slot], size);
    if (p != nullptr) {
        std::memset(p, 0, size);
    }
    return p;
}

// Like the other chaining setters, this writes straight through the mapped header or root, so it
// needs a database whose constructor succeeded.
FibDb &FibDb::router_id(std::uint32_t id) {
    headers_[FIB_SHM_COMMON]->router_id = id;
    return *this;
}

FibDb &FibDb::lba_cfg(std::uint32_t cfg) {
    headers_[FIB_SHM_COMMON]->lba_cfg = cfg;
    return *this;
}

FibDb &FibDb::ready(std::uint32_t slot, bool ready) {
    headers_[slot]->ready = ready ? 1 : 0;
    return *this;
}

FibDb &FibDb::reset_stamps(std::uint64_t fast_ns, std::uint64_t epoch_ns) {
    headers_[FIB_SHM_COMMON]->reset_ts = fast_ns;
    headers_[FIB_SHM_COMMON]->reset_epoch_ts = epoch_ns;
    return *this;
}

FibDb &FibDb::resource_memory(std::uint32_t slot, std::uint64_t bytes) {
    // Slot records start at byte 32 and are 32 bytes apart, with the value in the first eight
    // bytes: slot 2 writes bytes 96 to 103.
    std::memcpy(static_cast<std::uint8_t *>(rsrc_mon_) + 32 + 32 * slot, &bytes, sizeof bytes);
    return *this;
}

FibDb &FibDb::oor_base_ms(std::uint64_t ms) {
    global_root()->oor_base_ms = ms;
    return *this;
}

// Sets up both domains from the caller's parameters, or from the library's defaults when params is
// null. The first error is returned at once, so a failure on the second domain leaves the first
// one in place.
std::uint32_t FibDb::obj_id_domains(const fib_obj_id_params_t *params) {
    g_obj_id_window = ids_[FIB_SHM_COMMON];
    fib_obj_id_params_t p{};
    if (params != nullptr) {
        p = *params;
    } else {
        fib_obj_id_params_t *defaults = nullptr;
        if (const int rc = fib_obj_id_params_init(&defaults); rc != 0) {
            return static_cast<std::uint32_t>(rc);
        }
        // Copied out before the library's block is released on the next line.
        p = *defaults;
        fib_obj_id_params_free(defaults);
    }
    fib_obj_id_domain_params_t dp{};
    // After the parameters are loaded, so that these callbacks win over the ones in the defaults
    // or in the caller's struct.
    obj_id_callbacks(&dp, &p);
    for (std::uint32_t d = 0; d < 2; ++d) {
        fib_obj_id_domain_slot_st &slot = global_root()->obj_id_domains[d];
        fib_obj_id_domain_t *domain = nullptr;
        if (const int rc = fib_obj_id_domain_init(&dp, &p, &domain); rc != 0) {
            return static_cast<std::uint32_t>(rc);
        }
        slot.stats = alloc(FIB_SHM_COMMON, sizeof(fib_object_ida_domain_stats_st));
        // An array with one record for each data type, unlike the single stats record above.
        slot.type_stats = alloc(FIB_SHM_COMMON, sizeof(fib_object_ida_type_stats_st) * FIB_DATA_TYPE_COUNT);
        slot.domain = domain;
        if (slot.stats == nullptr || slot.type_stats == nullptr) {
            return PAGEBAY_E_NOMEM;
        }
    }
    return 0;
}

void FibDb::obj_id_domains_reinit() {
    // The window is a process-wide setting, and another database in this process may have pointed
    // it elsewhere since the domains were made.
    g_obj_id_window = ids_[FIB_SHM_COMMON];
    for (std::uint32_t d = 0; d < 2; ++d) {
        fib_obj_id_domain_t *domain = obj_id_domain(d);
        // All parameters but the callbacks stay zero here; the values used at the first
        // initialisation are not repeated.
        fib_obj_id_params_t p{};
        fib_obj_id_domain_params_t dp{};
        obj_id_callbacks(&dp, &p);
        if (domain != nullptr) {
            fib_obj_id_domain_reinit(&dp, &p, domain);
        }
    }
}

FibDb &FibDb::pddata_size_word(std::uint32_t offset, std::uint32_t value) {
    // The offset is in bytes and the array in words, so offset 12 sets words[3].
    global_root()->pddata_size.words[offset / 4] = value;
    return *this;
}

FibDb &FibDb::ttl_expire_pop_count(std::uint32_t protocol, std::uint32_t count) {
    global_root()->ttl_expire_pop_cnt[protocol] = count;
    return *this;
}

// May be called repeatedly: the library is initialised once per process, only missing attachments
// are opened, and the shared records are allocated only if the roots don't have them yet.
std::uint32_t FibDb::enable_tries() {
    // A fork copies this static, but the child's pid differs from it, so the child initialises the
    // library for itself. A second database in the same process skips that step.
    static pid_t client_of = 0;
    if (client_of != getpid()) {
        if (const std::uint32_t rc = fib_client_init(nullptr); rc != 0) {
            return rc;
        }
        // Stored only after success, so a failed initialisation is tried again on the next call.
        client_of = getpid();
    }
    // A database before this one in the same process closed the library's attachments.
    for (std::uint32_t slot = 0; slot < FIB_SHM_SLOTS; ++slot) {
        fib_shm_ctx_st *ctx = nullptr;
        fib_shm_get_ctx(slot, &ctx);
        if (ctx == nullptr) {
            if (const std::uint32_t rc = fib_shm_client_open(slot, nullptr); rc != 0) {
                return rc;
            }
        }
    }
    // From here on the destructor in this process also closes the library's attachments.
    client_pid_ = getpid();
    fib_bg_free = record_background_free;
    for (std::uint32_t slot = 0; slot < FIB_SHM_COMMON; ++slot) {
        if (proto_root(slot)->trie_timing == nullptr) {
            proto_root(slot)->trie_timing = alloc(slot, sizeof(fib_gtrie_timing_stats_st));
        }
    }
    if (global_root()->trie_factories == nullptr) {
        auto *shared = alloc<fib_gtrie_shared_factories_st>(FIB_SHM_COMMON);
        if (shared == nullptr) {
            return PAGEBAY_E_NOMEM;
        }
        shared->ready = 1;
        global_root()->trie_factories = shared;
    }
    return 0;
}

// The handle and the window named in the parameters belong to the same slot. Returns null if
// either the allocation or the initialisation fails.
fib_gtrie_handle_st *FibDb::trie(std::uint32_t slot, std::uint32_t gtrie_id, std::uint32_t max_key_bits,
                                 bool lock_free) {
    auto *h = alloc<fib_gtrie_handle_st>(slot);
    if (h == nullptr) {
        return nullptr;
    }
    fib_gtrie_init_params_st params{};
    params.window_id = ids_[slot];
    params.max_key_bits = max_key_bits;
    params.gtrie_id = gtrie_id;
    params.lock_free = lock_free ? 1 : 0;
    return fib_gtrie_init(&params, h) == 0 ? h : nullptr;
}

fib_gtrie_leaf_st *FibDb::leaf(fib_gtrie_handle_st *trie, const std::uint8_t *key, std::uint32_t bits,
                               std::uint32_t tag, std::uint32_t user_bytes) {
    zerkno err = 0;
    fib_gtrie_leaf_st *leaf = fib_gtrie_alloc_leaf(trie, user_bytes, &err);
    if (leaf == nullptr) {
        return nullptr;
    }
    // The tag goes to the first four bytes of the leaf, before the insert makes it reachable. A
    // user area smaller than that gets no tag.
    if (user_bytes >= sizeof tag) {
        std::memcpy(leaf, &tag, sizeof tag);
    }
    // The insert runs only if the leaf took its key. In both failures the leaf is not in the trie,
    // so it is freed here and the caller gets null.
    if (fib_gtrie_init_leaf(trie, leaf, key, bits) != 0 || fib_gtrie_insert(trie, leaf) != 0) {
        fib_gtrie_leaf_free(trie, leaf);
        return nullptr;
    }
    return leaf;
}

// The leaf is freed only once it is out of the trie; if the removal fails, it stays allocated
// because the trie may still refer to it.
std::uint32_t FibDb::drop(fib_gtrie_handle_st *trie, fib_gtrie_leaf_st *leaf) {
    if (const std::uint32_t rc = fib_gtrie_remove(trie, leaf); rc != 0) {
        return rc;
    }
    return fib_gtrie_leaf_free(trie, leaf);
}

std::size_t FibDb::background_frees() { return g_background_frees.load(); }

fib_table_st *FibDb::table(std::uint32_t protocol, std::uint32_t table_id, std::uint32_t gtrie_id,
                           std::uint32_t max_key_bits, bool dflt) {
    fib_shm_proto_root_st *root = proto_root(protocol);
    if (root->table_set == nullptr) {
        // The first table of a protocol brings its table set with it; later ones reuse it.
        root->table_set = alloc<fib_table_set_st>(protocol);
    }
    auto *set = static_cast<fib_table_set_st *>(root->table_set);
    auto *t = alloc<fib_table_st>(protocol);
    if (set == nullptr || t == nullptr) {
        return nullptr;
    }
    t->base.fb_type = 2;
    t->base.flags = dflt ? FIB_TABLE_FLAG_GLOBAL | FIB_TABLE_FLAG_DEFAULT : 0;
    t->protocol = protocol;
    t->table_id = table_id;
    fib_gtrie_init_params_st params{};
    params.window_id = ids_[protocol];
    params.max_key_bits = max_key_bits;
    params.gtrie_id = gtrie_id;
    // Both tries get the same window, key length and id and differ only in their handle.
    if (fib_gtrie_init(&params, &t->trie) != 0 || fib_gtrie_init(&params, &t->second_trie) != 0) {
        return nullptr;
    }
    // Built completely, then published with one store.
    fib_table_st *&bucket = set->buckets[table_id % FIB_TABLE_SET_BUCKETS];
    // New tables go to the head of the bucket's chain, so one with a repeated id is met before the
    // older one. Linking next first keeps the rest of the chain reachable when the bucket changes.
    t->next = bucket;
    bucket = t;
    // The latest table built with dflt set is the one the root points to.
    if (dflt) {
        root->default_table = t;
    }
    return t;
}

fib_leaf_st *FibDb::route(fib_table_st *table, const std::uint8_t *key, std::uint32_t bits,
                          std::uint32_t flags, bool second) {
    // This has to hold a whole fib_leaf_st, since the leaf's address is used as one below.
    constexpr std::uint32_t kLeafBytes = 256;
    fib_gtrie_handle_st *trie = second ? &table->second_trie : &table->trie;
    zerkno err = 0;
    fib_gtrie_leaf_st *leaf = fib_gtrie_alloc_leaf(trie, kLeafBytes, &err);
    if (leaf == nullptr) {
        return nullptr;
    }
    auto *base = reinterpret_cast<fib_base_st *>(leaf);
    base->fb_type = 5;
    base->flags = flags;
    reinterpret_cast<fib_leaf_st *>(leaf)->table = table;
    // Type, flags and owning table are already written, so a reader that finds the leaf in the
    // trie finds them too.
    if (fib_gtrie_init_leaf(trie, leaf, key, bits) != 0 || fib_gtrie_insert(trie, leaf) != 0) {
        fib_gtrie_leaf_free(trie, leaf);
        return nullptr;
    }
    return reinterpret_cast<fib_leaf_st *>(leaf);
}

// Files a record under its index in a three-level directory, creating the levels as they are
// needed. The index splits into bits 14 and up, bits 8 to 13 and bits 0 to 7: index 74565 goes to
// top entry 4, middle entry 35, slot 69.
fib_attr_local_index_st *FibDb::local_index_attr(fib_table_st *table, std::uint32_t index,
                                                 std::uint32_t word0, const char *name1, const char *name2) {
    const std::uint32_t slot = table->protocol;
    if (table->local_index_dir == nullptr) {
        table->local_index_dir = alloc(slot, 16 * sizeof(void *));
    }
    auto **top = static_cast<fib_local_index_l2_st **>(table->local_index_dir);
    // The 16 top entries cover 16 * 64 * 256 = 262144 indexes, so FIB_LOCAL_INDEX_LIMIT must not
    // be larger than that.
    if (top == nullptr || index >= FIB_LOCAL_INDEX_LIMIT) {
        return nullptr;
    }
    fib_local_index_l2_st *&l2 = top[index >> 14];
    if (l2 == nullptr) {
        l2 = static_cast<fib_local_index_l2_st *>(alloc(slot, 64 * sizeof(fib_local_index_l2_st)));
    }
    std::uint64_t *&block = l2[(index >> 8) & 63].slots;
    if (block == nullptr) {
        block = static_cast<std::uint64_t *>(alloc(slot, 256 * sizeof(std::uint64_t)));
    }
    auto *rec = alloc<fib_attr_local_index_st>(slot);
    auto **names = static_cast<char **>(alloc(slot, 2 * sizeof(char *)));
    if (rec == nullptr || names == nullptr || block == nullptr) {
        return nullptr;
    }
    const char *src[2] = {name1, name2};
    for (int i = 0; i < 2; ++i) {
        // The names are copied into the table's window, so the caller's strings need not outlive
        // the call. Neither may be null.
        names[i] = static_cast<char *>(alloc(slot, std::strlen(src[i]) + 1));
        std::strcpy(names[i], src[i]);
    }
    rec->word0 = word0;
    rec->word44 = index;
    rec->names = names;
    // Slots hold the pointer as a 64-bit integer. A second record for the same index replaces the
    // first.
    block[index & 255] = reinterpret_cast<std::uint64_t>(rec);
    return rec;
}

FibDb &FibDb::mgmt_interface(std::uint32_t ifh) {
    auto *idb = static_cast<std::uint8_t *>(alloc(FIB_SHM_COMMON, 128));
    // Only the handle at byte 24 is filled in, and this block is not entered in the interface
    // tree.
    std::memcpy(idb + 24, &ifh, sizeof ifh);
    global_root()->mgmt_intf = idb;
    return *this;
}

}  // namespace fib::testing

namespace fib::testing {

fib_idb_st *FibDb::interface(std::uint32_t ifh, std::uint32_t if_type) {
    const std::size_t object = avl_tree_object_size(sizeof(fib_idb_st));
    fib_shm_global_root_st *root = global_root();
    if (root->idb_tree == nullptr) {
        auto *tree = alloc<avl_tree_t>(FIB_SHM_COMMON);
        // The key object is as large as a tree element, not just a bare fib_idb_st.
        root->idb_key = alloc(FIB_SHM_COMMON, object);
        if (tree == nullptr || root->idb_key == nullptr ||
            plat::testing::avl_tree_setup(tree, sizeof(fib_idb_st), kIdbCompareId, "fib_idb_compare") != 0) {
            return nullptr;
        }
        // The root gets the tree only after its setup succeeded, so after a failure the next call
        // starts over instead of using a half-made tree.
        root->idb_tree = tree;
        root->idb_tree_ready = 1;
    }
    auto *idb = static_cast<fib_idb_st *>(alloc(FIB_SHM_COMMON, object));
    if (idb == nullptr) {
        return nullptr;
    }
    idb->base.fb_type = FIB_DATA_TYPE_IDB;
    idb->fi_if_handle = ifh;
    idb->if_type = if_type;
    return plat::testing::avl_tree_insert(static_cast<avl_tree_t *>(root->idb_tree), idb) == 0 ? idb
                                                                                               : nullptr;
}

fib_idb_ext_base_st *FibDb::interface_ext(fib_idb_st *idb, std::uint8_t id) {
    // An id out of range is turned away before any memory is taken. A second extension with the
    // same id takes the place of the first in the interface.
    auto *ext = id < FIB_IDB_EXT_COUNT ? alloc<fib_idb_ext_base_st>(FIB_SHM_COMMON) : nullptr;
    if (ext == nullptr) {
        return nullptr;
    }
    ext->base.fb_type = FIB_DATA_TYPE_IDB_EXT;
    ext->ext_id = id;
    idb->ext[id] = ext;
    return ext;
}

// Takes the interface out of the tree that interface() made; its record and extensions are not
// released here.
std::uint32_t FibDb::drop_interface(fib_idb_st *idb) {
    return plat::testing::avl_tree_remove(static_cast<avl_tree_t *>(global_root()->idb_tree), idb);
}

FibDb &FibDb::interfaces_ready(bool ready) {
    // Only the flag changes. The tree and its interfaces stay, so they can be hidden and shown
    // again.
    global_root()->idb_tree_ready = ready ? 1 : 0;
    return *this;
}

FibDb &FibDb::forwarding_stages(std::uint8_t stages) {
    if (global_root()->capabilities == nullptr) {
        global_root()->capabilities = alloc(FIB_SHM_COMMON, sizeof(fib_platform_capabilities_st));
    }
    static_cast<fib_platform_capabilities_st *>(global_root()->capabilities)->fwd_stages = stages;
    return *this;
}

fib_attribute_st *FibDb::attribute(fib_table_st *table, std::uint32_t attribute_id, std::uint32_t value) {
    const std::uint32_t slot = table->protocol;
    const std::size_t object = avl_tree_object_size(sizeof(fib_attribute_st));
    // The tree's setup is given just the id kAttributeCompareId, so the function is registered
    // under it first. Doing this on each call also covers a process that meets a tree already set
    // up.
    avl_compare_register(kAttributeCompareId, attribute_compare);
    fib_shm_proto_root_st *root = proto_root(slot);
    if (root->attribute_key == nullptr) {
        auto *key = static_cast<fib_attribute_st *>(alloc(slot, object));
        // The comparison reads through data, so the key object needs storage of its own there
        // before it is published. There is one key per protocol, while each table has its own
        // tree.
        if (key == nullptr || (key->data = alloc(slot, sizeof(std::uint32_t))) == nullptr) {
            return nullptr;
        }
        root->attribute_key = key;
    }
    if (table->attribute_root == nullptr) {
        auto *tree = alloc<avl_tree_t>(slot);
        if (tree == nullptr ||
            plat::testing::avl_tree_setup(tree, sizeof(fib_attribute_st), kAttributeCompareId) != 0) {
            return nullptr;
        }
        table->attribute_root = tree;
    }
    auto *rec = static_cast<fib_attribute_st *>(alloc(slot, object));
    auto *data = static_cast<std::uint32_t *>(alloc(slot, 2 * sizeof(std::uint32_t)));
    if (rec == nullptr || data == nullptr) {
        return nullptr;
    }
    // The id must be the first word and in place before the insert, because the tree is ordered by
    // it. The value in the second word plays no part in the order.
    data[0] = attribute_id;
    data[1] = value;
    rec->data = data;
    return plat::testing::avl_tree_insert(static_cast<avl_tree_t *>(table->attribute_root), rec) == 0
               ? rec
               : nullptr;
}

fib_intf_list_st *FibDb::intf_list(std::uint16_t id) {
    fib_shm_global_root_st *root = global_root();
    if (root->intf_list_tree == nullptr) {
        auto *tree = alloc<avl_tree_t>(FIB_SHM_COMMON);
        if (tree == nullptr ||
            plat::testing::avl_tree_setup(tree, sizeof(fib_intf_list_st), kIntfListCompareId,
                                          "fib_intf_list_compare") != 0) {
            return nullptr;
        }
        root->intf_list_tree = tree;
    }
    auto *list = static_cast<fib_intf_list_st *>(
        alloc(FIB_SHM_COMMON, avl_tree_object_size(sizeof(fib_intf_list_st))));
    if (list == nullptr) {
        return nullptr;
    }
    // Set before the insert, so the tree never holds a list without its id.
    list->id = id;
    return plat::testing::avl_tree_insert(static_cast<avl_tree_t *>(root->intf_list_tree), list) == 0
               ? list
               : nullptr;
}

FibDb &FibDb::leaf_paths(fib_leaf_st *leaf, std::initializer_list<std::uint32_t> ifhs) {
    const std::uint32_t slot = FIB_SHM_COMMON;
    auto *pl = alloc<fib_path_list_st>(slot);
    // One path more than needed, so that an empty list still asks for some memory. Two handles
    // take 144 bytes, with the handles at bytes 0 and 48.
    auto *paths = static_cast<std::uint8_t *>(alloc(slot, kPathBytes * (ifhs.size() + 1)));
    if (pl == nullptr || paths == nullptr) {
        return *this;
    }
    std::size_t i = 0;
    for (const std::uint32_t ifh : ifhs) {
        std::memcpy(paths + kPathBytes * i++, &ifh, sizeof ifh);
    }
    pl->fpl_count = static_cast<std::uint16_t>(ifhs.size());
    pl->fpl_per_path_size = kPathBytes;
    pl->fpl_paths = paths;
    // Attached last, when count, stride and paths are set. If an allocation failed above, the leaf
    // keeps the path list it had.
    leaf->pl = pl;
    return *this;
}

FibDb &FibDb::cust_facing_set(fib_table_st *table, std::uint32_t slots, std::uint32_t preferred) {
    // The slot pointers follow directly after the set in the same block and start out null,
    // meaning empty chains. A new set replaces the table's earlier one along with its entries.
    auto *set = static_cast<fib_cust_facing_set_st *>(
        alloc(table->protocol, sizeof(fib_cust_facing_set_st) + slots * sizeof(void *)));
    if (set != nullptr) {
        set->count = slots;
        set->preferred = preferred;
        table->cust_facing_set = set;
    }
    return *this;
}

FibDb &FibDb::cust_facing_leaf(fib_table_st *table, fib_leaf_st *leaf, std::int64_t slot) {
    auto *set = static_cast<fib_cust_facing_set_st *>(table->cust_facing_set);
    auto *entry = alloc<fib_cust_facing_entry_st>(table->protocol);
    if (set == nullptr || entry == nullptr || set->count == 0) {
        return *this;
    }
    // A slot of zero or more is used as given and must be below the set's count. A negative one
    // picks the slot from the leaf's address, modulo count - 1: with 5 slots that gives 0 to 3, so
    // the last slot is reached only by asking for it. A single slot always gives 0, which also
    // avoids a modulo by zero.
    const std::uint64_t index =
        slot >= 0 ? static_cast<std::uint64_t>(slot)
                  : (set->count > 1 ? reinterpret_cast<std::uintptr_t>(leaf) % (set->count - 1) : 0);
    auto **slots = reinterpret_cast<fib_cust_facing_entry_st **>(set + 1);
    entry->leaf = leaf;
    // Entries sharing a slot form a chain with the newest first.
    entry->next = slots[index];
    slots[index] = entry;
    return *this;
}

}  // namespace fib::testing
