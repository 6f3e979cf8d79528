// The plug-in as the board-log manager uses it: loaded by name, its table filled, its
// operations called per card. Everything runs in a temporary root (PLAT_ROOT) with fake
// ubidetach, ubiformat, ubimkvol, lspci and check-flash programs that log "$0 $*".
#include "boardlog_hal.h"

#include <dlfcn.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "boardlog_internal.h"  // the card context's layout
#include "plat/dl.h"
#include "plat/pax.h"
#include "plat/testing.h"
#include "plat/testing_boxlog.h"
#include "plat/testing_pax.h"
#include "plat/testing_sleep.h"
#include "plat/testing_ubidev.h"
#include "test_tmp.h"

namespace {

namespace pt = plat::testing;

// The expected codes are written out here as numbers, so a changed value in the plug-in shows up
// as a failing test. Some equal a mapped errno: kBusy is what 16 maps to and kNoDevice what 2 maps
// to.
constexpr zerkno kGeneral = 0xae3a8600, kNoMemory = 0xce3a8200, kCmdFailed = 0xae3aa600,
                 kCantRun = 0xae3a9000, kBusy = 0xae3aaa00, kNoDevPath = 0xae3aa800, kNoDevice = 0xae3a8a00;

// Each fake is steered by files beside it: NAME.out is printed if present, and NAME.status gives
// the exit status, with 0 when the file is missing. The call is logged before anything else, so a
// program that fails or kills itself still appears in the log.
const char *kFake = R"(#!/bin/sh
echo "$0 $*" >> "$FAKE_LOG"
[ -f "$0.out" ] && cat "$0.out"
st=0
[ -f "$0.status" ] && st=$(cat "$0.status")
[ "$st" = kill ] && kill -9 $$
exit $st
)";

// Callback for nftw in TearDown. A non-zero result from remove would end the walk. The walk runs
// depth first, so a directory is empty by the time it is removed.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }

// A missing file reads as an empty string, so a comparison with "" does not tell a missing file
// from an empty one.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Common ground for the tests: a temporary root with fake programs, the loaded plug-in and its
// table. Handles made by init() belong to the fixture and are destroyed in TearDown, so a test
// that destroys one itself must call forget() first.
class BoardlogHal : public ::testing::Test {
protected:
    std::string root;
    std::string old_path;
    void *lib = nullptr;
    boardlog_hal_vtbl_t vt{};
    // Only the address of this variable is used. It serves as a non-null control, and the
    // trace-buffer test checks that the same address reaches the buffers.
    int control_token = 0;
    void *control = &control_token;
    char err[512] = "";
    std::vector<boardlog_hal_hdl_t *> handles;
    mode_t old_umask = 0;

    void SetUp() override {
        // A root whose path needs quoting in a shell line.
        const std::string made = fwd::testing::make_temp_dir("boardlog it's ");
        ASSERT_NE(made, "");
        root = made;
        // With no umask, a created directory gets just the mode that was asked for. The mount test
        // depends on this when it expects 0755 on the volume directory.
        old_umask = ::umask(0);
        // mkdir makes one level at a time, so parents stand before their children in the list.
        for (const char *d :
             {"/proc", "/etc", "/dev", "/mnt", "/sys", "/sys/bus", "/sys/bus/pci", "/sys/bus/pci/devices",
              "/sys/class", "/sys/class/ubi", "/usr", "/usr/sbin", "/fakebin"}) {
            ASSERT_EQ(::mkdir((root + d).c_str(), 0755), 0) << d;
        }
        for (const char *p : {"/fakebin/ubidetach", "/fakebin/ubiformat", "/fakebin/ubimkvol",
                              "/fakebin/lspci", "/usr/sbin/check-flash"}) {
            write(p, kFake);
            ::chmod((root + p).c_str(), 0755);
        }
        write("/dev/ubi_ctrl", "");
        write("/etc/mtab", "proc /proc proc rw 0 0\n");
        // The default list names the module, so tests start with the FPGA table. Tests of the
        // check-flash variant rewrite this file and call load() again.
        write("/proc/modules", "tarvo_fpga_setup 16384 0 - Live 0x0000000000000000\next4 1 0 - Live 0x0\n");
        // Kept for TearDown, which puts the search path back. The fake directory goes in front of
        // it, so the fakes are found before real tools while the shell, grep and awk stay
        // reachable.
        old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", (root + "/fakebin:" + old_path).c_str(), 1);
        ::setenv("FAKE_LOG", (root + "/calls.log").c_str(), 1);
        ::setenv("PLAT_ROOT", root.c_str(), 1);
        ::setenv("PLAT_PLUGIN_PATH", BOARDLOG_HAL_DIR, 1);
        // The fakes' state would otherwise carry over from an earlier test in the same process.
        // Instant sleeps keep the waits of enable and disable from slowing the run.
        pt::reset();
        pt::pax_reset();
        pt::reset_boxlog();
        pt::reset_cardinfo();
        pt::reset_ubidev();
        pt::reset_sleeps();
        pt::set_sleep_instant(true);
        // Comes last because filling the table already reads the module list under PLAT_ROOT and
        // finds the plug-in through PLAT_PLUGIN_PATH.
        load();
    }

    // The handles go first: vt.destroy points into the library, so it must be called before the
    // library is closed. The environment and the umask are restored before the root is deleted.
    void TearDown() override {
        for (auto *h : handles) {
            vt.destroy(&h);
        }
        if (lib != nullptr) {
            _dlclose(lib);
        }
        ::setenv("PATH", old_path.c_str(), 1);
        ::unsetenv("PLAT_ROOT");
        ::umask(old_umask);
        ::nftw(root.c_str(), remove_entry, 16, FTW_PHYS | FTW_DEPTH);
    }

    // Loads the plug-in afresh (its once-per-process state starts anew) and fills the table.
    void load() {
        // A reload replaces vt, and TearDown would destroy older handles through the new table.
        // Tests therefore reload before they make their first handle.
        if (lib != nullptr) {
            _dlclose(lib);
        }
        lib = _dlopen("libboardlog_hal.dll", 0);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto fill =
            reinterpret_cast<zerkno (*)(boardlog_hal_vtbl_t *)>(dlsym(lib, "boardlog_hal_init_hal_vtbl"));
        ASSERT_NE(fill, nullptr);
        ASSERT_EQ(fill(&vt), 0u);
    }

    // The path is taken below the temporary root and old content is replaced. Writing an empty
    // text is how tests clear a file such as the mount table.
    void write(const std::string &path, const std::string &text) {
        std::ofstream(root + path, std::ios::trunc) << text;
    }
    // lstat looks at the link itself. The links under /mnt hold targets without the temporary
    // root, such as /mnt/mtd_lc_0, so following one would lead outside the root and report it as
    // missing.
    bool exists(const std::string &path) {
        struct stat sb {};
        return ::lstat((root + path).c_str(), &sb) == 0;
    }
    // A fake program's exit: a number, or "kill" for SIGKILL.
    void program_ends(const std::string &program, const std::string &how) {
        write((program == "check-flash" ? "/usr/sbin/" : "/fakebin/") + program + ".status", how);
    }

    // The fake programs' log, with the root shown as ROOT and programs by name.
    std::vector<std::string> calls() {
        // A log that does not exist yet gives an empty list, which is what tests compare with when
        // no program should have run.
        std::vector<std::string> out;
        std::istringstream in(slurp(root + "/calls.log"));
        for (std::string line; std::getline(in, line);) {
            // The directory is cut only from the start of a line, where the program's own path
            // stands. Root paths among the arguments are left for the next loop.
            for (const std::string &dir : {root + "/fakebin/", root + "/usr/sbin/"}) {
                if (line.compare(0, dir.size(), dir) == 0) line = line.substr(dir.size());
            }
            // Replaces each further occurrence, so "ubiformat <root>/dev/mtd2 -y -q" becomes
            // "ubiformat ROOT/dev/mtd2 -y -q" and the expected text does not depend on the
            // temporary name.
            for (std::size_t at; (at = line.find(root)) != std::string::npos;)
                line.replace(at, root.size(), "ROOT");
            out.push_back(line);
        }
        return out;
    }

