// Fuzzes one message family of the wire codec (WIRE_FUZZ_FAMILY: update, cofo or ipc).
// The first byte picks the message and the copy mode; the rest is decoded, by the exported
// decoder and by the table-driven one alone, with the same result. What decodes is
// encoded (plainly, into a buffer cut short, and as scatter-gather entries), decoded again,
// compared, deep-copied, and
// everything is released through a heap that refuses unknown or twice-released blocks.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fib_upd_msg_testing.h"

using namespace fib_upd_msg_schema;
using namespace fib_upd_msg_testing;

namespace {

std::vector<const MessageRow *> family_rows() {
    std::vector<const MessageRow *> rows;
    for (const MessageRow &r : kMessages)
        if (r.family == Family::WIRE_FUZZ_FAMILY) rows.push_back(&r);
    return rows;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::vector<const MessageRow *> rows = family_rows();
    if (size < 1) return 0;
    const MessageRow &r = *rows[(data[0] & 0x7f) % rows.size()];
    const uint32_t flags = data[0] & 0x80 ? VEXL_FLAG_NO_COPY : 0;
    const uint8_t *in = data + 1;
    const size_t len = size - 1;

    Heap heap;  // releases at its end what a replaced embedded message left behind
    Record a(*r.desc);
    const int rc = r.fns->decode(a.p(), in, len, Heap::alloc, &heap, flags);
    // The table-driven decoder alone gives the same result and the same record as the one made
    // for the message.
    Record t(*r.desc);
    check(vexl::decode(*r.desc, t.p(), in, len, Heap::alloc, &heap, flags) == rc);
    if (rc == VEXL_OK) {
        const Bytes plain = encode(r, a.p());
        check(encode(r, t.p()) == plain);
        // A buffer cut short (its length from the input) gets the encoding up to the payload
        // that does not fit, and nothing else.
        if (!plain.empty()) {
            std::vector<Span> payloads;
            find_payloads(*r.desc, plain.data(), 0, plain.size(), payloads);
            check(short_buffer_fault(*r.desc, *r.fns, a.p(), plain, payloads, size % plain.size()).empty());
        }
        // Scatter-gather entries concatenate to the plain encoding.
        uint32_t n = 0;
        const size_t inbuf = r.fns->encode(a.p(), nullptr, 0, nullptr, &n, flags);
        std::vector<vexl_iovec> iov(n);
        Bytes buf(inbuf);
        uint32_t got = n;
        check(r.fns->encode(a.p(), buf.data(), buf.size(), iov.data(), &got, flags) == inbuf && got == n);
        Bytes joined;
        for (const vexl_iovec &e : iov) joined.insert(joined.end(), e.base, e.base + e.len);
        check(joined == plain);

        Record b(*r.desc);
        check(r.fns->decode(b.p(), plain.data(), plain.size(), Heap::alloc, &heap, 0) == VEXL_OK);
        check(encode(r, b.p()) == plain);
        if (r.compare) check(r.compare(a.p(), b.p()) == 0 && r.compare(b.p(), a.p()) == 0);
        r.fns->free_ext(b.p(), Heap::release, &heap, 0);

        Record c(*r.desc);
        check(r.fns->duplicate(c.p(), a.p(), Heap::alloc, &heap) == VEXL_OK);
        check(encode(r, c.p()) == plain);
        r.fns->free_ext(c.p(), Heap::release, &heap, 0);
    }
    r.fns->free_ext(a.p(), Heap::release, &heap, flags);
    r.fns->free_ext(t.p(), Heap::release, &heap, flags);
    return 0;
}
