// Loading by name: the plug-in path search, the library's own name, failures and the record.
#include "plat/dl.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/testing.h"
#include "plat/testing_dl.h"
#include "test_tmp.h"

namespace {

namespace fs = std::filesystem;

class DlLoader : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::reset();
        const std::string made = fwd::testing::make_temp_dir("dl_test_");
        ASSERT_NE(made, "");
        dir_ = made;
        fs::create_directory(dir_ / "empty");
        fs::create_directory(dir_ / "plugins");
        // A real library to load: this platform library under a plug-in's file name.
        Dl_info info{};
        ASSERT_NE(dladdr(reinterpret_cast<void *>(&_dlopen), &info), 0);
        fs::create_symlink(fs::canonical(info.dli_fname), dir_ / "plugins" / "libsample.so");
        const std::string path = (dir_ / "missing").string() + "::" + (dir_ / "empty").string() + ":" +
                                 (dir_ / "plugins").string();
        setenv("PLAT_PLUGIN_PATH", path.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("PLAT_PLUGIN_PATH");
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(DlLoader, DllNamesAreFoundInThePluginDirectories) {
    void *h = _dlopen("libsample.dll", 0);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(dlsym(h, "_dlopen"), nullptr);
    EXPECT_EQ(__in_dlclose(), 0);
    EXPECT_EQ(_dlclose(h), 0);

    errno = 0;
    EXPECT_EQ(_dlopen("libabsent.dll", 0), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // The FIB library is not loaded in this program: its own name finds nothing.
    EXPECT_EQ(_dlopen("libfwdcore.dll", 0), nullptr);
    EXPECT_EQ(_dlopen(nullptr, 0), nullptr);
    EXPECT_EQ(errno, EINVAL);

    const auto calls = plat::testing::dl_open_calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].name, "libsample.dll");
    EXPECT_TRUE(calls[0].ok);
    EXPECT_EQ(calls[0].path, (dir_ / "plugins" / "libsample.so").string());
    EXPECT_FALSE(calls[1].ok);
    EXPECT_TRUE(calls[1].path.empty());
}

TEST_F(DlLoader, InjectedFailuresAnswerNullWithTheStatusAsErrno) {
    plat::testing::fail_call("_dlopen", 2, 0);
    errno = 5;
    EXPECT_NE(_dlopen("libsample.dll", 0), nullptr);
    EXPECT_EQ(_dlopen("libsample.dll", 0), nullptr);  // the second call fails
    EXPECT_EQ(errno, 0);
    plat::testing::reset();
    EXPECT_TRUE(plat::testing::dl_open_calls().empty());
    EXPECT_EQ(_dlclose(nullptr), EINVAL);
}

// A failed load leaves a text for dlerror(3), as a real loader failure does, whether no file
// was found, a found file did not load, or the failure was injected; the record keeps it.
TEST_F(DlLoader, FailedLoadsLeaveTheirTextForDlerror) {
    std::ofstream(dir_ / "plugins" / "libbroken.so") << "not a library";
    const struct {
        const char *name;
        bool inject;
        const char *text;
    } cases[] = {
        {"libabsent.dll", false, "libabsent.so"},
        {"libbroken.dll", false, "libbroken.so"},
        {"libsample.dll", true, "libsample.so"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        plat::testing::reset();
        if (c.inject) {
            plat::testing::fail_call("_dlopen", 1, 0);
        }
        (void)dlerror();
        ASSERT_EQ(_dlopen(c.name, 0), nullptr);
        const char *text = dlerror();
        ASSERT_NE(text, nullptr);
        EXPECT_NE(std::string(text).find(c.text), std::string::npos) << text;
        const auto calls = plat::testing::dl_open_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].error, text);
    }
    EXPECT_NE(_dlopen("libsample.dll", 0), nullptr);
    EXPECT_TRUE(plat::testing::dl_open_calls().back().error.empty());
}

TEST_F(DlLoader, CallsOfInDlcloseAreCounted) {
    const long before = plat::testing::dl_in_dlclose_calls();
    EXPECT_EQ(__in_dlclose(), 0);
    EXPECT_EQ(__in_dlclose(), 0);
    EXPECT_EQ(plat::testing::dl_in_dlclose_calls(), before + 2);
    plat::testing::reset();
    EXPECT_EQ(plat::testing::dl_in_dlclose_calls(), 0);
}

}  // namespace
