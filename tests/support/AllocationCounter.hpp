// Counts heap allocations and mutex locks made by the calling thread while watching is on.
// Linked only into the programs that check this (the real-time safety tests, the loudness scan's):
// it replaces the C library's allocator entry points and pthread_mutex_lock for the whole test
// process, forwarding to the originals.
#pragma once

#include <cstdint>

namespace rtcheck {

void watch(bool on);
uint64_t allocations();
uint64_t locks();
void reset();

} // namespace rtcheck
