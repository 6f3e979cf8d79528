// The shape every object formatter shares, written once: a cursor that appends within the
// caller's room, and the common pieces (new line at an indentation, object id, pointer, flag
// lists, children, age and parent texts, protocol names, encap-id items, pooled twins).
#pragma once

#include <cstddef>
#include <cstdint>

#include "fib_format.h"
#include "fib_obj_api.h"
#include "fib_types.h"

namespace fib::fmt {

// Extension rings and element chains are followed at most this far (a ring that never closes,
// as another process may leave it, is not followed forever).
inline constexpr uint32_t kMaxExtWalk = 1u << 20;

// Levels: terse 0, 1, 4 (no id, no pointer); detail 2, 3, 4 (children); pointer 2, 3, 5+.
constexpr bool is_detail(fib_dbg_lvl_type level) { return level >= 2 && level <= 4; }
constexpr bool is_pointer_level(fib_dbg_lvl_type level) { return !fib_fmt_level_is_terse(level); }

// A generated flag printer (fib_vocab.h): writes at most `length` characters and a terminator.
using FlagPrinter = size_t (*)(char *buf, uint32_t length, uint32_t mask, const char *separator,
                               const char *empty_text);

// Appends within [base, base + room): every piece is cut at the end of the room, and once the
// room is full every later piece writes nothing. `n` is the count appended so far.
class Out {
public:
    Out(char *buf, size_t room) : base_(buf), room_(buf != nullptr ? room : 0) {}

    char *cur() const { return base_ + n_; }
    size_t left() const { return room_ - n_; }
    size_t count() const { return n_; }
    bool full() const { return n_ == room_; }

    // Counts what a writer appended at cur() (saturated at the room).
    Out &add(size_t k) {
        n_ = k < left() ? n_ + k : room_;
        return *this;
    }
    // Forgets everything appended (the text restarts at byte 0).
    Out &rewind() {
        n_ = 0;
        return *this;
    }

    Out &put(const char *format, ...) __attribute__((format(printf, 2, 3)));
    Out &text(const char *s);
    // "\n" and `indent` blanks; nothing for indentation 0.
    Out &newline(uint32_t indent);
    // " obj-id:[...]" at pointer levels.
    Out &obj_id(fib_dbg_lvl_type level, const fib_base_st *obj);
    // "[%p]" at pointer levels.
    Out &ptr(fib_dbg_lvl_type level, const void *p);
    Out &id_and_ptr(fib_dbg_lvl_type level, const fib_base_st *obj) {
        return obj_id(level, obj).ptr(level, obj);
    }
    // A flag list: the printer is given the room less one, and not called at room 0.
    Out &flags(FlagPrinter printer, uint32_t value, const char *separator, const char *empty_text = "");
    // A child object through fib_fmt_fib_base (so on a new line at `indent`).
    Out &child(uint32_t indent, fib_dbg_lvl_type level, const void *obj);
    // The age text of the header: wall-clock time of the stamp.
    Out &age(const fib_base_st *obj);
    // ", <type> parent:%p" when the tracker has a parent, else " parent:(nil)".
    Out &parent_text(const fib_trkr_st *trkr);
    // `label` and the encap id, unless it is the no-encap-id value.
    Out &encap_id_item(const char *label, uint64_t encap_id);

    // Runs a writer fn(cur, left, args...) and counts what it appended.
    template <typename Fn, typename... Args>
    Out &call(Fn fn, Args... args) {
        if (left() == 0) {
            return *this;
        }
        return add(fn(cur(), left(), args...));
    }

private:
    char *base_;
    size_t room_;
    size_t n_ = 0;
};

// Age stamp of a header (40 bits, ms since the FIB reset) as pooled text.
const char *age_text(const fib_base_st *obj);
// "ipv4", "ipv6", "mpls", "common"; anything else "proto_err %d" in a buffer of the calling thread's ring.
const char *lower_proto_name(uint32_t proto);
// Lower-case protocol name of a packet protocol id: 12/30 ipv4, 19/32 ipv6, 13/35 mpls.
const char *pkt_proto_name(uint32_t pkt_proto);

// Pooled twins: "NULL" for a null object, else the writer's text at indentation 0.
enum class Ring { kSmall, kByLevel, kLarge };
char *take_buffer(Ring ring, fib_dbg_lvl_type level, size_t *size);

template <typename T>
using ObjWriter = size_t (*)(char *, size_t, uint32_t, fib_dbg_lvl_type, const T *);

template <typename T>
const char *pooled(ObjWriter<T> writer, fib_dbg_lvl_type level, const T *obj, Ring ring = Ring::kSmall) {
    if (obj == nullptr) {
        return "NULL";
    }
    size_t size = 0;
    char *buf = take_buffer(ring, level, &size);
    buf[0] = '\0';
    writer(buf, size, 0, level, obj);
    return buf;
}

}  // namespace fib::fmt
