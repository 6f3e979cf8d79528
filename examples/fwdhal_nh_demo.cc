// What a line card's forwarding HAL does with libfwdhalbase's next-hop compression: the engine
// process sets up the HAL window "pd_fib_cdll" with its global context and the compression
// table, and replaces next-hop addresses by 32-bit ids; another process of the card finds the
// table through the window and turns the ids back into addresses, then walks the table.
#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fwdhalbase.h"
#include "plat/pagebay.h"
#include "plat/testing_shm.h"
#include "plat/zerk.h"

namespace {

struct NextHop {
    int family;
    const char *text;
};

const NextHop kNextHops[] = {{AF_INET, "192.0.2.1"},     {AF_INET, "192.0.2.2"},    {AF_INET6, "2001:db8::1"},
                             {AF_INET6, "2001:db8::2"},  {AF_INET, "198.51.100.7"}, {AF_INET, "192.0.2.1"},
                             {AF_INET6, "fe80::1:2:3:4"}};

std::string text_of(const uint8_t *address) {
    // IPv4 next hops are kept as IPv4-mapped IPv6 addresses.
    char buf[INET6_ADDRSTRLEN];
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(address, mapped, 12) == 0) {
        return inet_ntop(AF_INET, address + 12, buf, sizeof buf);
    }
    return inet_ntop(AF_INET6, address, buf, sizeof buf);
}

void address_of(const NextHop &nh, uint8_t *address) {
    std::memset(address, 0, 16);
    if (nh.family == AF_INET) {
        address[10] = address[11] = 0xff;
        inet_pton(AF_INET, nh.text, address + 12);
    } else {
        inet_pton(AF_INET6, nh.text, address);
    }
}

bool attach(uint32_t *window, void **header) {
    uint64_t base = 0;
    uint64_t size = 0;
    return pagebay_platform_info(FIB_HAL_SHM_WINDOW, &base, &size) == 0 &&
           pagebay_open(FIB_HAL_SHM_WINDOW, base, size, 0, sizeof(fib_hal_shm_header_st), header, window) ==
               0;
}

// The second process: ids on the command line.
int reader(int argc, char **argv) {
    uint32_t window = 0;
    void *header = nullptr;
    if (!attach(&window, &header)) {
        std::fprintf(stderr, "reader: no HAL window\n");
        return 1;
    }
    auto *root = static_cast<nh_compr_lib_client_st *>(fib_hal_get_nhcompr_lib_hdl());
    if (root == nullptr) {
        std::fprintf(stderr, "reader: no compression table\n");
        return 1;
    }
    std::printf("[reader %d] found the table through the window header\n", getpid());
    for (int i = 2; i < argc; ++i) {
        const auto id = static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 16));
        uint32_t found = 0;
        uint32_t count = 0;
        uint8_t address[16];
        const zerkno rc = nh_compr_lib_uncompress_nh(root, id, &found, &count, address);
        if (rc != 0) {
            std::printf("[reader] id 0x%08x: %s\n", id, zerk_strerror(rc));
        } else {
            std::printf("[reader] id 0x%08x -> %-16s (%u reference%s)\n", id, text_of(address).c_str(), count,
                        count == 1 ? "" : "s");
        }
    }
    std::printf("[reader] walk:");
    nh_compr_lib_index_walk(
        root,
        [](uint32_t id, void *) {
            std::printf(" 0x%08x", id);
            return 0;
        },
        nullptr);
    std::printf("\n");
    pagebay_close(window, 0);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "reader") == 0) {
        return reader(argc, argv);
    }
    // Shared-memory objects of this run go when it ends, also those a crashed run left.
    plat::testing::ShmProcessScope scope("/fwdhal_demo_");
    plat::testing::ShmWindow made(FIB_HAL_SHM_WINDOW, std::size_t{32} << 20, 4096);
    uint32_t window = 0;
    void *header = nullptr;
    if (made.status() != 0 || !attach(&window, &header)) {
        std::fprintf(stderr, "cannot set up the HAL window\n");
        return 1;
    }
    // The engine's part: its global context in the window, the table behind it.
    auto *ctx =
        static_cast<fwdhalbase_global_ctx_st *>(fib_hal_shm_alloc(window, sizeof(fwdhalbase_global_ctx_st)));
    nh_compr_lib_client_st *root = nullptr;
    if (ctx == nullptr || nh_compr_lib_client_init(window, 0, &root) != 0) {
        std::fprintf(stderr, "cannot set up the compression table\n");
        return 1;
    }
    ctx->nh_compr_lkup = nh_compr_lib_compress_nh;
    ctx->nh_uncompr_lkup = nh_compr_lib_uncompress_nh;
    ctx->nh_compr_del = nh_compr_lib_delete_nh;
    ctx->nhcompr_lib_hdl = root;
    static_cast<fib_hal_shm_header_st *>(header)->g_context = ctx;

    std::vector<std::string> args = {argv[0], "reader"};
    std::printf("[engine %d] compressing next hops into \"%s\"\n", getpid(), FIB_HAL_SHM_WINDOW);
    uint32_t first_id = 0;
    for (const NextHop &nh : kNextHops) {
        uint8_t address[16];
        address_of(nh, address);
        uint32_t id = 0;
        uint32_t count = 0;
        const zerkno rc = nh_compr_lib_compress_nh(root, 1, address, &id, &count, 0);
        if (rc != 0) {
            std::fprintf(stderr, "compress %s: %s\n", nh.text, zerk_strerror(rc));
            return 1;
        }
        std::printf("[engine] %-16s -> id 0x%08x (%u reference%s)\n", nh.text, id, count,
                    count == 1 ? "" : "s");
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", id);
        args.emplace_back(hex);
        if (first_id == 0) {
            first_id = id;
        }
    }
    args.emplace_back("ffff0009");  // never handed out
    std::printf("[engine] the reader also asks for id 0xffff0009, never handed out: its answer, the text of\n"
                "         the not-found code (\"... the 'fatal' condition 'Not found'\"), is expected\n");
    auto run_reader = [&] {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char *> cargv;
            for (auto &a : args) {
                cargv.push_back(a.data());
            }
            cargv.push_back(nullptr);
            execv("/proc/self/exe", cargv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    if (!run_reader()) {
        return 1;
    }
    // The engine drops the two references of the first next hop; the reader sees it gone.
    std::printf("[engine] deleting id 0x%08x twice: the reader finds it no more ('Not found')\n", first_id);
    nh_compr_lib_delete_nh(root, first_id);
    nh_compr_lib_delete_nh(root, first_id);
    if (!run_reader()) {
        return 1;
    }
    pagebay_close(window, 0);
    return 0;
}
