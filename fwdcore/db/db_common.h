// What the object API and the accessor table share: the calling thread's protocol, the
// platform's forwarding stages, the wall-clock time of an age stamp, fields known by offset, the "unexpected type" reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>


namespace fib::db {

// FIB protocol of a packet protocol id: 12/30 IPv4, 19/32 IPv6, 13/35 MPLS; any other id common.
constexpr uint32_t protocol_of_pkt_proto(uint32_t pkt_proto_id) {
    switch (pkt_proto_id) {
        case 12:
        case 30:
            return 0;
        case 19:
        case 32:
            return 1;
        case 13:
        case 35:
            return 2;
        default:
            return 3;
    }
}

// The packet protocol id of a FIB protocol: 12, 19, 13; common and anything else 0.
constexpr uint32_t pkt_proto_id_of(uint32_t protocol) {
    constexpr uint32_t ids[] = {12, 19, 13, 0};
    return protocol < 4 ? ids[protocol] : 0;
}

// The calling thread's protocol slot; 3 when the thread has none.
uint32_t thread_protocol();

// Forwarding stages of the platform (byte 10 of the capability record), kept from the first
// nonzero read; 0 while the capability record is missing or says nothing yet.
uint8_t forwarding_stages();
// One forwarding stage.
inline bool single_stage() { return forwarding_stages() == 1; }

// Wall-clock ms of an age stamp; false when it cannot be told.
bool age_to_wall_ms(uint64_t age_ms, uint64_t *wall_ms);

// Fields of shared-memory objects known only by their offset.
template <class T>
T word_at(const void *obj, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const char *>(obj) + offset, sizeof value);
    return value;
}

template <class T>
void set_word_at(void *obj, size_t offset, T value) {
    std::memcpy(static_cast<char *>(obj) + offset, &value, sizeof value);
}

// "Unexpected type %s(%d)": reported, or reported as a broken precondition that ends the process.
void report_unexpected_type(uint32_t type);
[[noreturn]] void abort_unexpected_type(uint32_t type);

}  // namespace fib::db
