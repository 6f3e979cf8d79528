// The card trace service: buffers in memory, records kept in order (plat/testing_boxlog.h).
#include "plat/boxlog.h"

#include <cstdarg>
#include <memory>
#include <mutex>

#include "plat/testing_boxlog.h"
#include "state.h"

// Handles given to callers are pointers to this struct, and boxlog_buffers copies info out of it
// whole.
struct boxlog_buf {
    plat::testing::BoxlogBuffer info;
};

namespace {

struct BoxlogState {
    std::mutex mu;
    // Each buffer is allocated on its own, so growing the vector moves only the owning pointers
    // and handles already given out keep their addresses.
    std::vector<std::unique_ptr<boxlog_buf>> buffers;
    // Buffers forgotten by a reset stay alive: a caller may still hold their handles.
    std::vector<std::unique_ptr<boxlog_buf>> retired;
};

BoxlogState &st() {
    // Never deleted, so the mutex and the buffers stay usable by code that still runs while the
    // process exits.
    static BoxlogState *s = new BoxlogState;
    return *s;
}

}  // namespace

extern "C" int boxlog_open_internal(boxlog_hdl_t **handle, const char *name, uint32_t size, int mode,
                                    const char *dir, const char *component, int flags) {
    if (handle == nullptr || name == nullptr || size == 0) {
        return 22;
    }
    std::uint32_t status = 0;
    // Asked before the state is touched: a failure injected here leaves *handle and the buffer
    // list as they were.
    if (plat::detail::should_fail("boxlog_open_internal", &status)) {
        return static_cast<int>(status);
    }
    BoxlogState &s = st();
    std::lock_guard lock(s.mu);
    for (auto &b : s.buffers) {
        if (b->info.name == name) {
            // A repeated open shares the first buffer and keeps its settings: opening one name
            // with size 64 and then 128 leaves size 64 and opens at 2.
            ++b->info.opens;
            *handle = b.get();
            return 0;
        }
    }
    auto b = std::make_unique<boxlog_buf>();
    b->info.handle = b.get();
    b->info.name = name;
    b->info.size = size;
    b->info.mode = mode;
    b->info.dir = dir != nullptr ? dir : "";
    b->info.component = component != nullptr ? component : "";
    b->info.opens = 1;
    b->info.control = nullptr;
    *handle = b.get();
    // The move hands over ownership but not the object, so the addresses stored in *handle and
    // info.handle remain correct.
    s.buffers.push_back(std::move(b));
    return 0;
}

extern "C" int boxlog_enable_configuration(boxlog_hdl_t *handle, void *control) {
    if (handle == nullptr) {
        return 22;
    }
    std::uint32_t status = 0;
    if (plat::detail::should_fail("boxlog_enable_configuration", &status)) {
        return static_cast<int>(status);
    }
    std::lock_guard lock(st().mu);
    handle->info.control = control;
    return 0;
}

extern "C" void boxlog_write(boxlog_hdl_t *handle, uint32_t site, const char *types, const char *format,
                             ...) {
    if (handle == nullptr || format == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    // Formatting and echoing come before the lock, so the mutex is held only for the append.
    std::string text = plat::detail::vformat(format, args);
    va_end(args);
    plat::detail::echo("boxlog", handle->info.name + ": " + text);
    std::lock_guard lock(st().mu);
    handle->info.records.push_back({site, types != nullptr ? types : "", format, std::move(text)});
}

namespace plat::testing {

std::vector<BoxlogBuffer> boxlog_buffers() {
    std::lock_guard lock(st().mu);
    std::vector<BoxlogBuffer> out;
    for (auto &b : st().buffers) {
        out.push_back(b->info);
    }
    return out;
}

std::vector<BoxlogRecord> boxlog_records(const std::string &name) {
    std::lock_guard lock(st().mu);
    for (auto &b : st().buffers) {
        if (b->info.name == name) {
            return b->info.records;
        }
    }
    // An unknown name and a buffer without records both give an empty result.
    return {};
}

void reset_boxlog() {
    std::lock_guard lock(st().mu);
    for (auto &b : st().buffers) {
        b->info.name.insert(0, "(reset) ");  // a later open by the name makes a new buffer
        // A handle from before the reset can still be written to, but its records go to the
        // retired buffer, which boxlog_records does not search.
        st().retired.push_back(std::move(b));
    }
    // The loop left null pointers behind, which the next walk over the buffers would dereference.
    st().buffers.clear();
}

}  // namespace plat::testing
