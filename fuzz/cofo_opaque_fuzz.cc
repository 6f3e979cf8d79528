// Cofo opaque objects as a peer may send them: the input splits into a key blob, a data blob and
// a text size. Each printer writes into a buffer of exactly that size (so any overrun shows);
// each blob is decoded as each of the five messages and read through every accessor at every
// index, then cleaned up.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "fib_cofo_upd.h"
#include "fib_fmt_values.h"
#include "plat/testing.h"

namespace {

// Volatile, so the compiler has to keep each addition and therefore the reads and accessor calls
// that feed it; the sum itself is never checked and may wrap.
volatile uint64_t g_sink;
// A pointer counts only as null or not null and is never followed, so a caller that wants the
// memory behind it touched passes an element or a length instead, as with strlen(v) or
// fib_dbg_fmt_prefix(p)[0].
template <class T>
void sink(T v) {
    if constexpr (std::is_pointer_v<T>) {
        g_sink = g_sink + (v != nullptr);
    } else {
        g_sink = g_sink + uint64_t(v);
    }
}

// Touches each of the n bytes, so a count larger than the array behind it turns into a bad read
// here. With n at 0 the pointer is not used and may be null.
void read_rd(const uint8_t *rd, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) sink(rd[i]);
}
void read_words(const uint64_t *w, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) sink(w[i]);
}

// The decode result goes to the sink and is not tested: the accessors and the cleanup run after a
// refused message too, on whatever the decoder left in the zeroed record.
void route_key(const uint8_t *b, uint32_t n) {
    fcurk *r = static_cast<fcurk *>(std::calloc(1, sizeof(fcurk)));
    sink(fib_cofo_upd_msg_decode_route_key(b, n, r));
    sink(fib_cofo_upd_msg_decode_route_key_has_prefix(r));
    if (const fib_prefix_st *p = fib_cofo_upd_msg_decode_route_key_get_prefix(r))
        sink(fib_dbg_fmt_prefix(p)[0]);
    sink(fib_cofo_upd_msg_decode_route_key_has_vrf_name(r));
    if (const char *v = fib_cofo_upd_msg_decode_route_key_get_vrf_name(r)) sink(std::strlen(v));
    sink(fib_cofo_upd_msg_decode_route_key_has_rd(r));
    const uint8_t *rd = nullptr;
    {
        const uint32_t count_ = fib_cofo_upd_msg_decode_route_key_get_rd(r, &rd);
        read_rd(rd, count_);
    }
    sink(fib_cofo_upd_msg_decode_route_key_has_local_label(r));
    sink(fib_cofo_upd_msg_decode_route_key_get_local_label(r));
    fib_cofo_upd_msg_decode_route_key_cleanup(r);
    std::free(r);
}

void route_data(const uint8_t *b, uint32_t n) {
    fcurd *r = static_cast<fcurd *>(std::calloc(1, sizeof(fcurd)));
    sink(fib_cofo_upd_msg_decode_route_data(b, n, r));
    const uint32_t count = fib_cofo_upd_msg_decode_route_data_get_path_num(r);
    // The bound is inclusive on purpose: with 2 paths the indexes asked for are 0, 1 and 2, the
    // last one past the end. A null answer is skipped.
    for (uint32_t i = 0; i <= count; i++) {
        const fcup *p = fib_cofo_upd_msg_decode_route_get_path(r, i);
        if (p == nullptr) continue;
        sink(fib_cofo_upd_msg_decode_path_has_ifindex(p));
        sink(fib_cofo_upd_msg_decode_path_get_ifindex(p));
        sink(fib_cofo_upd_msg_decode_path_has_vrf_name(p));
        if (const char *v = fib_cofo_upd_msg_decode_path_get_vrf_name(p)) sink(std::strlen(v));
        sink(fib_cofo_upd_msg_decode_path_has_rd(p));
        const uint8_t *rd = nullptr;
        {
            const uint32_t count_ = fib_cofo_upd_msg_decode_path_get_rd(p, &rd);
            read_rd(rd, count_);
        }
        sink(fib_cofo_upd_msg_decode_path_has_next_hop(p));
        if (const fib_prefix_st *nh = fib_cofo_upd_msg_decode_path_get_next_hop_prefix(p)) {
            sink(fib_dbg_fmt_prefix(nh)[0]);
        }
    }
    // The largest index there is, to catch an index check that wraps; only whether the answer is
    // null gets recorded.
    sink(fib_cofo_upd_msg_decode_route_get_path(r, 0xffffffffu));
    fib_cofo_upd_msg_decode_route_data_cleanup(r);
    std::free(r);
}

