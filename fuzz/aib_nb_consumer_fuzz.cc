// Messages on a non-blocking consumer connection are outside input: whatever arrives, the
// consumer reads nothing beyond the message and hands its callbacks only entries that lie whole
// inside the window. The server end of the consumer service sends the input as one message;
// when the first byte is odd, the element pointers of an update are first moved to land near a
// real entry of the window (inside, misaligned, at its end).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "aib_nb.h"
#include "aibdb/aibdb.h"
#include "aibdb/nbsvc.h"
#include "plat/evm.h"
#include "plat/testing_shm.h"

namespace {

aib_entry_st *g_entry = nullptr;

void on_status(std::uint32_t, std::uint32_t) {}
void on_update(std::uint32_t count, aib_adj_notif_st *el) {
    // Every byte of every entry handed over is read: one outside the window faults.
    volatile std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (reinterpret_cast<std::uintptr_t>(el[i].entry) % 8 != 0) {
            std::abort();
        }
        const auto *b = reinterpret_cast<const volatile std::uint8_t *>(el[i].entry);
        for (std::size_t k = 0; k < sizeof(aib_entry_st); ++k) {
            sum = sum + b[k];
        }
    }
}

struct World {
    plat::testing::ShmProcessScope scope{"/aibnbconsfuzz_"};
    aib::testing::AibDb db{std::size_t{16} << 20};
    aib::testing::NbService svc{AIB_NB_CONS_SERVICE};
    event_manager_st *evm = nullptr;
    std::uint32_t handle = 0;
    bool ok = false;

    World() {
        char root[] = "/tmp/aibnbconsfuzz_XXXXXX";
        if (db.status() != 0 || mkdtemp(root) == nullptr) {
            return;
        }
        setenv("PLAT_ROOT", root, 1);
        static std::string made = root;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        g_entry = db.entry(db.rx(), 1, aib::testing::ipv4_key("10.0.0.1"), 12, AIB_FLAG_RX);
        evm = event_manager_create();
        if (evm == nullptr || !svc.listen()) {
            return;
        }
        aib_cons_conn_info_st req;
        aib_cons_conn_init_nb(&req);
        req.status = [](std::uint32_t h, std::uint32_t s) {
            on_status(h, s);
            if (s == 1) {
                world_handle() = h;
            }
        };
        req.evm = evm;
        if (aib_cons_connect_nb(&req) != 0 || !svc.accept()) {
            return;
        }
        for (int i = 0; i < 50 && world_handle() == 0; ++i) {
            event_dispatch(evm, 10);
        }
        handle = world_handle();
        ok = handle != 0;
    }
    static std::uint32_t &world_handle() {
        static std::uint32_t h = 0;
        return h;
    }
    // Registers consumers 1 to 3 again when a reply removed them; drains what was sent.
    void reregister() {
        for (std::uint32_t id = 1; id <= 3; ++id) {
            aib_cons_register_info_st r;
            aib_cons_register_info_init_nb(&r, id);
            r.update = on_update;
            r.reg_reply = [](std::uint32_t, std::uint32_t) {};
            r.end_of_data = [](std::uint32_t) {};
            aib_cons_register_nb(handle, &r);
        }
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
    if (!w.ok || size < 2 || size > 0xFFF0) {
        return 0;
    }
    w.reregister();
    std::vector<std::uint8_t> msg(data + 1, data + size);
    if ((data[0] & 1) != 0) {
        // Element pointers near the real entry: base + a signed offset from the input.
        for (std::size_t at = 16; at + 16 <= msg.size(); at += 16) {
            std::int32_t off = 0;
            std::memcpy(&off, msg.data() + at, sizeof off);
            const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(g_entry) + (off % (1 << 22));
            std::memcpy(msg.data() + at, &p, sizeof p);
        }
    }
    if (!w.svc.send(msg)) {
        return 0;
    }
    event_dispatch(w.evm, 0);
    return 0;
}
