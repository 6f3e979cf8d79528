// Enumerator names of the FIB data types, for texts that name a type as the code does.
#pragma once

#include <cstdint>

namespace fib::fmt {

inline constexpr uint32_t kDataTypeMax = 101;

// "FIB_DATA_TYPE_<NAME>" for 0..101, null above.
const char *data_type_enum_name(uint32_t type);

// The enumerator name of a type up to 100, else "ERROR_OBJ_TYPE_%d" in a ring of four 129-byte
// buffers (the platform notifications and the resource monitor name types so).
const char *data_type_enum_name_or_error(uint32_t type);

}  // namespace fib::fmt