    std::vector<std::string> trace_texts(const char *buffer) {
        std::vector<std::string> out;
        for (const auto &r : pt::boxlog_records(buffer)) out.push_back(r.text);
        return out;
    }
    // Looks for the text anywhere within a record, so tests may give just the telling part of a
    // message.
    bool traced(const char *buffer, const std::string &text) {
        for (const auto &t : trace_texts(buffer)) {
            if (t.find(text) != std::string::npos) return true;
        }
        return false;
    }

    // The text is static, so its pointer stays valid after the return and is the same for each
    // card; one test compares against it to prove that the handle holds a copy. The four FRU words
    // differ from one another, so a mix-up between them would be seen.
    static boardlog_hal_card_info_t card(uint32_t slot, uint32_t type) {
        static char text[] = "card text";
        boardlog_hal_card_info_t c{};
        c.slot = slot;
        c.fru_word1 = 0x11111111;
        c.fru_word2 = 0x22222222;
        c.fru_word3 = 0x33333333;
        c.fru_word4 = 0x4444444455555555ull;
        c.text = text;
        c.word = 7;
        c.node_id = 0x31;
        c.slot_type = type;
        return c;
    }

    // The card is a local copy that ends with this call, so later use of the handle also shows
    // that it does not lean on the caller's card. Failure is reported here and gives null; tests
    // that expect a failure call vt.init themselves.
    boardlog_hal_hdl_t *init(boardlog_hal_card_info_t c) {
        boardlog_hal_hdl_t *h = nullptr;
        const zerkno rc = vt.init(control, &c, &h, 0, err, sizeof err);
        EXPECT_EQ(rc, 0u) << err;
        if (h != nullptr) handles.push_back(h);
        return h;
    }

    // Without this, TearDown would destroy the handle a second time through its stale pointer in
    // the list.
    void forget(boardlog_hal_hdl_t *h) { std::erase(handles, h); }

    // A remote card's group gets a board-log device of its own (slot n: group 0x3100 + n).
    void remote_boardlog(uint32_t slot, uint32_t format = 1) {
        // For slot 3 this makes group 0x3103 with one object, 0x503. Tests of the partition names
        // change the format later.
        pt::PaxBoardlogGroup bl;
        bl.objs = {0x500 + slot};
        bl.mtd_format = format;
        pt::pax_model().boardlogs[0x3100 + slot] = bl;
    }

    // err is emptied first, so that any text in it afterwards comes from this call. The name is
    // handed back even after a failure, holding whatever was written by then.
    zerkno mount(boardlog_hal_hdl_t *h, std::string *name = nullptr) {
        char path[256] = "", mname[256] = "";
        err[0] = '\0';
        const zerkno rc = vt.mount(h, path, sizeof path, mname, sizeof mname, err, sizeof err);
        if (rc == 0) {
            EXPECT_STREQ(path, "/mnt");
        }
        if (name != nullptr) *name = mname;
        return rc;
    }
    zerkno unmount(boardlog_hal_hdl_t *h) {
        char path[256] = "", mname[256] = "";
        err[0] = '\0';
        return vt.unmount(h, path, sizeof path, mname, sizeof mname, err, sizeof err);
    }
};

// ---- Table and check-flash variant ------------------------------------------------------------

TEST_F(BoardlogHal, ModuleLineChoosesTheVariant) {
    // Keeps the FPGA table from SetUp. The second table comes from the same loaded library, as the
    // variant is chosen at each fill and not at load time.
    const boardlog_hal_vtbl_t fpga = vt;
    write("/proc/modules", "ext4 1 0 - Live 0x0\n");
    boardlog_hal_vtbl_t flash{};
    auto fill = reinterpret_cast<zerkno (*)(boardlog_hal_vtbl_t *)>(dlsym(lib, "boardlog_hal_init_hal_vtbl"));
    ASSERT_EQ(fill(&flash), 0u);
    const boardlog_hal_vtbl_t *tables[] = {&fpga, &flash};
    for (const boardlog_hal_vtbl_t *t : tables) {
        // Reads the table as an array of seven pointers, to see that neither variant leaves an
        // operation empty.
        auto *slots = reinterpret_cast<void *const *>(t);
        for (int i = 0; i < 7; ++i) EXPECT_NE(slots[i], nullptr) << i;
    }
    EXPECT_NE(fpga.init, flash.init);
    // Tear-down is the one operation compared here that both variants share.
    EXPECT_EQ(fpga.destroy, flash.destroy);
    EXPECT_NE(fpga.mount, flash.mount);
    EXPECT_NE(fpga.query, flash.query);
    ::unlink((root + "/proc/modules").c_str());
    // With the module file gone, grep prints nothing, and that counts as the module not being
    // loaded.
    boardlog_hal_vtbl_t none{};
    ASSERT_EQ(fill(&none), 0u);
    EXPECT_EQ(none.init, flash.init);
}

