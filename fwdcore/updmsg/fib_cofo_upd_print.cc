// Show text of cofo opaque objects: a local key blob (and a data blob) printed as one line.
// Every message decoded here is released before return, also on the early returns.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "diag/report.h"
#include "fib_cofo_upd_internal.h"
#include "fib_fmt_values.h"
#include "plat/bgp_util.h"

// Renders the keys and data of opaque objects as text in the caller's buffer. A printer first
// opens the local key blob and stops without text if it carries no remote key. The key printers
// then decode that remote key, while the data printers only require it to exist and decode the
// separate data blob. Values come from the decode accessors and go out through Text, which cuts at
// the end of the buffer. ZERK_OK can therefore mean that nothing or only a part was written, so
// the caller should pass in a buffer that is already terminated.
FIB_DEFINE_PATH_COPY();

namespace {

// Bounded appends: the text never runs past its size and stays terminated once written.
struct Text {
    char *buf;
    // Counts the terminator too. The printers pass the low 16 bits of the caller's size, so 65536
    // arrives as 0 and nothing is written.
    size_t size;
    size_t used = 0;
    // One byte is kept for the terminator: with size 10 the text is full at 9 characters.
    bool full() const { return size == 0 || used + 1 >= size; }
    __attribute__((format(printf, 2, 3))) void add(const char *fmt, ...) {
        if (full()) {
            return;
        }
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + used, size - used, fmt, ap);
        va_end(ap);
        if (n < 0) {
            // After a formatting error `used` stays where it was, so the next add writes over the
            // same place.
            return;
        }
        // vsnprintf returns the length it needed, not what fitted. With size 10 and used 4 there
        // are 6 bytes left: n 5 fits and gives 9, while n 8 is cut and sets 9 as well, the
        // terminator's position.
        used = size_t(n) >= size - used ? size - 1 : used + size_t(n);
    }
};

// The local key of a printer, released when it goes out of scope.
struct LocalKey {
    // Zeroed so that the cleanup finds an empty message if the decode stored nothing. Pass a
    // LocalKey by reference: a copy would hold the same pointers and free them a second time.
    fculk rec{};
    ~LocalKey() { fib_cofo_upd_msg_decode_local_key_cleanup(&rec); }
};

// The common start: the key blob's local key decoded; `remote` set when it carries a non-empty
// remote key. Returns the decode's code.
zerkno open_key(LocalKey &lk, const uint8_t *key, uint32_t key_len, const uint8_t *&remote,
                uint32_t &remote_len) {
    remote = nullptr;
    remote_len = 0;
    const zerkno rc = fib_cofo_upd_msg_decode_local_key(key, key_len & 0xffff, &lk.rec);
    if (rc != ZERK_OK || !(lk.rec.decoded & FIB_COFO_UPD_DECODED)) {
        return rc;
    }
    // The remote key is not copied out: it points into lk's message, so lk has to outlive its use.
    remote_len = fib_cofo_upd_msg_decode_local_key_get_remote_key(&lk.rec, &remote);
    // An empty remote key is treated like a missing one, which leaves the callers a single null
    // test. The code is ZERK_OK in both cases.
    if (remote_len == 0) {
        remote = nullptr;
    }
    return ZERK_OK;
}

void rd_text(char (&out)[32], const uint8_t *rd) { bgp_util_rd_print(out, sizeof out, 0, rd); }

// Prints three words to a line: with four words the breaks come before PIC0 and PIC3. A first word
// of 258 shows as PIC0:0x102. With n 0 the words pointer is not read and may be null.
void pic_list(Text &t, const uint64_t *words, uint32_t n) {
    t.add("PIC cnt:%hu", uint16_t(n));
    for (uint32_t i = 0; i < n; i++) {
        if (i % 3 == 0) {
            t.add("\n  ");
        }
        t.add(" PIC%-hu:%#" PRIx64, uint16_t(i), words[i]);
    }
    t.add("\n");
}

