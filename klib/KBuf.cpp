#include "KBuf.h"

#include <cstring>

#include "KException.h"
#include "KScopeExit.h"

void CKBuf::Copy(const void* data, int size)
{
    K_FUNCTION(L"CKBuf::Copy");
    K_TRY {
        Clear();
        if (size < 1)
            return;
        if (!data)
            K_THROW(K_ERROR_INVALID_PARAMETER);
        Alloc(size);
        // Never a buffer of the right size with undefined bytes.
        CKScopeExit clearOnFailure([this] {
            K_TRY {
                Clear();
            }
            K_CATCH_RETURN()
        });
        {
            CKLockHolder holder(this);
            std::memcpy(GetBuf(), data, static_cast<size_t>(size));
        }
        clearOnFailure.Dismiss();
    }
    K_CATCH_RETHROW
}

CKBuf& CKBuf::operator=(const CKBuf& source)
{
    K_FUNCTION(L"CKBuf::operator =");
    K_TRY {
        if (this == &source)
            return *this;
        if (source.GetSize() <= 0) {
            Clear();
            return *this;
        }
        CKBuf& from = const_cast<CKBuf&>(source); // locking pins memory, it changes no bytes
        CKLockHolder sourceHolder(&from);
        const LONGLONG size = from.GetSize();
        const void* bytes = from.GetBuf();
        Alloc(size);
        CKLockHolder ownHolder(this);
        std::memcpy(GetBuf(), bytes, KBufLow32(size));
    }
    K_CATCH_RETHROW
    return *this;
}
