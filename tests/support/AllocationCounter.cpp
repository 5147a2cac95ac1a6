#include "AllocationCounter.hpp"

#include <atomic>
#include <cstddef>

#include <pthread.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
int __pthread_mutex_lock(pthread_mutex_t*);
}
// glibc keeps the original lock under this older version name.
__asm__(".symver __pthread_mutex_lock,__pthread_mutex_lock@GLIBC_2.2.5");

namespace {
thread_local bool tWatching = false;
std::atomic<uint64_t> gAllocations{0};
std::atomic<uint64_t> gLocks{0};

inline void countAllocation()
{
    if (tWatching)
        gAllocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

namespace rtcheck {
void watch(bool on)
{
    tWatching = on;
}
uint64_t allocations()
{
    return gAllocations.load();
}
uint64_t locks()
{
    return gLocks.load();
}
void reset()
{
    gAllocations.store(0);
    gLocks.store(0);
}
} // namespace rtcheck

extern "C" {

void* malloc(size_t size)
{
    countAllocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    countAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size)
{
    countAllocation();
    return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size)
{
    countAllocation();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

void free(void* p)
{
    if (p != nullptr)
        countAllocation(); // releasing memory on the audio thread is just as forbidden
    __libc_free(p);
}

int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    if (tWatching)
        gLocks.fetch_add(1, std::memory_order_relaxed);
    return __pthread_mutex_lock(mutex);
}
}