// A zeroed decoded record on the heap (the route data is about 56 KB), cleaned up and freed when
// it goes, whichever way the printer returns.
template <class T, void (*Cleanup)(T *)>
struct CleanupAndFree {
    // The cleanup has to come first, since it reads the message's pointers from the record that is
    // freed after it.
    void operator()(T *rec) const {
        Cleanup(rec);
        std::free(rec);
    }
};
// Empty when the allocation fails, so test the result before use; unique_ptr does not call the
// deleter for null.
template <class T, void (*Cleanup)(T *)>
std::unique_ptr<T, CleanupAndFree<T, Cleanup>> new_decoded() {
    return std::unique_ptr<T, CleanupAndFree<T, Cleanup>>(static_cast<T *>(std::calloc(1, sizeof(T))));
}

}  // namespace

FWD_EXPORT zerkno fib_cofo_upd_msg_decode_opaque_nnh_info_key(const uint8_t *key, uint32_t key_len,
                                                              char *text, uint32_t size) {
    LocalKey lk;
    const uint8_t *remote;
    uint32_t remote_len;
    const zerkno rc = open_key(lk, key, key_len, remote, remote_len);
    // Covers a failed local key decode and a key without a remote key, which returns ZERK_OK. The
    // caller's text is untouched in both.
    if (rc != ZERK_OK || remote == nullptr) {
        return rc;
    }
    // Unlike lk, this record has no destructor to release it, so no return may be added between
    // its decode and the cleanup below.
    fcunk k{};
    (void)fib_cofo_upd_msg_decode_nnh_info_key(remote, remote_len, &k);
    Text t{text, size & 0xffff};
    t.add("SDR-ID: 0x%x, IfIndex: 0x%x", fib_cofo_upd_msg_decode_local_key_get_sdr_id(&lk.rec),
          fib_cofo_upd_msg_decode_nnh_info_key_get_ifindex(&k));
    fib_cofo_upd_msg_decode_nnh_info_key_cleanup(&k);
    return ZERK_OK;
}

FWD_EXPORT zerkno fib_cofo_upd_msg_decode_opaque_route_key(const uint8_t *key, uint32_t key_len, char *text,
                                                           uint32_t size) {
    LocalKey lk;
    const uint8_t *remote;
    uint32_t remote_len;
    const zerkno rc = open_key(lk, key, key_len, remote, remote_len);
    if (rc != ZERK_OK || remote == nullptr) {
        return rc;
    }
    fcurk k{};
    (void)fib_cofo_upd_msg_decode_route_key(remote, remote_len, &k);
    const uint8_t *rd = nullptr;
    const uint32_t rd_len = fib_cofo_upd_msg_decode_route_key_get_rd(&k, &rd);
    // A branch rather than a return, so that the route key's cleanup is reached either way. A key
    // with no RD bytes is not a mismatch: it takes the other branch and prints N/A.
    if (fib_cofo_upd_msg_decode_route_key_has_rd(&k) && rd_len != FIB_COFO_UPD_RD_SIZE) {
        FIB_REPORT("route key's route distinguisher size is %u", rd_len);
    } else {
        char rd_buf[32] = "N/A";
        if (fib_cofo_upd_msg_decode_route_key_has_rd(&k)) {
            rd_text(rd_buf, rd);
        }
        const char *vrf = fib_cofo_upd_msg_decode_route_key_get_vrf_name(&k);
        // Shows 0 for a missing label, where the getter alone would give FIB_UPD_MSG_LABEL_NONE.
        const uint32_t label = fib_cofo_upd_msg_decode_route_key_has_local_label(&k)
                                   ? fib_cofo_upd_msg_decode_route_key_get_local_label(&k)
                                   : 0;
        Text t{text, size & 0xffff};
        t.add("SDR ID: 0x%x, Label: %d, VRF Name: %s, RD: %s",
              fib_cofo_upd_msg_decode_local_key_get_sdr_id(&lk.rec), int(label),
              vrf != nullptr ? vrf : "NULL", rd_buf);
    }
    fib_cofo_upd_msg_decode_route_key_cleanup(&k);
    return ZERK_OK;
}

