// Fuzzes the opaque-object codec. The first byte picks the message and the copy mode; the rest
// is decoded, by the exported decoder and by the table-driven one alone, with the same result.
// A message that decodes must encode to a fixed point (decoding its own encoding
// gives the same bytes), truncate correctly into a buffer cut short, describe the same bytes as
// scatter-gather entries, deep-copy to the same bytes and, for IP addresses, order equal to its
// copy. Everything goes back through a heap that refuses unknown or twice-released blocks.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "opaque_wire_testing.h"

using namespace opaque_wire_testing;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// The entries of a scatter-gather encoding, joined.
Bytes gathered(const OpaqueRow &r, const void *rec, uint32_t flags) {
    uint32_t n = 0;
    Bytes buf(r.fns->encode(rec, nullptr, 0, nullptr, &n, flags));
    std::vector<vexl_iovec> iov(n);
    uint32_t cap = n;
    require(r.fns->encode(rec, buf.data(), buf.size(), iov.data(), &cap, flags) == buf.size() && cap == n);
    Bytes out;
    for (const vexl_iovec &e : iov) out.insert(out.end(), e.base, e.base + e.len);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr size_t kRows = std::size(kOpaqueMessages);
    if (size == 0) return 0;
    const OpaqueRow &r = kOpaqueMessages[(data[0] & 0x7f) % kRows];
    const bool is_addr = r.desc == &fib_opaque_schema::vexl_fib_ip_addr_desc;
    const uint32_t flags = (data[0] & 0x80) ? VEXL_FLAG_NO_COPY : 0;

    Heap heap;
    Record msg(*r.desc);
    const int rc = r.fns->decode(msg.p(), data + 1, size - 1, Heap::alloc, &heap, flags);
    require(rc <= VEXL_OK && rc >= VEXL_ERR_NO_MEMORY);
    // The table-driven decoder alone gives the same result and the same record.
    Record table(*r.desc);
    require(vexl::decode(*r.desc, table.p(), data + 1, size - 1, Heap::alloc, &heap, flags) == rc);
    if (rc == VEXL_OK) {
        const Bytes wire = encode(r, msg.p());
        require(encode(r, table.p()) == wire);
        if (!wire.empty()) {  // a buffer cut short gets the encoding up to the payload that does not fit
            std::vector<Span> payloads;
            find_payloads(*r.desc, wire.data(), 0, wire.size(), payloads);
            require(short_buffer_fault(*r.desc, *r.fns, msg.p(), wire, payloads, size % wire.size()).empty());
        }
        require(gathered(r, msg.p(), flags) == wire);
        require(gathered(r, msg.p(), 0) == wire);

        Record again(*r.desc);
        require(r.fns->decode(again.p(), wire.data(), wire.size(), Heap::alloc, &heap, 0) == VEXL_OK);
        require(encode(r, again.p()) == wire);

        Record copy(*r.desc);
        require(r.fns->duplicate(copy.p(), msg.p(), Heap::alloc, &heap) == VEXL_OK);
        require(encode(r, copy.p()) == wire);
        if (is_addr) {
            const auto *a = reinterpret_cast<const vexl_fib_ip_addr *>(msg.p());
            const auto *b = reinterpret_cast<const vexl_fib_ip_addr *>(copy.p());
            require(vexl_fib_ip_addr_compare(a, b) == 0 && vexl_fib_ip_addr_compare(b, a) == 0);
        }
        r.fns->free_ext(copy.p(), Heap::release, &heap, 0);
        r.fns->free_ext(again.p(), Heap::release, &heap, 0);
    }
    r.fns->free_ext(msg.p(), Heap::release, &heap, flags);
    r.fns->free_ext(table.p(), Heap::release, &heap, flags);
    return 0;
}
