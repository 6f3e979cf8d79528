// Saved routes of a leaf, client side: find a record by source in the leaf's sorted list and
// decode its encoded route into a decoded route, as an update from the wire.
// The list is shared memory that the FIB manager writes: a walk looks at no more than the 15
// records that tell a full list from an overlong one, so a damaged list (a cycle) cannot keep it
// going; the record's length and flags are read once.
#include "fib_saved_route.h"

#include <cstdlib>
#include <cstring>

#include "diag/report.h"
#include "fib_fmt_obj.h"
#include "fib_shm.h"
#include "fib_upd_msg_decode_text.h"
#include "plat/alloc.h"

namespace {

char fib_path_copy[] = "fib/common/src/fib_route_saved_cl";

constexpr uint32_t kInlineBytes = sizeof(fudr::inline_encoded);
static_assert(kInlineBytes == 512);

template <class T>
T *load_link(T *const *link) {
    return __atomic_load_n(link, __ATOMIC_ACQUIRE);
}

uint16_t flags_of(const fib_route_saved_st *rec) { return __atomic_load_n(&rec->flags, __ATOMIC_RELAXED); }

}  // namespace

extern "C" {

fib_route_saved_st *fib_route_saved_find(fib_leaf_st *leaf, uint32_t source) {
    return leaf != nullptr ? fib_route_saved_find_internal(leaf, source, nullptr) : nullptr;
}

fib_route_saved_st *fib_route_saved_find_internal(fib_leaf_st *leaf, uint32_t source,
                                                  fib_route_saved_st **prev) {
    if (leaf == nullptr) {
        FIB_REPORT("%s", fib_assert_get_no_help_format_str());
        return nullptr;
    }
    if (prev != nullptr) {
        *prev = nullptr;
    }
    auto *rec = load_link(reinterpret_cast<fib_route_saved_st *const *>(&leaf->saved_routes));
    for (uint32_t passed = 0; rec != nullptr; ++passed) {
        if (passed == FIB_ROUTE_SAVED_MAX) {
            FIB_REPORT("%s has %d saved routes", fib_dbg_fmt_leaf(1, leaf),
                       static_cast<int>(FIB_ROUTE_SAVED_MAX));
            return nullptr;
        }
        const uint32_t src = __atomic_load_n(&rec->source, __ATOMIC_RELAXED);
        if (src == source) {
            return rec;
        }
        if (src > source) {
            return nullptr;
        }
        if (prev != nullptr) {
            *prev = rec;
        }
        rec = load_link(&rec->next);
    }
    return nullptr;
}

bool fib_route_saved_is_svd_remote(const fib_route_saved_st *rec) {
    return rec != nullptr && (flags_of(rec) & FIB_ROUTE_SAVED_FLAG_SVD_REMOTE) != 0;
}

bool fib_route_saved_is_attached(const fib_route_saved_st *rec) {
    return rec != nullptr && (flags_of(rec) & FIB_ROUTE_SAVED_FLAG_ATTACHED) != 0;
}

bool fib_route_saved_is_connected(const fib_route_saved_st *rec) {
    return rec != nullptr && (flags_of(rec) & FIB_ROUTE_SAVED_FLAG_CONNECTED) != 0;
}

fudt *fib_route_saved_init_fudt_ctx(fudr *route, fib_table_st *table, const uint32_t *protocol,
                                    uint32_t source) {
    if (route == nullptr) {
        return nullptr;
    }
    fudt *ctx = &route->embedded_ctx;
    std::memset(ctx, 0, sizeof *ctx);
    ctx->table = table;
    ctx->ptd = fib_get_per_thread_data();
    ctx->table_id = table != nullptr ? table->table_id : 0;
    ctx->protocol = table != nullptr ? table->protocol : (protocol != nullptr ? *protocol : 0);
    ctx->route_source = source;
    ctx->default_priority = ~0u;
    ctx->caller_word1 = 1;
    return ctx;
}

zerkno fib_route_saved_extract_to_fudr_w_src(fib_table_st *table, const fib_route_saved_st *rec,
                                             uint32_t source, fudr *route, fudr **out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    if (table == nullptr || rec == nullptr || route == nullptr || out == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    const uint32_t len = __atomic_load_n(&rec->len, __ATOMIC_RELAXED);
    const uint16_t flags = flags_of(rec);
    const uint32_t rec_source = __atomic_load_n(&rec->source, __ATOMIC_RELAXED);
    uint8_t *heap = nullptr;
    uint8_t *buf = route->inline_encoded;
    if (len > kInlineBytes) {
        heap = static_cast<uint8_t *>(calloc_named(1, len, "fib saved route"));
        if (heap == nullptr) {
            FIB_REPORT("Memory allocation failed");
            return FIB_ZERK_NO_MEMORY;
        }
        buf = heap;
    }
    std::memcpy(buf, fib_route_saved_encoded(rec), len);
    fudt *ctx = fib_route_saved_init_fudt_ctx(route, table, nullptr, source);
    if (const zerkno rc = fib_upd_msg_decode_route_into_fudr(ctx, buf, len, route); rc != 0) {
        // A decode that fails after the codec ran (an unknown route type) leaves its memory in
        // the route; with out = null the caller has nothing to clean, so it goes here.
        fib_upd_msg_decode_route_fudr_cleanup(route);
        std::free(heap);
        return rc;
    }
    fib_upd_msg_decode_route_set_dynamic_gpb_buf(route, heap);
    *out = route;
    if ((flags & FIB_ROUTE_SAVED_FLAG_MARK_SAVED) != 0) {
        route->summary |= 1u << FUDR_SUM_SAVED;
    }
    if (rec_source != source) {
        fib_upd_msg_decode_route_set_label_source(route, rec_source);
    }
    if ((flags & FIB_ROUTE_SAVED_FLAG_NO_SANITY) == 0) {
        fib_route_saved_sanity_check_fudr(route);
    }
    return 0;
}

zerkno fib_route_saved_extract_to_fudr(fib_table_st *table, const fib_route_saved_st *rec, fudr *route,
                                       fudr **out) {
    const uint32_t source = rec != nullptr ? __atomic_load_n(&rec->source, __ATOMIC_RELAXED) : 0;
    return fib_route_saved_extract_to_fudr_w_src(table, rec, source, route, out);
}

zerkno fib_route_saved_extract_to_fudr_w_leaf(const fib_leaf_st *leaf, const fib_route_saved_st *rec,
                                              fudr *route, fudr **out) {
    fib_table_st *table = leaf != nullptr ? leaf->table : nullptr;
    return fib_route_saved_extract_to_fudr(table, rec, route, out);
}

// Every path is looked at: a path count cut to 8 bits would pass over paths 256 and up.
void fib_route_saved_sanity_check_fudr(const fudr *route) {
    if (route == nullptr) {
        return;
    }
    const uint32_t paths = route->path_count;
    for (uint32_t i = 0; i < paths; ++i) {
        const fudp *path = fib_upd_msg_decode_route_get_path(route, i);
        if (path == nullptr) {
            break;
        }
        const uint32_t *labels = nullptr;
        const uint32_t count = fib_upd_msg_decode_path_get_output_label_stack(path, &labels);
        for (uint32_t k = 0; labels != nullptr && k < count; ++k) {
            if (labels[k] == FIB_ROUTE_SAVED_UNKNOWN_LABEL) {
                FIB_REPORT("[%s] path %i lbl-idx %u has unknown label",
                           fib_dbg_fmt_upd_msg_decode_route(2, route), static_cast<int>(i), k);
            }
        }
    }
}

}  // extern "C"
