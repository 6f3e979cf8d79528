// The HAL's small services: the engine's global context and what is read from it, capability
// flags, window helpers, type tests, notices to the FIB accessor library, the buffer-index
// table and the show buffer.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "hal_internal.h"
#include "plat/dl.h"
#include "plat/fwdaccess.h"
#include "plat/pagebay.h"
#include "plat/sleep.h"
#include "plat/zerk.h"
#include "plat/zu_syslog.h"

namespace {

// Holds the pointer without owning what it points to, so the installer must keep the context alive
// for as long as it is installed. The release store pairs with the acquire load in ctx(): a thread
// that sees the pointer also sees the fields written before it was installed.
std::atomic<fwdhalbase_global_ctx_st *> g_ctx{nullptr};

fwdhalbase_global_ctx_st *ctx() { return g_ctx.load(std::memory_order_acquire); }

// Byte `n` of the load-balance configuration, or 0 (with a system-log line) without one.
uint8_t lba_byte(const char *function, uint8_t fib_hal_lba_cfg_st::*field) {
    fwdhalbase_global_ctx_st *c = ctx();
    // A missing context ends the process, while a missing configuration is logged and read as 0.
    // Callers therefore cannot tell a configured 0 from no configuration.
    HAL_ASSERT(c != nullptr, "ctx");
    if (c->lba_cfg == nullptr) {
        zu_syslog(3, "%s:lba_cfg not initialized", function);
        return 0;
    }
    // The member pointer picks the byte, so the four getters below share these checks and differ
    // in the field and the name they pass for the log.
    return c->lba_cfg->*field;
}

}  // namespace

extern "C" {

uint32_t engine_supports_cfg_hash_fields = 0;
uint32_t engine_hash_fields_l4_gtp_supported = 0;
uint32_t engine_hash_fields_ipv6_flow_label_control_supported = 0;
uint32_t engine_hash_fields_mpls_entropy_label_control_supported = 0;

// Null is accepted and uninstalls the context. After that the function-pointer getters return
// null, while the configuration getters and the window id lookup fail their assertion.
void fwdhalbase_init_global_ctx(fwdhalbase_global_ctx_st *context) {
    g_ctx.store(context, std::memory_order_release);
}

// The value is kept as given, not reduced to 0 or 1, and the getter returns it unchanged. The
// other capability pairs work the same way.
void fib_hal_engine_cap_update(uint32_t supported) { engine_supports_cfg_hash_fields = supported; }
uint32_t fib_hal_engine_cfg_hash_fields_supported(void) { return engine_supports_cfg_hash_fields; }
void fib_hal_engine_hash_l4_gtp_cap_update(uint32_t supported) {
    engine_hash_fields_l4_gtp_supported = supported;
}
uint32_t fib_hal_engine_hash_l4_gtp_supported(void) { return engine_hash_fields_l4_gtp_supported; }
void fib_hal_engine_hash_ipv6_flow_label_control_cap_update(uint32_t supported) {
    engine_hash_fields_ipv6_flow_label_control_supported = supported;
}
uint32_t fib_hal_engine_ipv6_flow_label_control_hash_supported(void) {
    return engine_hash_fields_ipv6_flow_label_control_supported;
}
void fib_hal_engine_hash_mpls_entropy_label_control_cap_update(uint32_t supported) {
    engine_hash_fields_mpls_entropy_label_control_supported = supported;
}
uint32_t fib_hal_engine_mpls_entropy_label_control_hash_supported(void) {
    return engine_hash_fields_mpls_entropy_label_control_supported;
}

uint8_t fib_hal_get_cfg_hash_fields(void) { return lba_byte(__func__, &fib_hal_lba_cfg_st::hash_fields); }
uint8_t fib_hal_get_cfg_hash_fields_l4_gtp(void) { return lba_byte(__func__, &fib_hal_lba_cfg_st::l4_gtp); }
uint8_t fib_hal_get_cfg_hash_fields_ipv6_flow_label_control(void) {
    return lba_byte(__func__, &fib_hal_lba_cfg_st::ipv6_flow_label_control);
}
uint8_t fib_hal_get_cfg_hash_fields_mpls_entropy_label_control(void) {
    return lba_byte(__func__, &fib_hal_lba_cfg_st::mpls_entropy_label_control);
}

fib_hal_nh_compr_lkup_fn fib_hal_get_nh_compr_lkup_fn(void) {
    // Unlike the configuration getters, these three tolerate a missing context. Null means either
    // no context or a field not filled in, so the caller must test it before calling through it.
    fwdhalbase_global_ctx_st *c = ctx();
    return c != nullptr ? c->nh_compr_lkup : nullptr;
}
fib_hal_nh_uncompr_lkup_fn fib_hal_get_nh_uncompr_lkup_fn(void) {
    fwdhalbase_global_ctx_st *c = ctx();
    return c != nullptr ? c->nh_uncompr_lkup : nullptr;
}
fib_hal_nh_compr_del_fn fib_hal_get_nh_compr_del_fn(void) {
    fwdhalbase_global_ctx_st *c = ctx();
    return c != nullptr ? c->nh_compr_del : nullptr;
}

void *fib_hal_shm_get_nh_compr_handle(uint32_t flag) {
    return flag == 1 ? fib_shm_get_platform_info(19) : nullptr;
}

}  // extern "C"

