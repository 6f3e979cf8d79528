// The platform's robust lock: the one way every process-shared robust mutex of the system is
// taken and given back (window locks, the window allocator's lock, the AIB tables' external-data
// mutex, object-id domains). It works on a pthread_mutex_t in place, so shared records keep
// their layout; the mutex must be robust and process-shared, of the plain or the error-checking
// kind.
//
// What it adds to pthread_mutex_lock / _unlock (see platform/README.md, "Robust locks"):
// - A waiter never sleeps inside a robust lock call: it tries, sleeps on the mutex word with a
//   timeout, and tries again. The kernel takes a thread killed with a lock operation pending for
//   the lock's owner when their ids in their own PID namespaces agree; a waiter in another
//   namespace would otherwise have a living holder's lock marked owner-died.
// - Only 0 and EOWNERDEAD mean "taken": every other answer leaves the lock untaken, and the
//   caller refuses its critical section (never runs it unlocked).
// - The give-back first checks that the mutex is on the calling thread's robust list and that
//   the links the C library will write through, where they were read in a window, point at
//   entries of that list, each linked back (memory outside every window is the process's own
//   and taken as it is): a damaged link answers EINVAL instead of a crash, and a thread that
//   does not hold the mutex (another namespace's thread with the holder's id) gets EPERM. It
//   makes no system call.
// - A lock in a window taken and given back here is counted for its thread, so that the last
//   close of the window is refused while any thread of the process holds one.
#ifndef PLAT_ROBUST_LOCK_H
#define PLAT_ROBUST_LOCK_H

#include <pthread.h>

#include <cerrno>

#include "fwd_export.h"

namespace plat {

// Initialises a robust, process-shared mutex of `kind` (PTHREAD_MUTEX_NORMAL or
// PTHREAD_MUTEX_ERRORCHECK) in place; the first failing pthread call's code.
FWD_EXPORT int robust_lock_init(pthread_mutex_t *mutex, int kind = PTHREAD_MUTEX_NORMAL);

// The wait of a take whose try answered `tried` (EBUSY, or EDEADLK of the error-checking kind;
// any other answer of pthread_mutex_trylock is passed through as robust_trylock would give it):
// 0 or EOWNERDEAD when taken (EOWNERDEAD: from a dead holder; repair, then
// pthread_mutex_consistent), otherwise not taken: ENOTRECOVERABLE (a dead holder's lock given
// back inconsistent), EINVAL (the mutex is damaged), EDEADLK (error-checking kind: the calling
// thread holds it already).
FWD_EXPORT int robust_lock_wait(pthread_mutex_t *mutex, int tried);

// One try: 0 or EOWNERDEAD when taken, EBUSY (or EDEADLK of the error-checking kind) when held,
// ENOTRECOVERABLE or EINVAL as robust_lock_wait. A not-recoverable answer leaves no id in the
// lock word (the C library's try would).
FWD_EXPORT int robust_trylock(pthread_mutex_t *mutex);

// Takes the mutex; the answers of robust_lock_wait. Uncontended: one try, no system call.
FWD_EXPORT int robust_lock(pthread_mutex_t *mutex);

// Makes a not-recoverable mutex takeable again, in place and without re-initialising it: its lock
// word, when it shows no holder, is marked as a dead holder's in one compare-and-swap, so the next
// taker takes it with EOWNERDEAD (and makes it consistent). A not-recoverable mutex has no
// holder, and every state a taker can meet is a whole mutex. 0: takeable (renewed here or
// before, or recovered meanwhile); EBUSY: the word holds a trier's id (a try in flight clears it
// at once; one whose thread died before does not), try again later.
FWD_EXPORT int robust_lock_renew(pthread_mutex_t *mutex);

// Gives the mutex back: 0; EPERM when the calling thread does not hold it; EINVAL when a link of
// its robust-list entry is damaged (the mutex stays held, nothing is written).
FWD_EXPORT int robust_unlock(pthread_mutex_t *mutex);

// Whether the calling thread holds the mutex (it is on the thread's robust list); false also
// when the list cannot be read to the end.
FWD_EXPORT bool robust_lock_held(const pthread_mutex_t *mutex);

// Whether a robust lock held by the calling thread lies in [lo, lo + bytes), or its list cannot
// be read to the end: memory that must not be unmapped until the lock is given back.
FWD_EXPORT bool robust_lock_held_in(const void *lo, unsigned long bytes);

}  // namespace plat

#endif
