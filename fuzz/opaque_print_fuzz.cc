// Opaque-object and encap-id blobs as a peer may send them: the first byte picks the kind, the
// next two the text size; the rest is the blob. Each printer writes into a buffer of exactly that size (so
// any overrun shows); each decode is followed by its writer, where there is one, and its cleanup.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fib_opaque_print.h"
#include "plat/testing.h"

namespace {

using Printer = zerkno (*)(const uint8_t *, uint32_t, char *, int);

// The second form of the encap-id key printer: the length it reports is what it wrote.
zerkno encap_id_key_v1(const uint8_t *blob, uint32_t len, char *text, int size) {
    uint16_t written = 0;
    const zerkno rc = fib_upd_msg_decode_opaque_encap_id_key_to_str_v1(blob, len, text, size, &written);
    if (written != 0 && (written >= size || text[written] != '\0')) {
        __builtin_trap();
    }
    return rc;
}
constexpr Printer kPrinters[] = {
    fib_upd_msg_decode_opaque_sfi_key_to_str,
    fib_upd_msg_decode_opaque_sfi_data_to_str,
    fib_upd_msg_decode_opaque_ltep_key_to_str,
    fib_upd_msg_decode_opaque_ltep_data_to_str,
    fib_upd_msg_decode_opaque_rtep_key_to_str,
    fib_upd_msg_decode_opaque_rtep_data_to_str,
    fib_upd_msg_decode_opaque_policy_key_to_str,
    fib_upd_msg_decode_opaque_policy_data_to_str,
    fib_upd_msg_decode_opaque_gribi_nh_data_to_str,
    fib_upd_msg_decode_opaque_gribi_key_to_str,
    fib_upd_msg_decode_opaque_encap_id_key_to_str,
    fib_upd_msg_decode_opaque_encap_id_data_to_str,
    encap_id_key_v1,
};
constexpr unsigned kKinds = sizeof kPrinters / sizeof kPrinters[0];

template <class M>
void pair(zerkno (*dec)(const uint8_t *, uint32_t, M *), void (*cleanup)(M *),
          int (*writer)(const M *, char *, int), const uint8_t *b, uint32_t n, char *text, int size) {
    M m;
    if (dec(b, n, &m) == ZERK_OK && writer != nullptr) {
        writer(&m, text, size);
    }
    cleanup(&m);
}

void decodes(unsigned kind, const uint8_t *b, uint32_t n, char *text, int size) {
    switch (kind % 10) {
        case 0:
            return pair(fib_opaque_decode_ltep_key, fib_opaque_decode_ltep_key_cleanup,
                        fib_opaque_decode_ltep_key_to_str, b, n, text, size);
        case 1:
            return pair(fib_opaque_decode_ltep_data, fib_opaque_decode_ltep_data_cleanup,
                        fib_opaque_decode_ltep_data_to_str, b, n, text, size);
        case 2:
            return pair(fib_opaque_decode_rtep_key, fib_opaque_decode_rtep_key_cleanup,
                        fib_opaque_decode_rtep_key_to_str, b, n, text, size);
        case 3:
            return pair<vexl_fib_opaque_rtep_data>(
                fib_opaque_decode_rtep_data, fib_opaque_decode_rtep_data_cleanup, nullptr, b, n, text, size);
        case 4:
            return pair<vexl_fib_opaque_policy_key>(fib_opaque_decode_policy_key,
                                                    fib_opaque_decode_policy_key_cleanup, nullptr, b, n, text,
                                                    size);
        case 5:
            return pair(fib_opaque_decode_policy_data, fib_opaque_decode_policy_data_cleanup,
                        fib_opaque_decode_policy_data_to_str, b, n, text, size);
        case 6:
            return pair(fib_opaque_gribi_decode_key, fib_opaque_gribi_decode_key_cleanup,
                        fib_opaque_gribi_decode_key_to_str, b, n, text, size);
        case 7:
            return pair(fib_encap_id_decode_opaque_key, fib_encap_id_decode_opaque_key_cleanup,
                        fib_encap_id_decode_key_to_str, b, n, text, size);
        case 8:
            return pair<vexl_fib_opaque_encap_data>(fib_encap_id_decode_opaque_data,
                                                    fib_encap_id_decode_opaque_data_cleanup, nullptr, b, n,
                                                    text, size);
        default:
            return pair(fib_opaque_gribi_decode_nh_data, fib_opaque_gribi_decode_nh_data_cleanup,
                        fib_opaque_gribi_decode_nh_data_to_str, b, n, text, size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) {
        return 0;
    }
    // Reports pile up in the stand-in's system log otherwise.
    plat::testing::reset();
    const unsigned kind = data[0];
    const int text_size = (data[1] | data[2] << 8) % 1024;
    const uint8_t *blob = data + 3;
    const uint32_t n = uint32_t(size - 3);
    // The blob in its own allocation, so that reading past it shows.
    std::vector<uint8_t> copy(blob, blob + n);
    std::vector<char> text(static_cast<size_t>(text_size));
    kPrinters[kind % kKinds](copy.data(), n, text.data(), text_size);
    decodes(kind, copy.data(), n, text.data(), text_size);
    return 0;
}
