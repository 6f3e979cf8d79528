// Packets from fuzz bytes through the for-us dispatch: a handler on UDP (any ports) that takes
// the packet into MPLS switching after trimming its head, and one on TCP (any ports) that
// declines it, registered in each of the three registries.
//
// Input: byte 0 the FIB protocol (mod 3), byte 1 the network offset (mod 8); the rest is the
// packet. Nothing may crash, hang or read outside the packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fib_forus.h"
#include "forus_handler.h"
#include "plat/pak.h"
#include "plat/testing_pak.h"

namespace {

constexpr uint32_t kProtoIds[] = {12, 19, 13};

bool set_up() {
    setenv("PLAT_PLUGIN_PATH", FORUS_FUZZ_PLUGIN_DIR, 1);
    for (uint32_t id : kProtoIds) {
        if (fib_forus_init(nullptr, id) != 0) {
            return false;
        }
        fib_forus_reg_st udp = {};
        udp.protocol = 17;
        udp.lib_path = "libforus_fuzz.dll";
        udp.func_name = "forus_verdict";
        udp.context = forus_testing::context(5, 8);
        fib_forus_reg_st tcp = udp;
        tcp.protocol = 6;
        tcp.func_name = "forus_other";
        tcp.context = forus_testing::context(1);
        if (fib_register_forus(id, &udp) != 0 || fib_register_forus(id, &tcp) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = set_up();
    if (!ready) {
        std::abort();
    }
    if (size < 2) {
        return 0;
    }
    const uint32_t protocol = data[0] % 3;
    std::vector<uint8_t> bytes(data + 2, data + size);
    const uint32_t offset = bytes.empty() ? 0 : data[1] % 8 % bytes.size();
    pak_wirepath_type *pak = plat::testing::pak_create(bytes, kProtoIds[protocol], 128, offset);
    wirepath_node_st element = {"fuzz", nullptr, kProtoIds[protocol], 0, {}};
    wirepath_node_st *next = &element;
    fib_switch_result_type result = FIB_SWITCH_RECEIVE;
    fib_forus_switch(protocol, &element, pak, &next, &result);
    pak_wirepath_return_buffer(pak);
    return 0;
}
