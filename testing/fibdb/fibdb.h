// The FIB manager of the tests: it creates the four FIB windows, writes their headers and
// roots through the same records the library reads, and builds the database objects a test
// asks for. It is the only code that writes the FIB manager's records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "fib_db_cl.h"
#include "fib_gtrie.h"
#include "fib_obj_id.h"
#include "fib_object_ida.h"
#include "fib_rsrc_mon.h"
#include "fib_shm.h"
#include "plat/radix.h"

namespace fib::testing {

class FibDb {
public:
    // Creates and attaches the windows "ifc-ipv4" ... "ifc-protomax" of `window_size` bytes
    // each, with their headers and roots; the windows are ready.
    explicit FibDb(std::size_t window_size = std::size_t{8} << 20);
    ~FibDb();
    FibDb(const FibDb &) = delete;
    FibDb &operator=(const FibDb &) = delete;

    // Status of the creation: 0 when all four windows exist and are attached.
    std::uint32_t status() const { return status_; }

    fib_shm_ctx_st *header(std::uint32_t slot) const { return headers_[slot]; }
    fib_shm_proto_root_st *proto_root(std::uint32_t slot) const {
        return static_cast<fib_shm_proto_root_st *>(headers_[slot]->root);
    }
    fib_shm_global_root_st *global_root() const {
        return static_cast<fib_shm_global_root_st *>(headers_[FIB_SHM_COMMON]->root);
    }
    std::uint32_t window_id(std::uint32_t slot) const { return ids_[slot]; }

    // Zeroed memory of `size` bytes in the window of `slot`, or null.
    void *alloc(std::uint32_t slot, std::size_t size);
    template <typename T>
    T *alloc(std::uint32_t slot) {
        return static_cast<T *>(alloc(slot, sizeof(T)));
    }

    // Header and root settings of the FIB manager.
    FibDb &router_id(std::uint32_t id);
    FibDb &lba_cfg(std::uint32_t cfg);
    FibDb &ready(std::uint32_t slot, bool ready);
    FibDb &reset_stamps(std::uint64_t fast_ns, std::uint64_t epoch_ns);
    // The memory amount that sizes the pools of a protocol slot (resource-monitor record).
    FibDb &resource_memory(std::uint32_t slot, std::uint64_t bytes);
    FibDb &pddata_size_word(std::uint32_t offset, std::uint32_t value);
    // The resource-monitor record (its full size) and the out-of-resource base time.
    fib_rsrc_mon_st *rsrc_mon() const { return static_cast<fib_rsrc_mon_st *>(rsrc_mon_); }
    FibDb &oor_base_ms(std::uint64_t ms);

    // ---- Object ids (common window) ----
    // Creates both object-id domains in the common window, with `params` or the defaults, and
    // their statistics records; the allocator's code. The domains take their memory from the
    // common window and report into the debug lines.
    std::uint32_t obj_id_domains(const fib_obj_id_params_t *params = nullptr);
    // Installs this process's callbacks into the existing domains, as another process does.
    void obj_id_domains_reinit();
    fib_obj_id_domain_t *obj_id_domain(std::uint32_t d) const {
        return static_cast<fib_obj_id_domain_t *>(global_root()->obj_id_domains[d].domain);
    }
    fib_object_ida_stats_st *obj_id_stats(std::uint32_t d) const {
        return static_cast<fib_object_ida_stats_st *>(global_root()->obj_id_domains[d].stats);
    }
    fib_object_ida_stats_st *obj_id_type_stats(std::uint32_t d, std::uint32_t type) const {
        return static_cast<fib_object_ida_stats_st *>(global_root()->obj_id_domains[d].type_stats) + type;
    }
    FibDb &ttl_expire_pop_count(std::uint32_t protocol, std::uint32_t count);

    // ---- Tries and leaves (the FIB manager's side of the trie calls) ----
    // Binds this process as a client (locks) and gives the trie layer what the FIB manager
    // gives it: the background free (recording, never releasing), the timing records of the
    // three protocols and the shared factory copy (ready). The library's attachments to the
    // windows are closed again when the database goes.
    std::uint32_t enable_tries();
    // A trie handle in the window of `slot`, initialised through fib_gtrie_init; null on failure.
    fib_gtrie_handle_st *trie(std::uint32_t slot, std::uint32_t gtrie_id, std::uint32_t max_key_bits,
                              bool lock_free = false);
    // Allocates, initialises and inserts a leaf of `user_bytes` (first u32 = `tag`); null on failure.
    fib_gtrie_leaf_st *leaf(fib_gtrie_handle_st *trie, const std::uint8_t *key, std::uint32_t bits,
                            std::uint32_t tag = 0, std::uint32_t user_bytes = 16);
    // Removes a leaf from its trie and frees it; the trie call's code.
    std::uint32_t drop(fib_gtrie_handle_st *trie, fib_gtrie_leaf_st *leaf);
    // Blocks handed to the background free in this process so far.
    static std::size_t background_frees();

