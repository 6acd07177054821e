// Freed blocks of one size kept for the next allocation of that size, up to a bound. Under Wine
// the heap hands freed memory back to the system, so a burst of items after another pays a
// page fault per page again; kept blocks are reused without one. Free-threaded (a lock-free
// list); blocks of other sizes go to the heap as usual.
#pragma once
#include <windows.h>

#include <cstddef>

class CQBlockPool {
public:
    CQBlockPool(size_t size, size_t maxKept);
    ~CQBlockPool();
    CQBlockPool(const CQBlockPool&) = delete;
    CQBlockPool& operator=(const CQBlockPool&) = delete;

    void* Take(size_t size); // nullptr when there is no memory
    void Give(void* block, size_t size);

private:
    SLIST_HEADER m_kept;
    const size_t m_size;
    const size_t m_maxKept;
};
