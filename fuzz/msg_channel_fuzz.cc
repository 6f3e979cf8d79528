// Messages on a message channel are outside input: a peer may write the socket itself. The
// input is a list of messages (a length byte and its bytes; a flag byte may stamp the head of a
// real reply or request onto one) that a raw peer writes:
// - to a client waiting for its request's reply: the client must return exactly the first
//   message that carries a reply head with its request's id (or the peer's final reply when
//   none does), cut to its buffer, and drop everything before it;
// - to a server: each message is either a request (its bytes after the head) or refused
//   (EBADMSG); the server's reply call answers only a request that waits for one, once, with
//   its id.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "plat/msg.h"

namespace {

constexpr std::size_t kMessagesMax = 48;
constexpr std::size_t kRoom = 24;  // the client's reply buffer and the server's request buffer

struct Message {
    std::uint8_t flags;  // bit 0: a real head goes in front; bit 1: it wants a reply; bit 2: id 0
    std::vector<std::uint8_t> bytes;
};

std::vector<Message> parse(const std::uint8_t *data, std::size_t size) {
    std::vector<Message> out;
    while (size >= 2 && out.size() < kMessagesMax) {
        const std::uint8_t flags = data[0];
        const std::size_t len = std::min<std::size_t>(data[1], size - 2);
        out.push_back({flags, {data + 2, data + 2 + len}});
        data += 2 + len;
        size -= 2 + len;
    }
    return out;
}

std::vector<std::uint8_t> with_head(const Message &m, std::uint32_t magic, std::uint64_t id) {
    if ((m.flags & 1) == 0) {
        return m.bytes;
    }
    const msg_frame_head_st head{magic, (m.flags & 2) != 0 ? MSG_FRAME_WANTS_REPLY : 0u,
                                 (m.flags & 4) != 0 ? 0 : id};
    std::vector<std::uint8_t> out(reinterpret_cast<const std::uint8_t *>(&head),
                                  reinterpret_cast<const std::uint8_t *>(&head) + sizeof head);
    out.insert(out.end(), m.bytes.begin(), m.bytes.end());
    return out;
}

bool is_frame(const std::vector<std::uint8_t> &m, std::uint32_t magic, msg_frame_head_st *head) {
    if (m.size() < sizeof *head) {
        return false;
    }
    std::memcpy(head, m.data(), sizeof *head);
    return head->magic == magic;
}

void client_side(const std::vector<Message> &messages) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) {
        return;
    }
    std::vector<std::uint8_t> want;
    std::thread peer([&] {
        std::uint8_t req[64];
        if (recv(sv[1], req, sizeof req, 0) < static_cast<ssize_t>(sizeof(msg_frame_head_st))) {
            __builtin_trap();
        }
        msg_frame_head_st asked{};
        std::memcpy(&asked, req, sizeof asked);
        bool found = false;
        for (const Message &m : messages) {
            const std::vector<std::uint8_t> bytes = with_head(m, MSG_FRAME_REPLY, asked.id);
            msg_frame_head_st head{};
            if (!found && is_frame(bytes, MSG_FRAME_REPLY, &head) && head.id == asked.id) {
                want.assign(bytes.begin() + sizeof head, bytes.end());
                found = true;
            }
            send(sv[1], bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
        const msg_frame_head_st last{MSG_FRAME_REPLY, 0, asked.id};
        std::vector<std::uint8_t> final_reply(reinterpret_cast<const std::uint8_t *>(&last),
                                              reinterpret_cast<const std::uint8_t *>(&last) + sizeof last);
        final_reply.insert(final_reply.end(), {'F', 'I', 'N', 'A', 'L'});
        if (!found) {
            want.assign(final_reply.begin() + sizeof last, final_reply.end());
        }
        send(sv[1], final_reply.data(), final_reply.size(), MSG_NOSIGNAL);
    });
    std::uint8_t reply[kRoom];
    std::memset(reply, 0xEE, sizeof reply);
    const int n = msg_send(sv[0], "req", 3, reply, sizeof reply);
    peer.join();
    const std::size_t cut = std::min(want.size(), kRoom);
    if (n != static_cast<int>(cut) || (cut != 0 && std::memcmp(reply, want.data(), cut) != 0)) {
        __builtin_trap();
    }
    for (std::size_t i = cut; i < kRoom; ++i) {
        if (reply[i] != 0xEE) {  // a dropped message never reaches the caller's buffer
            __builtin_trap();
        }
    }
    close(sv[0]);
    close(sv[1]);
}

void server_side(const std::vector<Message> &messages) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) {
        return;
    }
    std::uint64_t next_id = 1;
    std::vector<std::vector<std::uint8_t>> sent;
    for (const Message &m : messages) {
        sent.push_back(with_head(m, MSG_FRAME_REQUEST, next_id++));
        send(sv[1], sent.back().data(), sent.back().size(), MSG_NOSIGNAL);
    }
    shutdown(sv[1], SHUT_WR);
    std::uint8_t buf[kRoom];
    for (const std::vector<std::uint8_t> &m : sent) {
        errno = 0;
        const int n = msg_receive(sv[0], buf, sizeof buf);
        msg_frame_head_st head{};
        if (m.empty()) {
            if (n != 0) {  // an empty message and then the end: the client went away
                __builtin_trap();
            }
            break;
        }
        const bool request = is_frame(m, MSG_FRAME_REQUEST, &head) && head.id != 0;
        if (!request) {
            if (n != -1 || errno != EBADMSG) {
                __builtin_trap();
            }
        } else {
            const std::size_t cut = std::min(m.size() - sizeof head, kRoom);
            if (n != static_cast<int>(cut) || std::memcmp(buf, m.data() + sizeof head, cut) != 0) {
                __builtin_trap();
            }
        }
        const bool answerable = request && (head.flags & MSG_FRAME_WANTS_REPLY) != 0;
        if ((msg_reply(sv[0], "r", 1) == 0) != answerable || msg_reply(sv[0], "r", 1) != -1 ||
            errno != ESRCH) {
            __builtin_trap();
        }
        if (answerable) {
            std::uint8_t got[64];
            msg_frame_head_st rh{};
            if (recv(sv[1], got, sizeof got, MSG_DONTWAIT) != static_cast<ssize_t>(sizeof rh + 1)) {
                __builtin_trap();
            }
            std::memcpy(&rh, got, sizeof rh);
            if (rh.magic != MSG_FRAME_REPLY || rh.id != head.id || got[sizeof rh] != 'r') {
                __builtin_trap();
            }
        }
    }
    close(sv[0]);
    close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<Message> messages = parse(data, size);
    client_side(messages);
    server_side(messages);
    return 0;
}
