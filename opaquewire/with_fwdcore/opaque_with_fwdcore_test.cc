// libfwdcore and libopaquewire in one program, each with its own hidden copy of the codec
// engine: the opaque-object functions resolve to libopaquewire, work with libfwdcore's heap
// hooks as the FIB library passes them (null context, flags 0), and the update-message codec
// of libfwdcore goes on working beside them. The varint reader of the contract is libfwdcore's
// alone.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fib_upd_msg.h"
#include "vexl_fib_opaque.h"

namespace {

std::string library_of(const void *fn) {
    Dl_info info{};
    if (!dladdr(fn, &info) || !info.dli_fname) return "";
    return info.dli_fname;
}

TEST(OpaqueWithFwdcore, SfiKeyAndDataDecodeWithTheFibLibrarysHooks) {
    EXPECT_NE(
        library_of(reinterpret_cast<const void *>(&vexl_fib_opaque_sfi_key_decode_ext)).find("libopaquewire"),
        std::string::npos);
    EXPECT_NE(
        library_of(reinterpret_cast<const void *>(&vexl_fib_upd_msg_prefix_decode_ext)).find("libfwdcore"),
        std::string::npos);

    const uint8_t key[] = {0x08, 0xe9, 0x07};  // SFI id 1001
    vexl_fib_opaque_sfi_key k{};
    ASSERT_EQ(
        vexl_fib_opaque_sfi_key_decode_ext(&k, key, sizeof key, fib_upd_msg_decode_vexl_alloc, nullptr, 0),
        VEXL_OK);
    EXPECT_EQ(k.sfi_id, 1001u);
    EXPECT_EQ(k.presence, 1);
    vexl_fib_opaque_sfi_key_free_ext(&k, fib_upd_msg_decode_vexl_free, nullptr, 0);

    const uint8_t data[] = {0x22, 0x02, 0xfc, 0x00, 0x2a, 0x03, 'r', 'e', 'd'};
    vexl_fib_opaque_sfi_data d{};
    ASSERT_EQ(
        vexl_fib_opaque_sfi_data_decode_ext(&d, data, sizeof data, fib_upd_msg_decode_vexl_alloc, nullptr, 0),
        VEXL_OK);
    EXPECT_NE(d.srv6_sid.data, data + 2);  // copied
    EXPECT_EQ(d.srv6_sid.len, 2u);
    EXPECT_STREQ(d.group, "red");
    vexl_fib_opaque_sfi_data_free_ext(&d, fib_upd_msg_decode_vexl_free, nullptr, 0);
    EXPECT_EQ(d.srv6_sid.data, nullptr);
    EXPECT_EQ(d.group, nullptr);

    // libfwdcore's own codec, same wire rules, its own records.
    const uint8_t prefix[] = {0x08, 0x18, 0x1d, 0x0a, 0x00, 0x00, 0x00};
    vexl_fib_upd_msg_prefix p{};
    ASSERT_EQ(vexl_fib_upd_msg_prefix_decode_ext(&p, prefix, sizeof prefix, nullptr, nullptr, 0), VEXL_OK);
    EXPECT_EQ(p.pfx_len, 24u);
}

TEST(OpaqueWithFwdcore, OnlyTheFibLibraryExportsTheVarintReader) {
    const uint8_t in[] = {0x96, 0x01};
    uint64_t v = 0;
    size_t pos = 0;
    ASSERT_EQ(vexl_varint64_read(&v, &pos, in, sizeof in), 0);
    EXPECT_EQ(v, 150u);
    EXPECT_EQ(pos, 2u);
    EXPECT_NE(library_of(reinterpret_cast<const void *>(&vexl_varint64_read)).find("libfwdcore"),
              std::string::npos);
    // libopaquewire keeps its copy to itself.
    void *opaque = dlopen("libopaquewire.so.0", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(opaque, nullptr);
    EXPECT_EQ(dlsym(opaque, "vexl_varint64_read"), nullptr);
    dlclose(opaque);
}

}  // namespace