void nnh_key(const uint8_t *b, uint32_t n) {
    // This record lives on the stack, so it is cleaned up but not freed, unlike the heap records
    // of the other decoders.
    fcunk r{};
    sink(fib_cofo_upd_msg_decode_nnh_info_key(b, n, &r));
    sink(fib_cofo_upd_msg_decode_nnh_info_key_has_ifindex(&r));
    sink(fib_cofo_upd_msg_decode_nnh_info_key_get_ifindex(&r));
    fib_cofo_upd_msg_decode_nnh_info_key_cleanup(&r);
}

void nnh_data(const uint8_t *b, uint32_t n) {
    fcund *r = static_cast<fcund *>(std::calloc(1, sizeof(fcund)));
    sink(fib_cofo_upd_msg_decode_nnh_info_data(b, n, r));
    sink(fib_cofo_upd_msg_decode_nnh_info_data_has_iftype(r));
    sink(fib_cofo_upd_msg_decode_nnh_info_data_get_iftype(r));
    sink(fib_cofo_upd_msg_decode_nnh_info_data_has_parent_ifindex(r));
    sink(fib_cofo_upd_msg_decode_nnh_info_data_get_parent_ifindex(r));
    sink(fib_cofo_upd_msg_decode_nnh_info_data_has_parent_iftype(r));
    sink(fib_cofo_upd_msg_decode_nnh_info_data_get_parent_iftype(r));
    sink(fib_cofo_upd_msg_decode_nnh_info_data_has_ifstate(r));
    sink(fib_cofo_upd_msg_decode_nnh_info_data_get_ifstate(r));
    sink(fib_cofo_upd_msg_decode_nnh_info_data_has_address(r));
    const uint32_t addrs = fib_cofo_upd_msg_decode_nnh_info_data_get_num_of_address(r);
    // Runs one index past the reported count, as for the paths of a route.
    for (uint32_t i = 0; i <= addrs; i++) {
        if (const fib_prefix_st *a = fib_cofo_upd_msg_decode_nnh_info_data_get_address(r, i)) {
            sink(fib_dbg_fmt_prefix(a)[0]);
        }
    }
    sink(fib_cofo_upd_msg_decode_nnh_info_data_has_vrf_name(r));
    if (const char *v = fib_cofo_upd_msg_decode_nnh_info_data_get_vrf_name(r)) sink(std::strlen(v));
    sink(fib_cofo_upd_msg_decode_nnh_info_data_has_rd(r));
    const uint8_t *rd = nullptr;
    {
        const uint32_t count_ = fib_cofo_upd_msg_decode_nnh_info_data_get_rd(r, &rd);
        read_rd(rd, count_);
    }
    sink(fib_cofo_upd_msg_decode_nnh_info_data_has_pic(r));
    // Shared by the two reads below and by each bmi entry further down; each call's own count says
    // how many words may be read through it.
    const uint64_t *w = nullptr;
    {
        const uint32_t count_ = fib_cofo_upd_msg_decode_nnh_info_data_get_pic(r, &w);
        read_words(w, count_);
    }
    {
        const uint32_t count_ = fib_cofo_upd_msg_decode_nnh_info_data_get_pic(r, &w);
        read_words(w, count_);
    }
    sink(fib_cofo_upd_msg_decode_nnh_info_data_has_bmi(r));
    const uint32_t bmis = fib_cofo_upd_msg_decode_nnh_info_data_get_bmi_num(r);
    // Again one index past the count; the null test must stay ahead of the accessors, which get m
    // directly.
    for (uint32_t i = 0; i <= bmis; i++) {
        fcubmi *m = fib_cofo_upd_msg_decode_nnh_info_data_get_bmi(r, i);
        if (m == nullptr) continue;
        sink(fib_cofo_upd_msg_decode_bmi_has_ifindex(m));
        sink(fib_cofo_upd_msg_decode_bmi_get_ifindex(m));
        sink(fib_cofo_upd_msg_decode_bmi_has_ul_id(m));
        sink(fib_cofo_upd_msg_decode_bmi_get_ul_id(m));
        sink(fib_cofo_upd_msg_decode_bmi_has_weight(m));
        sink(fib_cofo_upd_msg_decode_bmi_get_weight(m));
        sink(fib_cofo_upd_msg_decode_bmi_has_order_num(m));
        sink(fib_cofo_upd_msg_decode_bmi_get_order_num(m));
        sink(fib_cofo_upd_msg_decode_bmi_has_pic(m));
        {
            const uint32_t count_ = fib_cofo_upd_msg_decode_bmi_get_pic(m, &w);
            read_words(w, count_);
        }
    }
    fib_cofo_upd_msg_decode_nnh_info_data_cleanup(r);
    std::free(r);
}