// ---- the compression handle ----

namespace {

// Each of the two loops below gets its own five tries. The pause falls between tries and not after
// the last, so five failures cost 4 x 2 = 8 seconds. At worst, four failed queries, the long wait
// and five failed opens block the caller for 8 + 10 + 8 = 26 seconds.
constexpr int kTries = 5;
constexpr unsigned kRetrySeconds = 2;
constexpr unsigned kReprogramWaitSeconds = 10;

// Filled with non-null handles from the window and not cleared again, so once caching is allowed
// the first handle found lasts for the life of the process.
std::atomic<void *> g_cached_hdl{nullptr};

// Whether the engine lets the handle be cached: asked of the engine library, opened once.
bool engine_allows_caching() {
    // The library is opened and the symbol looked up on the first call, guarded by the static's
    // one-time initialization. A failure is remembered as null and not retried, which leaves
    // caching off.
    static int (*const is_cache)() = []() -> int (*)() {
        void *engine = _dlopen("libfwdhal_engine.dll", 0);  // stays open
        return engine != nullptr
                   ? reinterpret_cast<int (*)()>(dlsym(engine, "fib_hal_engine_is_cache_nhcompr_lib_handle"))
                   : nullptr;
    }();
    // The function itself is asked each time, so the engine may change its answer between calls.
    return is_cache != nullptr && is_cache() != 0;
}

// The handle from the window's header; null when it cannot be read.
void *handle_from_window() {
    uint64_t base = 0;
    uint64_t size = 0;
    uint32_t rc = 0;
    int tries = 0;
    for (;;) {
        rc = pagebay_platform_info(FIB_HAL_SHM_WINDOW, &base, &size);
        ++tries;
        if (rc == 0) {
            break;
        }
        HAL_DBG(fwdhal::kHalErrors, "failed to get FIB pagebay platform inforc=%#x (%s)\n", rc,
                zerk_strerror(rc));
        if (tries == kTries) {
            return nullptr;
        }
        plat_sleep(kRetrySeconds);
    }
    // More than one try means that at least one query failed before this success. The long wait is
    // done once, before the window is opened.
    if (tries > 1) {
        HAL_DBG(fwdhal::kHalEvents, "Waiting %d seconds before opening pagebay since reprogramming is sensed",
                static_cast<int>(kReprogramWaitSeconds));
        plat_sleep(kReprogramWaitSeconds);
    }
    void *header = nullptr;
    uint32_t id = 0;
    // The count starts again from 0, so failed queries above do not use up the tries for opening.
    for (tries = 0;;) {
        rc = pagebay_open(FIB_HAL_SHM_WINDOW, base, size, 0, sizeof(fib_hal_shm_header_st), &header, &id);
        ++tries;
        if (rc == 0) {
            break;
        }
        HAL_DBG(fwdhal::kHalErrors, "failed to open FIB Shared Memoryrc=%#x (%s)\n", rc, zerk_strerror(rc));
        if (tries == kTries) {
            return nullptr;
        }
        plat_sleep(kRetrySeconds);
    }
    void *handle = nullptr;
    // A null header does not return early: the window was opened and still has to be closed below.
    if (header == nullptr) {
        HAL_DBG(fwdhal::kHalErrors, "ua_p is NULL\n");
    } else {
        // Written by another process: the context must lie inside the window before it is read.
        const auto *ctx = static_cast<const fib_hal_shm_header_st *>(header)->g_context;
        const auto at = reinterpret_cast<uintptr_t>(ctx);
        // The order of the tests matters. at >= base is settled before at - base is formed, and
        // the size test comes before its subtraction, so neither can wrap. For example, offset
        // 1048568 in a window of 1048576 bytes leaves 8 bytes, fewer than the context needs, and
        // is refused.
        if (ctx == nullptr || at < base || at % alignof(fwdhalbase_global_ctx_st) != 0 ||
            size < sizeof(fwdhalbase_global_ctx_st) || at - base > size - sizeof(fwdhalbase_global_ctx_st)) {
            HAL_DBG(fwdhal::kHalErrors, "ua_p->g_context is NULL\n");
        } else {
            // The handle's value is copied out here, because the context should not be read once
            // the window is closed.
            handle = ctx->nhcompr_lib_hdl;
        }
    }
    rc = pagebay_close(id, 0);
    // A failed close discards a handle that was already read, so the caller sees null and a later
    // call searches again.
    if (rc != 0) {
        HAL_DBG(fwdhal::kHalErrors, "Failed to close shm window with id %drc=%#x (%s)\n",
                static_cast<int>(id), rc, zerk_strerror(rc));
        return nullptr;
    }
    return handle;
}

}  // namespace

