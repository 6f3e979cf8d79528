// The exported codec functions of the wire messages (one-line wrappers over the descriptors)
// and the heap hooks of the library's decodes.
#include <cstdlib>

#include "fib_upd_msg_desc.h"

using namespace fib_upd_msg_schema;

#define VEXL_F VEXL_IGNORE_F
#define VEXL_M VEXL_IGNORE_M
#define VEXL_END VEXL_IGNORE_END
#define VEXL_MSG(name, ptype) VEXL_DEFINE_CODEC(name, FWD_EXPORT) VEXL_DEFINE_COMPARE(name, FWD_EXPORT)
#include "fib_upd_msg.def"
#undef VEXL_MSG
#define VEXL_MSG(name, ptype) VEXL_DEFINE_CODEC(name, FWD_EXPORT)
#include "fib_cofo_upd_msg.def"
#include "fib_ipc_msg.def"
#undef VEXL_MSG
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END

extern "C" FWD_EXPORT void *fib_upd_msg_decode_vexl_alloc(size_t size, void *) { return std::malloc(size); }

extern "C" FWD_EXPORT void fib_upd_msg_decode_vexl_free(void *ptr, void *) { std::free(ptr); }

extern "C" FWD_EXPORT int vexl_varint64_read(uint64_t *out, size_t *pos, const uint8_t *buf, size_t len) {
    return vexl::varint64_read(out, pos, buf, len);
}
