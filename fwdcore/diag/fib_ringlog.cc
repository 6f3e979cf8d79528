// Trace buffers: configuration tables, the trace wrapper with its packed record form, the
// unpacker, and the start and stop of the buffer set.
#include "fib_ringlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/diag_state.h"
#include "diag/report.h"
#include "fib_catalogue.h"
#include "fib_fmt_values.h"
#include "fib_vocab.h"
#include "plat/kex_errmsg.h"
#include "plat/path.h"
#include "plat/zerk.h"

FIB_DEFINE_PATH_COPY();


namespace {

// Buffer ids.
// clang-format off
enum : uint32_t {
    kInvalid, kEvtErr, kTbl, kPktDrops, kLib, kTimings, kApiEvents, kApiErrors, kExtclient, kAdjPrefix,
    kKalp, kSvd, kFast, kFrr, kP2mp, kLisp, kPackage, kAssert, kNhid, kTblconv, kTmExtIntf, kExtendedCntr,
    kRare, kInitialRetry, kRepeatedRetry, kNewFast, kMedium, kSlow, kError,
};
// clang-format on
static_assert(kError + 1 == FIB_RINGLOG_BUFFER_COUNT);

constexpr uint32_t kCommon = FIB_PROTOCOL_COMMON;
constexpr const char kMultiplierFile[] = "/tmp/fib_mgr_ringlog_data";
constexpr const char kMultiplierLine[] = "fib_ringlog_multiplier: %u\n";
// An exclusive bound despite the name: read_saved_multiplier accepts 15 and refuses 16.
constexpr uint32_t kMaxSavedMultiplier = 16;
constexpr size_t kPathSize = 64;
constexpr int kMaxPackedArgs = 7;
constexpr size_t kPackedBytes = 7 * sizeof(uint64_t);

uint32_t g_multiplier = 1;
bool g_started = false;
bool g_retry_pass = false;
uint32_t g_retry_count = 0;
// Written by trace points on any thread without a lock: relaxed atomics (a lost increment
// only repeats a number).
std::atomic<uint8_t> g_event_number{0};
// Only packed records take a number from here, so formatted records leave no gap in the sequence.
// Both counters are one byte wide: after 255 comes 0.
std::atomic<uint8_t> g_sequence{0};

constexpr ringlog_tp_t kTpKeepMask = 0x00fffff0ffffffffull;  // bits 0-31 and 36-55
constexpr unsigned kTpProtocolShift = 23;
constexpr ringlog_tp_t kTpRareBit = 1ull << 25;

constexpr unsigned tp_dlt(ringlog_tp_t tp) { return (tp >> 26) & 0x3f; }
constexpr unsigned tp_args(ringlog_tp_t tp) { return (tp >> 32) & 0xf; }
constexpr unsigned tp_strmask(ringlog_tp_t tp) { return (tp >> 40) & 0xff; }
// The count field has two meanings: in a formatted record it is the number of arguments, in a
// packed one the number of words, until fib_ringlog_unpack puts the argument count back.
constexpr ringlog_tp_t with_args(ringlog_tp_t tp, unsigned n) {
    return (tp & ~(0xfull << 32) & ~(0xffull << 56)) | (ringlog_tp_t{n} << 32);
}

// Header bytes of a packed record by argument count (3 bits of count, 3 bits per argument).
constexpr unsigned header_bytes(unsigned n) { return (3 + 3 * n + 7) / 8; }
static_assert(header_bytes(1) == 1 && header_bytes(2) == 2 && header_bytes(4) == 2 && header_bytes(5) == 3 &&
              header_bytes(7) == 3);

// Up to 6 the code is the number of significant bytes. Three bits leave only 7 for anything
// larger, so a value from 2^48 up takes 8 bytes even where 7 would do, and the value 0 takes none.
constexpr unsigned size_code(uint64_t v) {
    if (v == 0) return 0;
    if (v < (1ull << 8)) return 1;
    if (v < (1ull << 16)) return 2;
    if (v < (1ull << 24)) return 3;
    if (v < (1ull << 32)) return 4;
    if (v < (1ull << 40)) return 5;
    if (v < (1ull << 48)) return 6;
    return 7;
}
constexpr unsigned code_bytes(unsigned code) { return code == 7 ? 8 : code; }

// Packs the event and sequence numbers, the header and the values into seven words; returns
// the number of words the record needs. Bytes past the seventh word are not stored.
unsigned pack(uint64_t words[7], const uint64_t *values, unsigned n) {
    uint8_t bytes[kPackedBytes] = {};
    bytes[0] = g_event_number.load(std::memory_order_relaxed);
    bytes[1] = g_sequence.fetch_add(1, std::memory_order_relaxed);
    // For the values 0, 0x12 and 0x123456 the size codes are 0, 1 and 3, so the header is 3 | 1 <<
    // 6 | 3 << 9 = 0x643, stored low byte first as 43 06.
    uint32_t header = n;
    for (unsigned i = 0; i < n; ++i) {
        header |= size_code(values[i]) << (3 + 3 * i);
    }
    const unsigned h = header_bytes(n);
    for (unsigned i = 0; i < h; ++i) {
        bytes[2 + i] = static_cast<uint8_t>(header >> (8 * i));
    }
    size_t pos = 2 + h;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned len = code_bytes(size_code(values[i]));
        for (unsigned b = 0; b < len; ++b, ++pos) {
            // The position keeps counting past the limit while the store is skipped, so the length
            // worked out below still shows that the record did not fit.
            if (pos < kPackedBytes) {
                bytes[pos] = static_cast<uint8_t>(values[i] >> (8 * b));
            }
        }
    }
    for (unsigned w = 0; w < 7; ++w) {
        uint64_t word = 0;
        for (unsigned b = 0; b < 8; ++b) {
            word |= uint64_t{bytes[8 * w + b]} << (8 * b);
        }
        words[w] = word;
    }
    // Equals the total length rounded up to whole words: 8 bytes give l = 6 and (6 + 9) / 8 = 1,
    // 12 bytes give (10 + 9) / 8 = 2. Beyond 56 bytes the result is held at 7.
    const size_t l = pos - 2;
    return l > 54 ? 7 : static_cast<unsigned>((l + 9) / 8);
}

