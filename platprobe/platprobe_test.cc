// platprobe as the system runs it: a child process with a command line and an environment,
// judged by its standard output, standard error and exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_tmp.h"

namespace {

struct Outcome {
    std::string out, err;
    int status = -1;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts the program with its two output streams sent to files in a fresh directory, waits for it,
// then reads the files back and removes them. If the spawn fails, status keeps its initial -1,
// which no finished child can produce.
Outcome run(const std::vector<std::string> &args, const std::string &pax) {
    const std::string dir = fwd::testing::make_temp_dir("platprobe_test_");
    EXPECT_NE(dir, "");
    const std::string out = dir + "/out", err = dir + "/err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptors 1 and 2 are opened in the child only, so the test's own output stays where it
    // was.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The argument vector starts with the program's path and must end with a null pointer; the
    // strings stay owned by args, which outlives the spawn.
    std::vector<char *> argv{const_cast<char *>(PLATPROBE)};
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // The environment is built from nothing, so a PLAT_PAX set around the test run cannot reach
    // the child. The library path is passed on for the child's shared libraries.
    std::vector<std::string> env_text{"PATH=/usr/bin:/bin"};
    if (const char *ld = std::getenv("LD_LIBRARY_PATH"))
        env_text.push_back(std::string("LD_LIBRARY_PATH=") + ld);
    if (!pax.empty()) env_text.push_back("PLAT_PAX=" + pax);
    // Pointers are taken only once env_text is complete, because a later push_back could move the
    // strings and leave them dangling.
    std::vector<char *> envp;
    for (auto &e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    Outcome r;
    if (posix_spawn(&pid, PLATPROBE, &fa, nullptr, argv.data(), envp.data()) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        // An exit status lies between 0 and 255, so adding 1000 keeps a death by signal apart:
        // signal 11 gives 1011.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp(out);
    r.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    // rmdir removes only an empty directory, so both files have to go first.
    rmdir(dir.c_str());
    return r;
}

const std::string kRule = "*****************************************\n";
// These strings are built at start-up in the order they are defined, so each must come after the
// ones it is made from.
const std::string kHeader = kRule + "Testing \"pax_psu_set_psu_mode\"\n";
const std::string kInitPass = "\tTest \"PAX_CHECK_LIB_INIT test for above test\": Passed\n";
// The header appears twice because run_birch prints it before each pair of checks, and the two
// pairs add up to the 4 passes.
const std::string kBirchOk = kHeader + "\tTest \"Set psu mode groud_id_to_index\" Passed\n" + kInitPass +
                             kHeader + "\tTest \"Set psu mode pax_validate_and_get_group_and_obj\" Passed\n" +
                             kInitPass + kRule + "\nTests passed: 4; Tests failed: 0\n";
const std::string kZero = kRule + "\nTests passed: 0; Tests failed: 0\n";
const std::string kUsage =
    "Usage: pax_api_test <platform>\n\t<platform> supported are alder, birch, cedar, hazel.\n";
const std::string kUnknown = "<platforms> supported are alder, birch, cedar, hazel.\n";

struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string pax;
    std::string out;  // whole standard output, or a part of it when `part`
    // Set when only a stretch of the output matters; otherwise the whole text must match.
    bool part;
    std::string err;
    int status;
};

TEST(Platprobe, CommandLinesAndPlatformAnswers) {
    // Status 255 is the low byte of -1. In the PLAT_PAX items, "@1" and "@4" pick the first and
    // the fourth mode call, so the same function can fail in one check and pass in the others. The
    // empty-slot case ends with 1 because 268436481 is 0x10000401, and the start-up case ends with
    // 1 because 0x10000800 has a zero low byte.
    const Case cases[] = {
        {"no argument", {}, "", kUsage, false, "", 255},
        {"two arguments", {"birch", "alder"}, "", kUsage, false, "", 255},
        {"unknown name", {"x"}, "", kUnknown, false, "", 255},
        {"longer than the name", {"birchx"}, "", kUnknown, false, "", 255},
        {"empty is alder", {""}, "", kZero, false, "", 0},
        {"cedar", {"cedar"}, "", kZero, false, "", 0},
        {"hazel prefix", {"ha"}, "", kZero, false, "", 0},
        {"healthy birch", {"birch"}, "", kBirchOk, false, "", 0},
        {"b is birch", {"b"}, "", kBirchOk, false, "", 0},
        {"first check fails",
         {"birch"},
         "pax_psu_set_psu_mode@1=0",
         "\tTest \"Set psu mode groud_id_to_index\" Failed\n. \t\tReturned rc: Success \t\tExpected rc: No "
         "such group" +
             kInitPass + kHeader + "\tTest \"Set psu mode pax_validate_and_get_group_and_obj\" Passed\n" +
             kInitPass + kRule + "\nTests passed: 3; Tests failed: 1\n",
         true,
         "",
         255},
        {"backplane slot empty",
         {"birch"},
         "slot33.populated=0",
         "Slot is not populated\nAPI sequential_backplane_fru_init failed with error 268436481\n" + kHeader +
             "\tTest \"Set psu mode pax_validate_and_get_group_and_obj\" Passed\n" + kInitPass + kRule +
             "\nTests passed: 4; Tests failed: 0\n",
         true,
         "",
         1},
        {"backplane slot of type 7",
         {"birch"},
         "slot33.type=7",
         "API pax_slot_type_to_group_type failed with error 22\n"
         "API remote_backplane_fru_init failed with error 22\n"
         "API sequential_backplane_fru_init failed with error 22\n",
         true,
         "",
         22},
        // A failure whose low byte is 0 must not read as success.
        {"start-up fails",
         {"birch"},
         "pax_init=0x10000800",
         "",
         false,
         "PAX Init failed with rc : 268437504",
         1},
        {"a later check fails",
         {"birch"},
         "pax_psu_set_psu_mode@4=0",
         "Tests passed: 3; Tests failed: 1\n",
         true,
         "",
         255},
    };
    for (const Case &c : cases) {
        // Adds the case's name to any failure below, since all cases share these lines.
        SCOPED_TRACE(c.what);
        const Outcome r = run(c.args, c.pax);
        EXPECT_EQ(r.status, c.status);
        if (c.part) {
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        // Standard error is compared whole even when the output is matched in part.
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Platprobe, MalformedPlatPaxItemsAreReportedAndIgnored) {
    // Four items separated by semicolons, none of them well formed: "pax_init" has no value and
    // "=5" has no name. The run must look exactly like a healthy one on standard output, and the
    // first and last items must be named on standard error.
    const Outcome r = run({"birch"}, "pax_init;slotx.type=3;pax_psu_set_psu_mode@0=1;=5");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBirchOk);
    EXPECT_NE(r.err.find("PLAT_PAX: ignored item 'pax_init'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("PLAT_PAX: ignored item '=5'"), std::string::npos) << r.err;
}

}  // namespace
