// Helpers of the object-formatter tests: the "%p" and object-id texts as the formatters write
// them, a writer run into a large buffer, and object headers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fib_fmt_obj.h"

namespace fmt_testing {

inline std::string P(const void *p) {
    char b[40];
    std::snprintf(b, sizeof b, "[%p]", p);
    return b;
}

inline std::string Ptr(const void *p) {
    char b[40];
    std::snprintf(b, sizeof b, "%p", p);
    return b;
}

inline std::string Id(const fib_base_st *obj) {
    char b[48];
    std::snprintf(b, sizeof b, " obj-id:[0x%lx]", static_cast<unsigned long>(obj->obj_id));
    return b;
}

inline fib_base_st header(uint32_t type, uint64_t id = 0, uint32_t flags = 0, uint32_t ref = 1) {
    fib_base_st b{};
    b.refcount = ref;
    b.fb_type = static_cast<uint8_t>(type);
    b.obj_id = id;
    b.flags = flags;
    return b;
}

// A writer (buf, room, indent, level, object, extra...) run into a large buffer; its count
// must match the text.
template <typename Writer, typename T, typename... Extra>
std::string write(Writer w, fib_dbg_lvl_type level, const T *obj, uint32_t indent = 0, Extra... extra) {
    std::vector<char> buf(16384);
    const size_t n = w(buf.data(), buf.size(), indent, level, obj, extra...);
    EXPECT_EQ(n, std::strlen(buf.data()));
    return buf.data();
}

inline std::string base(const void *obj, fib_dbg_lvl_type level, uint32_t indent = 0) {
    return write(fib_fmt_fib_base, level, static_cast<const fib_base_st *>(obj), indent);
}

inline bool has(const std::string &text, const std::string &piece) {
    return text.find(piece) != std::string::npos;
}

}  // namespace fmt_testing
