// The FIB manager of the tests: it creates the four FIB windows, writes their headers and
// roots through the same records the library reads, and builds the database objects a test
// asks for. It is the only code that writes the FIB manager's records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fib_shm.h"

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
    FibDb &ttl_expire_pop_count(std::uint32_t protocol, std::uint32_t count);

private:
    std::uint32_t status_ = 0;
    fib_shm_ctx_st *headers_[FIB_SHM_SLOTS] = {};
    std::uint32_t ids_[FIB_SHM_SLOTS] = {};
    bool created_[FIB_SHM_SLOTS] = {};
    void *rsrc_mon_ = nullptr;
};

// The window names of the four slots.
const char *window_name(std::uint32_t slot);

}  // namespace fib::testing