extern "C" void *fib_hal_get_nhcompr_lib_hdl(void) {
    // An installed context settles the matter, even when its handle is null. Without one the cache
    // is tried and then the window, and that last step can sleep for many seconds.
    if (fwdhalbase_global_ctx_st *c = ctx(); c != nullptr) {
        return c->nhcompr_lib_hdl;
    }
    const bool cache = engine_allows_caching();
    if (cache) {
        if (void *h = g_cached_hdl.load(std::memory_order_acquire); h != nullptr) {
            return h;
        }
    }
    void *handle = handle_from_window();
    // Null is not cached, so a failed search is repeated on the next call.
    if (handle != nullptr && cache) {
        g_cached_hdl.store(handle, std::memory_order_release);
    }
    return handle;
}

// ---- windows ----

extern "C" {

uint32_t fib_hal_shm_get_pagebay_id(uint32_t proto, zerkno *code) {
    fwdhalbase_global_ctx_st *c = ctx();
    HAL_ASSERT(c != nullptr, "ctx");
    // Without a place for the code nothing can be reported, so the invalid id is returned at once.
    // Otherwise the code tells apart the two meanings of 0xFFFFFFFF: 22 for a protocol outside
    // 0..3, 9 for a protocol whose id is not set.
    if (code == nullptr) {
        return 0xFFFFFFFFu;
    }
    if (proto >= 4) {
        *code = 22;
        return 0xFFFFFFFFu;
    }
    const uint32_t id = c->pagebay_id[proto];
    *code = id == 0xFFFFFFFFu ? 9 : 0;
    return id;
}

void *fib_hal_shm_alloc(uint32_t window, size_t size) {
    void *block = pagebay_malloc(window, size);
    if (block != nullptr) {
        std::memset(block, 0, size);
    }
    return block;
}

uint32_t fib_hal_shm_free(void *block) { return pagebay_free(block); }
uint32_t fib_hal_shm_free_v2(void *block) { return pagebay_free(block); }

uint32_t fib_hal_shm_pool_create(uint32_t window, const char *name, uint32_t item_size, uint32_t items,
                                 uint64_t *pool) {
    if (name == nullptr || pool == nullptr) {
        return 22;
    }
    // The name is looked up first, so a second call with the same name gets the existing pool;
    // item_size and items are then ignored. A failed lookup of any kind leads on to creating the
    // pool.
    if (pagebay_pool_get_id(window, name, pool) == 0) {
        return 0;
    }
    return pagebay_pool_create_v2(window, name, item_size, items, pool);
}

void *fib_hal_shm_pool_alloc(uint32_t window, uint64_t pool, size_t size) {
    void *block = nullptr;
    if (pagebay_pool_malloc(window, pool, &block, 0) != 0 || block == nullptr) {
        return nullptr;
    }
    // Clears as many bytes as the caller asks for, so size must not exceed the item size the pool
    // was created with.
    std::memset(block, 0, size);
    return block;
}

// ---- type tests ----

zerkno fib_hal_valid_iftype(uint32_t iftype) {
    // This is a list of refusals: a type not named here is accepted, including unknown numbers
    // such as 0xFFFFFFFF.
    switch (iftype) {
        case 0:
        case 16:
        case 17:
        case 23:
        case 27:
        case 36:
        case 37:
        case 85:
        case 97:
        case 98:
            return 22;
        default:
            return 0;
    }
}

}  // extern "C"

