// Packets for tests, written as the scenario reads: layers from the outside in, each with the
// fields the test cares about; lengths, next-protocol fields, bottom-of-stack bits and
// checksums are filled in when the bytes are built.
//
//   auto p = pkt::Builder()
//                .mpls(16).mpls_router_alert().mpls(100)
//                .ipv6({.src = "2001:db8::1", .dst = "2001:db8::2"})
//                .fragment({.offset = 0, .more = true})
//                .tcp({.sport = 1234, .dport = 80})
//                .payload(32);
//   std::vector<uint8_t> bytes = p.bytes();
//   pak_wirepath_type *pak = p.pak();      // a packet of the stand-in packet library
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plat/pak.h"

namespace pkt {

struct Ipv4 {
    std::string src = "10.0.0.1";
    std::string dst = "10.0.0.2";
    std::uint8_t tos = 0;
    std::uint8_t ttl = 64;
    std::uint16_t id = 1;
    bool df = false;
    bool more_fragments = false;
    std::uint16_t frag_offset = 0;         // in 8-byte units
    std::vector<std::uint8_t> options;     // padded with end-of-options to 4 bytes
    std::optional<std::uint8_t> protocol;  // default: from the next layer
    bool bad_checksum = false;             // store the right checksum plus one
    // Malformed headers: the first byte (version and IHL) and the total length as written.
    std::optional<std::uint8_t> version_ihl;
    std::optional<std::uint16_t> total_length;
};

struct Ipv6 {
    std::string src = "2001:db8::1";
    std::string dst = "2001:db8::2";
    std::uint8_t traffic_class = 0;
    std::uint32_t flow_label = 0;
    std::uint8_t hop_limit = 64;
    std::optional<std::uint8_t> next_header;  // default: from the next layer
    // A malformed header: the payload length as written (default: the bytes that follow).
    std::optional<std::uint16_t> payload_length;
};

// Segment routing header: segments as they stand in the header (entry 0 is the last segment).
struct Srh {
    std::vector<std::string> segments;
    std::uint8_t segments_left = 0;
    std::optional<std::uint8_t> last_entry;  // default: segments - 1
    std::uint16_t tag = 0;
};

// IPv6 fragment header.
struct Fragment {
    std::uint16_t offset = 0;  // in 8-byte units
    bool more = false;
    std::uint32_t id = 1;
};

struct Tcp {
    std::uint16_t sport = 1024;
    std::uint16_t dport = 80;
    std::uint8_t flags = 0x02;  // SYN
    std::uint32_t seq = 1;
};

struct Udp {
    std::uint16_t sport = 1024;
    std::uint16_t dport = 0;  // 0: 2152 before GTP-U, else 9
};

struct Sctp {
    std::uint16_t sport = 1024;
    std::uint16_t dport = 2905;
    std::uint32_t vtag = 1;
};

struct Gre {
    std::optional<std::uint16_t> protocol;  // default: from the next layer (0 without one)
    std::optional<std::uint32_t> key;
};

// CLNP data PDU (ISO 8473) without a segmentation part: an OSI network-layer packet, which the
// packet path forwards without reading its headers (packet type 4).
struct Clnp {
    std::vector<std::uint8_t> dst = {0x49, 0x00, 0x01, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x00};  // NSAPs
    std::vector<std::uint8_t> src = {0x49, 0x00, 0x02, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x00};
    std::uint8_t lifetime = 32;  // in 500 ms units
};

class Builder {
public:
    Builder &ipv4(Ipv4 h = {});
    Builder &ipv6(Ipv6 h = {});
    Builder &hop_by_hop();
    Builder &dest_opts();
    Builder &srh(Srh h);
    Builder &fragment(Fragment h = {});
    Builder &ah();
    Builder &tcp(Tcp h = {});
    Builder &udp(Udp h = {});
    Builder &sctp(Sctp h = {});
    Builder &gtpu(std::uint32_t teid);
    Builder &gre(Gre h = {});
    // GRE keepalive: a GRE header with protocol type 0 and nothing behind it.
    Builder &gre_keepalive();
    Builder &clnp(Clnp h = {});
    Builder &mpls(std::uint32_t label, std::uint8_t exp = 0, std::uint8_t ttl = 64);
    Builder &mpls_router_alert(std::uint8_t ttl = 64) { return mpls(1, 0, ttl); }
    Builder &mpls_eli(std::uint8_t ttl = 0) { return mpls(7, 0, ttl); }
    Builder &mpls_entropy(std::uint32_t label) { return mpls(label, 0, 0); }
    // The 4 bytes after the bottom of stack (first nibble 0: pseudowire control word).
    Builder &control_word(std::uint32_t word = 0);
    Builder &payload(std::size_t n, std::uint8_t fill = 0xA5);
    Builder &raw(std::vector<std::uint8_t> bytes);

    std::vector<std::uint8_t> bytes() const;
    // Offset of each layer in bytes(), in the order they were added.
    std::vector<std::size_t> offsets() const;
    // Packet protocol id of the outer layer: 12 IPv4, 19 IPv6, 13 MPLS, 0 otherwise.
    std::uint32_t proto_id() const;
    // A stand-in packet of these bytes (network start = data start), protocol id and packet
    // type (1 IPv4, 2 IPv6, 3 MPLS, 4 CLNP) set.
    pak_wirepath_type *pak(std::uint32_t headroom = 128) const;

    enum class Kind {
        Ipv4,
        Ipv6,
        HopByHop,
        DestOpts,
        Srh,
        Fragment,
        Ah,
        Tcp,
        Udp,
        Sctp,
        Gtpu,
        Gre,
        Clnp,
        Mpls,
        Cw,
        Raw
    };
    struct Layer {
        Kind kind;
        Ipv4 v4;
        Ipv6 v6;
        Srh srh;
        Fragment frag;
        Tcp tcp;
        Udp udp;
        Sctp sctp;
        Gre gre;
        Clnp clnp;
        std::uint32_t word = 0;  // GTP-U TEID, MPLS label, control word
        std::uint8_t exp = 0, ttl = 0;
        std::vector<std::uint8_t> raw;
    };

private:
    void build(std::vector<std::uint8_t> *out, std::vector<std::size_t> *offs) const;
    std::vector<Layer> layers_;
};

// Address text to bytes (4 or 16); throws std::invalid_argument on bad text.
std::vector<std::uint8_t> addr4(const std::string &text);
std::vector<std::uint8_t> addr6(const std::string &text);

}  // namespace pkt
