// The parsers of outside text and the helpers of the plug-in, called directly.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

#include "boardlog_internal.h"

namespace {

// Feeds fixed strings to the parsers and helpers and compares the results, mostly through tables
// that one loop runs. The parser tests work purely in memory, whereas the test of argument vectors
// starts real children and needs a working sh. The rename test counts on a refusal that comes
// before a device node is opened. The tests share no fixture or state, so their order does not
// matter.
TEST(BoardlogText, ProcMtdLines) {
    struct Case {
        const char *line;
        bool ok;
        unsigned num;
        unsigned long size, erase;
        const char *name;
    } cases[] = {
        {"mtd2: 00800000 00020000 \"lc_3\"\n", true, 2, 0x800000, 0x20000, "lc_3"},
        {"mtd12: 1 2 \"rack\"\r\n", true, 12, 1, 2, "rack"},
        {"mtd0: 00800000 00020000 lc_3\n", true, 0, 0x800000, 0x20000, "lc_3"},
        // A name of 40 characters keeps its first 31.
        {"mtd1: 10 20 \"abcdefghijklmnopqrstuvwxyz0123456789ABCD\"\n", true, 1, 0x10, 0x20,
         "abcdefghijklmnopqrstuvwxyz01234"},
        {"dev:    size   erasesize  name\n", false},
        {"mtd: 10 20 \"x\"\n", false},
        {"mtd255: 10 20 \"x\"\n", false},  // beyond a UBI device number
        {"mtd99999999999999999999: 10 20 \"x\"\n", false},
        {"mtd3x: 10 20 \"x\"\n", false},
        {"mtd3: 1g 20 \"x\"\n", false},
        {"mtd3: 10 20\n", false},
        {"mtd3:", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh record per case keeps values of an earlier line from making a later one pass.
        bl::MtdLine m{};
        // A wrong verdict ends the whole test here, since comparing the fields would then mean
        // nothing.
        ASSERT_EQ(bl::parse_mtd_line(c.line, &m), c.ok);
        if (c.ok) {
            EXPECT_EQ(m.num, c.num);
            EXPECT_EQ(m.size, c.size);
            EXPECT_EQ(m.erasesize, c.erase);
            EXPECT_STREQ(m.name, c.name);
        }
    }
}

TEST(BoardlogText, MtabLines) {
    const char *dev = "/dev/ubi2_0", *dir = "/mnt/mtd_lc_3";
    EXPECT_TRUE(bl::mtab_line_mounts("/dev/ubi2_0 /mnt/mtd_lc_3 ubifs rw,relatime 0 0\n", dev, dir));
    // Tabs separate as well as spaces, the line break may be missing, and a type that merely
    // begins with "ubifs" is enough.
    EXPECT_TRUE(bl::mtab_line_mounts("/dev/ubi2_0\t/mnt/mtd_lc_3\tubifs2", dev, dir));
    EXPECT_FALSE(bl::mtab_line_mounts("/dev/ubi2_0 /mnt/mtd_lc_3 ext4 rw 0 0\n", dev, dir));
    // The directory and, in the next check, the device are one character longer than the wanted
    // ones, which a prefix comparison would let through.
    EXPECT_FALSE(bl::mtab_line_mounts("/dev/ubi2_0 /mnt/mtd_lc_33 ubifs rw 0 0\n", dev, dir));
    EXPECT_FALSE(bl::mtab_line_mounts("/dev/ubi2_01 /mnt/mtd_lc_3 ubifs rw 0 0\n", dev, dir));
    // The third column is missing, so the line is refused even though device and directory match.
    EXPECT_FALSE(bl::mtab_line_mounts("/dev/ubi2_0 /mnt/mtd_lc_3\n", dev, dir));
    EXPECT_FALSE(bl::mtab_line_mounts("", dev, dir));
}

TEST(BoardlogText, VolumeNameWord) {
    // 128 bytes, so the longest word that fits has 127 characters.
    char word[bl::kVolumeNameMax + 1];
    EXPECT_TRUE(bl::first_word("boardlog_lc_3\n", word, sizeof word));
    EXPECT_STREQ(word, "boardlog_lc_3");
    // Leading blanks are skipped and whatever follows the first word is dropped.
    EXPECT_TRUE(bl::first_word("  boardlog extra\n", word, sizeof word));
    EXPECT_STREQ(word, "boardlog");
    EXPECT_FALSE(bl::first_word("\n", word, sizeof word));
    EXPECT_FALSE(bl::first_word("", word, sizeof word));
    EXPECT_FALSE(bl::first_word(std::string(200, 'a').c_str(), word, sizeof word));  // longer than a name
}

TEST(BoardlogText, PciAddresses) {
    char bdf[32];
    // Text after a blank is dropped, as with " more", but text glued to the address, as with
    // ";reboot", refuses it. The domain takes 4 to 8 digits, so 10000 passes and 000 fails, and
    // the function digit stops at 7.
    struct Case {
        const char *text;
        const char *bdf;  // null: refused
    } cases[] = {
        {"0000:03:00.0\n", "0000:03:00.0"},
        {"  0000:af:1f.7 more\n", "0000:af:1f.7"},
        {"10000:03:00.1", "10000:03:00.1"},
        {"0000:03:00.8", nullptr},
        {"0000:03:00.0;reboot", nullptr},
        {"0000:03:00.0/../x", nullptr},
        {"000:03:00.0", nullptr},
        {"0000:3:00.0", nullptr},
        {"0000:03:00", nullptr},
        {"000000000000000000000000000:03:00.0", nullptr},  // longer than 31 characters
        {"", nullptr},
        {"\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bl::read_bdf(c.text, bdf, sizeof bdf), c.bdf != nullptr);
        // Refused input leaves bdf untouched, so it may still hold the address of an earlier case
        // and is not compared.
        if (c.bdf != nullptr) {
            EXPECT_STREQ(bdf, c.bdf);
        }
    }
}

TEST(BoardlogText, HwidFiles) {
    const std::string file = "slot=2\npfx-fpga0 rev 3\n";
    EXPECT_TRUE(bl::hwid_matches(file.data(), file.size(), "pfx-fpga0"));
    EXPECT_TRUE(bl::hwid_matches(file.data(), file.size(), ""));
    EXPECT_FALSE(bl::hwid_matches(file.data(), file.size(), "slot=2\npfx"));  // within one line only
    // Ten bytes end right after "pfx" on the second line, so the full word lies outside the given
    // length.
    EXPECT_FALSE(bl::hwid_matches(file.data(), 10, "pfx-fpga0"));             // only the bytes given
    // The explicit length of 11 keeps the bytes after the NUL; built from the literal alone, the
    // string would end after "a".
    const std::string nul("a\0pfx-fpga0", 11);
    EXPECT_TRUE(bl::hwid_matches(nul.data(), nul.size(), "pfx-fpga0"));
}

TEST(BoardlogText, ErrorMapping) {
    // Codes without an entry fall back to the value of bl::kGeneral, while 16, which is EBUSY on
    // Linux, gives bl::kBusy.
    const std::pair<zerkno, zerkno> rows[] = {
        {0, 0},
        {1, 0xae3ab000},
        {16, 0xae3aaa00},
        {115, 0x2e3aa000},
        {0x10000401, 0xae3a8a00},
        {0x10000800, 0xae3a9c00},
        {0x10000407, 0xae3a8600},  // no entry of its own
        {0x10000400, 0xae3a8600},
        {22, 0xae3a8600},
        {0xffffffff, 0xae3a8600},
    };
    for (auto [in, out] : rows) {
        EXPECT_EQ(boardlog_hal_map_error(in), out) << std::hex << in;
    }
}

TEST(BoardlogText, SlotTypeNamesOnlyWithinOneToFifteen) {
    // Type 4 lies within the range but has no name, so it reads "unknown" just like 0 and 16. The
    // rack name carries no slot number.
    char name[64];
    const std::pair<uint32_t, const char *> rows[] = {
        {1, "boardlog_lc_3"},       {2, "boardlog_rp_3"},
        {8, "boardlog_mpa_3"},      {15, "boardlog_rack"},
        {4, "boardlog_unknown_3"},  {0, "boardlog_unknown_3"},
        {16, "boardlog_unknown_3"}, {0xffffffff, "boardlog_unknown_3"},
    };
    for (auto [type, want] : rows) {
        boardlog_hal_flash_mount_name(type, 3, name, sizeof name);
        EXPECT_STREQ(name, want) << type;
    }
    // The MTD table answers null instead of "unknown", which boardlog_hal_mtd_name_get turns into
    // an error.
    EXPECT_EQ(bl::mtd_type_name(16), nullptr);
    EXPECT_EQ(bl::mtd_type_name(0), nullptr);
    EXPECT_STREQ(bl::mtd_type_name(11), "fb");
}

TEST(BoardlogText, ShellQuoting) {
    char buf[64];
    bl::shell_quote("/tmp/it's here", buf, sizeof buf);
    // A single quote cannot be escaped inside single quotes, so the quoting closes, adds \' and
    // opens again: '/tmp/it' then \' then 's here'.
    EXPECT_STREQ(buf, "'/tmp/it'\\''s here'");
    bl::shell_quote("$(reboot)", buf, sizeof buf);
    EXPECT_STREQ(buf, "'$(reboot)'");
}

TEST(BoardlogText, ProgramsRunFromAnArgumentVector) {
    int status = -1;
    char *missing[] = {const_cast<char *>("no-such-program-here"), nullptr};
    // The child that cannot run the program ends at once; the parent sees how.
    ASSERT_EQ(boardlog_hal_run_program(missing, &status), 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
    char why[64];
    EXPECT_FALSE(bl::exited_ok(status, why, sizeof why));
    EXPECT_STREQ(why, "exit status 127");

    // One argument stays one argument, whatever it holds.
    char *sh[] = {
        const_cast<char *>("sh"), const_cast<char *>("-c"),    const_cast<char *>("test \"$1\" = 'a b;c'"),
        const_cast<char *>("sh"), const_cast<char *>("a b;c"), nullptr};
    // sh takes the word after the script as $0 and the next one as $1, so status 0 shows that "a
    // b;c" arrived unsplit.
    ASSERT_EQ(boardlog_hal_run_program(sh, &status), 0);
    EXPECT_TRUE(bl::exited_ok(status, why, sizeof why));

    // $$ is the shell's own process id, so this child ends by a signal and takes the other branch
    // of exited_ok.
    char *killed[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("kill -9 $$"),
                      nullptr};
    ASSERT_EQ(boardlog_hal_run_program(killed, &status), 0);
    EXPECT_FALSE(bl::exited_ok(status, why, sizeof why));
    EXPECT_STREQ(why, "killed by signal 9");
}

TEST(BoardlogText, VolumeNamesOverTheKernelLimitAreRefused) {
    // Refused before any device is opened: no root, no node, no request.
    EXPECT_EQ(boardlog_hal_ubi_rename(2, std::string(128, 'v').c_str()), bl::kGeneral);
    // The empty name meets the other end of the same length check.
    EXPECT_EQ(boardlog_hal_ubi_rename(2, ""), bl::kGeneral);
}

}  // namespace
