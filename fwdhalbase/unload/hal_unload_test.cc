// Loading and unloading the HAL support library again and again: each load's thread key goes
// with its unload, so the process never runs out of keys. The library is loaded by path here
// (this test does not link it).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {

using get_tid_fn = std::uint32_t (*)();

// More rounds than a process has thread keys (PTHREAD_KEYS_MAX is 1024 here). The child's exit
// code: 0, or the failing step.
int load_and_unload(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        void *lib = dlopen(FWDHALBASE_FILE, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            return 10;
        }
        auto get_tid = reinterpret_cast<get_tid_fn>(dlsym(lib, "fib_hal_get_tid"));
        if (get_tid == nullptr) {
            return 11;
        }
        (void)get_tid();  // makes the library's key
        if (dlclose(lib) != 0) {
            return 12;
        }
        if (i == 0 && dlopen(FWDHALBASE_FILE, RTLD_NOW | RTLD_NOLOAD) != nullptr) {
            return 13;  // still loaded: the test would prove nothing
        }
    }
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) {
        return 14;  // the keys of earlier loads were never given back
    }
    pthread_key_delete(key);
    return 0;
}

TEST(HalUnload, EachLoadGivesItsThreadKeyBack) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(120);
        _exit(load_and_unload(PTHREAD_KEYS_MAX + 100));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