FWD_EXPORT zerkno fib_cofo_upd_msg_decode_opaque_nnh_info_data(const uint8_t *key, uint32_t key_len,
                                                               const uint8_t *data, uint32_t data_len,
                                                               char *text, uint32_t size) {
    // Missing data is nothing to print, not an error. The length is tested after the cut to 16
    // bits, the same value that the decode gets below.
    if (data == nullptr || (data_len & 0xffff) == 0) {
        return ZERK_OK;
    }
    LocalKey lk;
    const uint8_t *remote;
    uint32_t remote_len;
    zerkno rc = open_key(lk, key, key_len, remote, remote_len);
    if (rc != ZERK_OK || remote == nullptr) {
        return rc;
    }
    auto d = new_decoded<fcund, fib_cofo_upd_msg_decode_nnh_info_data_cleanup>();
    if (!d) {
        return FIB_ZERK_NO_MEMORY;
    }
    rc = fib_cofo_upd_msg_decode_nnh_info_data(data, data_len & 0xffff, d.get());
    // In contrast to the key printers, a failed decode ends the printing and its code reaches the
    // caller. The deleter of d still cleans up what the decode left.
    if (rc != ZERK_OK) {
        return rc;
    }
    Text t{text, size & 0xffff};
    const uint64_t *pic = nullptr;
    const uint32_t pic_n = fib_cofo_upd_msg_decode_nnh_info_data_get_pic(d.get(), &pic);
    t.add("IfType: %s, IfState: %s, ",
          fib_dbg_fmt_vdq_hemlo_iftype(fib_cofo_upd_msg_decode_nnh_info_data_get_iftype(d.get())),
          fib_dbg_fmt_vdq_im_state(fib_cofo_upd_msg_decode_nnh_info_data_get_ifstate(d.get())));
    pic_list(t, pic, pic_n);
    // The getter gives 0 for a missing field, so a parent type that is absent and one stored as 0
    // both print as N/A.
    const uint32_t ptype = fib_cofo_upd_msg_decode_nnh_info_data_get_parent_iftype(d.get());
    t.add("Parent IfIndex: 0x%x, Parent IfType: %s \n",
          fib_cofo_upd_msg_decode_nnh_info_data_has_parent_ifindex(d.get())
              ? fib_cofo_upd_msg_decode_nnh_info_data_get_parent_ifindex(d.get())
              : 0,
          ptype != 0 ? fib_dbg_fmt_vdq_hemlo_iftype(ptype) : "N/A");
    // The VRF name is printed inside this branch, so it appears only together with RD bytes.
    if (fib_cofo_upd_msg_decode_nnh_info_data_has_rd(d.get())) {
        const uint8_t *rd = nullptr;
        const uint32_t rd_len = fib_cofo_upd_msg_decode_nnh_info_data_get_rd(d.get(), &rd);
        if (rd_len != FIB_COFO_UPD_RD_SIZE) {
            FIB_REPORT("nnh info data's route distinguisher size is %zu", size_t(rd_len));
            // The text written so far stays in the buffer; addresses and bundle members are left
            // out.
            return ZERK_OK;
        }
        char rd_buf[32];
        rd_text(rd_buf, rd);
        t.add("RD: %s", rd_buf);
        const char *vrf = fib_cofo_upd_msg_decode_nnh_info_data_get_vrf_name(d.get());
        if (vrf != nullptr) {
            t.add(", VRF: %s\n", vrf);
        }
    }
    const uint32_t addrs = fib_cofo_upd_msg_decode_nnh_info_data_get_num_of_address(d.get());
    if (addrs != 0) {
        t.add("IP Address:\n");
        // Once the text is full the remaining addresses could not be stored, so they are not
        // formatted either.
        for (uint32_t i = 0; i < addrs && !t.full(); i++) {
            t.add("\t%-15s\n",
                  fib_dbg_fmt_prefix(fib_cofo_upd_msg_decode_nnh_info_data_get_address(d.get(), i)));
        }
    }
    if (fib_cofo_upd_msg_decode_nnh_info_data_has_bmi(d.get()) && !t.full()) {
        const uint32_t n = fib_cofo_upd_msg_decode_nnh_info_data_get_bmi_num(d.get());
        t.add("Bundle Members: %hhu\n", uint8_t(n));
        // i stays below the count that get_bmi checks, so b is not null here. The loop may run on
        // after the text is full, as add then does nothing.
        for (uint32_t i = 0; i < n; i++) {
            fcubmi *b = fib_cofo_upd_msg_decode_nnh_info_data_get_bmi(d.get(), i);
            const uint64_t *words = nullptr;
            const uint32_t wn = fib_cofo_upd_msg_decode_bmi_get_pic(b, &words);
            t.add("  IfIdx:%#x, ULID:%#x, Wght:%u, OrderNum:%u, ", fib_cofo_upd_msg_decode_bmi_get_ifindex(b),
                  unsigned(fib_cofo_upd_msg_decode_bmi_get_ul_id(b)),
                  unsigned(fib_cofo_upd_msg_decode_bmi_get_weight(b)),
                  fib_cofo_upd_msg_decode_bmi_get_order_num(b));
            pic_list(t, words, wn);
        }
    }
    return ZERK_OK;
}

