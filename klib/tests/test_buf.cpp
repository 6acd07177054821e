#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <cstring>
#include <functional>
#include <memory>

#include "KBufHGlobal.h"
#include "KBufMalloc.h"
#include "KBufSafeArray.h"
#include "KException.h"
#include "KTestSupport.h"

namespace {

std::string Bytes(CKBuf& buf)
{
    CKLockHolder holder(&buf);
    const LONGLONG size = buf.GetSize();
    return size ? std::string(static_cast<const char*>(buf.GetBuf()), static_cast<size_t>(size)) : std::string();
}

struct Kind {
    const char* name;
    std::function<std::unique_ptr<CKBuf>()> make;
};

const Kind kKinds[] = {
    {"malloc", [] { return std::unique_ptr<CKBuf>(new CKBufMalloc); }},
    {"safearray", [] { return std::unique_ptr<CKBuf>(new CKBufSafeArray); }},
    {"hglobal", [] { return std::unique_ptr<CKBuf>(new CKBufHGlobal); }},
};

TEST(Buffers, ThreeKindsBehindOneInterface)
{
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<CKBuf> buf = kind.make();
        EXPECT_EQ(buf->GetSize(), 0);
        buf->Copy("abc", 3);
        EXPECT_EQ(buf->GetSize(), 3);
        EXPECT_EQ(Bytes(*buf), "abc");
        buf->Copy("xyz", 0);
        EXPECT_EQ(buf->GetSize(), 0);
        buf->Copy("xyz", -5);
        EXPECT_EQ(buf->GetSize(), 0);

        CKBufMalloc source("hello", 5, true);
        *buf = source;
        EXPECT_EQ(Bytes(*buf), "hello");
        CKBufMalloc back;
        back = *buf;
        EXPECT_EQ(Bytes(back), "hello");
        buf->Clear();
        EXPECT_EQ(buf->GetSize(), 0);
    }
}

TEST(Buffers, PinnedKindsGiveTheirBytesOnlyUnderTheLock)
{
    CKBufSafeArray array;
    array.Alloc(4);
    CKBufHGlobal global;
    global.Alloc(4);
    for (CKBuf* buf : {static_cast<CKBuf*>(&array), static_cast<CKBuf*>(&global)}) {
        EXPECT_EQ(KErrorOf([&] { buf->GetBuf(); }), K_ERROR_ARRAY_NOT_LOCKED);
        CKLockHolder holder(buf);
        EXPECT_NE(buf->GetBuf(), nullptr);
    }
    EXPECT_EQ(KErrorOf([&] { global.GetBuf(); }), K_ERROR_ARRAY_NOT_LOCKED); // the holder unlocked it
}

TEST(Buffers, GlobalMemoryLockRules)
{
    CKBufHGlobal empty;
    EXPECT_EQ(KErrorOf([&] { empty.Lock(); }), K_ERROR_NOT_INITIALIZED);

    CKBufHGlobal buf;
    buf.Copy("abc", 3);
    EXPECT_EQ(KErrorOf([&] { buf.Unlock(); }), static_cast<int>(HRESULT_FROM_WIN32(ERROR_NOT_LOCKED)));
    buf.Lock();
    buf.Lock();
    EXPECT_EQ(KErrorOf([&] { buf.Unlock(); }), K_ERROR_GLOBALMEM_LOCKING);
    buf.Unlock();
    EXPECT_EQ(KErrorOf([&] { buf.Realloc(10); }), static_cast<int>(E_NOTIMPL));
    EXPECT_EQ(Bytes(buf), "abc");
}