// Runs the check-flash variant through a full cycle for named, unnamed and out-of-range slot
// types, comparing the mount name and the exact commands. Slot 0 is the own slot, so it gets the
// plain name.
TEST_F(BoardlogHal, CheckFlashMountNamesAndCommands) {
    write("/proc/modules", "");
    load();
    struct Case {
        uint32_t slot, type;
        const char *name;
        bool invalid_type;
    } cases[] = {
        {0, 1, "boardlog", false},  // the card this process runs on
        {3, 1, "boardlog_lc_3", false},      {5, 15, "boardlog_rack", false},
        {3, 4, "boardlog_unknown_3", true},  {3, 0, "boardlog_unknown_3", true},
        {3, 16, "boardlog_unknown_3", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((root + "/calls.log").c_str());
        // The buffers are dropped before init, which opens them again in this variant. The error
        // trace looked for below therefore belongs to the present case.
        pt::reset_boxlog();
        boardlog_hal_hdl_t *h = init(card(c.slot, c.type));
        ASSERT_NE(h, nullptr);
        // This variant allocates no context; the FPGA query would refuse such a handle.
        EXPECT_EQ(h->context, nullptr);
        std::string name;
        ASSERT_EQ(mount(h, &name), 0u) << err;
        EXPECT_EQ(name, c.name);
        ASSERT_EQ(unmount(h), 0u) << err;
        EXPECT_EQ(calls(), (std::vector<std::string>{std::string("check-flash start ") + c.name,
                                                     std::string("check-flash stop ") + c.name}));
        // The complaint is expected exactly where the type has no name. It is traced although the
        // mount itself succeeds with "unknown" in its name.
        EXPECT_EQ(traced("pax_intf_boardlog_err", "Invalid slot type: "), c.invalid_type);
        int out = 0;
        EXPECT_EQ(vt.query(h, &out, err, sizeof err), 0u);
        EXPECT_EQ(out, 1);
        EXPECT_EQ(vt.enable(h, err, sizeof err), 0u);
        EXPECT_EQ(vt.disable(h, err, sizeof err), 0u);
    }
    // The check-flash variant works without the PAX platform, so no call to it may have been
    // recorded.
    EXPECT_TRUE(pt::pax_calls().empty());
}

TEST_F(BoardlogHal, CheckFlashExitStatusIsExamined) {
    write("/proc/modules", "");
    load();
    boardlog_hal_hdl_t *h = init(card(3, 1));
    // The exit status must reach the error text; a command that ran but ended with 3 is a failed
    // mount.
    program_ends("check-flash", "3");
    EXPECT_EQ(mount(h), kCmdFailed);
    EXPECT_NE(std::string(err).find("exit status 3"), std::string::npos) << err;
    // Killed under the shell: the shell reports 128 + the signal.
    program_ends("check-flash", "kill");
    EXPECT_EQ(unmount(h), kCmdFailed);
    // SIGKILL is signal 9, so the shell exits with 128 + 9 = 137.
    EXPECT_NE(std::string(err).find("exit status 137"), std::string::npos) << err;
    // The handle is checked before the buffers, so null buffers with length 0 are enough to reach
    // this error.
    EXPECT_EQ(vt.mount(nullptr, nullptr, 0, nullptr, 0, err, sizeof err), kGeneral);
    EXPECT_STREQ(err, "Card information is NULL");
}

// ---- Card set-up, tear-down, trace buffers, query ---------------------------------------------

TEST_F(BoardlogHal, TraceBuffersOpenForAControlOnly) {
    auto init_buffers = reinterpret_cast<void (*)(void *)>(dlsym(lib, "pax_intf_boardlogmgr_boxlog_init"));
    ASSERT_NE(init_buffers, nullptr);
    // A null control opens nothing, which the empty buffer list confirms.
    init_buffers(nullptr);
    EXPECT_TRUE(pt::boxlog_buffers().empty());
    // Makes the second open fail. The first and third buffers must still appear, as one failed
    // category does not stop the loop.
    pt::fail_call("boxlog_open_internal", 2, 5);  // the info buffer cannot be made
    init_buffers(control);
    const auto bufs = pt::boxlog_buffers();
    ASSERT_EQ(bufs.size(), 2u);
    EXPECT_EQ(bufs[0].name, "pax_intf_boardlog_err");
    EXPECT_EQ(bufs[1].name, "pax_intf_boardlog_dbg");
    for (const auto &b : bufs) {
        EXPECT_EQ(b.size, 32768u);
        EXPECT_EQ(b.mode, 111);
        EXPECT_EQ(b.dir, "libpax_boardlog_hal_boxlog_dir");
        // Only the form of the identifier is tested: 32 characters, each a lower-case hexadecimal
        // digit.
        EXPECT_EQ(b.component.size(), 32u);
        EXPECT_EQ(b.component.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(b.control, control);
    }
    auto *info = static_cast<void **>(dlsym(lib, "pax_intf_boardlog_info_hdl_p"));
    auto *list = static_cast<boardlog_hal_boxlog_cat_t *>(dlsym(lib, "pax_intf_boardlog_boxlog_cat_list"));
    ASSERT_NE(info, nullptr);
    ASSERT_NE(list, nullptr);
    // The failed open leaves the exported handle null, while the list still holds its address at
    // index 1. Index 3 is the end marker.
    EXPECT_EQ(*info, nullptr);
    EXPECT_EQ(list[1].handle, info);
    EXPECT_EQ(list[3].handle, nullptr);
}

// Compares the context of an own, a remote and a rack card with the identifiers of the platform
// model. The own card is in slot 0; for slot 3 the model gives group 0x3103 and slot object 0x103.
TEST_F(BoardlogHal, FpgaInitOfOwnAndRemoteCards) {
    boardlog_hal_hdl_t *own = init(card(0, 1));
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own->card_info->text, card(0, 1).text);  // a copy of its own
    EXPECT_STREQ(own->card_info->text, "card text");
    const boardlog_hal_context_t *ctx = own->context;
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->own_slot, 0u);
    EXPECT_EQ(ctx->local_card_group, 0x1001u);
    EXPECT_EQ(ctx->local_card_obj, 0x11u);
    EXPECT_EQ(ctx->own_slot_obj, 0x100u);
    EXPECT_EQ(ctx->chassis_group, 0x2001u);
    // The own card's group is already known from the local calls, so no FRU set-up may happen for
    // it.
    EXPECT_TRUE(pt::pax_calls("pax_fru_hw_data_init").empty());
    EXPECT_TRUE(traced("pax_intf_boardlog_dbg", "PAX init complete for slot 0\n"));

    boardlog_hal_hdl_t *remote = init(card(3, 1));
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->context->card_group, 0x3103u);
    EXPECT_EQ(remote->context->card_slot_obj, 0x103u);
    const auto fru = pt::pax_calls("pax_fru_hw_data_init");
    ASSERT_EQ(fru.size(), 1u);
    // The recorded arguments are the chassis group and the object of the card's slot.
    EXPECT_EQ(fru[0].args, (std::vector<std::uint64_t>{0x2001, 0x103}));
    ASSERT_EQ(fru[0].record.size(), 104u);
    // Reads a field of the recorded FRU structure by its byte offset. memcpy is used because the
    // bytes need not be aligned for a direct read.
    auto u32 = [&](std::size_t off) {
        uint32_t v;
        std::memcpy(&v, fru[0].record.data() + off, 4);
        return v;
    };
    uint64_t w4;
    std::memcpy(&w4, fru[0].record.data() + 88, 8);
    EXPECT_EQ(u32(0), 3u);  // group type of slot type 1
    // fru_word2 is at 4, fru_word3 at 8 and the slot at 12, while fru_word1 follows only at 80 and
    // the 64-bit fru_word4 at 88. The order differs from that of the card structure.
    EXPECT_EQ(u32(4), 0x22222222u);
    EXPECT_EQ(u32(8), 0x33333333u);
    EXPECT_EQ(u32(12), 3u);
    EXPECT_EQ(u32(80), 0x11111111u);
    EXPECT_EQ(w4, 0x4444444455555555ull);
    // Samples the parts that init does not assign; they must be zero because the record is cleared
    // before it is filled.
    for (std::size_t off : {16u, 40u, 76u, 84u, 96u, 100u}) EXPECT_EQ(u32(off), 0u) << off;

    // A rack card: no FRU set-up, no card group of its own.
    boardlog_hal_hdl_t *rack = init(card(9, 15));
    ASSERT_NE(rack, nullptr);
    EXPECT_EQ(rack->context->card_group, 0u);
    EXPECT_EQ(rack->context->card_slot_obj, 0u);
    // The count is still the one call made for slot 3, so the rack added none.
    EXPECT_EQ(pt::pax_calls("pax_fru_hw_data_init").size(), 1u);

    // Already initialised FRU data is no failure.
    pt::pax_set_answer("pax_fru_hw_data_init", PAX_E_EXISTS);
    EXPECT_NE(init(card(4, 1)), nullptr);
    // pax_intf_init ran once for all of them.
    EXPECT_EQ(pt::pax_calls("pax_intf_init").size(), 1u);
}

