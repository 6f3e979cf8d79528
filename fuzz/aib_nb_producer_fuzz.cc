// Messages on the non-blocking producer connection are outside input: whatever arrives, the
// producer forwards a reply only when its count fits in what arrived, and reads nothing beyond
// the message. The server end of the producer service sends the input as one message; the
// callbacks read every element the count announces.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "aib_nb.h"
#include "aibdb/nbsvc.h"
#include "plat/evm.h"

namespace {

volatile std::uint32_t g_sum = 0;

void read_all(std::uint32_t count, std::size_t element, const void *el) {
    const auto *p = static_cast<const std::uint8_t *>(el);
    for (std::size_t i = 0; i < std::size_t{count} * element; ++i) {
        g_sum = g_sum + p[i];
    }
}

bool g_connected = false;

struct World {
    aib::testing::NbService svc{AIB_NB_PROD_SERVICE};
    event_manager_st *evm = nullptr;
    bool ok = false;

    World() {
        char root[] = "/tmp/aibnbprodfuzz_XXXXXX";
        if (mkdtemp(root) == nullptr) {
            return;
        }
        setenv("PLAT_ROOT", root, 1);
        static std::string made = root;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        evm = event_manager_create();
        if (evm == nullptr || !svc.listen()) {
            return;
        }
        aib_prod_init_info_st info{[](std::uint32_t c, zerkno) { g_connected = c == 1; }, evm};
        if (aib_prod_init_nb(&info) != 0 || !svc.accept()) {
            return;
        }
        for (int i = 0; i < 50 && !g_connected; ++i) {
            event_dispatch(evm, 10);
        }
        ok = g_connected;
    }
    // Registers again when a reply dropped the registration; drains what was sent.
    void reregister() {
        aib_prod_register_info_st r;
        aib_prod_init_register_nb(1, &r);
        r.reg_reply = [](std::uint32_t, std::uint32_t) {};
        r.update = [](std::uint32_t n, std::uint32_t, void *el) { read_all(n, AIB_PROD_REPLY_ELEMENT, el); };
        r.del = [](std::uint32_t n, std::uint32_t, void *el) {
            read_all(n, AIB_PROD_REPLY_DELETE_ELEMENT, el);
        };
        r.flush = [](std::uint32_t n, std::uint32_t, void *el) { read_all(n, AIB_PROD_REPLY_ELEMENT, el); };
        r.set_mtu = [](std::uint32_t n, std::uint32_t, void *el) { read_all(n, AIB_PROD_REPLY_ELEMENT, el); };
        r.queue_full = [] {};
        r.queue_resume = [] {};
        aib_prod_register_nb(&r);
        event_dispatch(evm, 0);
        while (!svc.receive().empty()) {
        }
    }
};

World &world() {
    static World w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    World &w = world();
    if (!w.ok || size == 0 || size > 0xFFF0) {
        return 0;
    }
    w.reregister();
    if (!w.svc.send(std::vector<std::uint8_t>(data, data + size))) {
        return 0;
    }
    event_dispatch(w.evm, 0);
    return 0;
}
