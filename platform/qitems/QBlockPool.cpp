/*
 * Hands out and takes back raw memory blocks, linking idle blocks through their own first bytes,
 * so a kept block needs no separate list node.
 */
#include "QBlockPool.h"

#include <new>

CQBlockPool::CQBlockPool(size_t size, size_t maxKept) : m_size(size), m_maxKept(maxKept)
{
    InitializeSListHead(&m_kept);
}

CQBlockPool::~CQBlockPool()
{
    // Blocks given back after this are freed (or, at the process's end, left to it).
    while (PSLIST_ENTRY entry = InterlockedPopEntrySList(&m_kept)) ::operator delete(entry);
}

void* CQBlockPool::Take(size_t size)
{
    if (size == m_size) {
        if (PSLIST_ENTRY entry = InterlockedPopEntrySList(&m_kept)) return entry;
    }
    // The block may later hold a list entry in its own memory, so even a request of 1 byte gets
    // sizeof(SLIST_ENTRY).
    return ::operator new(size < sizeof(SLIST_ENTRY) ? sizeof(SLIST_ENTRY) : size, std::nothrow);
}

void CQBlockPool::Give(void* block, size_t size)
{
    if (!block) return;
    if (size != m_size || QueryDepthSList(&m_kept) >= m_maxKept) {
        ::operator delete(block);
        return;
    }
    InterlockedPushEntrySList(&m_kept, static_cast<PSLIST_ENTRY>(block));
}
