// Enumerator names of the FIB data types, "FIB_DATA_TYPE_MIN" (0) to "FIB_DATA_TYPE_MAX" (101).
#include <cstdio>
#include <iterator>

#include "fib_format.h"
#include "fib_types.h"
#include "format/data_type_names.h"

namespace fib::fmt {

namespace {

constexpr const char *kEnumNames[] = {
#define FIB_DATA_TYPE(number, name) "FIB_DATA_TYPE_" #name,
#include "fib_data_types.def"
#undef FIB_DATA_TYPE
};
static_assert(std::size(kEnumNames) == kDataTypeMax + 1);
static_assert(kDataTypeMax == FIB_DATA_TYPE_MAX);

}  // namespace

const char *data_type_enum_name(uint32_t type) { return type <= kDataTypeMax ? kEnumNames[type] : nullptr; }

const char *data_type_enum_name_or_error(uint32_t type) {
    if (type <= 100) {
        return kEnumNames[type];
    }
    // A buffer of the calling thread's ring: another thread's text never lands in it.
    char *buf = fib_fmt_get_buffer();
    std::snprintf(buf, FIB_FMT_BUF_SIZE, "ERROR_OBJ_TYPE_%d", static_cast<int>(type));
    return buf;
}

}  // namespace fib::fmt
