/*
 * Drives the event monitor the way an operator does, by setting '#'-separated strings on a
 * simulated debug framework, and checks what the monitor then captures, prints and leaves on disk.
 * A value for route updates makes a capture desired for one protocol. Each matching event is then
 * bracketed by a fixed sequence: match, activate (the file opens), write lines, decrement the
 * count, deactivate (the file closes). A value for all events opens its file as soon as it is set
 * and needs no match. The fixture gives the tests one temporary root and a fresh framework state
 * per test, and registers the test thread as the IPv4 manager, because matching answers only to
 * the manager thread of the protocol.
 */
#include "fib_evtmon.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fib_db_cl.h"
#include "fib_debug.h"
#include "fib_fmt_values.h"
#include "fib_format.h"
#include "fib_thread.h"
#include "plat/acl.h"
#include "plat/debug.h"
#include "plat/pak.h"
#include "plat/testing.h"
#include "plat/testing_acl.h"
#include "plat/testing_debug.h"
#include "test_tmp.h"

namespace fs = std::filesystem;

namespace {

// Protocol numbers as the first field of a value carries them. Captures exist only for 0 and 1; 2
// serves to test refusals and the print filter's treatment of MPLS.
constexpr uint32_t kIpv4 = 0, kIpv6 = 1, kMpls = 2;
constexpr uint32_t kMonitorRecord = FIB_DLT_EVENT_MONITOR;
// Index in fib_dbg_evts_array of the record the tests set by the name "table", an ordinary debug
// record next to the monitor's own.
constexpr uint32_t kTableRecord = 2;

// The operator's string: the fields given, '#'-separated.
std::string fields(const std::vector<std::string> &f) {
    std::string s;
    for (size_t i = 0; i < f.size(); ++i) {
        // The separator goes before each field but the first, so an empty field still holds its
        // place: {"0", "", "nosuch"} becomes "0##nosuch".
        s += (i != 0 ? "#" : "") + f[i];
    }
    return s;
}

// A monitor value: protocol, then fields 5.. (event, action, object type, filter, prefix,
// length, label, handle, object, field 14, interface name).
std::string monitor(uint32_t protocol, std::vector<std::string> from5, std::string level = "",
                    std::string vrf = "", std::string acl = "") {
    // Fields count from 0, and the empty string at index 4 is the option word. So from5[0] is
    // field 5 and from5[9] is field 14, which holds iterations or a file size depending on the
    // event. monitor(kIpv4, {"4"}) yields "0#####4".
    std::vector<std::string> f{std::to_string(protocol), vrf, acl, level, ""};
    f.insert(f.end(), from5.begin(), from5.end());
    return fields(f);
}

// A file that does not exist reads as an empty string, so a check that some text is absent also
// holds when there is no file.
std::string read_file(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Owns the address bytes that pfx points to. The pointer refers to this object's own array, so a
// copy would still point into the original; keep the object in place and alive while its pfx is in
// use. An IPv4 address fills the first 4 bytes and the other 12 stay zero.
struct Prefix {
    fib_prefix_st pfx;
    uint8_t addr[16];
    Prefix(uint16_t protocol, const char *text, uint16_t length) : pfx{protocol, length, 0, addr}, addr{} {
        inet_pton(protocol == kIpv6 ? AF_INET6 : AF_INET, text, addr);
    }
};

// Shares one temporary root across the suite, while framework state, thread registration and
// capture files start afresh for each test.
class Evtmon : public ::testing::Test {
protected:
    // PLAT_ROOT redirects the platform's "/disk0:" below the temporary directory and has to be set
    // before a capture opens a file. Only disk0: is created here; the capture directory under it
    // is left for the monitor to make, and a test checks the mode it gets.
    static void SetUpTestSuite() {
        root_ = fwd::testing::make_temp_dir("evtmon_test_");
        setenv("PLAT_ROOT", root_.c_str(), 1);
        fs::create_directories(root_ + "/disk0:");
    }
    static void TearDownTestSuite() {
        unsetenv("PLAT_ROOT");
        fs::remove_all(root_);
    }
    // The process name becomes the first part of each capture file name, hence the "fib_mgr." in
    // the expected names. Files of earlier tests are removed because a leftover would be rotated
    // to ".01" by the next first open and upset the checks on rotation.
    void SetUp() override {
        plat::testing::reset();
        plat::testing::set_process_name("fib_mgr");
        ASSERT_EQ(fib_dbg_ringlog_init(&manager_), 0u);
        fib_ti_thread_init();
        ASSERT_EQ(fib_mgr_set_thread_id(FIB_MGR_THREAD_ID_IPV4), 0u);  // this thread is IPv4's
        if (fs::exists(dir())) {
            for (const auto &e : fs::directory_iterator(dir())) {
                fs::remove(e.path());
            }
        }
    }
    // Clears both records a test may have set before the ring log is ended, then resets the thread
    // registration so that the next SetUp can register again.
    void TearDown() override {
        for (const char *name : {"event-monitor", "table"}) {
            plat::testing::debug_set_string(name, nullptr);
        }
        for (uint32_t p : {kIpv4, kIpv6}) {  // what a test activated by hand
            fib_dbg_evtmon_clear_capture_activated(p);
            fib_dbg_evtmon_clear_capture_count(p);
        }
        fib_dbg_ringlog_term();
        fib_ti_thread_init();
        plat::testing::reset();
    }
    static fs::path dir() { return fs::path(root_) / "disk0:" / "fib_dbg_evtmon"; }
    static fs::path file(const std::string &leaf) { return dir() / leaf; }
    // Returns what the attempt to set the value ends with: 0 when accepted,
    // FIB_DBG_EVTMON_BAD_CONFIG for a refused value, or the framework's own code when one of its
    // calls fails.
    static zerkno set(const std::string &value, const char *record = "event-monitor") {
        return plat::testing::debug_set_string(record, value.c_str());
    }
    // The reference the framework holds for a record, null while no filter is installed. Tests
    // hand it to the filter callback as the framework would.
    static const void *installed(uint32_t record) {
        return debug_get_app_reference(&fib_dbg_evts_array[record]);
    }
    // Compares whole lines at priority 7 and looks through the whole test so far, so a line from
    // an earlier step satisfies it too.
    static bool syslogged(const std::string &text) {
        for (const auto &l : plat::testing::syslog_lines()) {
            if (l.priority == 7 && l.text == text) {
                return true;
            }
        }
        return false;
    }

    static inline std::string root_;
    int manager_ = 0;
};

// Follows one route-update capture from its value to the text in its file: configuring only makes
// it desired, activation opens the file, and two events end up in the same file.
TEST_F(Evtmon, ConfiguresAnIpv4CaptureOfRouteUpdatesForAPrefix) {
    // protocol 0, VRF, no ACL, level 3, option word, event 1, action 1, object 0, filter prefix,
    // 10.0.0.0, length 8, label 0, handle 0, object 0, 5 iterations
    ASSERT_EQ(set("0#blue##3#opt#1#1#0#1#0a000000#8#0#0#0#5"), 0u);
    EXPECT_NE(installed(kMonitorRecord), nullptr);
    EXPECT_TRUE(fib_dbg_evtmon_is_capture_desired(kIpv4));
    EXPECT_FALSE(fib_dbg_evtmon_is_capture_desired(kIpv6));
    EXPECT_FALSE(fib_dbg_evtmon_is_capture_activated(kIpv4));
    // The getter gives the number of the event that comes next, starting at 1, whereas the file
    // header shows how many are left. With 5 iterations, getter 1 goes with "count 5" and getter 2
    // with "count 4".
    EXPECT_EQ(fib_dbg_evtmon_get_capture_count(kIpv4), 1u);

    Prefix ten(kIpv4, "10.0.0.0", 8), ten16(kIpv4, "10.0.0.0", 16), eleven(kIpv4, "11.0.0.0", 8);
    EXPECT_EQ(fib_dbg_evtmon_match(kIpv4, 1, 0, 0, 1, 0, &ten.pfx, 0), 1);
    EXPECT_EQ(fib_dbg_evtmon_match(kIpv4, 1, 0, 0, 2, 0, &ten.pfx, 0), 0);  // another action
    EXPECT_EQ(fib_dbg_evtmon_match(kIpv4, 3, 0, 0, 1, 0, &ten.pfx, 0), 0);  // another event
    EXPECT_EQ(fib_dbg_evtmon_match(kIpv4, 1, 0, 0, 1, 0, &ten16.pfx, 0), 0);
    EXPECT_EQ(fib_dbg_evtmon_match(kIpv4, 1, 0, 0, 1, 0, &eleven.pfx, 0), 0);
    EXPECT_EQ(fib_dbg_evtmon_match(kIpv6, 1, 0, 0, 1, 0, &ten.pfx, 0), 0);  // not the IPv6 thread

    // Two events captured, each in its own activation; the first one rotates the old files.
    fib_dbg_evtmon_set_capture_activated(kIpv4);
    ASSERT_TRUE(fib_dbg_evtmon_is_capture_activated(kIpv4));
    const fs::path f = file("fib_mgr.ipv4.rtupd.add");
    ASSERT_TRUE(fs::exists(f));
    // The umask cuts the mode given to mkdir, for example 0775 to 0755 under 022, so group write
    // has to survive that for this check to hold.
    EXPECT_EQ(fs::status(dir()).permissions() & fs::perms::all, fs::perms(0775));
    // The first argument is a line prefix, and the writer adds a blank of its own after it. This
    // one already ends in a blank, which is why the text expected below has two before "first
    // event". A null prefix leaves the part out.
    fib_dbg_dbgout_to_file("[Th:1, Pr:ipv4] ~x.c,1~ ", "first event %d", 1);
    // Ending an event takes two calls, the decrement and then the deactivation. The decrement
    // moves the getter from 1 to 2.
    fib_dbg_evtmon_decr_capture_count(kIpv4);
    fib_dbg_evtmon_clear_capture_activated(kIpv4);
    EXPECT_EQ(fib_dbg_evtmon_get_capture_count(kIpv4), 2u);
    fib_dbg_evtmon_set_capture_activated(kIpv4);
    fib_dbg_dbgout_to_file(nullptr, "second event");
    fib_dbg_evtmon_clear_capture_activated(kIpv4);
    // Rotation belongs to the first activation of a configuration. The second one appends, so
    // there is no ".01" and one file holds both headers.
    EXPECT_FALSE(fs::exists(file("fib_mgr.ipv4.rtupd.add.01")));

    const std::string text = read_file(f);
    EXPECT_NE(text.find("Event-monitor configs:\n    event route update, action add, iterations 5, count 5, "
                        "max file size 1MB\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("type prefix, prefix 10.0.0.0/8, label 0, \n"), std::string::npos) << text;
    EXPECT_NE(text.find("Other options: vrf blue,\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" [Th:1, Pr:ipv4] ~x.c,1~  first event 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("iterations 5, count 4,"), std::string::npos);  // the second header
    EXPECT_NE(text.find("- Page 1 -"), std::string::npos);
}

// A refused value must leave no filter installed and no capture desired, while an ignored one
// returns 0 and changes nothing either.
TEST_F(Evtmon, RefusedAndIgnoredValues) {
    const std::string acl_unknown = fields({"0", "", "nosuch"});
    // The cases sit just past the accepted ranges. Protocol 3 is taken elsewhere in these tests
    // and 4 is refused, in decimal and in hex; level 3 is taken and 4 is refused. An ACL name that
    // is not defined also refuses the whole value.
    struct Case {
        std::string value;
        zerkno want;
    } cases[] = {
        {"4", FIB_DBG_EVTMON_BAD_CONFIG},         {"0x4", FIB_DBG_EVTMON_BAD_CONFIG},
        {"0###4", FIB_DBG_EVTMON_BAD_CONFIG},     {"-1", FIB_DBG_EVTMON_BAD_CONFIG},
        {acl_unknown, FIB_DBG_EVTMON_BAD_CONFIG},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(set(c.value), c.want) << c.value;
        EXPECT_EQ(installed(kMonitorRecord), nullptr) << c.value;
    }
    EXPECT_FALSE(fib_dbg_evtmon_is_capture_desired(kIpv4));

    // Not a string, the dbg-mem record, operation 0: nothing to do; another operation fails.
    EXPECT_EQ(plat::testing::debug_set_typed_value("event-monitor", 1, "0#####1####### 3"), 0u);
    EXPECT_EQ(installed(kMonitorRecord), nullptr);
    EXPECT_EQ(set("0", "dbg-mem"), 0u);
    EXPECT_EQ(installed(34), nullptr);
    EXPECT_EQ(fib_dbg_evtmon_config_cb(0, &fib_dbg_evts_array[kMonitorRecord], nullptr), 0u);
    EXPECT_EQ(fib_dbg_evtmon_config_cb(3, &fib_dbg_evts_array[kMonitorRecord], nullptr),
              FIB_DBG_EVTMON_BAD_CONFIG);

    // The framework's failures come back unchanged.
    plat::testing::fail_call("debug_get_type_value", 1, 0x1234500u);
    // The two scripted failures hit different steps, reading the value and installing the filter.
    // The second comes after the value was read, and still nothing may stay installed.
    EXPECT_EQ(set("0"), 0x1234500u);
    plat::testing::fail_call("debug_install_filter", 1, 0x2234500u);
    EXPECT_EQ(set("0"), 0x2234500u);
    EXPECT_EQ(installed(kMonitorRecord), nullptr);

    // Empty strings configure the defaults: any protocol, level 2, no filter.
    EXPECT_EQ(set(""), 0u);
    EXPECT_NE(installed(kMonitorRecord), nullptr);
    EXPECT_EQ(set("###"), 0u);
    EXPECT_FALSE(fib_dbg_evtmon_is_capture_desired(kIpv4));

    // Capture functions take IPv4 and IPv6 only.
    EXPECT_FALSE(fib_dbg_evtmon_is_capture_desired(2));
    EXPECT_FALSE(fib_dbg_evtmon_is_capture_activated(7));
    fib_dbg_evtmon_set_capture_activated(2);
    // SetUp emptied the directory, so a file found here could only come from the activation for
    // protocol 2. A directory that was never created passes as well.
    EXPECT_FALSE(fs::exists(dir()) && !fs::is_empty(dir()));
}

// Field 14 of "all events" is the file size in MiB: 0 keeps 1 MiB (it used to roll the file on
// every write) and sizes from 4,096 MiB on are clamped (they used to wrap in 32 bits).
TEST_F(Evtmon, AllEventsFileSize) {
    // 4096 MiB is 4,294,967,296 bytes, one more than 32 bits can hold, while 4095 MiB is
    // 4,293,918,720 and fits. The last case, 0x100000, is 1,048,576 MiB and also shows that the
    // field accepts hex. Iterations read 1 in each header because field 14 is taken as the size
    // here.
    struct Case {
        std::string field14;
        int mib;
    } cases[] = {{"2", 2}, {"", 1}, {"0", 1}, {"4096", 4095}, {"0x100000", 4095}};
    for (const auto &c : cases) {
        ASSERT_EQ(set(monitor(kIpv4, {"4", "", "", "", "", "", "", "", "", c.field14})), 0u) << c.field14;
        EXPECT_TRUE(fib_dbg_evtmon_is_capture_activated(kIpv4));
        const std::string text = read_file(file("fib_mgr.ipv4.all"));
        EXPECT_NE(text.find("event all events, iterations 1, count 1, max file size " +
                            std::to_string(c.mib) + "MB"),
                  std::string::npos)
            << c.field14 << ": " << text;
        for (int i = 0; i < 3; ++i) {
            fib_dbg_dbgout_to_file(nullptr, "line %d", i);
        }
        EXPECT_FALSE(fs::exists(file("fib_mgr.ipv4.all.01"))) << c.field14;
        // Clearing closes the file, and deleting it keeps the next case from rotating it to ".01",
        // which the check above would take for a size change.
        plat::testing::debug_set_string("event-monitor", nullptr);
        for (const auto &e : fs::directory_iterator(dir())) {
            fs::remove(e.path());
        }
    }
}

// An all-events capture needs no activation by the caller: setting the value logs the start and
// opens the file, and clearing it logs the end and closes the file. In between, only the size
// limit changes files.
TEST_F(Evtmon, AllEventsStartsAtOnceAndRotatesOnEveryOpen) {
    ASSERT_EQ(set(monitor(kIpv4, {"4", "", "", "", "", "", "", "", "", "2"})), 0u);
    EXPECT_TRUE(syslogged("*** MONITOR-START (all events)"));
    EXPECT_TRUE(fib_dbg_evtmon_is_capture_activated(kIpv4));
    EXPECT_EQ(fib_dbg_evtmon_get_capture_count(kIpv4), 1u);
    fib_dbg_evtmon_decr_capture_count(kIpv4);  // all events never counts down
    EXPECT_TRUE(fib_dbg_evtmon_is_capture_desired(kIpv4));

    // 2 MiB of lines: the file changes page once.
    const std::string text(1000, 'x');
    // 2,200 lines of at least 1,000 characters come to more than 2,200,000 bytes. That is past 2
    // MiB (2,097,152) and well short of 4 MiB, so exactly one change of file is due.
    for (int i = 0; i < 2200; ++i) {
        fib_dbg_dbgout_to_file(nullptr, "%s", text.c_str());
    }
    ASSERT_TRUE(fs::exists(file("fib_mgr.ipv4.all.01")));
    EXPECT_FALSE(fs::exists(file("fib_mgr.ipv4.all.02")));
    // The finished file ends slightly above the limit, because it is changed only once the limit
    // is passed and a trailer is added on closing. The 4,096 bytes of slack leave room for a line
    // and the trailer.
    EXPECT_GT(fs::file_size(file("fib_mgr.ipv4.all.01")), 2u * 1048576);
    EXPECT_LT(fs::file_size(file("fib_mgr.ipv4.all.01")), 2u * 1048576 + 4096);
    EXPECT_NE(read_file(file("fib_mgr.ipv4.all.01")).find("- Page 1 -"), std::string::npos);

    ASSERT_EQ(plat::testing::debug_set_string("event-monitor", nullptr), 0u);
    EXPECT_TRUE(syslogged("MONITOR-END (all events) ***"));
    EXPECT_FALSE(fib_dbg_evtmon_is_capture_activated(kIpv4));
    EXPECT_FALSE(fib_dbg_evtmon_is_capture_desired(kIpv4));
    // Page numbers run on across the files of one capture: the rotated file ended with page 1, so
    // the one closed by clearing ends with page 2.
    EXPECT_NE(read_file(file("fib_mgr.ipv4.all")).find("- Page 2 -"), std::string::npos);

    // Five older files are kept at most.
    for (int i = 0; i < 6; ++i) {
        // Each round moves every file up by one. Two files exist beforehand and six more are
        // written; at the end the plain name holds run 5, ".01" run 4 and ".05" run 0, and the two
        // oldest are gone.
        ASSERT_EQ(set(monitor(kIpv4, {"4", "", "", "", "", "", "", "", "", "2"})), 0u);
        fib_dbg_dbgout_to_file(nullptr, "run %d", i);
        plat::testing::debug_set_string("event-monitor", nullptr);
    }
    EXPECT_TRUE(fs::exists(file("fib_mgr.ipv4.all.05")));
    EXPECT_FALSE(fs::exists(file("fib_mgr.ipv4.all.06")));
    EXPECT_NE(read_file(file("fib_mgr.ipv4.all.01")).find("run 4"), std::string::npos);
    EXPECT_NE(read_file(file("fib_mgr.ipv4.all")).find("run 5"), std::string::npos);
}

// The name is built from process, protocol and event, then a suffix for the action and one for the
// object type. Action 0 and object type 0 or empty add no suffix. Numbers without a name are shown
// between question marks, so action 9 with object type 7 gives ".?9?.?7?".
TEST_F(Evtmon, CaptureFileNames) {
    struct Case {
        std::string action, object_type, leaf;
    } cases[] = {
        {"0", "2", "fib_mgr.ipv4.rtupd.nhinfo"},  {"3", "1", "fib_mgr.ipv4.rtupd.del.pl"},
        {"1", "", "fib_mgr.ipv4.rtupd.add"},      {"0", "0", "fib_mgr.ipv4.rtupd"},
        {"9", "7", "fib_mgr.ipv4.rtupd.?9?.?7?"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(set(monitor(kIpv4, {"1", c.action, c.object_type, "0", "", "", "", "", "", "3"})), 0u);
        fib_dbg_evtmon_set_capture_activated(kIpv4);
        EXPECT_TRUE(fs::exists(file(c.leaf))) << c.leaf;
        // The notice has to be the last debug line after activation. It names the path as the
        // operator knows it, starting at /disk0: and without the temporary root.
        const auto lines = plat::testing::debug_lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().text.find(
                      "Event-monitoring debug output is saved to file /disk0:/fib_dbg_evtmon/" + c.leaf),
                  std::string::npos)
            << lines.back().text;
        fib_dbg_evtmon_clear_capture_activated(kIpv4);
    }
}

// Calls the filter callback directly with hand-made contexts. A context holds, in order, protocol,
// table, prefix, level and packet, and each part can refuse a print on its own.
TEST_F(Evtmon, PrintFilter) {
    ASSERT_TRUE(plat::testing::acl_define(false, "v4", {"10.0.0.0/8"}));
    ASSERT_TRUE(plat::testing::acl_define(true, "v6", {"2001:db8::/32"}));
    // The VRF test compares names, so a zeroed table with only its name filled in is enough.
    fib_table_st blue{}, red{};
    std::strcpy(blue.name, "blue");
    std::strcpy(red.name, "red");
    Prefix p10(kIpv4, "10.1.0.0", 16), p11(kIpv4, "11.0.0.0", 8), p6(kIpv6, "2001:db8::", 48);
    uint8_t v4_header[20] = {0x45};
    inet_pton(AF_INET, "10.2.3.4", v4_header + 16);
    uint8_t v4_other[20] = {0x45};
    inet_pton(AF_INET, "11.2.3.4", v4_other + 16);
    pak_wirepath_type pak10{}, pak11{}, empty{};
    pak10.data_start = pak10.network_start = v4_header;
    pak10.length = sizeof v4_header;
    pak11.data_start = pak11.network_start = v4_other;
    pak11.length = sizeof v4_other;

    // A print passes when its level is at or below the configured one, which is 2 when the field
    // is empty. If a packet is given, it decides instead of the prefix: "packet out" also passes a
    // prefix that is inside the list and is still refused. With an ACL configured, a print that
    // has neither prefix nor usable packet is refused, and so is one whose address family differs
    // from the list's.
    struct Case {
        const char *what;
        std::string value;
        fib_dbg_filter_ctx_st ctx;
        int want;
    } cases[] = {
        {"same protocol", monitor(kIpv4, {}), {kIpv4, nullptr, nullptr, 0, nullptr}, 1},
        {"other protocol", monitor(kIpv4, {}), {kIpv6, nullptr, nullptr, 0, nullptr}, 0},
        {"MPLS, not capturing", monitor(kIpv4, {}), {kMpls, nullptr, nullptr, 0, nullptr}, 0},
        {"any protocol", "3", {kIpv6, nullptr, nullptr, 0, nullptr}, 1},
        {"level above", monitor(kIpv4, {}, "1"), {kIpv4, nullptr, nullptr, 2, nullptr}, 0},
        {"level at", monitor(kIpv4, {}, "1"), {kIpv4, nullptr, nullptr, 1, nullptr}, 1},
        {"default level 2", monitor(kIpv4, {}), {kIpv4, nullptr, nullptr, 2, nullptr}, 1},
        {"VRF, no table", monitor(kIpv4, {}, "", "blue"), {kIpv4, nullptr, nullptr, 0, nullptr}, 0},
        {"VRF, its table", monitor(kIpv4, {}, "", "blue"), {kIpv4, &blue, nullptr, 0, nullptr}, 1},
        {"VRF, other table", monitor(kIpv4, {}, "", "blue"), {kIpv4, &red, nullptr, 0, nullptr}, 0},
        {"ACL, prefix in", monitor(kIpv4, {}, "", "", "v4"), {kIpv4, nullptr, &p10.pfx, 0, nullptr}, 1},
        {"ACL, prefix out", monitor(kIpv4, {}, "", "", "v4"), {kIpv4, nullptr, &p11.pfx, 0, nullptr}, 0},
        {"ACL, no prefix", monitor(kIpv4, {}, "", "", "v4"), {kIpv4, nullptr, nullptr, 0, nullptr}, 0},
        {"ACL, IPv6 prefix", "3##v4", {kIpv6, nullptr, &p6.pfx, 0, nullptr}, 0},
        {"IPv6 ACL, IPv6 prefix", monitor(kIpv6, {}, "", "", "v6"), {kIpv6, nullptr, &p6.pfx, 0, nullptr}, 1},
        {"IPv6 ACL, IPv4 prefix", "1##v6", {kIpv6, nullptr, &p10.pfx, 0, nullptr}, 0},
        {"ACL, packet in", monitor(kIpv4, {}, "", "", "v4"), {kIpv4, nullptr, nullptr, 0, &pak10}, 1},
        {"ACL, packet out", monitor(kIpv4, {}, "", "", "v4"), {kIpv4, nullptr, &p10.pfx, 0, &pak11}, 0},
        {"ACL, packet no data", monitor(kIpv4, {}, "", "", "v4"), {kIpv4, nullptr, nullptr, 0, &empty}, 0},
        {"ACL, IPv6 print packet", "3##v4", {kIpv6, nullptr, nullptr, 0, &pak10}, 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(set(c.value), 0u) << c.what;
        EXPECT_EQ(fib_dbg_evtmon_filter_match_cb(&c.ctx, installed(kMonitorRecord)), c.want) << c.what;
    }
    // A list is only ever given to the library of its own family.
    EXPECT_EQ(plat::testing::acl_foreign_calls(), 0u);
    // Without a context there is nothing to refuse by, so the print passes even though the last
    // case's ACL is still configured.
    EXPECT_EQ(fib_dbg_evtmon_filter_match_cb(nullptr, installed(kMonitorRecord)), 1);

    // Only an answer of 1 passes.
    ASSERT_EQ(set(monitor(kIpv4, {}, "", "", "v4")), 0u);
    // The prefix used here is inside the list, so the refusal comes from the scripted answer
    // alone. Code that tested merely for nonzero would let 2 through.
    plat::testing::acl_script_matches({2});
    const fib_dbg_filter_ctx_st in{kIpv4, nullptr, &p10.pfx, 0, nullptr};
    EXPECT_EQ(fib_dbg_evtmon_filter_match_cb(&in, installed(kMonitorRecord)), 0);

    // An MPLS print follows an IPv4 capture while it is activated.
    ASSERT_EQ(set(monitor(kIpv4, {"1", "1", "", "0", "", "", "", "", "", "3"})), 0u);
    const fib_dbg_filter_ctx_st mpls{kMpls, nullptr, nullptr, 0, nullptr};
    EXPECT_EQ(fib_dbg_evtmon_filter_match_cb(&mpls, installed(kMonitorRecord)), 0);
    fib_dbg_evtmon_set_capture_activated(kIpv4);
    EXPECT_EQ(fib_dbg_evtmon_filter_match_cb(&mpls, installed(kMonitorRecord)), 1);
    fib_dbg_evtmon_clear_capture_activated(kIpv4);

    // Lists are released with their configuration (IPv6's goes when IPv6 is configured again).
    ASSERT_EQ(set(monitor(kIpv6, {})), 0u);
    // The references are counted in the ACL library itself, so a configuration that was replaced
    // without giving up its list would show as a count above 0.
    EXPECT_EQ(plat::testing::acl_references(false, "v4"), 0);
    EXPECT_EQ(plat::testing::acl_references(true, "v6"), 0);
}

// The filter installed on any record with a value decides which of its prints go out.
TEST_F(Evtmon, DebugOutputDropsWhatTheFilterRefuses) {
    // Setting a value enables the record as well as installing the filter, as the next check
    // confirms. Without that the prints below would be dropped for another reason and prove
    // nothing.
    ASSERT_EQ(set(fields({"0", "", "", "1"}), "table"), 0u);  // IPv4, level 1
    ASSERT_NE(fib_dbg_evts_array[kTableRecord].enabled, 0u);
    // The first print is at the configured level and passes. The second is one level above it, and
    // the third has the lowest level but the wrong protocol, so each is refused for a single
    // reason.
    fib_dbgout_wrapper(kTableRecord, kIpv4, nullptr, nullptr, 1, "a/b.cc", 7, "kept %d", 1);
    fib_dbgout_wrapper(kTableRecord, kIpv4, nullptr, nullptr, 2, "a/b.cc", 8, "dropped %d", 2);
    fib_dbgout_wrapper(kTableRecord, kIpv6, nullptr, nullptr, 0, "a/b.cc", 9, "dropped %d", 3);
    const auto lines = plat::testing::debug_lines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the last component of the source path is printed: "a/b.cc" shows as "b.cc".
    EXPECT_NE(lines[0].text.find("~b.cc,7~ kept 1"), std::string::npos);
    // Cleared: the filter goes with the value.
    plat::testing::debug_set_string("table", nullptr);
    EXPECT_EQ(installed(kTableRecord), nullptr);
}

// Configures one value per case and asks whether a given event matches it. Field 8 selects the
// filter: 0 none, 1 prefix, 2 label, 3 handle, 4 interface name, 5 nexthop (prefix and handle
// together), 6 object; another number matches nothing.
TEST_F(Evtmon, MatchByFilterType) {
    // The value carries an interface name while an event carries a handle, so the match depends on
    // this hook. "Gi0/0/0/1" becomes 0x55 and other names become 0, which is why a capture for
    // "Gi0/0/0/2" does not match an event on 0x55.
    fib_format_lib_get_hooks()->ifname_to_ifh = [](const char *name) -> uint32_t {
        return std::strcmp(name, "Gi0/0/0/1") == 0 ? 0x55 : 0;
    };
    Prefix p(kIpv4, "10.0.0.0", 8);
    Prefix other(kIpv4, "10.0.0.0", 16);
    // An IPv6 event prefix that holds only 4 address bytes: its length asks for more.
    auto *short_addr = new uint8_t[4]{0x20, 0x01, 0x0d, 0xb8};
    // A /64 compare needs 8 bytes and only 4 are there. Those 4 equal the start of the configured
    // prefix, so the match has to be refused by the byte count. The heap block has exactly 4
    // bytes, so a memory checker can see a read past them.
    fib_prefix_st v6_short{kIpv6, 64, 4, short_addr};
    // Pairs with the configured text "zz", which is not hex and leaves no prefix configured. Two
    // missing prefixes must not count as equal.
    fib_prefix_st no_addr{FIB_PROTOCOL_COMMON, 0, 0, nullptr};
    // What has to agree depends on the event. A retry goes by object type and ignores the action:
    // the case with action 9 matches a configured 0. A TE update goes by action. Event 0 and all
    // events never match, even when the other fields agree.
    struct Case {
        const char *what;
        uint32_t protocol;
        std::vector<std::string> from5;
        uint32_t event, object_type;
        uint64_t object;
        uint32_t action, label;
        const fib_prefix_st *prefix;
        uint32_t ifh;
        int want;
    } cases[] = {
        {"no filter", kIpv4, {"1", "1", "", "0"}, 1, 0, 0, 1, 0, nullptr, 0, 1},
        {"retry by object type", kIpv4, {"2", "0", "2", "0"}, 2, 2, 0, 9, 0, nullptr, 0, 1},
        {"retry, other object type", kIpv4, {"2", "0", "2", "0"}, 2, 1, 0, 0, 0, nullptr, 0, 0},
        {"TE update by action", kIpv4, {"3", "4", "", "0"}, 3, 0, 0, 4, 0, nullptr, 0, 1},
        {"event none", kIpv4, {"0", "0", "", "0"}, 0, 0, 0, 0, 0, nullptr, 0, 0},
        {"all events", kIpv4, {"4", "0", "", "0"}, 4, 0, 0, 0, 0, nullptr, 0, 0},
        {"prefix", kIpv4, {"1", "1", "", "1", "0a000000", "8"}, 1, 0, 0, 1, 0, &p.pfx, 0, 1},
        {"prefix, other length",
         kIpv4,
         {"1", "1", "", "1", "0a000000", "8"},
         1,
         0,
         0,
         1,
         0,
         &other.pfx,
         0,
         0},
        {"prefix, event without", kIpv4, {"1", "1", "", "1", "0a000000", "8"}, 1, 0, 0, 1, 0, nullptr, 0, 0},
        {"prefix, none configured", kIpv4, {"1", "1", "", "1", "zz"}, 1, 0, 0, 1, 0, &no_addr, 0, 0},
        {"prefix, event holds fewer bytes",
         kIpv6,
         {"1", "1", "", "1", "20010db8000000000000000000000000", "64"},
         1,
         0,
         0,
         1,
         0,
         &v6_short,
         0,
         0},
        {"label", kIpv4, {"1", "1", "", "2", "", "", "16"}, 1, 0, 0, 1, 16, nullptr, 0, 1},
        {"label, other", kIpv4, {"1", "1", "", "2", "", "", "16"}, 1, 0, 0, 1, 17, nullptr, 0, 0},
        {"handle", kIpv4, {"1", "1", "", "3", "", "", "", "0x40"}, 1, 0, 0, 1, 0, nullptr, 0x40, 1},
        {"interface name",
         kIpv4,
         {"1", "1", "", "4", "", "", "", "", "", "", "Gi0/0/0/1"},
         1,
         0,
         0,
         1,
         0,
         nullptr,
         0x55,
         1},
        {"interface name, other",
         kIpv4,
         {"1", "1", "", "4", "", "", "", "", "", "", "Gi0/0/0/2"},
         1,
         0,
         0,
         1,
         0,
         nullptr,
         0x55,
         0},
        {"nexthop", kIpv4, {"1", "1", "", "5", "0a000000", "8", "", "0x40"}, 1, 0, 0, 1, 0, &p.pfx, 0x40, 1},
        {"nexthop, other handle",
         kIpv4,
         {"1", "1", "", "5", "0a000000", "8", "", "0x40"},
         1,
         0,
         0,
         1,
         0,
         &p.pfx,
         0x41,
         0},
        {"object",
         kIpv4,
         {"1", "1", "", "6", "", "", "", "", "0x7f0000001000"},
         1,
         0,
         0x7f0000001000,
         1,
         0,
         nullptr,
         0,
         1},
        {"unknown filter", kIpv4, {"1", "1", "", "9"}, 1, 0, 0, 1, 0, nullptr, 0, 0},
    };
    for (const auto &c : cases) {
        std::vector<std::string> from5 = c.from5;
        // Resizing to 10 pads the short lists with empty fields so that index 9, the iterations,
        // exists. It also cuts off an interface name at index 10, which is put back below.
        from5.resize(10);
        from5[9] = "3";  // iterations
        if (c.from5.size() > 10) {
            from5.push_back(c.from5[10]);
        }
        ASSERT_EQ(set(monitor(c.protocol, from5)), 0u) << c.what;
        // Matching answers only on the manager thread of the configured protocol, so the test
        // thread gives up its registration and takes the role each case needs.
        fib_ti_thread_init();
        ASSERT_EQ(
            fib_mgr_set_thread_id(c.protocol == kIpv6 ? FIB_MGR_THREAD_ID_IPV6 : FIB_MGR_THREAD_ID_IPV4), 0u);
        EXPECT_EQ(fib_dbg_evtmon_match(c.protocol, c.event, c.object_type, c.object, c.action, c.label,
                                       c.prefix, c.ifh),
                  c.want)
            << c.what;
    }
    delete[] short_addr;
    // The hook table is shared by the process, so the hook is removed before other tests run.
    fib_format_lib_get_hooks()->ifname_to_ifh = nullptr;

    // Only the manager thread of the protocol matches, and only while a capture is desired.
    fib_ti_thread_init();
    ASSERT_EQ(fib_mgr_set_thread_id(FIB_MGR_THREAD_ID_IPV4), 0u);
    ASSERT_EQ(set(monitor(kIpv4, {"1", "1", "", "0", "", "", "", "", "", "3"})), 0u);
    // Starts at -1 so that a thread that never stored its answer cannot be mistaken for a refusal.
    int other_thread = -1;
    std::thread([&] { other_thread = fib_dbg_evtmon_match(kIpv4, 1, 0, 0, 1, 0, nullptr, 0); }).join();
    EXPECT_EQ(other_thread, 0);
    // With the count cleared, the capture is no longer desired, and the very event the value
    // describes stops matching although the value is still set.
    fib_dbg_evtmon_clear_capture_count(kIpv4);
    EXPECT_EQ(fib_dbg_evtmon_match(kIpv4, 1, 0, 0, 1, 0, nullptr, 0), 0);
}

// A registered IPv6 manager thread prints to its capture file only while capturing; prints of
// the event-monitor type go to the file and to the debug output.
TEST_F(Evtmon, Ipv6ThreadPrintsToItsFileWhileCapturing) {
    // Configuring happens on the test thread while the capture runs on another one, so the value
    // must take effect across threads.
    ASSERT_EQ(set(monitor(kIpv6, {"1", "1", "", "0", "", "", "", "", "", "3"})), 0u);
    ASSERT_TRUE(plat::testing::debug_set_enabled("table", true));
    auto printed = [](const std::string &what) {
        for (const auto &l : plat::testing::debug_lines()) {
            if (l.text.find(what) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    // A thread of its own takes the IPv6 role, and the test thread stays registered for IPv4 for
    // the comparison afterwards.
    std::thread([&] {
        ASSERT_EQ(fib_mgr_set_thread_id(FIB_MGR_THREAD_ID_IPV6), 0u);
        fib_dbgout_wrapper(kTableRecord, kIpv6, nullptr, nullptr, 0, "x/t.cc", 1, "before %d", 1);
        EXPECT_EQ(fib_dbg_get_evt(kTableRecord), &fib_dbg_evts_array[kTableRecord]);

        fib_dbg_evtmon_set_capture_activated(kIpv6);
        // While this thread captures, a lookup of any other record yields the monitor's record.
        // This is how the "during" print is turned away from the debug output and into the file.
        EXPECT_EQ(fib_dbg_get_evt(kTableRecord), &fib_dbg_evts_array[kMonitorRecord]);
        EXPECT_TRUE(fib_dbg_evtmon_could_save_to_file());
        fib_dbgout_wrapper(kTableRecord, kIpv6, nullptr, nullptr, 0, "x/t.cc", 2, "during %d", 2);
        fib_dbgout_wrapper(kMonitorRecord, kIpv6, nullptr, nullptr, 0, "x/t.cc", 3, "monitor %d", 3);
        fib_dbg_evtmon_clear_capture_activated(kIpv6);

        fib_dbgout_wrapper(kTableRecord, kIpv6, nullptr, nullptr, 0, "x/t.cc", 4, "after %d", 4);
    }).join();
    // Meanwhile the IPv4 thread was never redirected.
    EXPECT_EQ(fib_dbg_get_evt(kTableRecord), &fib_dbg_evts_array[kTableRecord]);
    EXPECT_FALSE(fib_dbg_evtmon_could_save_to_file());

    EXPECT_TRUE(printed("~t.cc,1~ before 1"));
    EXPECT_FALSE(printed("during 2"));
    EXPECT_TRUE(printed("~t.cc,3~ monitor 3"));
    EXPECT_TRUE(printed("~t.cc,4~ after 4"));
    const std::string text = read_file(file("fib_mgr.ipv6.rtupd.add"));
    EXPECT_EQ(text.find("before 1"), std::string::npos);
    // The file has two blanks between prefix and text where the debug output has one, because the
    // file writer adds its own after the prefix.
    EXPECT_NE(text.find("~t.cc,2~  during 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("~t.cc,3~  monitor 3\n"), std::string::npos);
    EXPECT_EQ(text.find("after 4"), std::string::npos);
}

// A record has one value: changing it, like clearing it, ends the capture the old value
// started, whatever protocol the new one is for.
TEST_F(Evtmon, ChangingTheRecordEndsTheCaptureItStarted) {
    // Counts rather than merely finds, so that an end logged twice, or an end without a start,
    // shows up.
    auto count = [](const std::string &text) {
        int n = 0;
        for (const auto &l : plat::testing::syslog_lines()) {
            n += l.priority == 7 && l.text == text ? 1 : 0;
        }
        return n;
    };
    struct Case {
        const char *what;
        std::string ipv4_value, leaf;
        bool all_events;
    } cases[] = {
        {"all events", monitor(kIpv4, {"4", "", "", "", "", "", "", "", "", "1"}), "fib_mgr.ipv4.all", true},
        {"route updates", monitor(kIpv4, {"1", "1", "", "0", "", "", "", "", "", "3"}),
         "fib_mgr.ipv4.rtupd.add", false},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(set(c.ipv4_value), 0u) << c.what;
        // All events has its file open once the value is set. A route-update capture first needs
        // its event matched and activated, and the match has to come first, since an activation is
        // tied to the value its event matched.
        if (!c.all_events) {
            ASSERT_EQ(fib_dbg_evtmon_match(kIpv4, 1, 0, 0, 1, 0, nullptr, 0), 1) << c.what;
            fib_dbg_evtmon_set_capture_activated(kIpv4);
        }
        ASSERT_TRUE(fib_dbg_evtmon_could_save_to_file()) << c.what;
        fib_dbg_dbgout_to_file(nullptr, "before the change");

        ASSERT_EQ(set(monitor(kIpv6, {"1", "1", "", "0", "", "", "", "", "", "3"})), 0u) << c.what;
        EXPECT_FALSE(fib_dbg_evtmon_is_capture_desired(kIpv4)) << c.what;
        EXPECT_FALSE(fib_dbg_evtmon_is_capture_activated(kIpv4)) << c.what;
        EXPECT_TRUE(fib_dbg_evtmon_is_capture_desired(kIpv6)) << c.what;
        EXPECT_EQ(fib_dbg_evtmon_match(kIpv4, 1, 0, 0, 1, 0, nullptr, 0), 0) << c.what;
        ASSERT_EQ(plat::testing::debug_set_string("event-monitor", nullptr), 0u);
        EXPECT_FALSE(fib_dbg_evtmon_is_capture_desired(kIpv6)) << c.what;
        // Holds in both rounds: the first logs one start and one end, and the route-update round
        // adds neither, so both counts stay at 1.
        EXPECT_EQ(count("MONITOR-END (all events) ***"), count("*** MONITOR-START (all events)")) << c.what;

        // The IPv4 file was closed with its trailer and grows no more.
        const fs::path f = file(c.leaf);
        // The size is taken after closing and compared again after one more write, so a line that
        // still reached the old file would be noticed.
        const uintmax_t size = fs::file_size(f);
        EXPECT_NE(read_file(f).find("- Page 1 -"), std::string::npos) << c.what;
        EXPECT_FALSE(fib_dbg_evtmon_could_save_to_file()) << c.what;
        fib_dbg_dbgout_to_file(nullptr, "after the change");
        EXPECT_EQ(fs::file_size(f), size) << c.what;
    }
    EXPECT_EQ(count("MONITOR-END (all events) ***"), 1);
}

// "All events" set while the manager is inside a captured route-update event: the end of that
// event (its decrement and deactivation) leaves the new capture open and receiving lines, and
// only clearing the value ends it.
TEST_F(Evtmon, AllEventsSetDuringACapturedEventKeepsCapturing) {
    // Opens an event under the route-update value and leaves it unfinished, so that the two calls
    // ending it arrive after the value has changed.
    ASSERT_EQ(set(monitor(kIpv4, {"1", "1", "", "0", "", "", "", "", "", "3"})), 0u);
    ASSERT_EQ(fib_dbg_evtmon_match(kIpv4, 1, 0, 0, 1, 0, nullptr, 0), 1);
    fib_dbg_evtmon_set_capture_activated(kIpv4);
    fib_dbg_dbgout_to_file(nullptr, "inside the route update");

    ASSERT_EQ(set(monitor(kIpv4, {"4", "", "", "", "", "", "", "", "", "1"})), 0u);
    // These two calls belong to the route-update event. Applied to the new capture, the
    // deactivation would close its file and the loop below would write nothing.
    fib_dbg_evtmon_decr_capture_count(kIpv4);
    fib_dbg_evtmon_clear_capture_activated(kIpv4);

    EXPECT_TRUE(fib_dbg_evtmon_is_capture_desired(kIpv4));
    EXPECT_TRUE(fib_dbg_evtmon_is_capture_activated(kIpv4));
    EXPECT_EQ(fib_dbg_get_evt(kTableRecord), &fib_dbg_evts_array[kMonitorRecord]);
    ASSERT_TRUE(fib_dbg_evtmon_could_save_to_file());
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(fib_dbg_evtmon_match(kIpv4, 1, 0, 0, 1, 0, nullptr, 0), 0);  // all events never matches
        fib_dbg_dbgout_to_file(nullptr, "next event %d", i);
    }
    EXPECT_FALSE(syslogged("MONITOR-END (all events) ***"));
    // The file is read while the capture is still open, so each line has to reach it at once and
    // not only when it is closed.
    std::string all = read_file(file("fib_mgr.ipv4.all"));
    EXPECT_NE(all.find(" next event 0\n"), std::string::npos) << all;
    EXPECT_NE(all.find(" next event 49\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("- Page"), std::string::npos) << all;  // not closed

    ASSERT_EQ(plat::testing::debug_set_string("event-monitor", nullptr), 0u);
    EXPECT_TRUE(syslogged("MONITOR-END (all events) ***"));
    EXPECT_FALSE(fib_dbg_evtmon_could_save_to_file());
    all = read_file(file("fib_mgr.ipv4.all"));
    EXPECT_TRUE(all.ends_with(" - ******************************\n")) << all;
    // The route update's own file was closed by the change, holding its event.
    const std::string rtupd = read_file(file("fib_mgr.ipv4.rtupd.add"));
    EXPECT_NE(rtupd.find(" inside the route update\n"), std::string::npos) << rtupd;
    EXPECT_TRUE(rtupd.ends_with(" - ******************************\n")) << rtupd;
}

// A route-update value B set while an event of value A is open (captured, or matched and not
// yet activated): ending A's event spends none of B's count, opens nothing of B's, and B
// captures every event it asked for.
TEST_F(Evtmon, ValueChangedDuringAnEventKeepsTheNewCount) {
    // The two values differ in action, 1 for add and 3 for del, so their captures go to different
    // files and each line can be traced to the value that caught it.
    const std::string a = monitor(kIpv4, {"1", "1", "", "0", "", "", "", "", "", "5"});
    const std::string b = monitor(kIpv4, {"1", "3", "", "0", "", "", "", "", "", "5"});
    for (const bool activated_before : {true, false}) {
        SCOPED_TRACE(activated_before ? "changed after activation" : "changed between match and activation");
        ASSERT_EQ(set(a), 0u);
        ASSERT_EQ(fib_dbg_evtmon_match(kIpv4, 1, 0, 0, 1, 0, nullptr, 0), 1);
        if (activated_before) {
            fib_dbg_evtmon_set_capture_activated(kIpv4);
        }
        ASSERT_EQ(set(b), 0u);
        if (!activated_before) {
            fib_dbg_evtmon_set_capture_activated(kIpv4);  // A's event: no capture of B's
        }
        EXPECT_FALSE(fib_dbg_evtmon_is_capture_activated(kIpv4));
        EXPECT_FALSE(fib_dbg_evtmon_could_save_to_file());
        fib_dbg_dbgout_to_file(nullptr, "end of A's event");
        fib_dbg_evtmon_decr_capture_count(kIpv4);
        fib_dbg_evtmon_clear_capture_activated(kIpv4);
        // Had the decrement for A's event been charged to B, this would read 2 and B would catch
        // four events instead of five.
        EXPECT_EQ(fib_dbg_evtmon_get_capture_count(kIpv4), 1u);  // B's first event is next

        int captured = 0;
        // The match is what ends the loop, refusing the sixth event once the count is used up. The
        // bound of 10 only stops a count that never runs out. The getter read inside runs from 1
        // to 5, which gives the line "B event 5" checked below.
        for (int i = 0; i < 10 && fib_dbg_evtmon_match(kIpv4, 1, 0, 0, 3, 0, nullptr, 0) == 1; ++i) {
            fib_dbg_evtmon_set_capture_activated(kIpv4);
            fib_dbg_dbgout_to_file(nullptr, "B event %u", fib_dbg_evtmon_get_capture_count(kIpv4));
            fib_dbg_evtmon_decr_capture_count(kIpv4);
            fib_dbg_evtmon_clear_capture_activated(kIpv4);
            ++captured;
        }
        EXPECT_EQ(captured, 5);
        EXPECT_FALSE(fib_dbg_evtmon_is_capture_desired(kIpv4));
        const std::string text = read_file(file("fib_mgr.ipv4.rtupd.del"));
        EXPECT_EQ(text.find("A's event"), std::string::npos) << text;
        EXPECT_NE(text.find(" B event 5\n"), std::string::npos) << text;
        EXPECT_NE(text.find("iterations 5, count 5,"), std::string::npos) << text;  // first header
        plat::testing::debug_set_string("event-monitor", nullptr);
        for (const auto &e : fs::directory_iterator(dir())) {
            fs::remove(e.path());
        }
    }
}

// The operator changes and clears the monitor while the IPv4 manager thread matches events,
// captures them and writes lines, and prints are filtered with what the framework holds.
TEST_F(Evtmon, ReconfigurationRacesTheCapturingThread) {
    // One value captures without any matching and the other needs an event to match, so switching
    // between them exercises both ways of opening and closing a file. The 1,000 iterations keep
    // the second from running out within a round.
    const std::string all = monitor(kIpv4, {"4", "", "", "", "", "", "", "", "", "1"});
    const std::string updates = monitor(kIpv4, {"1", "1", "", "1", "0a000000", "8", "", "", "", "1000"});
    std::atomic<bool> started{false}, done{false};
    std::atomic<uint64_t> matched{0};
    std::thread manager([&] {
        EXPECT_EQ(fib_mgr_set_thread_id(FIB_MGR_THREAD_ID_IPV4), 0u);  // the test thread is no longer
        Prefix ten(kIpv4, "10.1.0.0", 8);
        const fib_dbg_filter_ctx_st ctx{kIpv4, nullptr, &ten.pfx, 0, nullptr};
        started = true;
        for (unsigned i = 0; !done; ++i) {
            // Written whether or not a capture is open. The line lands in a file only if an
            // all-events capture happens to be open at that moment, which makes the write overlap
            // with opening and closing.
            fib_dbg_dbgout_to_file("[Th:1, Pr:ipv4] ", "line %u", i);
            if (fib_dbg_evtmon_match(kIpv4, 1, 0, 0, 1, 0, &ten.pfx, 0) == 1) {
                ++matched;
                fib_dbg_evtmon_set_capture_activated(kIpv4);
                fib_dbg_dbgout_to_file(nullptr, "captured %u, event %u", i,
                                       fib_dbg_evtmon_get_capture_count(kIpv4));
                fib_dbg_evtmon_decr_capture_count(kIpv4);
                fib_dbg_evtmon_clear_capture_activated(kIpv4);
            }
            // The reference is fetched first and used afterwards, and the other thread may replace
            // the value in between. This overlap is what the call is here to exercise.
            fib_dbg_evtmon_filter_match_cb(&ctx, installed(kMonitorRecord));
        }
    });
    // The flag is raised after the thread has registered, so the rounds below run against a
    // manager that can already match.
    while (!started) {
        std::this_thread::yield();
    }
    // At least 3,000 rounds, and on until the manager has captured an event under them (on a
    // loaded machine it may get no turn while the first rounds run), for a minute at the most.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int rounds = 0;
    // Both conditions matter: the rounds alone could finish before the manager gets a turn, and
    // waiting for a match alone could go on without end.
    while (rounds < 3000 || (matched.load() == 0 && std::chrono::steady_clock::now() < give_up)) {
        EXPECT_EQ(set(all), 0u);
        EXPECT_EQ(set(updates), 0u);
        EXPECT_EQ(plat::testing::debug_set_string("event-monitor", nullptr), 0u);
        ++rounds;
    }
    done = true;
    manager.join();

    EXPECT_GT(matched.load(), 0u);
    EXPECT_FALSE(fib_dbg_evtmon_is_capture_desired(kIpv4));
    EXPECT_FALSE(fib_dbg_evtmon_is_capture_activated(kIpv4));
    int starts = 0, ends = 0;
    for (const auto &l : plat::testing::syslog_lines()) {
        starts += l.text == "*** MONITOR-START (all events)" ? 1 : 0;
        ends += l.text == "MONITOR-END (all events) ***" ? 1 : 0;
    }
    // Each round sets all events once, which logs one start, and the change to route updates that
    // follows logs its end. Clearing the route-update value adds no line, so both totals equal the
    // number of rounds.
    EXPECT_EQ(starts, rounds);
    EXPECT_EQ(ends, rounds);
    // Every file the race left was closed with its trailer.
    for (const auto &e : fs::directory_iterator(dir())) {
        const std::string text = read_file(e.path());
        EXPECT_TRUE(text.ends_with(" - ******************************\n")) << e.path();
    }
}

// The monitor value is operator input and the directory is writable: a link planted under a
// capture name or in place of the directory is never followed.
TEST_F(Evtmon, FilesStayInTheCaptureDirectory) {
    // The target of the link is an empty file outside the capture directory, so a single byte
    // written through the link shows in its size.
    const fs::path outside = fs::path(root_) / "outside";
    fs::create_directories(dir());
    std::ofstream(outside) << "";
    fs::create_symlink(outside, file("fib_mgr.ipv4.rtupd.add"));
    const std::string value = monitor(kIpv4, {"1", "1", "", "0", "", "", "", "", "", "3"});
    ASSERT_EQ(set(value), 0u);
    // Moves the count past the first event without opening anything. At the first event the
    // activation would rotate and move the link away, and the append path would not be tested.
    fib_dbg_evtmon_decr_capture_count(kIpv4);  // an event was captured: the reopen appends
    fib_dbg_evtmon_set_capture_activated(kIpv4);
    EXPECT_FALSE(fib_dbg_evtmon_could_save_to_file());
    fib_dbg_dbgout_to_file(nullptr, "text");
    fib_dbg_evtmon_clear_capture_activated(kIpv4);
    EXPECT_EQ(fs::file_size(outside), 0u);

    ASSERT_EQ(set(value), 0u);  // a new configuration rotates: the link is moved aside
    fib_dbg_evtmon_set_capture_activated(kIpv4);
    EXPECT_TRUE(fib_dbg_evtmon_could_save_to_file());
    fib_dbg_evtmon_clear_capture_activated(kIpv4);
    // Rotation renames the link itself, so its target keeps both its name and its content, and the
    // plain name becomes a new regular file.
    EXPECT_TRUE(fs::is_symlink(file("fib_mgr.ipv4.rtupd.add.01")));
    EXPECT_TRUE(fs::is_regular_file(file("fib_mgr.ipv4.rtupd.add")));
    EXPECT_EQ(fs::file_size(outside), 0u);

    // The directory replaced by a link to another one.
    const fs::path elsewhere = fs::path(root_) / "elsewhere";
    fs::create_directories(elsewhere);
    fs::rename(dir(), fs::path(root_) / "saved");
    fs::create_directory_symlink(elsewhere, dir());
    // A new value makes the next activation a first one, so rotation and creation are both
    // attempted with the directory replaced by a link.
    ASSERT_EQ(set(value), 0u);
    fib_dbg_evtmon_set_capture_activated(kIpv4);
    EXPECT_FALSE(fib_dbg_evtmon_could_save_to_file());
    fib_dbg_evtmon_clear_capture_activated(kIpv4);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // Removing a symbolic link leaves its target alone. The real directory then gets its name
    // back, because the tests that follow share this root.
    fs::remove(dir());
    fs::rename(fs::path(root_) / "saved", dir());
    fs::remove(outside);
}

// The platform-update failure monitor: a file per manager thread, changed at 1,048,577 bytes.
TEST_F(Evtmon, PlatformUpdateFailureMonitor) {
    // Follows one failure monitor from activation through a change of file to its end. It needs no
    // operator value and is switched on by a call on the manager thread.
    EXPECT_FALSE(fib_dbg_pd_update_dbgout_is_enabled());
    fib_dbg_pd_update_activate(kIpv4, FIB_DATA_TYPE_LEAF, 1);
    ASSERT_TRUE(fib_dbg_pd_update_dbgout_is_enabled());
    const fs::path f =
        file(std::string("fib_mgr.0_256_CPU0.ipv4.") + fib_dbg_fmt_data_type(FIB_DATA_TYPE_LEAF));
    ASSERT_TRUE(fs::exists(f));
    EXPECT_EQ(fib_dbg_evtmon_get_file_ptr() != nullptr, true);
    const std::string banner = read_file(f);
    // Searching backwards from position 0 can only succeed at the very start, so this checks that
    // the file begins with the banner without comparing the traceback that follows it.
    EXPECT_EQ(banner.rfind(std::string(78, '=') + "\n*** PD Update failed ***\nTraceback: 0x", 0), 0u)
        << banner;

    fib_dbgout_pd_update_wrapper(kIpv4, nullptr, nullptr, 0, "Platform update: %s", "leaf");
    // Taken before the library call below, so it holds only what the wrapper wrote. The wrapper
    // puts a line break after its prefix, and the text starts on the next line.
    const std::string two = read_file(f).substr(banner.size());
    // Library print sites that show platform-update detail copy it to the monitor.
    EXPECT_EQ(fib_cl_attribute_tree_root_lookup(kMpls, 0), nullptr);
    EXPECT_NE(read_file(f).find(" FIB-ATTRIBUTE: AttrTreeRoot Lookup: Failed: invalid protocol:2\n"),
              std::string::npos);
    EXPECT_NE(two.find(" [Th:"), std::string::npos);
    EXPECT_NE(two.find(", Pr:ipv4] \n Platform update: leaf\n"), std::string::npos) << two;

    // Lines up to 1,048,576 bytes in all keep the file; the byte after changes it.
    const uintmax_t start = fs::file_size(f);
    fib_dbg_dbgout_to_file_pd_update("%s", "x");
    // Measures what the writer adds to a line, by writing one character and subtracting it from
    // the growth of the file. A text of n characters then costs n plus this amount, which lets the
    // next steps hit the limit exactly.
    const uintmax_t overhead = fs::file_size(f) - start - 1;  // node, time, blanks, newline
    // The banner does not count towards the limit, so it is left out of the running total.
    uintmax_t total = fs::file_size(f) - banner.size();
    // Each line adds exactly 1,000 bytes, and the loop stops with between 1,000 and 1,999 bytes
    // left. That leaves the last line enough room for its overhead, and its length is chosen so
    // that the total becomes 1,048,576.
    while (1048576 - total >= 2000) {
        fib_dbg_dbgout_to_file_pd_update("%s", std::string(1000 - overhead, 'y').c_str());
        total += 1000;
    }
    fib_dbg_dbgout_to_file_pd_update("%s", std::string(1048576 - total - overhead, 'z').c_str());
    EXPECT_FALSE(fs::exists(f.string() + ".01"));
    fib_dbg_dbgout_to_file_pd_update("%s", "over");
    ASSERT_TRUE(fs::exists(f.string() + ".01"));
    const std::string old = read_file(f.string() + ".01");
    EXPECT_EQ(old.substr(old.size() - 79), std::string(78, '*') + "\n");
    // The new file holds only its opening rule, so the line that passed the limit was still
    // written to the old file, ahead of its closing row of asterisks.
    EXPECT_EQ(read_file(f), std::string(78, '=') + "\n");

    // A stored traceback is written when the monitor ends; the file is closed.
    EXPECT_GT(fib_dbg_log_traceback(), 0u);
    // The traceback logged just before is only stored at that point. It reaches the file here, as
    // the "Accessor failed" section, before the file is closed.
    fib_dbg_pd_update_deactivate();
    EXPECT_FALSE(fib_dbg_pd_update_dbgout_is_enabled());
    EXPECT_EQ(fib_dbg_evtmon_get_file_ptr(), nullptr);
    EXPECT_NE(read_file(f).find("*** Accessor failed ***\nTraceback: 0x"), std::string::npos);

    // The main thread has a slot of its own; other threads have none.
    std::thread([] {
        // This thread has not registered yet, so activation finds no slot and opens no file. Once
        // it has registered as the main thread, the same call does open one, and protocol 3
        // appears in its name as "common".
        fib_dbg_pd_update_activate(3, FIB_DATA_TYPE_LEAF, 1);
        EXPECT_EQ(fib_dbg_evtmon_get_file_ptr(), nullptr);
        fib_dbg_pd_update_deactivate();
        ASSERT_EQ(fib_mgr_set_thread_id(FIB_MGR_THREAD_ID_MAIN), 0u);
        fib_dbg_pd_update_activate(3, FIB_DATA_TYPE_LEAF, 1);
        EXPECT_NE(fib_dbg_evtmon_get_file_ptr(), nullptr);
        fib_dbg_pd_update_deactivate();
    }).join();
    EXPECT_TRUE(fs::exists(
        file(std::string("fib_mgr.0_256_CPU0.common.") + fib_dbg_fmt_data_type(FIB_DATA_TYPE_LEAF))));
}

}  // namespace
