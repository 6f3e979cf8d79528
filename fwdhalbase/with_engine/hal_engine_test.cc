// libfwdhalbase with the HAL engine library present: its answers decide the number of elements
// per object buffer and whether the compression handle is cached.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fwdhal_engine.h"
#include "fwdhalbase.h"
#include "plat/testing.h"
#include "plat/testing_dl.h"
#include "plat/testing_shm.h"

namespace {

// Before any test: the engine's folder is where libraries are loaded by name.
const bool g_plugin_path = (setenv("PLAT_PLUGIN_PATH", FWDHAL_ENGINE_DIR, 1), true);

TEST(HalEngine, MaxIndexesComeFromTheEngine) {
    fwdhal_engine_set_global_buffer_size(96);
    EXPECT_EQ(fib_hal_init_max_indexes(), 96u);
    EXPECT_EQ(fib_hal_get_max_indexes(), 96u);
    std::vector<uint8_t> in_use(96, 1), elements(96 * 80);
    fib_hal_obj_buf_st buf{FIB_HAL_OBJECT_TABLE, 0, in_use.data(), elements.data()};
    fib_hal_attr_t attr{};
    attr.flags = 1;
    attr.obj_buf[0] = &buf;
    const uint32_t list[] = {2, 0};
    EXPECT_EQ(fib_hal_get_object_buffer(list, 2, 95, nullptr, &attr), elements.data() + 95 * 80);
    EXPECT_EQ(fib_hal_get_object_buffer(list, 2, 96, nullptr, &attr), nullptr);
    fwdhal_engine_set_global_buffer_size(64);
    EXPECT_EQ(fib_hal_init_max_indexes(), 64u);
    // The library was opened once, by name.
    size_t opens = 0;
    for (const auto &c : plat::testing::dl_open_calls()) {
        opens += c.name == "libfwdhal_engine.dll" && c.ok ? 1 : 0;
    }
    EXPECT_EQ(opens, 1u);
}

TEST(HalEngine, TheEngineLetsTheHandleBeCached) {
    plat::testing::ShmWindow window(FIB_HAL_SHM_WINDOW, std::size_t{1} << 20, 4096);
    ASSERT_EQ(window.status(), 0u);
    uint64_t base = 0, size = 0;
    ASSERT_EQ(pagebay_platform_info(FIB_HAL_SHM_WINDOW, &base, &size), 0u);
    void *header = nullptr;
    uint32_t id = 0;
    ASSERT_EQ(pagebay_open(FIB_HAL_SHM_WINDOW, base, size, 0, 8, &header, &id), 0u);
    auto *ctx =
        static_cast<fwdhalbase_global_ctx_st *>(fib_hal_shm_alloc(id, sizeof(fwdhalbase_global_ctx_st)));
    ctx->nhcompr_lib_hdl = reinterpret_cast<void *>(0xAB00);
    static_cast<fib_hal_shm_header_st *>(header)->g_context = ctx;

    fwdhal_engine_set_cache_nhcompr(1);
    EXPECT_EQ(fib_hal_get_nhcompr_lib_hdl(), reinterpret_cast<void *>(0xAB00));
    ctx->nhcompr_lib_hdl = reinterpret_cast<void *>(0xCD00);
    EXPECT_EQ(fib_hal_get_nhcompr_lib_hdl(), reinterpret_cast<void *>(0xAB00));  // cached
    EXPECT_EQ(fwdhal_engine_cache_questions(), 2u);
    fwdhal_engine_set_cache_nhcompr(0);
    EXPECT_EQ(fib_hal_get_nhcompr_lib_hdl(), reinterpret_cast<void *>(0xCD00));
    pagebay_close(id, 0);
}

}  // namespace
