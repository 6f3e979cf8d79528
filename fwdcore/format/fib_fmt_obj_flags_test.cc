// Flag words by data type: the printer of each type's table entry, the leaf's two-part word,
// the fallback, and the room.
#include "fib_fmt_obj_flags.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string flags(uint32_t type, uint32_t word, size_t room = 256) {
    char buf[256];
    std::memset(buf, 'x', sizeof buf);
    const size_t n = fib_fmt_obj_flags(buf, room, 0, type, word);
    EXPECT_LE(std::strlen(buf), room - 1) << type;
    EXPECT_TRUE(n == std::strlen(buf) || n == room) << type << ": " << n;  // a cut text may count the room
    return buf;
}

TEST(ObjFlags, EachTypeItsPrinter) {
    const struct {
        uint32_t type, word;
        const char *text;
    } cases[] = {
        {7, 0x11, "owner locked, recursive"},  // path list, ", "
        {3, 0x11, "owner locked,remote"},      // interface, ","
        {3, 0, "none"},
        {7, 0, ""},
        {54, 0x2a, "0x2a"},  // no printer
        {100, 0, "0x0"},
        {200, 7, "0x7"},  // beyond the types
        // A leaf: the low three bits are generic flags, the rest route-update flags.
        {5, 0x1 | (0x4 << 3), "owner locked, connected"},
        {5, 0x2, "in retry, "},  // the separator follows the generic part whatever comes after
        {5, 0x1 << 3, "delete"},
        {5, 0, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(flags(c.type, c.word), c.text) << c.type << " " << c.word;
    }
    EXPECT_EQ(flags(53, 0x11), flags(8, 0x11));
}

TEST(ObjFlags, TheRoomIsKept) {
    char buf[8] = "keep";
    EXPECT_EQ(fib_fmt_obj_flags(buf, 0, 0, 7, 0x11), 0u);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(flags(7, 0x11, 6), "ow...");  // five characters and the terminator; the list marks the cut
    EXPECT_EQ(flags(54, 0x12345, 4), "0x1");
    EXPECT_EQ(flags(5, 0x1 | (0x4 << 3), 15), "owner locked, ");
    // The pooled form.
    EXPECT_STREQ(fib_dbg_fmt_obj_flags(2, 3, 0), "none");
    EXPECT_STREQ(fib_dbg_fmt_obj_flags(0, 7, 0x11), "owner locked, recursive");
}

}  // namespace