namespace {

// The FIB data type a HAL type stands for (0: none).
uint32_t fib_type_of(uint32_t hal_type) {
    // Several HAL types fold into one FIB type, so the answer cannot be turned back into a HAL
    // type. Types without a case, plain FIB types among them, give 0 and are matched by their own
    // number alone.
    switch (hal_type) {
        case FIB_HAL_OBJECT_NHINFO_RX:
        case FIB_HAL_OBJECT_NHINFO_TX:
        case FIB_HAL_OBJECT_NHINFO_SPECIAL:
        case FIB_HAL_OBJECT_NHINFO_IPTUNL:
        case FIB_HAL_OBJECT_NHINFO_TE_NH:
            return 8;  // NHINFO
        case FIB_HAL_OBJECT_SHLDI:
        case FIB_HAL_OBJECT_REC_SHLDI:
        case FIB_HAL_OBJECT_PHOLDR_LDI:
        case FIB_HAL_OBJECT_COLL_LDI:
            return 6;  // LOADINFO
        case FIB_HAL_OBJECT_NRLWLDI:
            return 18;  // LDI_LW
        case FIB_HAL_OBJECT_LEAF:
            return 5;
        case FIB_HAL_OBJECT_TABLE:
            return 2;
        case FIB_HAL_OBJECT_IDB:
            return 3;
        case FIB_HAL_OBJECT_LI:
            return 9;  // LABEL_INFO
        default:
            return 0;
    }
}

}  // namespace

extern "C" {

// Matches the type itself or the FIB type it stands for. In the list {5, 8, 0},
// FIB_HAL_OBJECT_NHINFO_TX stands for 8 and is found at position 2. Positions count from 1, the
// first match wins, and *position is left alone when nothing matches.
int fib_hal_object_in_list(const uint32_t *list, uint32_t type, uint32_t *position) {
    if (list == nullptr) {
        return 0;
    }
    const uint32_t fib_type = fib_type_of(type);
    // The bound is tested before the entry is read, so a list without its closing 0 is walked for
    // FIB_HAL_OBJECT_MAX entries at most.
    for (uint32_t i = 0; i < FIB_HAL_OBJECT_MAX && list[i] != 0; ++i) {
        if (list[i] == type || (fib_type != 0 && list[i] == fib_type)) {
            if (position != nullptr) {
                *position = i + 1;
            }
            return 1;
        }
    }
    return 0;
}

uint32_t fib_hal_get_current_thread_from_attr_buf(const fib_hal_attr_t *attr_buf) {
    HAL_ASSERT(attr_buf != nullptr, "attr_buf");
    return attr_buf->thread;
}

// ---- notices ----

zerkno fib_hal_catastrophic_recovery(void) { return fib_notify_reprogram(23, 1); }

zerkno fib_hal_notify_oor(uint32_t protocol, uint32_t resource, uint32_t in_oor) {
    return fib_notify_oor(protocol, resource, in_oor);
}

zerkno fib_hal_access_get_platf_gbl_cfg(void *cfg, size_t size) {
    return fib_access_get_platf_gbl_cfg(cfg, size);
}

}  // extern "C"

// ---- buffer-index table ----
// Entry 0 is the top, entries 1..256 one per bucket, entry 257 + 128 x bucket + index one per
// element of a bucket.

namespace {

constexpr int32_t kBuckets = 256;
constexpr int32_t kIndexes = 128;
constexpr uint32_t kBucketBase = 1;
constexpr uint32_t kElementBase = 257;
// 257 + 256 x 128 = 33025 entries. Changing a constant without the public table size would stop
// the build here.
static_assert(kElementBase + kBuckets * kIndexes == FIB_HAL_BUF_IDX_ENTRIES);

// The entry of (level, bucket, index), or -1 when the combination addresses none.
int32_t entry_of(int32_t level, int32_t bucket, int32_t index) {
    // A negative bucket or index means "not given", so only the upper limits are refused here. For
    // example, (0, 3, -1) is entry 1 + 3 = 4 and (0, 3, 5) is entry 257 + 384 + 5 = 646.
    if (level != 0 || bucket >= kBuckets || index >= kIndexes) {
        return -1;
    }
    if (bucket < 0 && index < 0) {
        return 0;
    }
    if (bucket >= 0 && index < 0) {
        return static_cast<int32_t>(kBucketBase) + bucket;
    }
    if (bucket >= 0 && index >= 0) {
        return static_cast<int32_t>(kElementBase) + kIndexes * bucket + index;
    }
    // What is left is an index without a bucket, which has no entry.
    return -1;
}

}  // namespace