void local_key(const uint8_t *b, uint32_t n) {
    fculk *r = nullptr;
    // The only record made by the library's own allocator. On failure there is nothing to clean
    // up, so the function just returns.
    if (fib_cofo_upd_msg_decode_local_key_alloc(&r) != ZERK_OK) return;
    sink(fib_cofo_upd_msg_decode_local_key(b, n, r));
    sink(fib_cofo_upd_msg_decode_local_key_has_sdr_id(r));
    sink(fib_cofo_upd_msg_decode_local_key_get_sdr_id(r));
    sink(fib_cofo_upd_msg_decode_local_key_has_remote_key(r));
    const uint8_t *rk = nullptr;
    // The remote key is obtained through r, so the reads and both inner decodes come before r is
    // cleaned up and freed.
    const uint32_t rn = fib_cofo_upd_msg_decode_local_key_get_remote_key(r, &rk);
    read_rd(rk, rn);
    // The inner messages a cofo key carries.
    route_key(rk, rn);
    nnh_key(rk, rn);
    fib_cofo_upd_msg_decode_local_key_cleanup(r);
    fib_cofo_upd_msg_decode_local_key_free(&r);
}

// The same bytes go to each decoder, whichever message they really hold. Each call builds and
// drops its own record, so the order does not matter.
void all_decodes(const uint8_t *b, uint32_t n) {
    route_key(b, n);
    route_data(b, n);
    nnh_key(b, n);
    nnh_data(b, n);
    local_key(b, n);
}

}  // namespace

// Layout: u16 key length, u16 text size, high words of both lengths (one byte: bit 0 adds
// 0x10000 to the key length, bit 1 to the data length), then the key, then the data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The five header bytes must be present, or the subtractions of 5 below would wrap.
    if (size < 5) return 0;
    // Low byte first, then capped to what follows the header: a stated length of 16 in a 12-byte
    // input becomes 7, which leaves the data blob empty.
    const uint32_t key_len = std::min<uint32_t>(uint32_t(data[0] | data[1] << 8), uint32_t(size - 5));
    // Between 0 and 1023: bytes ff 07 give 2047, which becomes 1023.
    const uint32_t text_size = uint32_t(data[2] | data[3] << 8) % 1024;
    const uint8_t hi = data[4];
    // Own copies so that reads past either blob show.
    std::vector<uint8_t> key(data + 5, data + 5 + key_len);
    // Takes all that the key left over, so its length has no field of its own in the header.
    std::vector<uint8_t> blob(data + 5 + key_len, data + size);
    // The stated length may exceed the real one: a 3-byte key with bit 0 set is announced as
    // 0x10003. The key length comes from two bytes, so the OR equals an addition.
    const uint32_t kl = key_len | ((hi & 1) ? 0x10000u : 0);
    const uint32_t dl = uint32_t(blob.size()) | ((hi & 2) ? 0x10000u : 0);
    // Bit 2 of the same byte does this for the text size, while the buffer below keeps the size
    // without it.
    const uint32_t ts = text_size | ((hi & 4) ? 0x10000u : 0);
    std::vector<char> text(text_size);
    // An empty blob is passed as a definite null, since data() of an empty vector may or may not
    // be null. With the high bit set, null comes with a length of 0x10000.
    const uint8_t *k = key.empty() ? nullptr : key.data();
    const uint8_t *d = blob.empty() ? nullptr : blob.data();
    // The text holds text_size bytes: the printers count the low 16 bits of ts.
    char *t = text.data();
    sink(fib_cofo_upd_msg_decode_opaque_nnh_info_key(k, kl, t, ts));
    sink(fib_cofo_upd_msg_decode_opaque_route_key(k, kl, t, ts));
    sink(fib_cofo_upd_msg_decode_opaque_nnh_info_data(k, kl, d, dl, t, ts));
    sink(fib_cofo_upd_msg_decode_opaque_route_data(k, kl, d, dl, t, ts));
    // The decoders get the real lengths, without the high bits given to the printers.
    all_decodes(k, key_len);
    all_decodes(d, uint32_t(blob.size()));
    // The platform keeps what was reported: dropped per input so that memory stays flat.
    plat::testing::reset();
    return 0;
}