FWD_EXPORT zerkno fib_cofo_upd_msg_decode_opaque_route_data(const uint8_t *key, uint32_t key_len,
                                                            const uint8_t *data, uint32_t data_len,
                                                            char *text, uint32_t size) {
    // A size of 0 is refused here, before the large record is allocated and decoded; the info data
    // printer leaves that case to Text.
    if (data == nullptr || (data_len & 0xffff) == 0 || (size & 0xffff) == 0) {
        return ZERK_OK;
    }
    LocalKey lk;
    const uint8_t *remote;
    uint32_t remote_len;
    zerkno rc = open_key(lk, key, key_len, remote, remote_len);
    if (rc != ZERK_OK || remote == nullptr) {
        return rc;
    }
    auto d = new_decoded<fcurd, fib_cofo_upd_msg_decode_route_data_cleanup>();
    if (!d) {
        return FIB_ZERK_NO_MEMORY;
    }
    rc = fib_cofo_upd_msg_decode_route_data(data, data_len & 0xffff, d.get());
    if (rc != ZERK_OK) {
        return rc;
    }
    Text t{text, size & 0xffff};
    const uint32_t n = fib_cofo_upd_msg_decode_route_data_get_path_num(d.get());
    // Writes one line for each path until the paths or the room run out, and a line that does not
    // fit is cut at the buffer's end.
    for (uint32_t i = 0; i < n && !t.full(); i++) {
        const fcup *p = fib_cofo_upd_msg_decode_route_get_path(d.get(), i);
        const fib_prefix_st *nh = fib_cofo_upd_msg_decode_path_get_next_hop_prefix(p);
        char nh_text[64];
        // The next hop's text is cut at 63 characters by the size of nh_text.
        std::snprintf(nh_text, sizeof nh_text, "%s", nh != nullptr ? fib_dbg_fmt_prefix(nh) : "NO PFX");
        const uint8_t *rd = nullptr;
        const uint32_t rd_len =
            fib_cofo_upd_msg_decode_path_has_rd(p) ? fib_cofo_upd_msg_decode_path_get_rd(p, &rd) : 0;
        // The first path whose RD length differs ends the loop. Lines of the paths before it stay
        // in the text, and the printer still returns ZERK_OK.
        if (rd_len != FIB_COFO_UPD_RD_SIZE) {
            FIB_REPORT("path %u route distinguisher size is %u", i, rd_len);
            break;
        }
        char rd_buf[32];
        rd_text(rd_buf, rd);
        const char *vrf = fib_cofo_upd_msg_decode_path_get_vrf_name(p);
        t.add("IP Address:%s, VRF Name: %s, RD: %s\n", nh_text, vrf != nullptr ? vrf : "NULL", rd_buf);
    }
    return ZERK_OK;
}
