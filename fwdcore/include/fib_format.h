/* Formatting conventions of the FIB library.
 *
 * A rendered thing has a writer, fib_fmt_<name>(buf, size, [indent,] [level,] value), that
 * appends through fib_snprintf and returns the characters written (saturated at size, so
 * writers chain by advancing the buffer), and a text form, fib_dbg_fmt_<name>(...), that
 * returns a constant name or a buffer from the calling thread's rings below. A ring buffer
 * stays intact for the next 19 (small ring) or 4 (large ring) takes by the same thread; other
 * threads take from rings of their own (a pool of 64 sets; threads beyond it share one more).
 * The buffer hooks (slots 0 and 1), when they answer, come first. */
#ifndef FIB_FORMAT_H
#define FIB_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "fib_types.h"
#include "fwd_export.h"

FWD_BEGIN_C

/* Verbosity: levels 0, 1 and 4 are terse (no object pointer, no object id). */
typedef uint32_t fib_dbg_lvl_type;
#define FIB_DBG_LVL_TERSE_MASK 0x13u

#define FIB_FMT_BUF_SIZE 512u
#define FIB_FMT_HUGE_BUF_SIZE 2560u
#define FIB_FMT_RING_SLOTS 20u
#define FIB_FMT_HUGE_RING_SLOTS 5u

typedef size_t (*fib_fmt_func_t)(char *buf, size_t size, fib_dbg_lvl_type level, const void *obj);

/* What the library cannot know by itself, filled by the loading process (slots 0, 1, 5 to 11)
 * and the library constructor (slots 2 to 4). */
typedef struct fib_format_lib_hooks_t {
    char *(*get_buffer)(void);
    char *(*get_huge_buffer)(void);
    zerkno (*leaf_to_prefix)(const fib_leaf_st *leaf, fib_prefix_st *pfx, uint8_t *addr_storage,
                             uint32_t reserved);
    const char *(*nh_addr_text)(const fib_nh_base_st *nh);
    uint32_t (*path_record_size)(fib_protocol_type proto);
    size_t (*ifh_name)(char *buf, size_t size, uint32_t ifh);
    uint32_t (*ifname_to_ifh)(const char *name);
    fib_table_st *(*table_by_id)(fib_protocol_type proto, uint32_t table_id);
    uint64_t (*label_info_encap_id)(const void *label_info);
    uint64_t (*leaf_encap_id)(const fib_leaf_st *leaf);
    uint64_t (*path_list_encap_id)(const fib_path_list_st *pl);
    void *(*bgp_frr_nh_list)(const void *frr_ext);
} fib_format_lib_hooks_t;

#define FIB_ENCAP_ID_INVALID 0xffffffffffffffffull
#define FIB_ENCAP_ID_NONE 0xfffffffffffffffeull

FWD_EXPORT fib_format_lib_hooks_t *fib_format_lib_get_hooks(void);

FWD_EXPORT char *fib_fmt_get_buffer(void);
FWD_EXPORT char *fib_fmt_get_huge_buffer(void);
FWD_EXPORT char *fib_fmt_get_buffer_for_verbosity(fib_dbg_lvl_type level, size_t *size);

/* "??<type>:<value>??" in a small buffer. */
FWD_EXPORT const char *fib_fmt_unknown_value(int value, const char *type_name);

FWD_EXPORT size_t fib_fmt_obj_ptr(char *buf, size_t size, fib_dbg_lvl_type level, const void *ptr);
FWD_EXPORT size_t fib_fmt_obj_id(char *buf, size_t size, fib_dbg_lvl_type level, const fib_base_st *obj);

FWD_EXPORT int fib_compare_prefix_addr(const fib_prefix_st *a, const fib_prefix_st *b);
FWD_EXPORT int fib_compare_prefix(const fib_prefix_st *a, const fib_prefix_st *b);

/* Report of a flag list that did not fit: `path` is the caller's own path copy. */
FWD_EXPORT void fib_fmt_buffer_overflow(char *path, unsigned line, size_t space_remaining, size_t advance);

FWD_EXPORT const char *fib_fmt_get_empty(void);
FWD_EXPORT const char *fib_fmt_get_question_mark(void);
FWD_EXPORT const char *fib_fmt_get_cntr_underflow(void);
FWD_EXPORT const char *fib_fmt_get_cntr_overflow(void);
FWD_EXPORT const char *fib_fmt_get_null_ptr(void);

FWD_END_C

#ifdef __cplusplus
/* Level of an object printed inside an object of `level` (2 -> 1, 3 -> 3, 4 -> 4). */
constexpr fib_dbg_lvl_type fib_fmt_child_level(fib_dbg_lvl_type level) {
    constexpr fib_dbg_lvl_type kChild[] = {1, 3, 4};
    return level >= 2 && level <= 4 ? kChild[level - 2] : level;
}
constexpr bool fib_fmt_level_is_terse(fib_dbg_lvl_type level) {
    return level < 32 && ((FIB_DBG_LVL_TERSE_MASK >> level) & 1u) != 0;
}
#endif

#endif
