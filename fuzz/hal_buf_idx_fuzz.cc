// fib_hal_init_buf_idx over object bytes as the engine may leave them. Byte 0 picks the type;
// the rest fills the object (zero-padded to the size the type reads).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fwdhalbase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint32_t types[] = {FIB_HAL_OBJECT_NRLWLDI, FIB_HAL_OBJECT_REC_SHLDI, FIB_HAL_OBJECT_SHLDI};
    const uint32_t type = types[data[0] % 3];
    std::vector<uint8_t> object(type == FIB_HAL_OBJECT_REC_SHLDI ? 802 : 258);
    std::memcpy(object.data(), data + 1, std::min(size - 1, object.size()));
    static std::vector<uint16_t> table(FIB_HAL_BUF_IDX_ENTRIES);
    const zerkno rc = fib_hal_init_buf_idx(type, object.data(), object.data(), table.data());
    if (rc != 0 && rc != 22) {
        std::abort();
    }
    // Numbers only grow along the buckets; a refused object leaves a zeroed table.
    uint32_t last = 0;
    for (int32_t b = 0; b < 256; ++b) {
        const uint32_t v = fib_hal_get_buf_idx(0, b, -1, table.data());
        if (rc != 0 && v != 0) {
            std::abort();
        }
        if (v != 0) {
            if (v <= last) {
                std::abort();
            }
            last = v;
        }
    }
    return 0;
}
