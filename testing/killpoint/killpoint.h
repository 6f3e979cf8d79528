// Kill-point, random-kill and damage helpers for every writer of shared memory.
//
// A writer holding a window lock can die at any instruction; the next writer must find the
// structure sound. The helpers run a structure's own operation and its own check:
//   - kill_points: a forked child runs the operation single-stepped under ptrace. After every
//     `stride`-th instruction (and after the last) the parent forks a taker-over that sees the
//     shared memory as the child left it, in a private copy, with every robust lock the child
//     held (window locks and allocator locks) marked as the kernel marks the locks of a dead
//     thread: its lock calls get the lock back from a dead holder, it runs the next writer's
//     operations and the check. The child
//     then takes its next step; nothing the taker-over did reaches the shared memory, and the
//     child's operation, run to its end, is in it when kill_points returns. Asked to, it kills
//     the child for real at one kill point instead: the kernel marks the robust locks the dead
//     child held, the taker-over finds them so, and the run ends there.
//   - random_kills: a child churns operations in a loop and is SIGKILLed after a random number
//     of acknowledged operations, counted from the moment it says (through a pipe) that it is
//     inside its loop; the parent takes over for real and checks.
//   - damage: in a forked child with an alarm, random words of the structure's blocks are
//     overwritten (in a private copy) with a node address, a misaligned or wild address, a huge
//     count or a self link; then the readers and the next writer run. A crash or a hang counts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace killpoint {

// What a check found after a takeover.
struct Found {
    std::string fault;     // "" when the structure is sound
    bool applied = false;  // the interrupted operation is there (wholly); else wholly absent
    long leaked = 0;       // blocks the dead writer left held by no one, after any reclaim
};

// Runs in the taker-over; `finished`: the operation had returned before the kill.
using Check = std::function<Found(bool finished)>;

struct KillPointReport {
    long instructions = 0;  // instructions the operation took
    long tried = 0;         // kill points taken over and checked
    long applied = 0;       // of those, the operation was there
    long absent = 0;
    long broken = 0;        // checks that found a fault, crashed or hung
    long leaky = 0;         // kill points after which a block was left held by no one
    // Of those, kill points at which the writer did not hold an allocator lock: a block lost
    // there is a fault of the writer (a block a writer keeps must be named, from the allocator's
    // lock on, by a note the next writer reclaims: pagebay_malloc_noted).
    long leaky_outside_allocator = 0;
    std::string first_fault;
    std::string skipped;    // non-empty: ptrace is not available here (the test should skip)
    long holding = 0;       // kill points at which the writer held a robust lock
    bool killed = false;    // the writer was SIGKILLed at the kill point `real_kill_at` asked for
};

// A block of shared memory (of the structure, or of the window service's control block).
struct Block {
    void *at;
    std::size_t bytes;
};

// Kill points tried: after every instruction that changed a byte of `watch` (the words the
// structure and its window's control block hold: a kill between two instructions that change
// none of them leaves what the one before left), and after every `stride`-th instruction in any
// case. KILLPOINT_STRIDE=n in the environment overrides the stride (1: every instruction).
// The thread-checker build takes the stride's points only (its interceptors make watching slow).
// `real_kill_at` = n > 0: the kill points before are passed by; at the n-th kill point at which
// the writer holds a robust lock (a window or allocator lock, taken or being taken) it is
// SIGKILLed and reaped instead of stopped (the kernel walks its robust-lock list as at any
// death), the taker-over finds its locks as the kernel left them (nothing is marked for it) and
// the run ends; the shared memory then holds what the dead writer left, its locks to be
// recovered by the next taker here too. A run without that many such points ends unkilled.
KillPointReport kill_points(const std::function<void()> &op, const Check &check, long stride = 1,
                            const std::vector<Block> &watch = {}, long real_kill_at = 0);

// The control block of the window whose first byte is `window` (the window lock, the
// allocator's state): the part of the window's mapping in front of it.
Block control_block_of(const void *window);

// Allocator locks taken over from a dead holder so far, summed over every window this process
// has attached. With `take` each window's allocator lock is taken first, so a lock that a killed
// writer held (or was taking) is taken over now and counted: the count rises exactly when a
// writer died inside an allocator lock since the last look.
long allocator_takeovers(bool take);

// One line of a report's counts: instructions, kill points tried, done, not, broken, leaky.
std::string summary(const KillPointReport &r);

// Shared with the churning child: it calls begin() and end() around each operation; its first
// begin() tells the parent that it is inside its loop. A round does a bounded number of
// operations (begin() waits for the kill after them), however slowly the parent gets to it.
struct Churn {
    std::atomic<long> ops{0};    // operations acknowledged
    std::atomic<int> in_op{0};   // an operation is in progress
    std::atomic<long> user[8];   // for the churn and its check (what it acknowledged)
    std::atomic<long> limit{0};  // begin() waits for the kill once this many are done
    void begin();
    void end();
};

struct StressReport {
    long kills = 0;
    long in_op = 0;  // kills that landed inside an operation
    long ops = 0;    // operations acknowledged
    long broken = 0;
    std::string first_fault;
};

// `rounds` children run `churn` (never returning); each is killed after a random number of
// operations below `max_ops` (and a random few microseconds) once it is ready; then `check` runs
// here, as the next writer, with `in_op` telling whether an operation was interrupted.
StressReport random_kills(int rounds, const std::function<void(Churn &)> &churn,
                          const std::function<std::string(Churn &, bool in_op)> &check, long max_ops,
                          unsigned seed);

struct DamageReport {
    long trials = 0;
    long crashed = 0;
    long hung = 0;
    std::string first_fault;
};

// `trials` forked children, each overwriting `words` random aligned words of `blocks` (with a
// value taken from `addresses`, a misaligned or wild address, a huge count or the word's own
// address), then running `use` (readers and the next writer) under an alarm of `seconds`.
DamageReport damage(const std::vector<Block> &blocks, const std::vector<std::uintptr_t> &addresses,
                    const std::function<void()> &use, int trials, int words, unsigned seed, int seconds = 10);

// Replaces every shared mapping of this process by a private copy of what it holds now (used
// by the taker-overs and the damage trials; exposed for tests that fork on their own).
void privatise_shared_memory();

// Unoptimised and sanitizer builds run many times more instructions, each slower: a factor
// to divide round counts by and multiply strides with.
int slow_build_factor();

}  // namespace killpoint