struct Column {
    uint32_t wrapping;
    uint32_t unique;
};

Column cell(uint32_t id, uint32_t protocol) {
    return {fib_dbg_ringlog_buffer2entry_cnt[id][0][protocol],
            fib_dbg_ringlog_buffer2entry_cnt[id][1][protocol]};
}

// Entries times a configured factor, saturated instead of wrapping.
uint32_t scaled(uint64_t value, uint64_t factor) {
    // The 64-bit product can itself wrap, which dividing it back reveals. 512 entries times
    // 0x40000000 is 2^39, whose low 32 bits are 0, so a plain cast would ask for no entries at
    // all; here the result is UINT32_MAX.
    const uint64_t v = value * factor;
    return factor != 0 && v / factor != value ? UINT32_MAX
                                              : static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX));
}

uint32_t string_bytes(uint32_t id, uint32_t entries, bool unique) {
    if (entries == 0) {
        return 0;
    }
    // The ratio is entries per string and wins over the fixed counts. 18432 entries at ratio 16
    // give 1152 strings, at 8 bytes each 9216 bytes. With ratio 0 and a fixed count of 128 strings
    // of 16 bytes, the size is 2048 for any non-zero number of entries.
    const uint32_t ratio = fib_dbg_ringlog_buffer_string_ratio[id];
    const uint32_t strings = ratio != 0 ? entries / ratio
                                        : (unique ? fib_dbg_ringlog_buffer_unique_string_count[id]
                                                  : fib_dbg_ringlog_buffer_wrapping_string_count[id]);
    return scaled(fib_dbg_ringlog_buffer_string_average_length[id], strings);
}