TEST_F(BoardlogHal, FpgaInitFailures) {
    // Each row makes one platform call fail and gives the raw code, the reason text and the mapped
    // result. The text prints the raw code as a decimal number: 0x10000404 appears as 268436484.
    // The last row uses slot 3, as the FRU set-up runs only for a remote card.
    struct Case {
        const char *entry;
        zerkno code;
        uint32_t slot;
        const char *text;
        zerkno rc;
    } cases[] = {
        {"pax_local_card_group_id_get", 0x10000404, 0, "Unable to get local card group id, rc: 268436484",
         0xae3a9800},
        {"pax_card_my_phy_slot_num_get", 5, 0, "Failed to get my local RP slot number, rc:  5", 0xae3aac00},
        {"pax_priv_intf_slot_object_id_get", PAX_E_NOT_FOUND, 0,
         "Local slot object not found, my local slot num 0", kNoDevice},
        {"pax_chassis_group_id_get", 16, 0, "Unable to get chassis group-id, rc 16", kBusy},
        {"pax_fru_hw_data_init", PAX_E_IO, 3, "pax_fru_hw_data_init is Failed", 0xae3a9600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        // Drops the answer set by the previous row, so just one call fails at a time.
        pt::pax_reset();
        pt::pax_set_answer(c.entry, c.code);
        boardlog_hal_card_info_t info = card(c.slot, 1);
        boardlog_hal_hdl_t *h = nullptr;
        err[0] = '\0';
        EXPECT_EQ(vt.init(control, &info, &h, 0, err, sizeof err), c.rc);
        EXPECT_STREQ(err, c.text);
        // The output handle must stay untouched on failure, including the last row, where a handle
        // had been allocated and had to be released again.
        EXPECT_EQ(h, nullptr);
        EXPECT_TRUE(
            traced("pax_intf_boardlog_err", std::string("Slot ") + std::to_string(c.slot) + ": " + c.text));
    }
    boardlog_hal_hdl_t *h = nullptr;
    EXPECT_EQ(vt.init(control, nullptr, &h, 0, err, sizeof err), kGeneral);
    EXPECT_STREQ(err, "Invalid arguments");
}

TEST_F(BoardlogHal, FailedPlatformStartUpIsTriedAgain) {
    // The last argument limits the failure to one call, so the next start succeeds.
    pt::pax_set_answer("pax_intf_init", PAX_E_INIT_FAILED, 1);
    boardlog_hal_card_info_t info = card(0, 1);
    boardlog_hal_hdl_t *h = nullptr;
    EXPECT_EQ(vt.init(control, &info, &h, 0, err, sizeof err), 0xae3a9c00u);
    EXPECT_STREQ(err, "Failed to init PAX");
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(init(card(0, 1)), nullptr);
    EXPECT_NE(init(card(3, 1)), nullptr);
    // One failed start and one good one make two calls. The third init does not start the platform
    // again.
    EXPECT_EQ(pt::pax_calls("pax_intf_init").size(), 2u);
}

TEST_F(BoardlogHal, DestroyNamesTheSlotAndClearsThePointer) {
    boardlog_hal_hdl_t *h = init(card(3, 1));
    // Removed from the fixture's list because this test destroys the handle itself.
    forget(h);
    vt.destroy(&h);
    EXPECT_EQ(h, nullptr);
    // The first call has set h to null, so this one takes the early return, as does the call with
    // no pointer at all.
    vt.destroy(&h);  // nothing for a null handle
    vt.destroy(nullptr);
    const auto dbg = trace_texts("pax_intf_boardlog_dbg");
    // Both messages must name slot 3, though the card information holding the slot is already
    // freed when the context's message is traced.
    EXPECT_NE(std::find(dbg.begin(), dbg.end(), "Freeing card_info for Slot 3:\n"), dbg.end());
    EXPECT_NE(std::find(dbg.begin(), dbg.end(), "Freeing context for Slot 3:\n"), dbg.end());
}

TEST_F(BoardlogHal, QueryAnswers) {
    // One device answers 1 for any type. With more, the type decides: 1, 3 and 8 give 0, 4 and 14
    // give 1, and 0 and 16 lie outside the table and give 1.
    struct Case {
        uint32_t devices, type;
        int out;
    } cases[] = {
        {1, 1, 1}, {1, 2, 1}, {2, 1, 0}, {2, 4, 1}, {2, 8, 0}, {2, 14, 1}, {2, 0, 1}, {2, 16, 1}, {3, 3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.devices) + " devices, type " + std::to_string(c.type));
        // 0x1001 is the own card's group, and its device count is simply the number of objects.
        // Slot 0 keeps each row on this group whatever the type.
        pt::pax_model().boardlogs[0x1001].objs.assign(c.devices, 0x501);
        boardlog_hal_hdl_t *h = init(card(0, c.type));
        // Starting from -1 shows that the call really wrote its answer.
        int out = -1;
        ASSERT_EQ(vt.query(h, &out, err, sizeof err), 0u) << err;
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(h->context->num_boardlogs, c.devices);
    }
    // A rack card asks about the chassis group.
    pt::pax_model().boardlogs[0x2001].objs = {0x701, 0x702};
    int out = -1;
    ASSERT_EQ(vt.query(init(card(9, 15)), &out, err, sizeof err), 0u);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(pt::pax_calls("pax_group_boardlog_num_boardlogs_get").back().args[0], 0x2001u);

    pt::pax_set_answer("pax_group_boardlog_num_boardlogs_get", PAX_E_TIMEOUT);
    out = -1;
    EXPECT_EQ(vt.query(init(card(0, 1)), &out, err, sizeof err), 0xae3a9800u);
    // After a failed count the answer is 0, not the -1 it held before.
    EXPECT_EQ(out, 0);
    EXPECT_EQ(std::string(err).rfind("Failed to get num of boardlog for the group 0x1001: ", 0), 0u) << err;
    EXPECT_EQ(vt.query(nullptr, &out, err, sizeof err), kGeneral);
    EXPECT_STREQ(err, "card info is null");
}

// ---- UBI volume mounting ----------------------------------------------------------------------

class BoardlogMount : public BoardlogHal {
protected:
    // Adds an MTD table with a partition for the own card (mtd2, lc_0) and one for slot 3 (mtd4,
    // lc_3), each with a UBI volume that already has the right name. A plain mount therefore needs
    // neither a rename nor a format.
    void SetUp() override {
        BoardlogHal::SetUp();
        write("/proc/mtd",
              "dev:    size   erasesize  name\n"
              "mtd0: 00100000 00020000 \"bootloader\"\n"
              "mtd2: 00800000 00020000 \"lc_0\"\n"
              "mtd4: 00800000 00020000 \"lc_3\"\n");
        volume_name(2, "boardlog");
        volume_name(4, "boardlog_lc_3");
        remote_boardlog(3);
    }
    // mkdir may fail because the directory is there already. That is ignored, so a test can call
    // this again to change the name.
    void volume_name(int n, const std::string &name) {
        const std::string dir = "/sys/class/ubi/ubi" + std::to_string(n) + "_0";
        ::mkdir((root + dir).c_str(), 0755);
        write(dir + "/name", name + "\n");
    }
    std::string link_of(const std::string &path) {
        char buf[512];
        // readlink adds no terminator, so the string is built from the returned length. A path
        // that is no link gives an empty string.
        const ssize_t n = ::readlink((root + path).c_str(), buf, sizeof buf);
        return n < 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
    }
    // Turns each recorded device call into one line, leaving out empty arguments. A failed call
    // ends with its error, as in "attach 2 2 -> 17".
    std::vector<std::string> device_calls() {
        std::vector<std::string> out;
        for (const auto &c : pt::ubidev_calls()) {
            std::string s =
                c.call + " " + c.a + (c.b.empty() ? "" : " " + c.b) + (c.c.empty() ? "" : " " + c.c);
            if (c.err != 0) s += " -> " + std::to_string(c.err);
            out.push_back(s);
        }
        return out;
    }
    std::string mtab() { return slurp(root + "/etc/mtab"); }
};

TEST_F(BoardlogMount, OwnCardMountsAndUnmounts) {
    boardlog_hal_hdl_t *h = init(card(0, 1));
    std::string name;
    ASSERT_EQ(mount(h, &name), 0u) << err;
    EXPECT_EQ(name, "boardlog");
    // Partition 2 is attached as UBI device 2, and its volume 0 is mounted in a directory named
    // after the partition.
    EXPECT_EQ(device_calls(),
              (std::vector<std::string>{"attach 2 2", "mount /dev/ubi2_0 /mnt/mtd_lc_0 ubifs"}));
    // The volume has its proper name, so no external program is needed.
    EXPECT_TRUE(calls().empty());
    // The mount name is a link to the volume directory. Its target is the path without the
    // temporary root.
    EXPECT_EQ(link_of("/mnt/boardlog"), "/mnt/mtd_lc_0");
    struct stat sb {};
    ASSERT_EQ(::stat((root + "/mnt/mtd_lc_0").c_str(), &sb), 0);
    // The umask is 0 here, so this mode is the plug-in's own choice and not a side effect of the
    // environment.
    EXPECT_EQ(sb.st_mode & 07777, 0755u);  // not writable by others
    EXPECT_NE(mtab().find("/dev/ubi2_0 /mnt/mtd_lc_0 ubifs"), std::string::npos);
    EXPECT_EQ(h->context->mtd_num, 2u);
    EXPECT_STREQ(h->context->mount_name, "boardlog");
    EXPECT_STREQ(h->context->mount_path, "/mnt");

    // Gives the volume directory some content, so that the unmount has to remove a tree and not
    // just an empty directory.
    write("/mnt/mtd_lc_0/log.txt", "entries");
    pt::reset_ubidev();
    ASSERT_EQ(unmount(h), 0u) << err;
    // The device is unmounted through the device layer and then detached by the ubidetach program;
    // link, directory and mount table entry are gone afterwards.
    EXPECT_EQ(device_calls(), (std::vector<std::string>{"umount /mnt/mtd_lc_0"}));
    EXPECT_EQ(calls(), (std::vector<std::string>{"ubidetach -m 2"}));
    EXPECT_FALSE(exists("/mnt/boardlog"));
    EXPECT_FALSE(exists("/mnt/mtd_lc_0"));
    EXPECT_EQ(mtab().find("mtd_lc_0"), std::string::npos);
    // Unmounted now.
    EXPECT_EQ(unmount(h), kGeneral);
    EXPECT_TRUE(traced("pax_intf_boardlog_err", "Not mounted with ubifs for slot 0\n"));
}

