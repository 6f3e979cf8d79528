// pcap files of what left the router, for an independent dissector: link type Ethernet, each
// packet behind a made-up Ethernet header whose EtherType follows the packet protocol id.
#include <cstdio>
#include <cstring>

#include "plat/testing_pak.h"

namespace plat::testing {

std::uint16_t pcap_ethertype(std::uint32_t proto_id, const std::vector<std::uint8_t> &network_bytes) {
    switch (proto_id) {
        case 12:
        case 30:
            return 0x0800;
        case 19:
        case 32:
            return 0x86DD;
        case 13:
        case 35:
            return 0x8847;
        default:
            break;
    }
    if (!network_bytes.empty()) {
        if ((network_bytes[0] >> 4) == 4) {
            return 0x0800;
        }
        if ((network_bytes[0] >> 4) == 6) {
            return 0x86DD;
        }
    }
    return 0x88B5;
}

namespace {

void put32(std::FILE *f, std::uint32_t v) { std::fwrite(&v, 4, 1, f); }
void put16(std::FILE *f, std::uint16_t v) { std::fwrite(&v, 2, 1, f); }

}  // namespace

bool pcap_write(const std::string &path, const std::vector<PcapFrame> &frames) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    // Global header in the machine's byte order (the magic tells readers which).
    put32(f, 0xA1B2C3D4);
    put16(f, 2);
    put16(f, 4);
    put32(f, 0);
    put32(f, 0);
    put32(f, 262144);  // snap length: an IPv6 packet may carry 65,535 bytes behind its header
    put32(f, 1);  // LINKTYPE_ETHERNET
    std::uint32_t second = 0;
    for (const PcapFrame &frame : frames) {
        const std::uint16_t type = pcap_ethertype(frame.proto_id, frame.bytes);
        std::uint8_t eth[14] = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01};
        eth[12] = static_cast<std::uint8_t>(type >> 8);
        eth[13] = static_cast<std::uint8_t>(type);
        const auto len = static_cast<std::uint32_t>(sizeof eth + frame.bytes.size());
        put32(f, ++second);
        put32(f, 0);
        put32(f, len);
        put32(f, len);
        std::fwrite(eth, 1, sizeof eth, f);
        if (!frame.bytes.empty()) {
            std::fwrite(frame.bytes.data(), 1, frame.bytes.size(), f);
        }
    }
    const bool ok = std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok;
}

bool pcap_write(const std::string &path, const std::vector<PakCapture> &captures) {
    std::vector<PcapFrame> frames;
    frames.reserve(captures.size());
    for (const PakCapture &c : captures) {
        // A chain node sends its own protocol; local delivery keeps the packet's.
        frames.push_back(
            {c.kind == PakCapture::kChain && c.node_proto != 0 ? c.node_proto : c.proto_id, c.bytes});
    }
    return pcap_write(path, frames);
}

}  // namespace plat::testing