    // ---- Tables, routes, attributes (needs enable_tries) ----
    // A table of `protocol` with its main and second trie (gtrie id `gtrie_id`, keys of
    // `max_key_bits`), linked into the protocol's table set; `dflt` makes it the default table.
    fib_table_st *table(std::uint32_t protocol, std::uint32_t table_id, std::uint32_t gtrie_id,
                        std::uint32_t max_key_bits, bool dflt = false);
    // A leaf of the table (in its second trie when asked) with the leaf flag word `flags` and its
    // table pointer set; null on failure.
    fib_leaf_st *route(fib_table_st *table, const std::uint8_t *key, std::uint32_t bits,
                       std::uint32_t flags = 0, bool second = false);
    // An attribute record at `index` of the table's local-index directory, with two names.
    fib_attr_local_index_st *local_index_attr(fib_table_st *table, std::uint32_t index, std::uint32_t word0,
                                              const char *name1, const char *name2);
    // The management interface record named by the global root.
    FibDb &mgmt_interface(std::uint32_t ifh);

    // ---- Interfaces (common window) ----
    // An interface record of handle `ifh` in the interface tree, which is created on first use
    // with its search-key object and made ready; null on failure.
    fib_idb_st *interface(std::uint32_t ifh, std::uint32_t if_type = 0);
    // An extension of `idb` in slot `id` (0 to 3), carrying `id` as its own id.
    fib_idb_ext_base_st *interface_ext(fib_idb_st *idb, std::uint8_t id);
    // Takes a record out of the interface tree; the tree's code.
    std::uint32_t drop_interface(fib_idb_st *idb);
    // The interface tree's ready word.
    FibDb &interfaces_ready(bool ready);
    // The platform capability record with its forwarding-stage count (byte 10).
    FibDb &forwarding_stages(std::uint8_t stages);

    // ---- Attributes by id, interface lists ----
    // An attribute of the table's attribute tree (created on first use; the protocol root's
    // search-key object too). Its data is a pair of u32: the attribute id and `value`.
    fib_attribute_st *attribute(fib_table_st *table, std::uint32_t attribute_id, std::uint32_t value);
    // An interface list of `id` in the interface-list tree (created on first use).
    fib_intf_list_st *intf_list(std::uint16_t id);

    // ---- Customer-facing interfaces ----
    // The leaf's path list, with one path per handle (0 for a path without interface).
    FibDb &leaf_paths(fib_leaf_st *leaf, std::initializer_list<std::uint32_t> ifhs);
    // The table's customer-facing leaf set of `slots` slots and its preferred slot.
    FibDb &cust_facing_set(fib_table_st *table, std::uint32_t slots, std::uint32_t preferred);
    // An entry of `leaf` at the head of its bucket (leaf address modulo slots - 1), or of `slot`
    // when given (slot `slots - 1` is the route processor's entry).
    FibDb &cust_facing_leaf(fib_table_st *table, fib_leaf_st *leaf, std::int64_t slot = -1);

private:
    std::uint32_t status_ = 0;
    fib_shm_ctx_st *headers_[FIB_SHM_SLOTS] = {};
    std::uint32_t ids_[FIB_SHM_SLOTS] = {};
    bool created_[FIB_SHM_SLOTS] = {};
    void *rsrc_mon_ = nullptr;
    // The process that bound the library to these windows (enable_tries): it closes the library's
    // attachments with them, so that a later database of the same process can map its windows at
    // the same fixed addresses.
    long client_pid_ = 0;
};

// Tree compare ids the fixture gives the FIB manager's trees.
constexpr std::uint32_t kIdbCompareId = 40;
constexpr std::uint32_t kAttributeCompareId = 41;
constexpr std::uint32_t kIntfListCompareId = 42;

// The window names of the four slots.
const char *window_name(std::uint32_t slot);

// True when a system-log or debug line recorded by the platform contains `text`.
bool logged(const std::string &text);

// The radix root inside a trie's root (at offset 112), as every process sees it.
inline const rt_root_t *radix_of(const fib_gtrie_handle_st *h) {
    return reinterpret_cast<const rt_root_t *>(reinterpret_cast<const std::uint8_t *>(h->root) + 112);
}

}  // namespace fib::testing
