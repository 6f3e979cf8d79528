#include "fibdb/fibdb.h"

#include <unistd.h>

#include <cstdlib>

#include "fib_vocab.h"
#include "plat/pagebay.h"
#include "plat/testing_shm.h"

namespace fib::testing {

namespace {

constexpr std::size_t kHeaderBytes = 4096;
constexpr std::size_t kRsrcMonBytes = 32 + 32 * FIB_SHM_SLOTS;

}  // namespace

const char *window_name(std::uint32_t slot) { return fib_shm_name_t_get_string_short(slot); }

FibDb::FibDb(std::size_t window_size) {
    // Test programs run their tests in parallel processes: each process gets its own objects.
    static pid_t prefixed_for = 0;
    if (prefixed_for != getpid()) {
        const char *prefix = std::getenv("PLAT_SHM_PREFIX");
        const std::string own =
            std::string(prefix != nullptr ? prefix : "/fibdb_") + std::to_string(getpid()) + "_";
        setenv("PLAT_SHM_PREFIX", own.c_str(), 1);
        prefixed_for = getpid();
    }
    for (std::uint32_t slot = 0; slot < FIB_SHM_SLOTS && status_ == 0; ++slot) {
        status_ = plat::testing::shm_window_create(window_name(slot), window_size, kHeaderBytes);
        if (status_ != 0) {
            break;
        }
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
        h->root = slot == FIB_SHM_COMMON ? alloc(slot, sizeof(fib_shm_global_root_st))
                                         : alloc(slot, sizeof(fib_shm_proto_root_st));
        if (h->root == nullptr) {
            status_ = PAGEBAY_E_NOMEM;
        }
    }
    if (status_ == 0) {
        rsrc_mon_ = alloc(FIB_SHM_COMMON, kRsrcMonBytes);
        global_root()->rsrc_mon = rsrc_mon_;
    }
}

FibDb::~FibDb() {
    for (std::uint32_t slot = 0; slot < FIB_SHM_SLOTS; ++slot) {
        if (headers_[slot] != nullptr) {
            pagebay_close(ids_[slot], 0);
        }
        if (created_[slot]) {
            plat::testing::shm_window_remove(window_name(slot));
        }
    }
}

void *FibDb::alloc(std::uint32_t slot, std::size_t size) {
    void *p = pagebay_malloc(ids_[slot], size);
    if (p != nullptr) {
        std::memset(p, 0, size);
    }
    return p;
}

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
    std::memcpy(static_cast<std::uint8_t *>(rsrc_mon_) + 32 + 32 * slot, &bytes, sizeof bytes);
    return *this;
}

FibDb &FibDb::pddata_size_word(std::uint32_t offset, std::uint32_t value) {
    global_root()->pddata_size.words[offset / 4] = value;
    return *this;
}

FibDb &FibDb::ttl_expire_pop_count(std::uint32_t protocol, std::uint32_t count) {
    global_root()->ttl_expire_pop_cnt[protocol] = count;
    return *this;
}

}  // namespace fib::testing
