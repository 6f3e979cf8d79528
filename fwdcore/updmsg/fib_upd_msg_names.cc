// Prints the name of every exported codec function and hook, one per line, for the export
// check, and fails when the families do not add up to the documented count.
#include <cstdio>

#include "fib_upd_msg.h"

int main() {
    unsigned n = 0;
    auto put = [&n](const char *m, const char *suffix) {
        std::printf("%s%s\n", m, suffix);
        n++;
    };
#define VEXL_F VEXL_IGNORE_F
#define VEXL_M VEXL_IGNORE_M
#define VEXL_END VEXL_IGNORE_END
#define CODEC(name) put(#name, "_decode_ext"), put(#name, "_encode_ext"), put(#name, "_duplicate"), put(#name, "_free_ext");
#define VEXL_MSG(name, ptype) CODEC(name) put(#name, "_compare");
#include "fib_upd_msg.def"
#undef VEXL_MSG
#define VEXL_MSG(name, ptype) CODEC(name)
#include "fib_cofo_upd_msg.def"
#include "fib_ipc_msg.def"
    const unsigned codec = n;
    put("fib_upd_msg_decode_vexl_alloc", "");
    put("fib_upd_msg_decode_vexl_free", "");
    if (codec != 176) {
        std::fprintf(stderr, "%u codec functions, expected 176\n", codec);
        return 1;
    }
    return 0;
}