const char *buffer_name(uint32_t id) { return fib_ringlog_buffer_id_t_get_string(id); }

// Reports tables that contradict each other, a ratio next to fixed counts or strings without a
// length, but stops nothing: string_bytes still works out a size, in which the ratio wins and a
// length of 0 gives no space.
void check_string_config(uint32_t id) {
    const uint32_t ratio = fib_dbg_ringlog_buffer_string_ratio[id];
    const uint32_t wrap = fib_dbg_ringlog_buffer_wrapping_string_count[id];
    const uint32_t uniq = fib_dbg_ringlog_buffer_unique_string_count[id];
    const uint32_t avg = fib_dbg_ringlog_buffer_string_average_length[id];
    if (ratio != 0 && (wrap != 0 || uniq != 0)) {
        FIB_REPORT("buf_id %s has str_ratio %u wrap_str_cnt %u uniq_str_cnt %u", buffer_name(id), ratio, wrap,
                   uniq);
    }
    if ((ratio != 0 || wrap != 0 || uniq != 0) && avg == 0) {
        FIB_REPORT("buf_id %s has str_ratio %u wrap_str_cnt %u uniq_str_cnt %u avg_str_len %u",
                   buffer_name(id), ratio, wrap, uniq, avg);
    }
}

// Opens the multiplier file refusing links and anything but a regular file: it lives in a
// directory every user can write to.
int open_multiplier_file(int flags) {
    char path[256];
    if (plat_map_path(kMultiplierFile, path, sizeof path) == nullptr) {
        return -1;
    }
    // Non-blocking, so that a FIFO placed there cannot hold the start-up.
    const int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    // The type is checked on the open descriptor, so the file cannot be swapped between check and
    // use. F_SETFL then drops O_NONBLOCK, which is needed only for the open itself.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, flags & O_ACCMODE) != 0) {
        close(fd);
        // close may change errno, and read_saved_multiplier stays silent on ENOENT, so a definite
        // other value is set for a refused file.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

void read_saved_multiplier() {
    const int fd = open_multiplier_file(O_RDONLY);
    if (fd < 0) {
        if (errno != ENOENT) {
            FIB_REPORT("get saved ringlog multiplier failed");
        }
        return;
    }
    char line[64] = {};
    const ssize_t n = read(fd, line, sizeof line - 1);
    close(fd);
    unsigned value = 0;
    char nl = 0;
    // %c has to read the newline, so a line that was cut short or has text after the number is
    // refused. On any refusal g_multiplier keeps the value it had.
    if (n <= 0 || std::sscanf(line, "fib_ringlog_multiplier: %u%c", &value, &nl) != 2 || nl != '\n' ||
        value >= kMaxSavedMultiplier) {
        FIB_REPORT("get saved ringlog multiplier failed");
        return;
    }
    g_multiplier = value;
}

void write_saved_multiplier() {
    const int fd = open_multiplier_file(O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) {
        return;
    }
    char line[64];
    const int n = std::snprintf(line, sizeof line, kMultiplierLine, g_multiplier);
    if (n > 0 && write(fd, line, static_cast<size_t>(n)) != n) {
        FIB_REPORT("save ringlog multiplier failed");
    }
    close(fd);
}

// Closes every buffer of a start that failed; columns of one buffer may share a handle.
void close_all(ringlog_st *handles[FIB_RINGLOG_BUFFER_COUNT][FIB_RINGLOG_PROTOCOLS]) {
    for (uint32_t id = 0; id < FIB_RINGLOG_BUFFER_COUNT; ++id) {
        for (uint32_t p = 0; p < FIB_RINGLOG_PROTOCOLS; ++p) {
            ringlog_st *h = handles[id][p];
            // Closes a handle at its first column only. Init copies handles only between the
            // columns of one buffer, so searching the earlier columns of the same row is enough.
            if (h != nullptr && std::find(handles[id], handles[id] + p, h) == handles[id] + p) {
                ringlog_close(h);
            }
        }
    }
}

}  // namespace

