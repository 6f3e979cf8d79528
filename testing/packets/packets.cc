/*
 * Turns a chain of protocol layers into the bytes of a test packet. The adder methods append to
 * one layer list, outermost first, and each returns the builder so calls can be chained. The build
 * step walks that list from the innermost layer outwards, because lengths and checksums need the
 * finished bytes they cover, and fields left unset are derived from the neighbouring layers.
 * Bytes, offsets and the platform packet are rebuilt from the list on each call and leave it
 * unchanged.
 */
#include "packets.h"

#include <arpa/inet.h>

#include <stdexcept>

#include "plat/testing_pak.h"

namespace pkt {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = Builder::Kind;

// Appends in network order, high byte first: 0x0800 becomes 08 00.
void put16(Bytes &b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

void put32(Bytes &b, std::uint32_t v) {
    put16(b, static_cast<std::uint16_t>(v >> 16));
    put16(b, static_cast<std::uint16_t>(v));
}

void append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

// Overwrites two bytes already in the buffer, for lengths and checksums known only once the rest
// is written. The caller must have appended both bytes before.
void set16(Bytes &b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// Internet checksum over big-endian words, written independently of the platform's.
std::uint32_t sum_words(const Bytes &b, std::uint32_t sum = 0) {
    for (std::size_t i = 0; i < b.size(); i += 2) {
        // An odd last byte counts as the high half of a word padded with zero. When sums are
        // chained through `sum`, every piece but the last must therefore have an even length.
        sum += static_cast<std::uint32_t>(b[i]) << 8 | (i + 1 < b.size() ? b[i + 1] : 0);
    }
    return sum;
}

std::uint16_t fold(std::uint32_t sum) {
    // Adding the carries back can itself carry, hence the loop: 0x1FFFF gives 0x10000, then 1, and
    // the complement returned is 0xFFFE.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

std::uint32_t crc32c(const Bytes &b) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint8_t byte : b) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) {
            // Reflected form, low bit first. The subtraction makes a mask of all ones when the low
            // bit is set and zero otherwise, so the polynomial is applied without a branch.
            crc = (crc >> 1) ^ (0x82F63B78 & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

// Gives the IP protocol number of the layer that follows. 59, "no next header", stands for the end
// of the chain and for kinds without an entry here, so raw bytes straight after an IP header get
// 59 unless IPv4's protocol or IPv6's next header is set explicitly.
std::uint8_t next_protocol(const Builder::Layer *next) {
    if (next == nullptr) {
        return 59;
    }
    switch (next->kind) {
        case Kind::Ipv4:
            return 4;
        case Kind::Ipv6:
            return 41;
        case Kind::HopByHop:
            return 0;
        case Kind::DestOpts:
            return 60;
        case Kind::Srh:
            return 43;
        case Kind::Fragment:
            return 44;
        case Kind::Ah:
            return 51;
        case Kind::Tcp:
            return 6;
        case Kind::Udp:
            return 17;
        case Kind::Sctp:
            return 132;
        case Kind::Gre:
            return 47;
        case Kind::Mpls:
            return 137;
        default:
            return 59;
    }
}

// The GRE counterpart of next_protocol: the protocol type is an EtherType, and 0 is used when
// nothing follows or the kind has no entry.
std::uint16_t ethertype_of(const Builder::Layer *next) {
    if (next == nullptr) {
        return 0;
    }
    switch (next->kind) {
        case Kind::Ipv4:
            return 0x0800;
        case Kind::Ipv6:
            return 0x86DD;
        case Kind::Mpls:
            return 0x8847;
        case Kind::Clnp:
            return 0x00FE;  // OSI network layer
        default:
            return 0;
    }
}

}  // namespace

std::vector<std::uint8_t> addr4(const std::string &text) {
    Bytes b(4);
    // inet_pton returns 1 only for a well-formed address and writes it in network order. Layers
    // keep addresses as text, so a bad one throws when the packet is built, not when the layer is
    // added.
    if (inet_pton(AF_INET, text.c_str(), b.data()) != 1) {
        throw std::invalid_argument("bad IPv4 address: " + text);
    }
    return b;
}

std::vector<std::uint8_t> addr6(const std::string &text) {
    Bytes b(16);
    if (inet_pton(AF_INET6, text.c_str(), b.data()) != 1) {
        throw std::invalid_argument("bad IPv6 address: " + text);
    }
    return b;
}

// Appends a layer with its kind and one field set, the rest keeping their defaults. The macro
// contains the return, so it must be the whole body of an adder.
#define PKT_ADD(kind_, field_, value_)   \
    do {                                 \
        Layer l{};                       \
        l.kind = (kind_);                \
        l.field_ = (value_);             \
        layers_.push_back(std::move(l)); \
        return *this;                    \
    } while (0)

Builder &Builder::ipv4(Ipv4 h) { PKT_ADD(Kind::Ipv4, v4, std::move(h)); }
Builder &Builder::ipv6(Ipv6 h) { PKT_ADD(Kind::Ipv6, v6, std::move(h)); }
// The zero only fills the macro's field argument; build() does not read `word` for this kind.
Builder &Builder::hop_by_hop() { PKT_ADD(Kind::HopByHop, word, 0); }
Builder &Builder::dest_opts() { PKT_ADD(Kind::DestOpts, word, 0); }
Builder &Builder::srh(Srh h) { PKT_ADD(Kind::Srh, srh, std::move(h)); }
Builder &Builder::fragment(Fragment h) { PKT_ADD(Kind::Fragment, frag, h); }
Builder &Builder::ah() { PKT_ADD(Kind::Ah, word, 0); }
Builder &Builder::tcp(Tcp h) { PKT_ADD(Kind::Tcp, tcp, h); }
Builder &Builder::udp(Udp h) { PKT_ADD(Kind::Udp, udp, h); }
Builder &Builder::sctp(Sctp h) { PKT_ADD(Kind::Sctp, sctp, h); }
Builder &Builder::gtpu(std::uint32_t teid) { PKT_ADD(Kind::Gtpu, word, teid); }
Builder &Builder::gre(Gre h) { PKT_ADD(Kind::Gre, gre, h); }
// An explicit 0 takes precedence over the type derived from the next layer, even when a layer
// follows.
Builder &Builder::gre_keepalive() { return gre({.protocol = 0}); }
Builder &Builder::clnp(Clnp h) { PKT_ADD(Kind::Clnp, clnp, std::move(h)); }
Builder &Builder::control_word(std::uint32_t word) { PKT_ADD(Kind::Cw, word, word); }
Builder &Builder::raw(std::vector<std::uint8_t> bytes) { PKT_ADD(Kind::Raw, raw, std::move(bytes)); }

// Sets three fields beside the kind, so it can't use PKT_ADD. The bottom-of-stack bit is not
// chosen here; build() derives it from what follows.
Builder &Builder::mpls(std::uint32_t label, std::uint8_t exp, std::uint8_t ttl) {
    Layer l{};
    l.kind = Kind::Mpls;
    l.word = label;
    l.exp = exp;
    l.ttl = ttl;
    layers_.push_back(std::move(l));
    return *this;
}

Builder &Builder::payload(std::size_t n, std::uint8_t fill) { return raw(Bytes(n, fill)); }

#undef PKT_ADD

// Either pointer may be null when the caller wants only the other result.
void Builder::build(Bytes *out, std::vector<std::size_t> *offs) const {
    const std::size_t n = layers_.size();
    std::vector<Bytes> headers(n);
    // The finished bytes of all layers inside the current one, with their lengths and checksums
    // already filled in.
    Bytes tail;
    // The test comes before the decrement, so the unsigned index runs from n - 1 down to 0 and an
    // empty list skips the loop.
    for (std::size_t i = n; i-- > 0;) {
        const Layer &l = layers_[i];
        const Layer *next = i + 1 < n ? &layers_[i + 1] : nullptr;
        Bytes h;
        // Pseudo-header sum of the nearest enclosing IP layer, for transport checksums.
        auto pseudo = [&](std::uint8_t proto, std::size_t len) -> std::uint32_t {
            Bytes p;
            // Searches outwards from the transport layer, so in a tunnel the inner IP header
            // supplies the addresses.
            for (std::size_t j = i; j-- > 0;) {
                const Layer &ip = layers_[j];
                if (ip.kind == Kind::Ipv4) {
                    append(p, addr4(ip.v4.src));
                    append(p, addr4(ip.v4.dst));
                    // The zero byte and the protocol byte form one word: 17 is written as 00 11.
                    put16(p, proto);
                    put16(p, static_cast<std::uint16_t>(len));
                    return sum_words(p);
                }
                if (ip.kind == Kind::Ipv6) {
                    std::string dst = ip.v6.dst;
                    // With a segment routing header in between, the checksum must use the final
                    // destination, not the address in the IPv6 header. Segments are listed in
                    // reverse, so the final one is entry 0.
                    for (std::size_t k = j + 1; k < i; ++k) {
                        if (layers_[k].kind == Kind::Srh && !layers_[k].srh.segments.empty()) {
                            dst = layers_[k].srh.segments[0];
                        }
                    }
                    append(p, addr6(ip.v6.src));
                    append(p, addr6(dst));
                    put32(p, static_cast<std::uint32_t>(len));
                    // This is the transport's own number, even if extension headers make the IPv6
                    // next-header field differ.
                    put32(p, proto);
                    return sum_words(p);
                }
            }
            // Without an enclosing IP layer the checksum covers just the transport header and its
            // data.
            return 0;
        };
        switch (l.kind) {
            case Kind::Ipv4: {
                Bytes opts = l.v4.options;
                // The header length counts 4-byte words, so options are padded with zeros: 3
                // option bytes become 4 and the length is 6. The 4-bit field holds at most 15,
                // which leaves room for 40 option bytes.
                while (opts.size() % 4 != 0) {
                    opts.push_back(0);
                }
                const auto ihl = static_cast<std::uint8_t>(5 + opts.size() / 4);
                h.push_back(static_cast<std::uint8_t>(0x40 | (ihl & 0x0F)));
                h.push_back(l.v4.tos);
                put16(h, static_cast<std::uint16_t>(ihl * 4 + tail.size()));
                put16(h, l.v4.id);
                // The offset is in units of 8 bytes and is written as given: offset 185 with more
                // fragments gives 0x20B9.
                put16(h,
                      static_cast<std::uint16_t>((l.v4.df ? 0x4000 : 0) | (l.v4.more_fragments ? 0x2000 : 0) |
                                                 (l.v4.frag_offset & 0x1FFF)));
                h.push_back(l.v4.ttl);
                h.push_back(l.v4.protocol.value_or(next_protocol(next)));
                put16(h, 0);
                append(h, addr4(l.v4.src));
                append(h, addr4(l.v4.dst));
                append(h, opts);
                // Overrides go in before the checksum is computed, so a header with a deliberately
                // false length still has a matching checksum. They change the field alone, not the
                // bytes emitted.
                if (l.v4.version_ihl) {
                    h[0] = *l.v4.version_ihl;
                }
                if (l.v4.total_length) {
                    set16(h, 2, *l.v4.total_length);
                }
                // The checksum field is still zero here, as the sum requires. The extra 1 makes
                // the checksum wrong on request.
                set16(h, 10, static_cast<std::uint16_t>(fold(sum_words(h)) + (l.v4.bad_checksum ? 1 : 0)));
                break;
            }
            case Kind::Ipv6: {
                put32(h, 0x60000000u | std::uint32_t{l.v6.traffic_class} << 20 | (l.v6.flow_label & 0xFFFFF));
                // Unlike the IPv4 total length, this leaves out the fixed 40-byte header but
                // counts extension headers, which are already in the tail.
                put16(h, l.v6.payload_length.value_or(static_cast<std::uint16_t>(tail.size())));
                h.push_back(l.v6.next_header.value_or(next_protocol(next)));
                h.push_back(l.v6.hop_limit);
                append(h, addr6(l.v6.src));
                append(h, addr6(l.v6.dst));
                break;
            }
            case Kind::HopByHop:
            case Kind::DestOpts:
                h = {next_protocol(next), 0, 1, 4, 0, 0, 0, 0};  // one PadN option
                break;
            case Kind::Srh: {
                const auto count = static_cast<std::uint8_t>(l.srh.segments.size());
                h.push_back(next_protocol(next));
                // The length is in 8-byte units past the first 8 bytes, and a segment takes two: 3
                // segments give 6, a header of 56 bytes.
                h.push_back(static_cast<std::uint8_t>(2 * count));
                h.push_back(4);
                h.push_back(l.srh.segments_left);
                // This is an index, not a count; an empty list gives 0 instead of wrapping to 255.
                h.push_back(l.srh.last_entry.value_or(static_cast<std::uint8_t>(count > 0 ? count - 1 : 0)));
                h.push_back(0);
                put16(h, l.srh.tag);
                for (const std::string &s : l.srh.segments) {
                    append(h, addr6(s));
                }
                break;
            }
            case Kind::Fragment:
                h.push_back(next_protocol(next));
                h.push_back(0);
                // The offset sits above three low bits, of which the lowest is the more-fragments
                // flag: offset 1 with more to come gives 9.
                put16(h, static_cast<std::uint16_t>(l.frag.offset << 3 | (l.frag.more ? 1 : 0)));
                put32(h, l.frag.id);
                break;
            case Kind::Ah:
                // 12 fixed bytes and a 12-byte ICV: 24 bytes, length field 24/4 - 2.
                h = {next_protocol(next), 4, 0, 0};
                put32(h, 0x100);  // SPI
                put32(h, 1);      // sequence
                h.resize(24, 0);
                break;
            case Kind::Tcp: {
                put16(h, l.tcp.sport);
                put16(h, l.tcp.dport);
                put32(h, l.tcp.seq);
                put32(h, 0);
                // Data offset of 5 words: a 20-byte header without options.
                h.push_back(0x50);
                h.push_back(l.tcp.flags);
                put16(h, 65535);
                put16(h, 0);
                put16(h, 0);
                const std::size_t len = h.size() + tail.size();
                // The tail is summed last because it alone may have an odd length; the
                // pseudo-header and the TCP header are even.
                set16(h, 16, fold(sum_words(tail, sum_words(h, pseudo(6, len)))));
                break;
            }
            case Kind::Udp: {
                // A destination port of 0 means "choose one": 2152 for GTP-U when that layer
                // follows, otherwise 9.
                const std::uint16_t dport =
                    l.udp.dport != 0 ? l.udp.dport : (next != nullptr && next->kind == Kind::Gtpu ? 2152 : 9);
                put16(h, l.udp.sport);
                put16(h, dport);
                put16(h, static_cast<std::uint16_t>(8 + tail.size()));
                put16(h, 0);
                std::uint16_t sum = fold(sum_words(tail, sum_words(h, pseudo(17, 8 + tail.size()))));
                // A zero UDP checksum means none was computed, so a computed zero is sent as
                // 0xFFFF, its equal in one's complement.
                set16(h, 6, sum == 0 ? 0xFFFF : sum);
                break;
            }
            case Kind::Sctp: {
                put16(h, l.sctp.sport);
                put16(h, l.sctp.dport);
                put32(h, l.sctp.vtag);
                put32(h, 0);
                // The CRC covers the header with a zero checksum field and all the data. SCTP has
                // no pseudo-header, so the addresses play no part.
                Bytes all = h;
                append(all, tail);
                const std::uint32_t crc = crc32c(all);
                for (int k = 0; k < 4; ++k) {
                    h[8 + k] = static_cast<std::uint8_t>(crc >> (8 * k));  // stored low byte first
                }
                break;
            }
            case Kind::Gtpu:
                h = {0x30, 0xFF};
                // Counts only what follows the 8-byte GTP-U header.
                put16(h, static_cast<std::uint16_t>(tail.size()));
                put32(h, l.word);
                break;
            case Kind::Gre:
                // The flag announces the optional key, so the two tests must agree: the header is
                // 8 bytes with a key and 4 without.
                put16(h, l.gre.key ? 0x2000 : 0);
                put16(h, l.gre.protocol.value_or(ethertype_of(next)));
                if (l.gre.key) {
                    put32(h, *l.gre.key);
                }
                break;
            case Kind::Clnp: {
                // Network layer protocol id, header length (filled below), version 1, lifetime,
                // type DT without segmentation, segment length (filled below), no checksum.
                h = {0x81, 0, 1, l.clnp.lifetime, 0x1C, 0, 0, 0, 0};
                h.push_back(static_cast<std::uint8_t>(l.clnp.dst.size()));
                append(h, l.clnp.dst);
                h.push_back(static_cast<std::uint8_t>(l.clnp.src.size()));
                append(h, l.clnp.src);
                append(h, {0xCC, 1, 0});  // padding option
                // The addresses vary in length, so both lengths are filled in once the header is
                // complete. This one covers the header alone, the segment length also the data.
                h[1] = static_cast<std::uint8_t>(h.size());
                set16(h, 5, static_cast<std::uint16_t>(h.size() + tail.size()));
                break;
            }
            case Kind::Mpls: {
                // Only the last label of a stack carries the bottom bit. Label 16 with exp 0 and
                // TTL 64 at the bottom encodes as 0x00010140.
                const bool bos = next == nullptr || next->kind != Kind::Mpls;
                put32(h, (l.word & 0xFFFFF) << 12 | std::uint32_t{l.exp & 7u} << 9 | (bos ? 0x100u : 0u) |
                             l.ttl);
                break;
            }
            case Kind::Cw:
                put32(h, l.word);
                break;
            case Kind::Raw:
                h = l.raw;
                break;
        }
        // Keep a copy before the tail is joined on, since the offsets below need the size of each
        // header alone.
        headers[i] = h;
        h.insert(h.end(), tail.begin(), tail.end());
        tail = std::move(h);
    }
    if (out != nullptr) {
        *out = std::move(tail);
    }
    if (offs != nullptr) {
        offs->clear();
        std::size_t at = 0;
        // Headers are stored in layer order, so a running total gives each start: IPv4 without
        // options, UDP and a payload start at 0, 20 and 28.
        for (const Bytes &h : headers) {
            offs->push_back(at);
            at += h.size();
        }
    }
}

std::vector<std::uint8_t> Builder::bytes() const {
    Bytes b;
    build(&b, nullptr);
    return b;
}

// One entry per layer, in the order added. It runs the full build, so it also throws on a bad
// address.
std::vector<std::size_t> Builder::offsets() const {
    std::vector<std::size_t> o;
    build(nullptr, &o);
    return o;
}

// Judged by the outermost layer alone; an empty builder and other kinds give 0. pak() switches on
// these same numbers, so change both together.
std::uint32_t Builder::proto_id() const {
    if (layers_.empty()) {
        return 0;
    }
    switch (layers_[0].kind) {
        case Kind::Ipv4:
            return 12;
        case Kind::Ipv6:
            return 19;
        case Kind::Mpls:
            return 13;
        default:
            return 0;
    }
}

pak_wirepath_type *Builder::pak(std::uint32_t headroom) const {
    pak_wirepath_type *p = plat::testing::pak_create(bytes(), proto_id(), headroom);
    switch (proto_id()) {
        case 12:
            p->pkt_type = 1;
            break;
        case 19:
            p->pkt_type = 2;
            break;
        case 13:
            p->pkt_type = 3;
            break;
        case 0:
            // CLNP shares id 0 with other kinds, so the layer kind has to tell it apart. The
            // others keep the packet type that pak_create left.
            if (layers_[0].kind == Kind::Clnp) {
                p->pkt_type = 4;
            }
            break;
        default:
            break;
    }
    return p;
}

}  // namespace pkt
