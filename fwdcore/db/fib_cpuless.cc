// The inventory of CPU-less cards: node records built once from the platform's list, in the
// platform's order, with the caller's allocator; lookups and walks only read them.
#include <cstdlib>
#include <cstring>

#include "diag/report.h"
#include "fib_ifh.h"
#include "plat/cardinfo.h"
#include "plat/fault.h"
#include "plat/platform.h"

FIB_DEFINE_PATH_COPY();

namespace {

constexpr zerkno kListNeeded = 12;  // the platform's answer when the count needs a list
constexpr size_t kIdbNextOffset = FIB_CPULESS_IDB_LINK_OFFSET + sizeof(void *);

bool usable(const fib_cpuless_node_inventory_t *inventory) {
    return inventory != nullptr && inventory->initialised != 0 && inventory->count != 0;
}

fib_cpuless_node_st *find(nodeid_td nodeid, const fib_cpuless_node_inventory_t *inventory) {
    if (nodeid == FIB_CPULESS_NODEID_NONE || !usable(inventory)) {
        return nullptr;
    }
    fib_cpuless_node_st *node = inventory->first;
    for (uint32_t i = 0; i < inventory->count && node != nullptr; ++i, node = node->next) {
        if (node->nodeid == nodeid) {
            return node;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

zerkno fib_cpuless_node_inventory_init(fib_cpuless_node_inventory_t *inventory,
                                       fib_cpuless_node_alloc_func alloc) {
    if (inventory == nullptr || alloc == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    if (inventory->initialised != 0) {
        return 0;
    }
    inventory->count = 0;
    inventory->initialised = 0;
    if (!platform_is_centralized()) {
        inventory->initialised = 1;
        return 0;
    }
    uint32_t count = 0;
    if (const zerkno rc = platform_get_static_list_of_cpuless_cards(nullptr, &count);
        rc != 0 && rc != kListNeeded) {
        return rc;
    }
    // No cards: nothing to allocate (an allocation of 0 bytes may answer null).
    nodeid_td *list = nullptr;
    if (count != 0) {
        list = plat_fault_point("fib_cpuless_node_list")
                   ? nullptr
                   : static_cast<nodeid_td *>(std::calloc(count, sizeof(nodeid_td)));
        if (list == nullptr) {
            return FIB_ZERK_NO_MEMORY;
        }
        // The second call may fill fewer than the first announced: build what it filled.
        uint32_t filled = count;
        if (const zerkno rc = platform_get_static_list_of_cpuless_cards(list, &filled); rc != 0) {
            std::free(list);
            return rc;
        }
        count = filled < count ? filled : count;
    }
    // Appended as they are made; count and flag are set only once all are there, so a build that
    // stops half-way leaves an unbuilt inventory whose chain the caller may still reclaim.
    inventory->first = nullptr;
    fib_cpuless_node_st *last = nullptr;
    uint32_t built = 0;
    for (; built < count; ++built) {
        auto *node = static_cast<fib_cpuless_node_st *>(alloc(FIB_CPULESS_NODE_SIZE));
        if (node == nullptr) {
            // The records made so far stay with the caller's allocator: there is no free hook.
            std::free(list);
            return FIB_ZERK_NO_MEMORY;
        }
        std::memset(node, 0, FIB_CPULESS_NODE_SIZE);
        node->nodeid = list[built];
        node->idb_head = nullptr;
        node->reserved600 = nullptr;
        if (last == nullptr) {
            inventory->first = node;
        } else {
            last->next = node;
        }
        last = node;
    }
    std::free(list);
    if (built != count) {
        FIB_FATAL("i == count");
    }
    inventory->count = count;
    inventory->initialised = 1;
    return 0;
}

fib_cpuless_node_st *fib_cpuless_node_lookup(nodeid_td nodeid,
                                             const fib_cpuless_node_inventory_t *inventory) {
    return find(nodeid, inventory);
}

void **fib_cpuless_get_idb_head(nodeid_td nodeid, const fib_cpuless_node_inventory_t *inventory) {
    fib_cpuless_node_st *node = find(nodeid, inventory);
    return node == nullptr ? nullptr : &node->idb_head;
}

int fib_cpuless_node_walk(const fib_cpuless_node_inventory_t *inventory, void *ctx,
                          fib_cpuless_node_walk_func callback) {
    if (!usable(inventory) || callback == nullptr) {
        return 0;
    }
    fib_cpuless_node_st *node = inventory->first;
    for (uint32_t i = 0; i < inventory->count; ++i) {
        if (node == nullptr) {
            FIB_FATAL("node_ctx");
        }
        fib_cpuless_node_st *next = node->next;  // the callback may reuse the record's words
        if (const int rc = callback(node, ctx); rc != 0) {
            return rc;
        }
        node = next;
    }
    return 0;
}

int fib_cpuless_idb_walk(void *first, void *ctx, fib_cpuless_idb_walk_func callback) {
    if (first == nullptr || callback == nullptr) {
        return 0;
    }
    zerkno err = 0;
    for (auto *idb = static_cast<char *>(first); idb != nullptr;) {
        if (const int rc = callback(idb, ctx, &err); rc != 0 || err != 0) {
            return rc;
        }
        void *next_link = nullptr;
        std::memcpy(&next_link, idb + kIdbNextOffset, sizeof next_link);
        idb = next_link == nullptr ? nullptr : static_cast<char *>(next_link) - FIB_CPULESS_IDB_LINK_OFFSET;
    }
    return 0;
}

}  // extern "C"