extern "C" {

// clang-format off
// Debug type to buffer.
const uint32_t fib_dbg_ringlog_dlt2buffer[FIB_DLT_COUNT] = {
    kEvtErr, kEvtErr, kTbl, kPktDrops, kPktDrops, kLib, kTimings, kExtclient, kApiEvents, kInvalid,
    kInvalid, kInvalid, kInvalid, kApiErrors, kAdjPrefix, kFast, kKalp, kFrr, kP2mp, kSvd,
    kLisp, kInvalid, kAssert, kInvalid, kPackage, kNhid, kTblconv, kInvalid, kInvalid, kTmExtIntf,
    kInvalid, kExtendedCntr, kRare, kInvalid, kInvalid, kInitialRetry, kRepeatedRetry, kNewFast, kMedium, kSlow,
    kError,
};

#define FIB_RL_COMMON(wrap, uniq) {{0, 0, 0, wrap}, {0, 0, 0, uniq}}
const uint32_t fib_dbg_ringlog_buffer2entry_cnt[FIB_RINGLOG_BUFFER_COUNT][2][FIB_RINGLOG_PROTOCOLS] = {
    FIB_RL_COMMON(0, 0),      FIB_RL_COMMON(18432, 1024), FIB_RL_COMMON(73728, 1024), FIB_RL_COMMON(512, 32),
    FIB_RL_COMMON(2048, 512), FIB_RL_COMMON(1, 0),        FIB_RL_COMMON(2048, 512),   FIB_RL_COMMON(2048, 512),
    FIB_RL_COMMON(2048, 512), FIB_RL_COMMON(8192, 512),   FIB_RL_COMMON(32768, 1024), FIB_RL_COMMON(2048, 64),
    FIB_RL_COMMON(65536, 64), FIB_RL_COMMON(4048, 512),   FIB_RL_COMMON(8192, 512),   FIB_RL_COMMON(8192, 512),
    FIB_RL_COMMON(128, 32),   FIB_RL_COMMON(512, 128),    FIB_RL_COMMON(4096, 128),   FIB_RL_COMMON(10240, 128),
    FIB_RL_COMMON(512, 32),   FIB_RL_COMMON(16384, 0),    FIB_RL_COMMON(1024, 64),    FIB_RL_COMMON(16384, 0),
    FIB_RL_COMMON(32768, 0),  FIB_RL_COMMON(8192, 0),     FIB_RL_COMMON(2048, 512),   FIB_RL_COMMON(2048, 512),
    FIB_RL_COMMON(2048, 512),
};
#undef FIB_RL_COMMON

// A 1 lets a buffer have columns of its own per protocol; where it is 0, init reports entries
// outside the common column. The same flag decides whether the buffer's path can name a protocol.
const uint32_t fib_dbg_ringlog_buffer_per_protocol[FIB_RINGLOG_BUFFER_COUNT] = {
    0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
const uint8_t fib_dbg_ringlog_buffer_string_ratio[FIB_RINGLOG_BUFFER_COUNT] = {
    0, 16, 16, 0, 16, 0, 16, 16, 16, 16, 16, 16, 16, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
const uint16_t fib_dbg_ringlog_buffer_wrapping_string_count[FIB_RINGLOG_BUFFER_COUNT] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
const uint16_t fib_dbg_ringlog_buffer_unique_string_count[FIB_RINGLOG_BUFFER_COUNT] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
const uint8_t fib_dbg_ringlog_buffer_string_average_length[FIB_RINGLOG_BUFFER_COUNT] = {
    0, 8, 8, 0, 8, 0, 8, 8, 8, 8, 8, 8, 8, 0, 0, 8, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
const uint8_t fib_dbg_ringlog_buffer_args_count[FIB_RINGLOG_BUFFER_COUNT] = {
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 3, 7, 7, 7, 3, 7, 7, 7, 7, 7, 7, 7,
};

// clang-format on
ringlog_st *fib_ringlog_bufs_array[FIB_RINGLOG_PROTOCOLS][FIB_DLT_COUNT];

ringlog_st *(*fib_ringlog_bufs_array_getfn(void))[FIB_DLT_COUNT] { return fib_ringlog_bufs_array; }

void fib_ringlog_wrapper(ringlog_st *buffer, ringlog_tp_t tp, unsigned protocol, ...) {
    if (protocol >= FIB_RINGLOG_PROTOCOLS) {
        return;  // a trace never fails; a row that does not exist has no buffer
    }
    // The caller's buffer wins over the rare bit, and the rare bit over the type field: a point
    // with the rare bit and type 63 still reaches the rare buffer.
    if (buffer == nullptr) {
        const unsigned type = (tp & kTpRareBit) != 0 ? FIB_DLT_RARE : tp_dlt(tp);
        if (type >= FIB_DLT_COUNT) {
            return;  // the 6-bit field holds types the table has no column for
        }
        buffer = fib_ringlog_bufs_array[protocol][type];
        if (buffer == nullptr) {
            return;
        }
    }
    const unsigned n = tp_args(tp);
    ringlog_tp_t stored =
        (tp & kTpKeepMask & ~(3ull << kTpProtocolShift)) | (ringlog_tp_t{protocol} << kTpProtocolShift);
    // Replaces even a buffer the caller passed. It comes after the lookup above, so a point whose
    // type has no buffer is dropped during a retry pass as well. Counts up to 9 go to the initial
    // retry buffer, from 10 on to the repeated one.
    if (g_retry_pass) {
        buffer = fib_ringlog_bufs_array[protocol]
                                       [g_retry_count <= 9 ? FIB_DLT_INITIAL_RETRY : FIB_DLT_REPEATED_RETRY];
        if (buffer == nullptr) {
            return;
        }
    }
    va_list args;
    va_start(args, protocol);
    // Strings cannot go through the number packing, and a point without arguments has nothing to
    // pack. Both hand the unread argument list to vringstr and keep n as the argument count.
    if (tp_strmask(tp) != 0 || n == 0) {
        vringstr(buffer, with_args(stored, n), args);
        va_end(args);
        return;
    }
    if (n > kMaxPackedArgs) {
        va_end(args);
        FIB_FATAL("count <= 7");
    }
    uint64_t values[kMaxPackedArgs];
    for (unsigned i = 0; i < n; ++i) {
        // Each argument is read as 64 bits wide, so callers must pass uint64_t values; a plain int
        // here would be undefined behaviour.
        values[i] = va_arg(args, uint64_t);
    }
    va_end(args);
    uint64_t w[7];
    const unsigned words = pack(w, values, n);
    _ringstr(buffer, with_args(stored, words), w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
}

// Turns a packed record back into its arguments in place and returns the event number in the high
// byte, the sequence number in the low one. The entry must come from the packed branch of the
// wrapper: a formatted record has its arguments where this looks for the header.
uint16_t fib_ringlog_unpack(ringlog_entry_st *entry) {
    if (entry == nullptr) {
        return 0;
    }
    // Copied out first, because the arguments are written over the same entry->data.
    uint8_t bytes[kPackedBytes];
    for (unsigned w = 0; w < 7; ++w) {
        for (unsigned b = 0; b < 8; ++b) {
            bytes[8 * w + b] = static_cast<uint8_t>(entry->data[w] >> (8 * b));
        }
    }
    const uint16_t numbers = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    const unsigned n = bytes[2] & 7u;
    if (n != 0) {
        const unsigned h = header_bytes(n);
        uint32_t header = 0;
        for (unsigned i = 0; i < h; ++i) {
            header |= uint32_t{bytes[2 + i]} << (8 * i);
        }
        size_t pos = 2 + h;
        uint64_t values[kMaxPackedArgs] = {};
        for (unsigned i = 0; i < n; ++i) {
            const unsigned len = code_bytes((header >> (3 + 3 * i)) & 7u);
            for (unsigned b = 0; b < len; ++b, ++pos) {
                // A record cut at the seventh word reads the missing bytes as 0.
                if (pos < kPackedBytes) {
                    values[i] |= uint64_t{bytes[pos]} << (8 * b);
                }
            }
        }
        std::copy(values, values + n, entry->data);
    }
    // From here the count field holds arguments instead of words. A second call on the same entry
    // would take the first argument for the numbers and header, so a record can be unpacked only
    // once.
    entry->tp = with_args(entry->tp, n);
    return numbers;
}

void fib_ringlog_evt_num_inc(void) {
    g_event_number.fetch_add(1, std::memory_order_relaxed);
    g_sequence.store(0, std::memory_order_relaxed);
}

void fib_dbg_ringlog_retry_start(void) { g_retry_pass = true; }
void fib_dbg_ringlog_retry_end(void) { g_retry_pass = false; }
void fib_dbg_ringlog_retry_cnt(uint32_t count) { g_retry_count = count; }

uint32_t fib_ringlog_multiplier_get(void) { return g_multiplier; }
void fib_ringlog_multiplier_set(uint32_t multiplier) { g_multiplier = multiplier; }

uint32_t fib_dbg_ringlog_buffer_id_from_dlt_type(uint32_t dlt) {
    if (dlt >= FIB_DLT_COUNT) {
        FIB_REPORT("ltype %d not valid", static_cast<int>(dlt));
        return kInvalid;
    }
    return fib_dbg_ringlog_dlt2buffer[dlt];
}

bool fib_dbg_ringlog_debug_only(uint32_t dlt) {
    return dlt >= FIB_DLT_COUNT || fib_dbg_ringlog_dlt2buffer[dlt] == kInvalid;
}

size_t fib_dbg_ringlog_get_buffer_path(uint32_t protocol, uint32_t buffer_id, char *buf, size_t size) {
    char *p = buf;
    size_t left = size;
    // Relies on each formatter returning no more than the room it was given, or left would wrap
    // around. A path that is cut then returns size itself: 8 bytes hold "fib/com" and the result
    // is 8.
    auto advance = [&](size_t n) {
        p += n;
        left -= n;
    };
    advance(fib_snprintf(p, left, "fib/"));
    const bool per_protocol =
        buffer_id < FIB_RINGLOG_BUFFER_COUNT && fib_dbg_ringlog_buffer_per_protocol[buffer_id] != 0;
    // Protocol 0 with evt_err gives fib/IPv4/evt_err. A buffer that is not split gives common for
    // any protocol, and an unknown protocol on a split buffer is reported and leaves the segment
    // empty, as in fib//evt_err.
    if (per_protocol && protocol <= FIB_PROTOCOL_MPLS) {
        advance(fib_fmt_protocol(p, left, protocol));
    } else if (per_protocol && protocol > kCommon) {
        FIB_REPORT("Unexpected proto %d", static_cast<int>(protocol));
    } else {
        advance(fib_snprintf(p, left, "common"));
    }
    advance(fib_snprintf(p, left, "/"));
    advance(fib_fmt_ringlog_buffer_id(p, left, buffer_id));
    return size - left;
}

zerkno fib_ringlog_init(int read_saved) {
    if (g_started) {
        return 0;
    }
    const bool fib_mgr = fib::diag::process_is_fib_mgr();
    if (read_saved != 0 && fib_mgr) {
        read_saved_multiplier();
    }
    ringlog_st *handles[FIB_RINGLOG_BUFFER_COUNT][FIB_RINGLOG_PROTOCOLS] = {};
    for (uint32_t id = 0; id < FIB_RINGLOG_BUFFER_COUNT; ++id) {
        check_string_config(id);
        int widest = -1;
        for (uint32_t p = 0; p < FIB_RINGLOG_PROTOCOLS; ++p) {
            const Column c = cell(id, p);
            if (p != kCommon && fib_dbg_ringlog_buffer_per_protocol[id] == 0 &&
                (c.wrapping != 0 || c.unique != 0)) {
                FIB_REPORT(
                    "buf_id %s requested %u wrapping & %u unique entries for protocol %d, but is not defined "
                    "with seperate trace buffers per protocol",
                    buffer_name(id), c.wrapping, c.unique, static_cast<int>(p));
            }
            if (c.wrapping == 0 && c.unique == 0) {
                continue;
            }
            char path[kPathSize];
            fib_dbg_ringlog_get_buffer_path(p, id, path, sizeof path);
            // Unique entries and their strings keep the configured size; only the wrapping side
            // grows. At multiplier 3 the 73728 entries of tbl become 221184 and their 36864 string
            // bytes 110592.
            const zerkno err = ringlog_init4(path, c.unique, string_bytes(id, c.unique, true),
                                             scaled(c.wrapping, g_multiplier),
                                             scaled(string_bytes(id, c.wrapping, false), g_multiplier), 0,
                                             &handles[id][p], fib_dbg_ringlog_buffer_args_count[id]);
            if (err != 0) {
                handles[id][p] = nullptr;
                kex_errmsg(kex_msg_rec_fib_init_getfn(), kex_msg_rec_fib_init_getfn()->severity,
                           "ringlog initialization failed", zerk_strerror(err));
                // fib_ringlog_bufs_array is filled only after every open has succeeded, so closing
                // here leaves no trace point holding a dead handle.
                close_all(handles);
                return err;
            }
            if (widest < 0 || c.wrapping > cell(id, static_cast<uint32_t>(widest)).wrapping) {
                widest = static_cast<int>(p);
            }
        }
        // Lends the widest buffer to the protocols that have none of their own, which is why
        // close_all and fib_ringlog_term must look for repeated handles.
        if (widest >= 0) {
            for (uint32_t p = 0; p < FIB_RINGLOG_PROTOCOLS; ++p) {
                if (handles[id][p] == nullptr) {
                    handles[id][p] = handles[id][widest];
                }
            }
        }
    }
    for (uint32_t p = 0; p < FIB_RINGLOG_PROTOCOLS; ++p) {
        for (uint32_t t = 0; t < FIB_DLT_COUNT; ++t) {
            const uint32_t id = fib_dbg_ringlog_dlt2buffer[t];
            fib_ringlog_bufs_array[p][t] = id != kInvalid ? handles[id][p] : nullptr;
            if (id != kInvalid && handles[id][p] == nullptr) {
                FIB_REPORT("Missing ringlog buffer for buf_id %s debug %s proto %d", buffer_name(id),
                           fib_dlt_type_get_string(t), static_cast<int>(p));
            }
        }
    }
    // Saved only after a full start, and whether or not the file was read, so refused content is
    // replaced by the value in use.
    if (fib_mgr) {
        write_saved_multiplier();
    }
    g_started = true;
    return 0;
}

// Finds handles only through fib_ringlog_bufs_array, so a buffer that init opens needs at least
// one debug type mapped to it, or it would stay open.
void fib_ringlog_term(void) {
    if (!g_started) {
        return;
    }
    ringlog_st *closed[FIB_RINGLOG_PROTOCOLS * FIB_DLT_COUNT];
    size_t n_closed = 0;
    for (auto &row : fib_ringlog_bufs_array) {
        for (ringlog_st *&h : row) {
            // One handle stands in several rows and under several types, such as types 0 and 1 for
            // evt_err, so the search covers all handles closed so far and not just the current
            // row.
            if (h != nullptr && std::find(closed, closed + n_closed, h) == closed + n_closed) {
                ringlog_close(h);
                closed[n_closed++] = h;
            }
            h = nullptr;
        }
    }
    g_started = false;
}

}  // extern "C"