TEST_F(BoardlogMount, TraceRecordsNameTheirCallSiteAndArguments) {
    boardlog_hal_hdl_t *h = init(card(0, 1));
    ASSERT_EQ(mount(h), 0u) << err;
    ASSERT_EQ(unmount(h), 0u) << err;
    EXPECT_EQ(unmount(h), kGeneral);
    // Remembers the first format seen for each call site number, so that two different messages
    // under one number are noticed.
    std::map<std::uint32_t, std::string> format_of;
    std::size_t records = 0;
    for (const char *buffer : {"pax_intf_boardlog_err", "pax_intf_boardlog_dbg"}) {
        for (const auto &r : pt::boxlog_records(buffer)) {
            ++records;
            // try_emplace stores the format for a new site and otherwise returns the stored one,
            // so the comparison works for both cases.
            EXPECT_EQ(format_of.try_emplace(r.site, r.format).first->second, r.format) << r.site;
            // Each percent sign counts as one conversion and must have one recorded argument type.
            // A format with a literal "%%" would be counted wrongly here.
            std::size_t conversions = 0;
            for (std::size_t at = 0; (at = r.format.find('%', at)) != std::string::npos; at += 1)
                ++conversions;
            EXPECT_EQ(r.types.size(), conversions) << r.format;
        }
    }
    // Guards against the loops passing because the buffers held next to nothing.
    EXPECT_GT(records, 10u);
    const auto dbg = pt::boxlog_records("pax_intf_boardlog_dbg");
    const auto mounted = std::find_if(dbg.begin(), dbg.end(), [](const auto &r) {
        return r.format == "Slot: %d, mtd_num: %d, mount path: %s, mountname: %s\n";
    });
    ASSERT_NE(mounted, dbg.end());
    // One letter for each argument: two integers, then two strings.
    EXPECT_EQ(mounted->types, "ddss");
    EXPECT_EQ(mounted->text, "Slot: 0, mtd_num: 2, mount path: /mnt, mountname: boardlog\n");
    EXPECT_TRUE(pt::boxlog_records("pax_intf_boardlog_info").empty());
}

TEST_F(BoardlogMount, RemoteCardIsFoundByItsPartitionName) {
    std::string name;
    // Slot 3 with type 1 leads to partition lc_3, which is mtd4. The directory takes the
    // partition's name and the link takes the mount name.
    ASSERT_EQ(mount(init(card(3, 1)), &name), 0u) << err;
    EXPECT_EQ(name, "boardlog_lc_3");
    EXPECT_EQ(link_of("/mnt/boardlog_lc_3"), "/mnt/mtd_lc_3");
    EXPECT_EQ(device_calls(),
              (std::vector<std::string>{"attach 4 4", "mount /dev/ubi4_0 /mnt/mtd_lc_3 ubifs"}));
}

TEST_F(BoardlogMount, MovedCardsVolumeIsRenamedBeforeTheMount) {
    // The volume still carries the name for slot 5 while the card is now in slot 3. The rename has
    // to come after the attach, which makes the device available, and before the mount.
    volume_name(4, "boardlog_lc_5");
    ASSERT_EQ(mount(init(card(3, 1))), 0u) << err;
    EXPECT_EQ(device_calls(), (std::vector<std::string>{"attach 4 4", "rename /dev/ubi4 boardlog_lc_3",
                                                        "mount /dev/ubi4_0 /mnt/mtd_lc_3 ubifs"}));
    // The stored volume name has changed too, so a later mount would find nothing to rename.
    EXPECT_EQ(slurp(root + "/sys/class/ubi/ubi4_0/name"), "boardlog_lc_3\n");

    // A failed rename stops the mount without a reason text.
    volume_name(4, "boardlog_lc_5");
    ::rmdir((root + "/mnt/mtd_lc_3").c_str());
    // Clears the record of the first mount, as a volume listed here would only have its link
    // renewed and the rename would not be reached.
    write("/etc/mtab", "");
    pt::fail_call("ubidev_ioctl", 2, EPERM);  // the attach passes, the rename fails
    err[0] = '\0';
    char path[64], name[64];
    EXPECT_EQ(vt.mount(init(card(3, 1)), path, sizeof path, name, sizeof name, err, sizeof err), kGeneral);
    // err was emptied before the call and must still be empty: this failure is told by the return
    // code and a debug trace alone.
    EXPECT_STREQ(err, "");
    EXPECT_TRUE(traced("pax_intf_boardlog_dbg",
                       "UBI rename partition failed. Old name: boardlog_lc_5, New name "
                       "boardlog_lc_3, Slot 3\n"));
}

TEST_F(BoardlogMount, UnformattedPartitionIsFormattedThenMounted) {
    ::unlink((root + "/sys/class/ubi/ubi2_0/name").c_str());
    ASSERT_EQ(mount(init(card(0, 1))), 0u) << err;
    // Without a volume name the partition counts as unformatted: it is detached, formatted and
    // given a volume with the mount name.
    EXPECT_EQ(calls(), (std::vector<std::string>{"ubidetach -m 2", "ubiformat ROOT/dev/mtd2 -y -q",
                                                 "ubimkvol ROOT/dev/ubi2 -N boardlog -m"}));
    // The fake ubidetach only logs, so the device is still attached when the plug-in attaches it
    // again. The answer 17, EEXIST on Linux, does not stop the mount.
    EXPECT_EQ(device_calls(), (std::vector<std::string>{"attach 2 2", "attach 2 2 -> 17",
                                                        "mount /dev/ubi2_0 /mnt/mtd_lc_0 ubifs"}));
    EXPECT_EQ(link_of("/mnt/boardlog"), "/mnt/mtd_lc_0");
}

