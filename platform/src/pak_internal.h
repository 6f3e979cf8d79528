// What the packet-buffer and packet-path sources of the stand-in share.
#pragma once

#include <cstdint>

#include "plat/pak.h"
#include "plat/testing_pak.h"

namespace plat::detail {

// True for a packet made by the library and not yet returned or consumed.
bool pak_valid(const pak_wirepath_type *pak);
// Records what leaves and frees the packet (the chain or the local stack owns it now).
void pak_consume(pak_wirepath_type *pak, testing::PakCapture capture);
// Bytes from the packet's data start that its buffer really holds (length clipped).
std::uint32_t pak_extent(const pak_wirepath_type *pak);

}  // namespace plat::detail