TEST(Buffers, HeapBlockAdoptionAndResizing)
{
    CKBufMalloc buf("abc", 3, true);
    EXPECT_EQ(KErrorOf([&] { buf.Attach(nullptr, 10); }), K_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Bytes(buf), "abc");
    buf.Attach(nullptr, 0);
    EXPECT_EQ(buf.GetSize(), 0);

    void* block = std::malloc(4);
    std::memcpy(block, "wxyz", 4);
    {
        CKBufMalloc adopted(block, 4, false);
        EXPECT_EQ(Bytes(adopted), "wxyz");
        EXPECT_EQ(adopted.Detach(), block);
        EXPECT_EQ(adopted.GetSize(), 0);
    }
    EXPECT_EQ(std::memcmp(block, "wxyz", 4), 0); // not freed by the buffer
    std::free(block);

    CKBufMalloc grow("ab", 2, true);
    grow.Realloc(4);
    EXPECT_EQ(Bytes(grow).substr(0, 2), "ab");
    grow.Realloc(0);
    EXPECT_EQ(grow.GetSize(), 0);

    CKBufMalloc huge(static_cast<LONGLONG>(0xFFFFFFF0u)); // logged, not thrown
    EXPECT_EQ(huge.GetSize(), 0);
    EXPECT_EQ(KErrorOf([&] { huge.Alloc(0xFFFFFFF0u); }), static_cast<int>(E_OUTOFMEMORY));
}

TEST(Buffers, SafeArrayValues)
{
    CKBufSafeArray buf;
    buf.Alloc(0);
    EXPECT_EQ(buf.GetSize(), 0);
    VARIANT out = buf.Detach();
    EXPECT_EQ(out.vt, VT_ARRAY | VT_UI1);
    VariantClear(&out);

    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(L"x");
    VARIANT ints;
    VariantInit(&ints);
    ints.vt = VT_ARRAY | VT_I4;
    ints.parray = SafeArrayCreateVector(VT_I4, 0, 2);
    VARIANT nullArray;
    VariantInit(&nullArray);
    nullArray.vt = VT_ARRAY | VT_UI1;
    for (VARIANT* bad : {&text, &ints, &nullArray})
        EXPECT_EQ(KErrorOf([&] { buf.Attach(bad, false); }), K_ERROR_INVALID_VARIANT_TYPE);
    VariantClear(&text);
    VariantClear(&ints);

    CKBufSafeArray source;
    source.Copy("abcd", 4);
    VARIANT value = source.Detach();
    buf.Attach(&value, true);
    EXPECT_EQ(value.vt, VT_ARRAY | VT_UI1); // a copy: the source is unchanged
    EXPECT_EQ(Bytes(buf), "abcd");
    CKBufSafeArray moved;
    moved.Attach(&value, false);
    EXPECT_EQ(value.vt, VT_EMPTY);
    moved.Realloc(2);
    EXPECT_EQ(Bytes(moved), "ab");
}

TEST(Buffers, GlobalMemoryAndStreams)
{
    CKBufHGlobal empty;
    IStreamPtr none = empty.DetachStream();
    ASSERT_TRUE(none != nullptr);
    STATSTG stat = {};
    ASSERT_EQ(none->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 0u);

    CKBufHGlobal buf;
    buf.Copy("stream", 6);
    IStreamPtr stream = buf.DetachStream();
    EXPECT_EQ(buf.GetSize(), 0);
    {
        CKBufHGlobal view;
        view.AttachStream(stream);
        EXPECT_EQ(Bytes(view), "stream");
    }
    char read[7] = {};
    ULONG got = 0;
    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(stream->Read(read, 6, &got), S_OK);
    EXPECT_EQ(std::string(read, got), "stream"); // the buffer left the stream's memory alone

    CKBufMalloc three("abc", 3, true);
    CKBufHGlobal copy(three);
    EXPECT_EQ(Bytes(copy), "abc");
}

// A buffer whose bytes cannot be reached.
class UnreachableBuf : public CKBufMalloc {
public:
    void* GetBuf() override
    {
        throw CKException(L"unreachable", K_ERROR_UNDEFINED, K_WFILE, __LINE__, L"UnreachableBuf::GetBuf");
    }
};

TEST(Buffers, FailedCopyIsAnErrorAndLeavesNoUndefinedBytes)
{
    UnreachableBuf buf;
    EXPECT_EQ(KErrorOf([&] { buf.Copy("abc", 3); }), K_ERROR_UNDEFINED);
    EXPECT_EQ(buf.GetSize(), 0);
}

} // namespace
