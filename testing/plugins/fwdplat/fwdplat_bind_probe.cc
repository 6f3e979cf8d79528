// Loads the FIB library the way a process of the router does and reports what its load did:
// the platform slots and test hooks (empty, the library's own default, or a plug-in's), the
// trie factories, the format hooks, the operation tables, the captured messages and debug
// lines, and the unload. Linked only to the platform library.
//
//   fwdplat_bind_probe <libfwdcore.so> [debug]
//
// "debug" loads the library with its initialiser held back (NO_DLLMAIN), switches every debug
// type on and then runs the initialiser, so that its debug lines are captured too.
// A process that ends inside the initialiser (exit) still reports the trie factories.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fib_debug.h"
#include "fib_format.h"
#include "fib_gtrie.h"
#include "fib_plat_funcs.h"
#include "fib_proto_ops.h"
#include "plat/testing.h"
#include "plat/testing_dl.h"

namespace {

bool g_reported;
const char *g_path;

template <typename T>
T *symbol(void *handle, const char *name) {
    return static_cast<T *>(dlsym(handle, name));
}

// "null", "lib" (the FIB library's own function) or "plugin:<directory>/<file>".
std::string owner(void *fn) {
    if (fn == nullptr) {
        return "null";
    }
    Dl_info info{};
    if (dladdr(fn, &info) == 0 || info.dli_fname == nullptr) {
        return "unknown";
    }
    std::string file = info.dli_fname;
    if (file.find("libfwdcore.so") != std::string::npos) {
        return "lib";
    }
    const size_t slash = file.rfind('/');
    const size_t dir =
        slash == std::string::npos || slash == 0 ? std::string::npos : file.rfind('/', slash - 1);
    return "plugin:" + (dir == std::string::npos ? file : file.substr(dir + 1));
}

void report_factories(const fib_gtrie_factory_st *factories) {
    for (uint32_t id = 0; factories != nullptr && id < FIB_GTRIE_IDS; ++id) {
        const fib_gtrie_factory_st &f = factories[id];
        std::printf("factory %u valid=%u id=%u comp=%.64s lib=%.64s cid=%u\n", id, f.valid, f.gtrie_id,
                    f.component_name, f.library_name, f.component_id);
    }
}

void report_captures() {
    for (const auto &m : plat::testing::catalogue_messages()) {
        std::printf("msg %d %s\n", m.severity, m.text.c_str());
    }
    for (const auto &d : plat::testing::debug_lines()) {
        std::printf("dbg %s %s\n", d.event_name.c_str(), d.text.c_str());
    }
}

// Whether fib_cl_lib_init is the last entry of the library's initialiser array, so that it runs
// after every other initialiser of the library.
struct InitArray {
    const char *path;
    uintptr_t last;
    size_t entries;
};

int find_init_array(dl_phdr_info *info, size_t, void *data) {
    auto *want = static_cast<InitArray *>(data);
    if (info->dlpi_name == nullptr || std::strcmp(info->dlpi_name, want->path) != 0) {
        return 0;
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) {
            continue;
        }
        const auto *dyn = reinterpret_cast<const ElfW(Dyn) *>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        uintptr_t array = 0;
        size_t size = 0;
        for (; dyn->d_tag != DT_NULL; ++dyn) {
            if (dyn->d_tag == DT_INIT_ARRAY) {
                array = info->dlpi_addr + dyn->d_un.d_ptr;
            } else if (dyn->d_tag == DT_INIT_ARRAYSZ) {
                size = dyn->d_un.d_val;
            }
        }
        want->entries = size / sizeof(uintptr_t);
        if (array != 0 && want->entries != 0) {
            want->last = reinterpret_cast<const uintptr_t *>(array)[want->entries - 1];
        }
    }
    return 1;
}