TEST_F(BoardlogMount, MountFailures) {
    // Each row fails the first mount in a different way and lists the programs that may run
    // afterwards. Only EINVAL leads to a format; a failing program must be the last one in its
    // list.
    struct Case {
        const char *what;
        int mount_errno;      // first mount's failure
        const char *failing;  // a fake program that fails, or null
        zerkno rc;
        std::vector<std::string> programs;
        bool linked;
    } cases[] = {
        {"busy counts as mounted", EBUSY, nullptr, 0, {}, true},
        {"no file system: format and retry",
         EINVAL,
         nullptr,
         0,
         {"ubidetach -m 2", "ubiformat ROOT/dev/mtd2 -y -q", "ubimkvol ROOT/dev/ubi2 -N boardlog -m"},
         true},
        // Other errors keep the volume: a format would erase the failure log.
        {"I/O error formats nothing", EIO, nullptr, kCmdFailed, {}, false},
        {"no such device formats nothing", ENODEV, nullptr, kCmdFailed, {}, false},
        // A failed program stops the format there.
        {"detach fails", EINVAL, "ubidetach", kCmdFailed, {"ubidetach -m 2"}, false},
        {"format fails",
         EINVAL,
         "ubiformat",
         kCmdFailed,
         {"ubidetach -m 2", "ubiformat ROOT/dev/mtd2 -y -q"},
         false},
        {"volume creation fails",
         EINVAL,
         "ubimkvol",
         kCmdFailed,
         {"ubidetach -m 2", "ubiformat ROOT/dev/mtd2 -y -q", "ubimkvol ROOT/dev/ubi2 -N boardlog -m"},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink((root + "/calls.log").c_str());
        ::unlink((root + "/mnt/boardlog").c_str());
        // Along with the removed link, this makes the volume count as unmounted again, so each row
        // starts from the same state.
        write("/etc/mtab", "");
        for (const char *p : {"ubidetach", "ubiformat", "ubimkvol"})
            program_ends(p, c.failing != nullptr && !std::strcmp(p, c.failing) ? "1" : "0");
        // Just the first mount fails. After a format the second attempt goes through, which is why
        // the EINVAL row without a failing program ends with 0.
        pt::fail_call("ubidev_mount", 1, static_cast<std::uint32_t>(c.mount_errno));
        EXPECT_EQ(mount(init(card(0, 1))), c.rc) << err;
        EXPECT_EQ(calls(), c.programs);
        EXPECT_EQ(exists("/mnt/boardlog"), c.linked);
        // A row that expected no second mount must not leave its failure setting to the next one.
        pt::clear_failures();
    }
}

TEST_F(BoardlogMount, MountedVolumeOnlyGetsItsLinkRenewed) {
    ::mkdir((root + "/mnt/mtd_lc_0").c_str(), 0755);
    // The volume is listed as mounted before the plug-in is asked, as after a restart of the
    // process using it.
    write("/etc/mtab", "/dev/ubi2_0 /mnt/mtd_lc_0 ubifs rw,relatime 0 0\n");
    // A link pointing elsewhere stands in the way and has to be replaced, not kept.
    ASSERT_EQ(::symlink("/mnt/elsewhere", (root + "/mnt/boardlog").c_str()), 0);
    boardlog_hal_hdl_t *h = init(card(0, 1));
    ASSERT_EQ(mount(h), 0u) << err;
    EXPECT_TRUE(device_calls().empty());
    EXPECT_EQ(link_of("/mnt/boardlog"), "/mnt/mtd_lc_0");
    // The partition number is stored although nothing was mounted by this call.
    EXPECT_EQ(h->context->mtd_num, 2u);
    EXPECT_TRUE(traced("pax_intf_boardlog_dbg", "Slot 0: Remove the symlink and recreate\n"));
}

// Covers how the partition name is found: format 1 joins type name and slot, format 3 uses the
// node id with slashes turned into underscores, and format 2 gives an empty name for a card that
// is no rack. Types without a name are refused with kGeneral, and a missing partition gives
// kNoDevice.
TEST_F(BoardlogMount, PartitionNamesAndLookups) {
    struct Case {
        const char *what;
        uint32_t slot, type, format;
        const char *nodeid;
        const char *mtd_line;  // the partition in /proc/mtd, or null for none
        zerkno rc;
        const char *name;  // mount name
    } cases[] = {
        {"format 1", 3, 1, 1, nullptr, "mtd4: 10 20 \"lc_3\"", 0, "boardlog_lc_3"},
        {"format 1, fan tray", 3, 4, 1, nullptr, "mtd4: 10 20 \"ft_3\"", 0, "boardlog_ft_3"},
        {"format 1, slot type without name", 3, 5, 1, nullptr, "mtd4: 10 20 \"x\"", kGeneral, nullptr},
        {"format 1, slot type 0", 3, 0, 1, nullptr, "mtd4: 10 20 \"x\"", kGeneral, nullptr},
        {"format 1, slot type 16", 3, 16, 1, nullptr, "mtd4: 10 20 \"x\"", kGeneral, nullptr},
        {"format 2, not a rack: empty name", 3, 1, 2, nullptr, "mtd4: 10 20 \"\"", 0, "boardlog_"},
        {"format 3, node id", 3, 1, 3, "0/1/CPU0", "mtd4: 10 20 \"0_1_CPU0\"", 0, "boardlog_0_1_CPU0"},
        {"format 3, compared by 31 characters", 3, 1, 3, "0/1/CPU0-abcdefghijklmnopqrstuv",
         "mtd4: 10 20 \"0_1_CPU0-abcdefghijklmnopqrstuvwxyz012345\"", 0,
         "boardlog_0_1_CPU0-abcdefghijklmnopqrstuv"},
        {"format 3, node id without text", 3, 1, 3, "0/1/CPU0-abcdefghijklmnopqrstuvw",
         "mtd4: 10 20 \"UNKNOWN\"", 0, "boardlog_UNKNOWN"},
        {"no partition", 3, 1, 1, nullptr, nullptr, kNoDevice, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Only the format 3 rows have a node id. With 31 characters it is used; with one more it
        // gives no text, and the name becomes UNKNOWN.
        pt::set_nodeid_text(c.nodeid != nullptr ? c.nodeid : "");
        write("/proc/mtd",
              std::string("mtd0: 10 20 \"bootloader\"\n") + (c.mtd_line ? c.mtd_line : "") + "\n");
        write("/etc/mtab", "");
        // Makes the volume directory exist and then removes its name file, so each row meets an
        // unformatted partition and no old volume name can influence the result.
        volume_name(4, "");
        ::unlink((root + "/sys/class/ubi/ubi4_0/name").c_str());
        pt::pax_model().boardlogs[0x3100 + c.slot].mtd_format = c.format;
        boardlog_hal_hdl_t *h = init(card(c.slot, c.type));
        std::string name;
        EXPECT_EQ(mount(h, &name), c.rc) << err;
        if (c.name != nullptr) {
            EXPECT_EQ(name, c.name);
        }
    }
    // The last row looked for lc_3 with no such partition, and its reason is still in err.
    EXPECT_STREQ(err, "mtd device not found, mtd name lc_3");
    EXPECT_TRUE(traced("pax_intf_boardlog_err", "MTD is not created for  slot 3\n"));

    // A group without a board-log device has no partition.
    pt::pax_model().boardlogs.erase(0x3103);
    EXPECT_EQ(mount(init(card(3, 1))), kNoDevice);
    // Compares just the start of the message, since the text of the error code follows it.
    EXPECT_EQ(std::string(err).rfind("Failed to get num of boardlog for the group 0x3103: ", 0), 0u) << err;
    EXPECT_EQ(mount(nullptr), kGeneral);
    EXPECT_STREQ(err, "Card information is NULL");
}

TEST_F(BoardlogMount, UnmountFailuresKeepWhatIsStillInUse) {
    boardlog_hal_hdl_t *h = init(card(0, 1));
    ASSERT_EQ(mount(h), 0u) << err;

    // Busy: the device stays attached, nothing removed.
    pt::fail_call("ubidev_umount", 1, EBUSY);
    EXPECT_EQ(unmount(h), kBusy);
    // ubidetach must not run while the volume is still in use.
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(exists("/mnt/boardlog"));

    // The detach fails: the link and the directory stay for the next try.
    program_ends("ubidetach", "1");
    EXPECT_EQ(unmount(h), kCmdFailed);
    EXPECT_NE(std::string(err).find("exit status 1"), std::string::npos) << err;
    EXPECT_TRUE(exists("/mnt/boardlog"));
    EXPECT_TRUE(exists("/mnt/mtd_lc_0"));
}

TEST_F(BoardlogMount, TreeRemovalFollowsNoLinkAndStopsAtAStackedMount) {
    ::mkdir((root + "/outside").c_str(), 0755);
    // This file lies outside the volume and is reachable through a link inside it. The removal has
    // to delete the link and leave the file.
    write("/outside/keep.txt", "keep");
    boardlog_hal_hdl_t *h = init(card(0, 1));
    ASSERT_EQ(mount(h), 0u) << err;
    ASSERT_EQ(::symlink((root + "/outside").c_str(), (root + "/mnt/mtd_lc_0/link").c_str()), 0);
    ::mkdir((root + "/mnt/mtd_lc_0/sub").c_str(), 0755);
    write("/mnt/mtd_lc_0/sub/log", "x");
    ASSERT_EQ(unmount(h), 0u) << err;
    EXPECT_FALSE(exists("/mnt/mtd_lc_0"));
    EXPECT_EQ(slurp(root + "/outside/keep.txt"), "keep");

    // A second file system stacked on the volume: the unmount takes the top one only, and the
    // volume's files are not removed beneath the mount that remains.
    ASSERT_EQ(mount(h), 0u) << err;
    // Stands for data on the volume that must survive while something is still mounted there.
    write("/mnt/mtd_lc_0/log", "entries");
    // Adds a second entry for the same directory. After one unmount the mount table still lists
    // that directory, which has to stop the removal.
    write("/etc/mtab", mtab() + "/dev/sdz1 /mnt/mtd_lc_0 ext4 rw 0 0\n");
    EXPECT_EQ(unmount(h), kCmdFailed);
    EXPECT_NE(std::string(err).find("rm of mount directory is failed"), std::string::npos) << err;
    EXPECT_TRUE(exists("/mnt/mtd_lc_0/log"));
}

TEST_F(BoardlogMount, OverlongNamesAreRefused) {
    boardlog_hal_hdl_t *h = init(card(3, 1));
    // The caller's buffers too small for the name or the path: refused, not cut short.
    char path[64], name[8];
    // boardlog_lc_3 needs 14 bytes with its terminator and the buffer has 8.
    EXPECT_EQ(vt.mount(h, path, sizeof path, name, sizeof name, err, sizeof err), kGeneral);
    EXPECT_STREQ(err, "Mount name buffer too small");
    char small_path[4], big_name[64];
    // "/mnt" needs 5 bytes with its terminator, one more than the buffer has.
    EXPECT_EQ(vt.mount(h, small_path, sizeof small_path, big_name, sizeof big_name, err, sizeof err),
              kGeneral);
    EXPECT_STREQ(err, "Mount path too long");
    // A root so long that the mapped paths no longer fit.
    const std::string deep = root + "/" + std::string(250, 'd') + "/" + std::string(250, 'e') + "/" +
                             std::string(250, 'f') + "/" + std::string(250, 'g') + "/" +
                             std::string(250, 'h');
    ::setenv("PLAT_ROOT", deep.c_str(), 1);
    // Five directory names of 250 characters bring the mapped paths above 1250 characters, and the
    // mount must refuse instead of using a shortened path.
    EXPECT_EQ(mount(h), kGeneral);
    ::setenv("PLAT_ROOT", root.c_str(), 1);
    // None of the three refusals may have touched a device.
    EXPECT_TRUE(pt::ubidev_calls().empty());
}

// ---- FPGA discovery and board-log enable ------------------------------------------------------

class BoardlogFpga : public BoardlogHal {
protected:
    // Lays out four PCI devices that the searches tell apart: one without a hwid file, one with a
    // foreign name, one that matches the prefix alone, and one that holds the full "pfx-fpga0" on
    // its second line.
    void SetUp() override {
        BoardlogHal::SetUp();
        device("0000:00:1f.0", nullptr);  // no hwid file
        device("0000:01:00.0", "other-device\n");
        device("0000:02:00.0", "pfx-zzz\n");
        device("0000:03:00.0", "slot 0\npfx-fpga0 rev 2\n");
        // The own card's slot (object 0x100) names its prefix.
        pt::pax_model().slot_access[0x100].prefix = "pfx-";
    }
    // Creates a device with an empty block file, the one enable and disable write their command
    // to. A null hwid leaves that file out.
    void device(const std::string &bdf, const char *hwid) {
        const std::string dir = "/sys/bus/pci/devices/" + bdf;
        ::mkdir((root + dir).c_str(), 0755);
        if (hwid != nullptr) write(dir + "/hwid", hwid);
        write(dir + "/block", "");
    }
    std::string block(const std::string &bdf) {
        return slurp(root + "/sys/bus/pci/devices/" + bdf + "/block");
    }
};

// The first enable finds the device and keeps its path in the context; the disable after it must
// use that path. Only 0000:03:00.0 contains the prefix "pfx-" followed by the hardware id "fpga0".
TEST_F(BoardlogFpga, EnableThenDisableUsesTheStoredPath) {
    boardlog_hal_hdl_t *h = init(card(0, 1));
    ASSERT_EQ(vt.enable(h, err, sizeof err), 0u) << err;
    EXPECT_EQ(block("0000:03:00.0"), "enable boardlog\n");
    EXPECT_STREQ(h->context->sysfs_path, "/sys/bus/pci/devices/0000:03:00.0/block");
    EXPECT_EQ(h->context->pci_dev_id, 0x1234u);
    // One enable accounts for a wait of one second, and the disable below brings the sum to two.
    EXPECT_EQ(pt::slept_usec(), 1000000u);
    EXPECT_TRUE(traced("pax_intf_boardlog_dbg", "fpga_pci_topo_path pfx-fpga0 slot: 0\n"));

    // The number of access queries so far. It must not grow during a disable that has the stored
    // path.
    const std::size_t asked = pt::pax_calls("pax_boardlog_access_get").size();
    // Emptied so that the next content can come only from the disable.
    write("/sys/bus/pci/devices/0000:03:00.0/block", "");
    ASSERT_EQ(vt.disable(h, err, sizeof err), 0u) << err;
    EXPECT_EQ(block("0000:03:00.0"), "disable boardlog\n");
    EXPECT_EQ(pt::pax_calls("pax_boardlog_access_get").size(), asked);
    EXPECT_EQ(pt::slept_usec(), 2000000u);

    // In a new process (fresh handle) disable builds the path itself.
    boardlog_hal_hdl_t *fresh = init(card(0, 1));
    write("/sys/bus/pci/devices/0000:03:00.0/block", "");
    ASSERT_EQ(vt.disable(fresh, err, sizeof err), 0u) << err;
    EXPECT_EQ(block("0000:03:00.0"), "disable boardlog\n");
    // A fresh handle has no stored path, so this disable had to query the access information
    // again.
    EXPECT_GT(pt::pax_calls("pax_boardlog_access_get").size(), asked);
}

TEST_F(BoardlogFpga, AccessPathFailures) {
    // Each row breaks the way from the board-log device to its PCI device at a different point:
    // the last hop is not type 21, the access type is 6 and not 7, there are no usable hops, or
    // the device id is 0. Enable then reports kNoDevice and disable kNoDevPath.
    struct Case {
        const char *what;
        std::vector<pt::PaxHop> hops;
        int hop_count;
        uint32_t acc_type;
        uint16_t dev_id;
        zerkno enable_rc, disable_rc;
        const char *trace;
    } cases[] = {
        {"last device not an FPGA",
         {{21, 0x601}, {20, 0x602}},
         -1,
         7,
         0x1234,
         kNoDevice,
         kNoDevPath,
         "Last device in access path is not a FPGA type (type = 20, expected = 21)"},
        {"FPGA not on PCI", {{21, 0x601}}, -1, 6, 0x1234, kNoDevice, kNoDevPath, nullptr},
        {"no hops", {}, -1, 7, 0x1234, kNoDevice, kNoDevPath, "access info is not found in the yaml"},
        {"hop count beyond the record",
         {{21, 0x601}},
         200,
         7,
         0x1234,
         kNoDevice,
         kNoDevPath,
         "access info is not found in the yaml"},
        {"no PCI device id",
         {{21, 0x601}},
         -1,
         7,
         0,
         kNoDevice,
         kNoDevPath,
         "data_pci_dev_id entry not found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pt::reset_boxlog();
        auto &bl = pt::pax_model().boardlogs[0x1001];
        bl.hops = c.hops;
        bl.hop_count_override = c.hop_count;
        bl.fpga_acc_type = c.acc_type;
        bl.pci_dev_id = c.dev_id;
        // Fresh buffers: open them again for this card.
        boardlog_hal_hdl_t *h = init(card(0, 1));
        // fpga init opens the buffers only until the platform has started, which happened in the
        // first row. Later rows have dropped their buffers and need this direct call to have
        // traces at all.
        reinterpret_cast<void (*)(void *)>(dlsym(lib, "pax_intf_boardlogmgr_boxlog_init"))(control);
        EXPECT_EQ(vt.enable(h, err, sizeof err), c.enable_rc);
        EXPECT_EQ(vt.disable(h, err, sizeof err), c.disable_rc);
        if (c.trace != nullptr) {
            EXPECT_TRUE(traced("pax_intf_boardlog_err", c.trace));
        }
        // A failed search must not have written to the device that the good case uses.
        EXPECT_EQ(block("0000:03:00.0"), "");
    }
}

TEST_F(BoardlogFpga, PciAddressDiscovery) {
    // A row gives what the platform answers about prefix, source slots and hardware id, and the
    // one device that should be written to. With prefix and id the search text is "pfx-fpga0" and
    // finds 03; with "pfx-" alone the first match is 02. A null bdf means that no device may be
    // written to.
    struct Case {
        const char *what;
        uint32_t slot, type;
        bool sim;
        std::string prefix;  // answered for the card's slot object; "-" for none (ENODEV)
        std::vector<pt::PaxSrcSlot> entries;
        std::string hwid;       // the FPGA's hardware id
        const char *lspci_out;  // the fake lspci's output, or null
        zerkno rc;
        const char *bdf;  // the device written to
        std::vector<std::string> programs;
    } cases[] = {
        {"prefix and hardware id", 0, 1, false, "pfx-", {}, "fpga0", nullptr, 0, "0000:03:00.0", {}},
        {"simulated: the prefix alone", 0, 1, true, "pfx-", {}, "fpga0", nullptr, 0, "0000:02:00.0", {}},
        // The FPGA record holds no hardware id: nothing but the prefix is searched.
        {"FPGA without a hardware id", 0, 1, false, "pfx-", {}, "", nullptr, 0, "0000:02:00.0", {}},
        {"no prefix: first device with a hwid file",
         0,
         1,
         false,
         "-",
         {},
         "fpga0",
         nullptr,
         0,
         "0000:01:00.0",
         {}},
        {"empty prefix: lspci by device id",
         0,
         1,
         false,
         "",
         {},
         "fpga0",
         "0000:03:00.0 0580: 10ee:1234\n",
         0,
         "0000:03:00.0",
         {"lspci -D -nd:1234"}},
        {"lspci answer refused",
         0,
         1,
         false,
         "",
         {},
         "fpga0",
         "0000:03:00.0;reboot\n",
         kGeneral,
         nullptr,
         {"lspci -D -nd:1234"}},
        {"lspci answer too long",
         0,
         1,
         false,
         "",
         {},
         "fpga0",
         "000000000000000000000000000000:03:00.0\n",
         kGeneral,
         nullptr,
         {"lspci -D -nd:1234"}},
        {"source slots: entry of this slot and mode",
         0,
         1,
         false,
         "",
         {{1, "pfx-", 0}, {0, "pfx-", 1}, {0, "other-", 0}},
         "",
         nullptr,
         0,
         "0000:01:00.0",
         {}},
        {"source slots: simulated entry",
         0,
         1,
         true,
         "",
         {{0, "other-", 0}, {0, "pfx-", 1}},
         "fpga0",
         nullptr,
         0,
         "0000:02:00.0",
         {}},
        {"source slots: none matches",
         0,
         1,
         false,
         "",
         {{1, "pfx-", 0}},
         "fpga0",
         nullptr,
         0,
         "0000:01:00.0",
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the prefix set in SetUp and the entries of the previous row, so each row describes
        // the model from scratch.
        pt::pax_reset();
        pt::set_sim_platform(c.sim);
        ::unlink((root + "/calls.log").c_str());
        for (const char *d : {"0000:01:00.0", "0000:02:00.0", "0000:03:00.0"}) {
            write(std::string("/sys/bus/pci/devices/") + d + "/block", "");
        }
        auto &model = pt::pax_model();
        model.boardlogs[0x1001].fpga_hwid = c.hwid;
        // "-" leaves the prefix unset, which differs from an empty prefix: the first takes the
        // first device with a hwid file, the second asks lspci.
        if (c.prefix != "-") model.slot_access[0x100].prefix = c.prefix;
        if (!c.entries.empty()) {
            // An entry counts only if both its slot and its mode fit. On slot 0 and real hardware,
            // {1, "pfx-", 0} and {0, "pfx-", 1} are passed over and {0, "other-", 0} is taken,
            // which leads to 01.
            model.slot_access[0x100].count = static_cast<uint8_t>(c.entries.size());
            model.slot_access[0x100].entries = c.entries;
        }
        if (c.lspci_out != nullptr) write("/fakebin/lspci.out", c.lspci_out);
        boardlog_hal_hdl_t *h = init(card(c.slot, c.type));
        err[0] = '\0';
        EXPECT_EQ(vt.enable(h, err, sizeof err), c.rc) << err;
        for (const char *d : {"0000:01:00.0", "0000:02:00.0", "0000:03:00.0"}) {
            // Looks at each device and not just the expected one, so a command sent to a wrong
            // device is noticed as well.
            EXPECT_EQ(block(d), c.bdf != nullptr && !std::strcmp(d, c.bdf) ? "enable boardlog\n" : "") << d;
        }
        EXPECT_EQ(calls(), c.programs);
    }
    // The setting outlives this test's fixture, so it is put back for the tests that follow.
    pt::set_sim_platform(false);
}

TEST_F(BoardlogFpga, DefaultAccessLeavesItsReason) {
    pt::pax_model().slot_access[0x100].count = 1;
    // The single entry is for slot 7 while the process runs in slot 0, so no entry fits.
    pt::pax_model().slot_access[0x100].entries = {{7, "pfx-", 0}};
    boardlog_hal_hdl_t *h = init(card(0, 1));
    // Enable succeeds by falling back to the default access, yet err holds the reason for the
    // fallback. A caller must go by the return code and not by a non-empty err.
    ASSERT_EQ(vt.enable(h, err, sizeof err), 0u) << err;
    // Slot id 256 is the slot object 0x100 printed as a decimal number.
    EXPECT_STREQ(
        err,
        "No matching entry found in SLOT object's direct source slot info for slot_id 256 with local slot 0 "
        "and is_sim = 0");
    EXPECT_TRUE(
        traced("pax_intf_boardlog_err", "Default to use P2PM access as we could not find PCI HWID prefix"));

    // A failure other than "no device" is returned.
    pt::pax_set_answer("pax_slot_num_fru_direct_access_src_slots_get", PAX_E_TIMEOUT);
    EXPECT_EQ(vt.enable(h, err, sizeof err), 0xae3a9800u);
    EXPECT_STREQ(err, "failed to get number of FRU direct access source slots value");
}

TEST_F(BoardlogFpga, RackAsksForNineSourceSlots) {
    // The rack works on the chassis group 0x2001, so that group is given the same board-log device
    // as the own card's group. Its access entries hang on object 0x21.
    pt::pax_model().boardlogs[0x2001] = pt::pax_model().boardlogs[0x1001];
    pt::pax_model().slot_access[0x21].count = 1;
    pt::pax_model().slot_access[0x21].entries = {{0, "pfx-", 0}};
    boardlog_hal_hdl_t *h = init(card(9, 15));
    ASSERT_EQ(vt.enable(h, err, sizeof err), 0u) << err;
    const auto list = pt::pax_calls("pax_slot_fru_direct_access_src_slots_get");
    ASSERT_EQ(list.size(), 1u);
    // The third argument is 9 although the model holds one entry: for a rack the request is not
    // sized by the reported count.
    EXPECT_EQ(list[0].args, (std::vector<std::uint64_t>{0x2001, 0x21, 9}));
    EXPECT_EQ(block("0000:03:00.0"), "enable boardlog\n");
}

TEST_F(BoardlogFpga, MissingSysfsFile) {
    ::unlink((root + "/sys/bus/pci/devices/0000:03:00.0/block").c_str());
    boardlog_hal_hdl_t *h = init(card(0, 1));
    EXPECT_EQ(vt.enable(h, err, sizeof err), kNoDevPath);
    // The message shows the path without the temporary root, as it would read on a real system.
    EXPECT_STREQ(err, "pci device sysfs path /sys/bus/pci/devices/0000:03:00.0/block not found");
    EXPECT_EQ(vt.disable(h, err, sizeof err), kNoDevPath);
    // A null handle is caught before any search starts.
    EXPECT_EQ(vt.enable(nullptr, err, sizeof err), kGeneral);
    EXPECT_STREQ(err, "Card context info is NULL");
}

}  // namespace
