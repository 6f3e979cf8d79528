// Unloading the FIB library while threads that formatted text live on: the threads end cleanly
// afterwards, and a thread that formats after the library is loaded again gets rings of the new
// library. The library is loaded by path here (this test does not link it).
#include <dlfcn.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using unknown_value_fn = const char *(*)(int, const char *);

// Threads that wait between steps: each step runs `work` on every thread.
class Crew {
public:
    explicit Crew(int n) {
        for (int i = 0; i < n; ++i) {
            threads_.emplace_back([this, i] { run(i); });
        }
    }
    // Runs `work` (thread index) on every thread and waits until all have; the number that
    // answered false.
    int step(const std::function<bool(int)> &work) {
        std::unique_lock lock(mu_);
        work_ = work;
        failed_ = 0;
        done_ = 0;
        ++round_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return done_ == static_cast<int>(threads_.size()); });
        return failed_;
    }
    void end() {
        {
            std::lock_guard lock(mu_);
            ending_ = true;
            cv_.notify_all();
        }
        for (std::thread &t : threads_) {
            t.join();
        }
    }

private:
    void run(int i) {
        int seen = 0;
        for (;;) {
            std::function<bool(int)> work;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return ending_ || round_ != seen; });
                if (ending_) {
                    return;
                }
                seen = round_;
                work = work_;
            }
            const bool ok = work(i);
            std::lock_guard lock(mu_);
            failed_ += ok ? 0 : 1;
            ++done_;
            cv_.notify_all();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::function<bool(int)> work_;
    int round_ = 0, done_ = 0, failed_ = 0;
    bool ending_ = false;
    std::vector<std::thread> threads_;
};

bool formats(void *lib, int i) {
    auto unknown = reinterpret_cast<unknown_value_fn>(dlsym(lib, "fib_fmt_unknown_value"));
    if (unknown == nullptr) {
        return false;
    }
    char want[64];
    std::snprintf(want, sizeof want, "??t:%d??", i);
    const char *text = unknown(i, "t");
    return text != nullptr && std::strcmp(text, want) == 0;
}

// In a child process (so that a crash is seen as its signal): more threads than the rings'
// static sets format, the library is unloaded while they live, loaded again and they format
// again, unloaded again, and the threads end. The child's exit code: 0, or the failing step.
int unload_with_threads_alive() {
    Crew crew(72);
    void *lib = dlopen(FWDCORE_FILE, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 10;
    }
    if (crew.step([lib](int i) { return formats(lib, i); }) != 0) {
        return 11;
    }
    if (dlclose(lib) != 0) {
        return 12;
    }
    if (dlopen(FWDCORE_FILE, RTLD_NOW | RTLD_NOLOAD) != nullptr) {
        return 13;  // still loaded: the test would prove nothing
    }
    lib = dlopen(FWDCORE_FILE, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr || crew.step([lib](int i) { return formats(lib, i + 1000); }) != 0) {
        return 14;
    }
    if (dlclose(lib) != 0) {
        return 15;
    }
    crew.end();  // the threads end after the library has gone
    // A thread that formatted under the first load and ends while the library is loaded again.
    lib = dlopen(FWDCORE_FILE, RTLD_NOW | RTLD_LOCAL);
    Crew second(4);
    if (lib == nullptr || second.step([lib](int i) { return formats(lib, i); }) != 0) {
        return 16;
    }
    dlclose(lib);
    lib = dlopen(FWDCORE_FILE, RTLD_NOW | RTLD_LOCAL);
    second.end();
    if (!formats(lib, 5)) {
        return 17;
    }
    dlclose(lib);
    // The fork handlers of the unloaded libraries (the AIB client's among them) went with them.
    const pid_t forked = fork();
    if (forked == 0) {
        _exit(0);
    }
    int status = 1;
    if (forked < 0 || waitpid(forked, &status, 0) != forked || status != 0) {
        return 18;
    }
    return 0;
}

TEST(FormatRingsUnload, ThreadsThatFormattedEndCleanlyAfterUnload) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);
        _exit(unload_with_threads_alive());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
