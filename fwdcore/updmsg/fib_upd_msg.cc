// The exported codec functions of the wire messages (one-line wrappers over the descriptors)
// and the heap hooks of the library's decodes.
#include <malloc.h>

#include <cstdlib>

#include "fib_upd_msg_desc.h"

using namespace fib_upd_msg_schema;

#define VEXL_F VEXL_IGNORE_F
#define VEXL_M VEXL_IGNORE_M
#define VEXL_END VEXL_IGNORE_END
#define VEXL_MSG(name, ptype) VEXL_DEFINE_CODEC(name, FWD_EXPORT) VEXL_DEFINE_COMPARE(name, FWD_EXPORT)
#include "fib_upd_msg.def"
#undef VEXL_MSG
#define VEXL_MSG(name, ptype) VEXL_DEFINE_CODEC(name, FWD_EXPORT)
#include "fib_cofo_upd_msg.def"
#include "fib_ipc_msg.def"
#undef VEXL_MSG
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END

// ---- the library's heap hooks ---------------------------------------------------------------
//
// The C heap, with a small per-thread cache of freed blocks in front of it so that the arrays of
// a route, decoded and released over and over, skip malloc's slower paths. Blocks are plain
// malloc blocks: a block freed on another thread than the one that allocated it simply joins
// that thread's cache, and a block from either side may be given to plain free() or to the
// hook. A block's class comes from malloc_usable_size, so the hook also takes blocks it did not
// hand out. What a thread holds is returned to malloc when it exits. Under AddressSanitizer the
// cache is bypassed so that every block is checked.
namespace {

#if defined(__SANITIZE_ADDRESS__)
#define FIB_UPD_MSG_HEAP_CACHE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define FIB_UPD_MSG_HEAP_CACHE 0
#endif
#endif
#ifndef FIB_UPD_MSG_HEAP_CACHE
#define FIB_UPD_MSG_HEAP_CACHE 1
#endif

#if FIB_UPD_MSG_HEAP_CACHE
constexpr unsigned kMinShift = 5;  // 32-byte blocks and smaller: class 0
constexpr unsigned kClasses = 12;  // up to 64 KiB
constexpr size_t kMaxCached = size_t(1) << (kMinShift + kClasses - 1);
constexpr uint32_t kBudget = 64 << 10;  // bytes a thread keeps per class (at least one block)

struct FreeBlock {
    FreeBlock *next;
};

// Plain data, so that the thread-local needs no constructor call on access.
struct ThreadCache {
    FreeBlock *head[kClasses];
    uint32_t bytes[kClasses];
    uint8_t state;  // 0 unused, 1 live (returned at exit), 2 the thread is exiting: no caching
};
// Initial-exec: a few hundred bytes of static TLS, reached without a call.
[[gnu::tls_model("initial-exec")]] constinit thread_local ThreadCache tcache{};

void drain(ThreadCache &c) {
    for (unsigned k = 0; k < kClasses; k++) {
        for (FreeBlock *b = c.head[k]; b;) {
            FreeBlock *next = b->next;
            std::free(b);
            b = next;
        }
        c.head[k] = nullptr;
        c.bytes[k] = 0;
    }
}

// Returns the cached blocks when the thread exits.
struct Reaper {
    ~Reaper() {
        drain(tcache);
        tcache.state = 2;
    }
};

[[gnu::noinline]] bool start_cache() {
    if (tcache.state != 0) return false;
    static thread_local Reaper reaper;
    (void)&reaper;
    tcache.state = 1;
    return true;
}

// Class of a request: the smallest power of two (at least 32) that holds it.
inline unsigned class_of_request(size_t size) {
    return size <= (size_t(1) << kMinShift) ? 0 : unsigned(64 - __builtin_clzll(size - 1)) - kMinShift;
}
#endif

}  // namespace

extern "C" FWD_EXPORT void *fib_upd_msg_decode_vexl_alloc(size_t size, void *) {
#if FIB_UPD_MSG_HEAP_CACHE
    if (size <= kMaxCached) {
        const unsigned k = class_of_request(size);
        ThreadCache &c = tcache;
        if (FreeBlock *b = c.head[k]) {
            c.head[k] = b->next;
            c.bytes[k] -= uint32_t(1) << (k + kMinShift);
            return b;
        }
        return std::malloc(size_t(1) << (k + kMinShift));  // a whole class: reusable for any request of it
    }
#endif
    return std::malloc(size);
}

extern "C" FWD_EXPORT void fib_upd_msg_decode_vexl_free(void *ptr, void *) {
#if FIB_UPD_MSG_HEAP_CACHE
    if (!ptr) return;
    const size_t usable = malloc_usable_size(ptr);
    if (usable >= (size_t(1) << kMinShift) && usable < 2 * kMaxCached) {
        // The largest class the block can serve whole.
        const unsigned k = unsigned(63 - __builtin_clzll(usable)) - kMinShift;
        ThreadCache &c = tcache;
        const uint32_t bytes = uint32_t(1) << (k + kMinShift);
        if (c.state == 1 || start_cache()) {
            if (c.bytes[k] == 0 || c.bytes[k] + bytes <= kBudget) {
                FreeBlock *b = static_cast<FreeBlock *>(ptr);
                b->next = c.head[k];
                c.head[k] = b;
                c.bytes[k] += bytes;
                return;
            }
        }
    }
#endif
    std::free(ptr);
}

extern "C" FWD_EXPORT int vexl_varint64_read(uint64_t *out, size_t *pos, const uint8_t *buf, size_t len) {
    return vexl::varint64_read(out, pos, buf, len);
}
