// Replies of the AIB server are outside input: whatever bytes come back, every request must end
// with a code, read nothing beyond what arrived and follow no pointer outside the window. A fake
// server thread on the node's channel answers every request with the input (pulses get no
// answer, as from the real server); the first input byte picks the request: the notification
// fetch (through the client's event), create, platform-library registration, MTU or MAC
// statistics, and what else the server sends: nothing, a second answer through the channel's
// reply call, or the answer's very message written on the socket again, at once or once the
// next request has come (the channel drops both, never hands them to a later request).
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adjclient.h"
#include "aibdb/aibdb.h"
#include "plat/evm.h"
#include "plat/msg.h"
#include "plat/testing_shm.h"

namespace {

constexpr const char *kChannel = "/dev/chan/aib.d/0_RP0_CPU0";

std::mutex g_mu;
std::vector<std::uint8_t> g_reply;
int g_extra = 0;                // 0 none, 1 answered twice, 2 written again at once, 3 written again late
event_async_desc_st g_event{};  // the client's event, from its registration
int g_notified = 0;

// The answer's message again, written on the socket itself (its request's id included).
void write_again(int conn, std::uint64_t id, const std::vector<std::uint8_t> &reply) {
    const msg_frame_head_st head{MSG_FRAME_REPLY, 0, id};
    std::vector<std::uint8_t> m(reinterpret_cast<const std::uint8_t *>(&head),
                                reinterpret_cast<const std::uint8_t *>(&head) + sizeof head);
    m.insert(m.end(), reply.begin(), reply.end());
    send(conn, m.data(), m.size(), MSG_NOSIGNAL);
}

void serve(int listener) {
    int conn = -1;
    if (msg_chan_accept(listener, &conn, nullptr) != 0) {
        return;
    }
    std::vector<std::uint8_t> buf(70000);
    std::vector<std::uint8_t> late;  // written once the next request has come
    std::uint64_t late_id = 0;
    for (;;) {
        pollfd p{conn, POLLIN, 0};
        poll(&p, 1, -1);
        if (late_id != 0) {
            write_again(conn, late_id, late);
            late_id = 0;
        }
        msg_frame_head_st head{};
        recv(conn, &head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
        const int n = msg_receive(conn, buf.data(), buf.size());
        if (n <= 0) {
            return;
        }
        aib_server_msg_hdr_st hdr{};
        std::memcpy(&hdr, buf.data(), std::min<std::size_t>(static_cast<std::size_t>(n), sizeof hdr));
        if (hdr.type == AIB_MSG_PULSE) {
            continue;
        }
        std::lock_guard lock(g_mu);
        if (hdr.type == AIB_MSG_REGISTER && static_cast<std::size_t>(n) == sizeof(aib_register_msg_st)) {
            std::memcpy(&g_event, buf.data() + offsetof(aib_register_msg_st, event), sizeof g_event);
        }
        msg_reply(conn, g_reply.data(), g_reply.size());
        switch (g_extra) {
            case 1:
                msg_reply(conn, g_reply.data(), g_reply.size());
                break;
            case 2:
                write_again(conn, head.id, g_reply);
                break;
            case 3:
                late = g_reply;
                late_id = head.id;
                break;
            default:
                break;
        }
    }
}

struct World {
    plat::testing::ShmProcessScope scope{"/aibreplyfuzz_"};
    aib::testing::AibDb db{std::size_t{16} << 20};
    event_manager_st *evm = nullptr;
    bool ok = false;

    World() {
        char root[] = "/tmp/aibreplyfuzz_XXXXXX";
        if (db.status() != 0 || mkdtemp(root) == nullptr) {
            return;
        }
        setenv("PLAT_ROOT", root, 1);
        static std::string made = root;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        int listener = -1;
        if (msg_chan_create(kChannel, &listener) != 0) {
            return;
        }
        std::thread(serve, listener).detach();
        db.entry(db.tx(), 1, aib::testing::ipv4_key("10.0.0.1"), 12, 0);
        if (aib_map_table(AIB_MAP_BOTH) != 0 || aib_server_bind(nullptr) != 0) {
            return;
        }
        evm = event_manager_create();
        aib_reg_info_st reg{};
        reg.notify = [](aib_adj_notif_st *) { ++g_notified; };
        reg.batch_limit = 2;
        reg.server_pulse = 1;
        g_reply = {0, 0, 0, 0};
        if (evm == nullptr || aib_register_callback("fuzz", evm, &reg) != 0) {
            return;
        }
        ok = true;
    }
};

World &world() {
    static World w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    World &w = world();
    if (!w.ok || size == 0) {
        return 0;
    }
    {
        std::lock_guard lock(g_mu);
        g_reply.assign(data + 1, data + size);
        g_extra = (data[0] / 5) % 4;
    }
    switch (data[0] % 5) {
        case 0: {
            event_async_desc_st event{};
            {
                std::lock_guard lock(g_mu);
                event = g_event;
            }
            if (event_send_async(nullptr, &event, AIB_EVENT_UPDATE) == 0) {
                event_dispatch(w.evm, 1000);
            }
            break;
        }
        case 1: {
            std::uint32_t created = 0;
            const aib_l3addr_st key = aib::testing::ipv4_key("10.0.0.9");
            adjclient_adj_tbl_lookup_or_create(aib_tx_table, 9, &key, nullptr, 0, 12, &created, 0);
            break;
        }
        case 2: {
            std::uint64_t handle = 0;
            adjclient_register_dllinfo("liba.dll", "f", "g", "h", &handle);
            break;
        }
        case 3: {
            const aib_mtu_elem_st mtus[3] = {};
            std::uint32_t results[3] = {};
            aib_mtu_set(mtus, 3, results);
            break;
        }
        default: {
            std::uint8_t stats[64];
            adjclient_get_mac_stats(1, 4, sizeof stats, stats);
            break;
        }
    }
    return 0;
}
