// What the trie front end knows of the built-in Patricia factory.
#pragma once

#include "fib_gtrie.h"

namespace fib::db {

// The Patricia factory's longest-match search: the front end calls it directly when a trie's
// lookup slot holds it, without the slot's indirection and the timing rows when timing is off.
fib_gtrie_leaf_st *patricia_lookup(fib_gtrie_root_st *root, const uint8_t *key, zerkno *err);

// The process closes its attachment to the window of `slot` (window id `window_id`): what the
// trie layer keeps of that window (the Patricia pools found or made in it, the timing record)
// is forgotten, so a window mapped there later is never taken for it.
void gtrie_window_closed(uint32_t slot, uint32_t window_id);
void patricia_window_closed(uint32_t window_id);

}  // namespace fib::db
