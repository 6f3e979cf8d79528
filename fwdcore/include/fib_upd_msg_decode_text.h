/* Decoded update messages as text.
 *
 * Each record has a writer (buffer, size, level, record) that appends through fib_snprintf and
 * returns the characters written (saturated at size), and a text form (level, record) that
 * returns a pooled buffer holding the writer's text, or "NULL" for a null record. Levels 0 to 3
 * give the compact layout ("a,label=value,..."), level 4 and up one item per line with the
 * label right-aligned. Text that does not fit is cut, and every later item writes nothing.
 *
 * Pooled buffers: the route takes 512 bytes below level 2 and 2,560 from level 2; the path and
 * its next-next hops 512 below level 4 and 2,560 from level 4; every other form 512. */
#ifndef FIB_UPD_MSG_DECODE_TEXT_H
#define FIB_UPD_MSG_DECODE_TEXT_H

#include "fib_upd_msg_decode.h"

FWD_BEGIN_C

FWD_EXPORT size_t fib_fmt_upd_msg_decode_route(char *buf, size_t size, uint32_t level, const fudr *rec);
FWD_EXPORT size_t fib_fmt_upd_msg_decode_path(char *buf, size_t size, uint32_t level, const fudp *rec);
/* The next-next hops of a path: "NULL" for a null path or one without them. */
FWD_EXPORT size_t fib_fmt_upd_msg_decode_path_nnh(char *buf, size_t size, uint32_t level, const fudp *rec);
FWD_EXPORT size_t fib_fmt_upd_msg_decode_lbl_nbr(char *buf, size_t size, uint32_t level,
                                                 const fib_upd_msg_decode_lbl_nbr_st *rec);
FWD_EXPORT size_t fib_fmt_upd_msg_decode_nhid(char *buf, size_t size, uint32_t level,
                                              const fib_upd_msg_decode_nhid_st *rec);
FWD_EXPORT size_t fib_fmt_upd_msg_decode_attribute(char *buf, size_t size, uint32_t level,
                                                   const fib_upd_msg_decode_attribute_st *rec);
FWD_EXPORT size_t fib_fmt_upd_msg_decode_intf_list(char *buf, size_t size, uint32_t level,
                                                   const fib_upd_msg_decode_intf_list_st *rec);
/* `rec` is the address of an element pointer (as fib_upd_msg_decode_intf_list_get_elem gives). */
FWD_EXPORT size_t fib_fmt_upd_msg_decode_intf_list_elem(char *buf, size_t size, uint32_t level,
                                                        const fib_upd_msg_intf_list_elem_ptr *rec);
FWD_EXPORT size_t fib_fmt_upd_msg_decode_opaque(char *buf, size_t size, uint32_t level,
                                                const fib_upd_msg_decode_opaque_st *rec);
FWD_EXPORT size_t fib_fmt_upd_msg_decode_route_label_verify(
    char *buf, size_t size, uint32_t level, const fib_upd_msg_decode_route_label_verify_st *rec);
FWD_EXPORT size_t fib_fmt_upd_msg_decode_rcmd(char *buf, size_t size, uint32_t level,
                                              const fib_upd_msg_decode_rcmd_st *rec);

FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_route(uint32_t level, const fudr *rec);
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_path(uint32_t level, const fudp *rec);
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_path_nnh(uint32_t level, const fudp *rec);
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_lbl_nbr(uint32_t level,
                                                          const fib_upd_msg_decode_lbl_nbr_st *rec);
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_nhid(uint32_t level, const fib_upd_msg_decode_nhid_st *rec);
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_attribute(uint32_t level,
                                                            const fib_upd_msg_decode_attribute_st *rec);
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_intf_list(uint32_t level,
                                                            const fib_upd_msg_decode_intf_list_st *rec);
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_intf_list_elem(uint32_t level,
                                                                 const fib_upd_msg_intf_list_elem_ptr *rec);
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_opaque(uint32_t level,
                                                         const fib_upd_msg_decode_opaque_st *rec);
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_route_label_verify(
    uint32_t level, const fib_upd_msg_decode_route_label_verify_st *rec);
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_rcmd(uint32_t level, const fib_upd_msg_decode_rcmd_st *rec);
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_adj_key(uint32_t level,
                                                          const fib_upd_msg_decode_adj_key_st *rec);
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_adj_data(uint32_t level,
                                                           const fib_upd_msg_decode_adj_data_st *rec);

FWD_END_C

#endif
