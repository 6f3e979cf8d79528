// What runs when a process loads and unloads the library: the format hooks the library fills
// itself, the per-protocol operation tables, the platform plug-in binding and the trie
// registration. The initialiser must see every other initialiser of the library done, so this
// object is linked last (fwdcore/CMakeLists.txt): the loader runs .init_array entries in link
// order.
#include <cstdlib>
#include <cstring>

#include "diag/report.h"
#include "fib_format.h"
#include "fib_nh.h"
#include "fib_plat_funcs.h"
#include "fib_proto_ops.h"
#include "plat/dl.h"

FIB_DEFINE_PATH_COPY();

namespace {

bool no_dllmain() { return std::getenv("NO_DLLMAIN") != nullptr; }

void install_format_hooks() {
    fib_format_lib_hooks_t *hooks = fib_format_lib_get_hooks();
    if (hooks == nullptr) {
        FIB_REPORT(fib_assert_get_no_help_format_str());
        return;
    }
    hooks->leaf_to_prefix = fib_fmt_hook_leaf2prefix;
    hooks->nh_addr_text = fib_nh_get_addr_str;
    hooks->path_record_size = fib_proto_get_pl_path_size;
}

void fill_proto_ext_table() {
    std::memset(fib_proto_ext_table, 0, sizeof fib_proto_ext_table);
    fib_ipv4_proto_ext_factory_init(&fib_proto_ext_table[FIB_PROTOCOL_IPV4]);
    fib_ipv6_proto_ext_factory_init(&fib_proto_ext_table[FIB_PROTOCOL_IPV6]);
    fib_mpls_proto_ext_factory_init(&fib_proto_ext_table[FIB_PROTOCOL_MPLS]);
}

}  // namespace

extern "C" {

__attribute__((constructor)) void fib_cl_lib_init(void) {
    if (no_dllmain()) {
        return;
    }
    install_format_hooks();
    fill_proto_ext_table();
    fib_platform_funcs_init();
}

__attribute__((destructor)) void fib_cl_lib_fini(void) {
    if (no_dllmain()) {
        return;
    }
    (void)__in_dlclose();
}

}  // extern "C"
