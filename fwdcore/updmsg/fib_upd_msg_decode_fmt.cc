// Writers of the decoded RIB adjacency records and the item writer that lays out every item of
// a decoded-message text: compact (levels 0 to 3) "a,label=value", detailed (level 4 and up)
// one item per line, the label right-aligned after the indent.
#include <cstring>

#include "diag/report.h"
#include "fib_fmt_values.h"
#include "fib_format.h"
#include "fib_upd_msg_decode_internal.h"

FIB_DEFINE_PATH_COPY();

namespace fib::updmsg {

// The item separator and label; `first` starts set and is cleared by every item.
size_t fmt_item(char *buf, size_t size, uint32_t level, int indent, const char *label, bool show_label,
                bool &first) {
    size_t n = 0;
    if (level < 4) {
        if (!first) {
            n += fib_snprintf(buf, size, ",");
        }
        if (show_label) {
            n += fib_snprintf(buf + n, size - n, "%s=", label);
        }
    } else {
        n += fib_snprintf(buf, size, "%s%*c%25s = ", first ? "" : "\n", indent, ' ', label);
    }
    first = false;
    return n;
}

}  // namespace fib::updmsg

namespace {

using fib::updmsg::fmt_item;

// A writer of the adjacency records: stops, with a report, at the first piece that does not fit.
struct AdjWriter {
    char *buf;
    size_t size;
    size_t n = 0;
    bool full = false;

    bool fits(size_t adv, unsigned line) {
        if (full) {
            return false;
        }
        if (adv >= size - n && size > 0) {
            fib_fmt_buffer_overflow(fib_path_copy, line, size - n, adv);
            n = size;
            full = true;
            return false;
        }
        n += adv;
        return true;
    }
    char *at() { return buf + n; }
    size_t left() const { return size - n; }
};

}  // namespace

extern "C" {

FWD_EXPORT size_t fib_fmt_upd_msg_decode_adj_key(char *buf, size_t size, uint32_t level,
                                                 const fib_upd_msg_decode_adj_key_st *rec) {
    if (size == 0) {
        return 0;
    }
    buf[0] = '\0';
    if (rec == nullptr || !(rec->decoded & 1)) {
        return fib_snprintf(buf, size, "NULL");
    }
    AdjWriter w{buf, size};
    bool first = true;
    if (!w.fits(fmt_item(w.at(), w.left(), level, 2, "addr", true, first), __LINE__) ||
        !w.fits(fib_fmt_prefix_addr(w.at(), w.left(), fib_upd_msg_decode_adj_key_get_addr(rec)), __LINE__) ||
        !w.fits(fmt_item(w.at(), w.left(), level, 2, "ifh", true, first), __LINE__) ||
        !w.fits(fib_snprintf(w.at(), w.left(), "0x%x", fib_upd_msg_decode_adj_key_get_ifh(rec)), __LINE__)) {
        return w.n;
    }
    return w.n;
}

FWD_EXPORT size_t fib_fmt_upd_msg_decode_adj_data(char *buf, size_t size, uint32_t level,
                                                  const fib_upd_msg_decode_adj_data_st *rec) {
    if (size == 0) {
        return 0;
    }
    buf[0] = '\0';
    if (rec == nullptr || !(rec->decoded & 1)) {
        return fib_snprintf(buf, size, "NULL");
    }
    AdjWriter w{buf, size};
    bool first = true;
    if (w.fits(fmt_item(w.at(), w.left(), level, 2, "pref", true, first), __LINE__)) {
        w.fits(fib_snprintf(w.at(), w.left(), "%s",
                            fib_dbg_fmt_adj_pref(fib_upd_msg_decode_adj_data_get_pref(rec))),
               __LINE__);
    }
    return w.n;
}

}  // extern "C"
