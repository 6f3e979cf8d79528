/*
 * Binary search in an ascending array, giving the index of a matching element, or -1 when there is
 * none or the array is null.
 */
#include "plat/sorted_array.h"

extern "C" int sorted_array_get_index(const uint32_t *array, uint32_t count, uint32_t value) {
    if (array == nullptr) {
        return -1;
    }
    uint32_t lo = 0;
    uint32_t hi = count;  // search [lo, hi)
    while (lo < hi) {
        // Taking half the distance avoids the overflow that lo + hi could have.
        const uint32_t mid = lo + (hi - lo) / 2;
        if (array[mid] == value) {
            return static_cast<int>(mid);
        }
        if (array[mid] < value) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return -1;
}