extern "C" {

zerkno fib_hal_save_buf_idx(int32_t level, int32_t bucket, int32_t index, uint16_t *table, uint16_t value) {
    const int32_t e = entry_of(level, bucket, index);
    if (table == nullptr || e < 0) {
        return 22;
    }
    table[e] = value;
    return 0;
}

uint32_t fib_hal_get_buf_idx(int32_t level, int32_t bucket, int32_t index, const uint16_t *table) {
    const int32_t e = entry_of(level, bucket, index);
    if (table == nullptr || e < 0) {
        // The marker is wider than the 16-bit entries, so it cannot be mistaken for a stored
        // value.
        return FIB_HAL_BUF_IDX_NONE;
    }
    return table[e];
}

zerkno fib_hal_init_buf_idx(uint32_t type, const void *object, const void *second, uint16_t *table) {
    if (table == nullptr) {
        return 22;
    }
    // Cleared before the type is looked at: types without counts succeed with an all-zero table,
    // and entries the numbering skips stay 0.
    std::memset(table, 0, FIB_HAL_BUF_IDX_ENTRIES * sizeof(uint16_t));
    const uint8_t *counts = nullptr;
    size_t n_at = 0;
    size_t m_at = 0;
    size_t m2_at = 0;
    if (type == FIB_HAL_OBJECT_NRLWLDI) {
        counts = static_cast<const uint8_t *>(object);
        // Three byte positions within the element: the number of bucket pairs, the first
        // second-level count and the first third count. The other form has the same layout 544
        // bytes further on, and reads it from the second object.
        n_at = 65, m_at = 66, m2_at = 130;
    } else if (type == FIB_HAL_OBJECT_REC_SHLDI) {
        counts = static_cast<const uint8_t *>(second);
        n_at = 609, m_at = 610, m2_at = 674;
    } else {
        return 0;
    }
    if (counts == nullptr) {
        return 22;
    }
    const uint32_t n = counts[n_at];
    // Each count describes two buckets, 2i and 2i + 1, so 128 of them fill all 256 buckets.
    if (n > 128) {
        HAL_DBG(fwdhal::kHalErrors, "lvl_3_nbkts %d, higher than supportedrc=%#x (%s)\n", static_cast<int>(n),
                22u, zerk_strerror(22));
        return 22;
    }
    // Numbers are counted wide: one past 0xFFFF refuses the object instead of wrapping.
    bool too_big = false;
    auto store = [&](int32_t bucket, int32_t index, uint64_t value) {
        // An element past index 127 has no entry and is dropped, yet the caller still counts its
        // number. With m = 64 the odd bucket's elements begin at index 128, so none is stored
        // while p still moves on by 2 x m2.
        if (index >= kIndexes) {
            return;
        }
        if (value > 0xFFFF) {
            too_big = true;
            return;
        }
        fib_hal_save_buf_idx(0, bucket, index, table, static_cast<uint16_t>(value));
    };
    // Numbering starts at 1 because 0 is the top entry's value and also marks unused entries. With
    // n = 1, m = 1 and m2 = 1, bucket 0 gets 1 and its elements 2 and 3; bucket 1 gets 4 and its
    // elements, at indexes 2 and 3, get 5 and 6.
    uint64_t p = 1;
    for (uint32_t i = 0; i < n && !too_big; ++i) {
        const int32_t k = static_cast<int32_t>(2 * i);
        store(k, -1, p);
        uint32_t m = counts[m_at + i];
        if (m > 64) {
            HAL_DBG(fwdhal::kHalErrors, "rldi2_nbkts %d, higher than supportedrc=%#x (%s)\n",
                    static_cast<int>(m), 22u, zerk_strerror(22));
            // Earlier pairs may already be stored, so the table is cleared again and a refusal
            // leaves no partial numbering.
            std::memset(table, 0, FIB_HAL_BUF_IDX_ENTRIES * sizeof(uint16_t));
            return 22;
        }
        // A count of 0 is taken as 1, so the even bucket always has at least two elements.
        if (m == 0) {
            m = 1;
        }
        for (uint32_t j = 0; j < 2 * m; ++j) {
            store(k, static_cast<int32_t>(j), p + 1 + j);
        }
        p += 2 * m + 1;
        // The odd bucket's element indexes carry on after the even bucket's 2 x m instead of
        // starting from 0.
        uint32_t c = 2 * m;
        store(k + 1, -1, p);
        p += 1;
        const uint32_t m2 = counts[m2_at + i];
        for (uint32_t j = 0; j < m2; ++j) {
            store(k + 1, static_cast<int32_t>(c), p);
            store(k + 1, static_cast<int32_t>(c + 1), p + 1);
            c += 2;
            p += 2;
        }
    }
    if (too_big) {
        HAL_DBG(fwdhal::kHalErrors, "buffer index %llu, higher than supportedrc=%#x (%s)\n",
                static_cast<unsigned long long>(p), 22u, zerk_strerror(22));
        std::memset(table, 0, FIB_HAL_BUF_IDX_ENTRIES * sizeof(uint16_t));
        return 22;
    }
    return 0;
}

// ---- show buffer ----

void fib_hal_print_to_shbuf(fib_hal_shbuf_st *handle, const char *text, size_t max_len, zerkno *code) {
    // The code is written whenever there is somewhere to write it, even if the other arguments are
    // null.
    if (handle == nullptr || text == nullptr || code == nullptr) {
        HAL_DBG(fwdhal::kHalErrors,
                "%s: shbuf_handle or databuf is NULL,for showbuf_hndle=%p,databuf=%p,error=%p", __func__,
                static_cast<void *>(handle), static_cast<const void *>(text), static_cast<void *>(code));
        if (code != nullptr) {
            *code = 22;
        }
        return;
    }
    const size_t len = strnlen(text, max_len);
    // len equal to max_len means that no NUL was found within the limit, so a seven-character text
    // with max_len 7 is refused. These tests come before any change, so a refusal leaves the
    // buffer as it was.
    if (len >= max_len || handle->magic_head != FIB_HAL_SHBUF_MAGIC_HEAD ||
        handle->magic_tail != FIB_HAL_SHBUF_MAGIC_TAIL || handle->data == nullptr ||
        handle->written > handle->total) {
        *code = 22;
        return;
    }
    // The equal case grows too, because the first text also needs room for its NUL.
    if (handle->written + len >= handle->total) {
        HAL_DBG(fwdhal::kHalEvents, "before reallocing:totbyteswritten=%lu,len=%lu,totalsz=%lu,%p",
                static_cast<unsigned long>(handle->written), static_cast<unsigned long>(len),
                static_cast<unsigned long>(handle->total), static_cast<void *>(handle->data));
        const uint64_t grown = handle->total + FIB_HAL_SHBUF_GROWTH;
        // data points FIB_HAL_SHBUF_PREFIX bytes into the allocation, so the block is resized from
        // its true start and the prefix is carried along. It must therefore come from the malloc
        // family.
        char *block = static_cast<char *>(
            std::realloc(handle->data - FIB_HAL_SHBUF_PREFIX, FIB_HAL_SHBUF_PREFIX + grown));
        if (block == nullptr) {
            HAL_DBG(fwdhal::kHalErrors,
                    "reallocing:FAILED totbyteswritten=%lu,len=%lu,totalsz=%lurc=%#x (%s)\n",
                    static_cast<unsigned long>(handle->written), static_cast<unsigned long>(len),
                    static_cast<unsigned long>(handle->total), 12u, zerk_strerror(12));
            *code = 12;
            // A failed realloc leaves the old block valid, and the handle still describes it.
            return;
        }
        // The block may have moved, so callers must read data from the handle again and not keep
        // an old copy.
        handle->data = block + FIB_HAL_SHBUF_PREFIX;
        handle->total = grown;
        HAL_DBG(fwdhal::kHalEvents, "aft reallocing:totbyteswritten=%lu,len=%lu,totalsz=%lu,%p",
                static_cast<unsigned long>(handle->written), static_cast<unsigned long>(len),
                static_cast<unsigned long>(handle->total), static_cast<void *>(handle->data));
    }
    // The buffer grows once per call. A text longer than that still does not fit and gets 12,
    // though the larger total stays.
    if (handle->written + len >= handle->total) {
        *code = 12;
        return;
    }
    // The previous text's NUL is overwritten; the first text brings the one NUL counted.
    const uint64_t at = handle->written == 0 ? 0 : handle->written - 1;
    // Copies the NUL as well. After "hello" written is 6, so "abc" goes to offset 5 over the old
    // NUL, and written becomes 6 + 3 = 9.
    std::memcpy(handle->data + at, text, len + 1);
    handle->written += handle->written == 0 ? len + 1 : len;
    *code = 0;
}

}  // extern "C"