void report(void *h, const char *path) {
    g_reported = true;
    auto *funcs = symbol<fib_plat_slot_fn>(h, "fib_plat_funcs");
    auto *tests = symbol<fib_plat_slot_fn>(h, "fib_test_platform_funcs");
    for (uint32_t i = 0; i < FIB_PLAT_FUNCS_SLOTS; ++i) {
        std::printf("slot %u %s\n", i, owner(reinterpret_cast<void *>(funcs[i])).c_str());
    }
    for (uint32_t i = 0; i < FIB_TEST_PLATFORM_FUNCS_SLOTS; ++i) {
        std::printf("test %u %s\n", i, owner(reinterpret_cast<void *>(tests[i])).c_str());
    }
    if (funcs[1] != nullptr) {
        std::printf("term_rc %u\n", reinterpret_cast<fib_plat_terminate_fn>(funcs[1])(nullptr));
    }
    report_factories(symbol<fib_gtrie_factory_st>(h, "fib_gtrie_factory_st_array"));
    auto *get_hooks = reinterpret_cast<fib_format_lib_hooks_t *(*)()>(dlsym(h, "fib_format_lib_get_hooks"));
    const fib_format_lib_hooks_t *hooks = get_hooks();
    std::printf("hooks leaf=%d nh=%d size=%d others=%d\n", hooks->leaf_to_prefix != nullptr,
                hooks->nh_addr_text != nullptr, hooks->path_record_size != nullptr,
                hooks->get_buffer != nullptr || hooks->ifh_name != nullptr || hooks->table_by_id != nullptr);
    const auto *ops = symbol<unsigned char>(h, "fib_proto_ext_table");
    for (int p = 0; p < 3; ++p) {
        bool filled = false;
        for (size_t b = 0; b < sizeof(fib_proto_ext_st); ++b) {
            filled = filled || ops[p * sizeof(fib_proto_ext_st) + b] != 0;
        }
        std::printf("proto_ext %d %d\n", p, filled ? 1 : 0);
    }
    // A wrapper of the load-balancing slot, which may be empty.
    using LbaWrapper = zerkno (*)(uint32_t, fib_lb_tuple_st *, uint32_t, uint32_t, uint32_t, uint32_t *);
    fib_lb_tuple_st tuple{};
    uint32_t index = 0;
    std::printf("wrap lba %#x\n", reinterpret_cast<LbaWrapper>(dlsym(h, "fib_platform_lba_wrapper"))(
                                      12, &tuple, 0, 0, 4, &index));
    InitArray init{path, 0, 0};
    dl_iterate_phdr(find_init_array, &init);
    std::printf("init_last %d entries=%zu\n",
                init.last == reinterpret_cast<uintptr_t>(dlsym(h, "fib_cl_lib_init")), init.entries);
    report_captures();
}

// A process ended by the initialiser: what it left.
void report_at_exit() {
    if (g_reported) {
        return;
    }
    // The library is still loading: it is found by its path, not in the global scope.
    if (void *h = dlopen(g_path, RTLD_NOW | RTLD_NOLOAD); h != nullptr) {
        report_factories(symbol<fib_gtrie_factory_st>(h, "fib_gtrie_factory_st_array"));
    }
    report_captures();
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <libfwdcore.so> [debug]\n", argv[0]);
        return 2;
    }
    const bool debug = argc > 2 && std::strcmp(argv[2], "debug") == 0;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    g_path = argv[1];
    std::atexit(report_at_exit);
    if (debug) {
        setenv("NO_DLLMAIN", "1", 1);
    }
    void *h = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
    if (h == nullptr) {
        std::printf("dlopen failed: %s\n", dlerror());
        return 2;
    }
    if (debug) {
        auto *events = symbol<fib_dbg_evt_st>(h, "fib_dbg_evts_array");
        for (uint32_t t = 0; t < FIB_DLT_COUNT; ++t) {
            events[t].enabled = 1;
        }
        unsetenv("NO_DLLMAIN");
        reinterpret_cast<void (*)()>(dlsym(h, "fib_cl_lib_init"))();
    }
    report(h, argv[1]);
    const long before = plat::testing::dl_in_dlclose_calls();
    dlclose(h);
    const bool unloaded = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) == nullptr;
    std::printf("unloaded %d in_dlclose %ld\n", unloaded ? 1 : 0,
                plat::testing::dl_in_dlclose_calls() - before);
    return 0;
}
