// A domain whose lock cannot be taken: every operation is refused with EINVAL and the failure
// reported through the caller's error function; none runs without the lock, none ends the
// process.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fib_obj_id.h"
#include "fib_obj_id_internal.h"
#include "plat/robust_lock.h"
#include "plat/testing_shm.h"

namespace {

// Both callbacks append here, and the test clears it right after it spoils the lock, so what
// reported finds can only come from the refused calls.
std::vector<std::string> g_lines;

void record(const char *, int, const char *format, ...) {
    va_list args;
    va_start(args, format);
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_lines.emplace_back(text);
}

// Matches a fragment anywhere in a line, so a check need not repeat the rest of the message.
bool reported(const std::string &text) {
    for (const auto &l : g_lines) {
        if (l.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void *table_alloc(size_t count, size_t size) { return std::calloc(count, size); }
// The domain record in shared memory, so that a forked child locks the same mutex.
void *domain_alloc(size_t size) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    // mmap signals failure with MAP_FAILED, which is not null, so it is turned into the null
    // pointer that an allocation callback returns.
    return p == MAP_FAILED ? nullptr : p;
}
// The callback is given no size, so the length comes from the record type; munmap rounds it up to
// whole pages.
void domain_free(void *p) { munmap(p, sizeof(fib_obj_id_domain_t)); }

// One way to ruin an initialised mutex; the name labels failures through SCOPED_TRACE.
struct Spoil {
    const char *name;
    std::function<void(pthread_mutex_t *)> run;
};

TEST(ObjIdLock, AnUnusableLockRefusesEveryOperation) {
    const Spoil spoils[] = {
        {"a dead holder's lock given back without being made consistent",
         [](pthread_mutex_t *m) { ASSERT_TRUE(plat::testing::make_not_recoverable(m)); }},
        {"the mutex's kind word overwritten", [](pthread_mutex_t *m) { m->__data.__kind = 0x7f; }},
    };
    for (const Spoil &s : spoils) {
        SCOPED_TRACE(s.name);
        fib_obj_id_params_t *p = nullptr;
        ASSERT_EQ(fib_obj_id_params_init(&p), 0);
        p->dbg_fn = record;
        p->dbg_err_fn = record;
        p->mem_alloc_fn = table_alloc;
        p->mem_free_fn = std::free;
        fib_obj_id_domain_params_t dp{domain_alloc, domain_free};
        fib_obj_id_domain_t *d = nullptr;
        ASSERT_EQ(fib_obj_id_domain_init(&dp, p, &d), 0);
        int object = 0;
        fib_obj_id_t id = 0;
        ASSERT_EQ(fib_obj_id_alloc(d, &id, &object, 0), 0);
        // A copy taken after the first allocation, while the lock still works; the threshold and
        // counters are compared with it after the refused calls.
        const fib_obj_id_domain_t before = *d;
        s.run(&d->lock.mutex);
        g_lines.clear();
        fib_obj_id_t other = 0;
        EXPECT_EQ(fib_obj_id_alloc(d, &other, &object, 0), EINVAL);
        EXPECT_TRUE(reported("Write lock failed")) << "the refusal was not reported";
        EXPECT_EQ(fib_obj_id_free(d, id), EINVAL);
        void *found = nullptr;
        fib_obj_id_t current = 0;
        EXPECT_NE(fib_obj_id_get_object_from_id(d, id, &found, &current), 0);
        EXPECT_TRUE(reported("Read lock failed"));
        EXPECT_EQ(fib_obj_id_domain_set_min_free_id_cnt(d, 7), EINVAL);
        EXPECT_EQ(d->min_free_id_cnt, before.min_free_id_cnt) << "written without the lock";
        EXPECT_EQ(d->allocated, before.allocated);
        EXPECT_EQ(d->freed, before.freed);
        // A refused release must leave the record mapped: the steps below initialise its mutex
        // again and go on using the same domain.
        EXPECT_EQ(fib_obj_id_domain_free(d), EINVAL);
        // Made usable again, the domain is as it was.
        ASSERT_EQ(plat::robust_lock_init(&d->lock.mutex, PTHREAD_MUTEX_ERRORCHECK), 0);
        // This succeeds only if the earlier refused free left the entry allocated.
        EXPECT_EQ(fib_obj_id_free(d, id), 0);
        EXPECT_EQ(fib_obj_id_domain_free(d), 0);
        fib_obj_id_params_free(p);
    }
}

}  // namespace
