// The scoped owners of the ATL subset: references and copies are balanced.
#include <atlbase.h>

#include <gtest/gtest.h>

namespace {

// Lives on the test's stack, so Release only counts and never deletes. The count starts at 1 for
// the test itself, which lets it be read after the owners are gone: 1 again means that every
// AddRef was matched.
class Counted : public IUnknown {
public:
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (IsEqualIID(iid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(++refs); }
    STDMETHOD_(ULONG, Release)() override { return static_cast<ULONG>(--refs); }
    LONG refs = 1;
};

TEST(Scoped, ComPtrBalancesReferences)
{
    Counted object;
    {
        CComPtr<IUnknown> a(&object);
        CComPtr<IUnknown> b = a;
        // One reference for the test, one for a and one for b.
        EXPECT_EQ(3, object.refs);
        b = b; // self-assignment keeps the reference
        // Assigns the raw pointer that a already holds. Releasing the old value before adding the
        // new reference would be fatal for an object with a single owner.
        a = a.p;
        EXPECT_EQ(3, object.refs);
        // A move hands the reference over: b becomes empty and the count stays at 3.
        CComPtr<IUnknown> c(std::move(b));
        EXPECT_FALSE(b);
        EXPECT_EQ(3, object.refs);
        c.Release();
        EXPECT_EQ(2, object.refs);
        // Detach gives up the pointer without releasing it, and Attach takes it back without
        // AddRef, so the count holds at 2 throughout.
        IUnknown* raw = a.Detach();
        EXPECT_EQ(2, object.refs);
        a.Attach(raw);
        CComQIPtr<IUnknown> q(a);
        EXPECT_EQ(3, object.refs);
        EXPECT_TRUE(q.IsEqualObject(&object));
    }
    EXPECT_EQ(1, object.refs);
}

TEST(Scoped, BstrAndVariantCopiesAreIndependent)
{
    CComBSTR text(L"one");
    CComBSTR copy = text;
    // Different addresses prove that the string was duplicated, not shared; sharing would free it
    // twice.
    EXPECT_NE(text.m_str, copy.m_str);
    copy.Append(L" two");
    EXPECT_STREQ(L"one", text);
    EXPECT_STREQ(L"one two", copy);
    EXPECT_EQ(7u, copy.Length());
    text = text; // self-assignment keeps the text
    EXPECT_STREQ(L"one", text);
    CComBSTR empty;
    EXPECT_EQ(0u, empty.Length());
    BSTR out = nullptr;
    // An empty string copies out as a null BSTR with success, not as an error.
    EXPECT_EQ(S_OK, empty.CopyTo(&out));
    EXPECT_EQ(nullptr, out);

    CComVariant number(7, VT_INT);
    EXPECT_EQ(VT_INT, number.vt);
    CComVariant date(2.5, VT_DATE);
    EXPECT_EQ(VT_DATE, date.vt);
    CComVariant words(L"a b");
    CComVariant other = words;
    EXPECT_NE(words.bstrVal, other.bstrVal);
    // Converts from number, not from its own content; the text it held is replaced by the integer
    // 7.
    EXPECT_EQ(S_OK, other.ChangeType(VT_I4, &number));
    EXPECT_EQ(7, other.lVal);
    VARIANT target;
    VariantInit(&target);
    // Detach moves the string into target and leaves words empty, so the test must clear target
    // itself.
    EXPECT_EQ(S_OK, words.Detach(&target));
    EXPECT_EQ(VT_EMPTY, words.vt);
    EXPECT_STREQ(L"a b", target.bstrVal);
    VariantClear(&target);

    Counted object;
    {
        // The cast selects the IUnknown constructor. Holder and copy each add a reference, 1 + 1 +
        // 1 = 3.
        CComVariant held(static_cast<IUnknown*>(&object));
        CComVariant copied(held);
        EXPECT_EQ(3, object.refs);
    }
    EXPECT_EQ(1, object.refs);
}

TEST(Scoped, HandleIsClosedOnceAndFailedOpensOwnNothing)
{
    HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, raw);
    HANDLE duplicate = nullptr;
    // The duplicate is a separate handle to the same event, so closing it through its owner leaves
    // raw open for the second half.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), raw, GetCurrentProcess(), &duplicate, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    {
        CHandle owner(duplicate);
        EXPECT_TRUE(owner.IsValid());
        EXPECT_EQ(duplicate, static_cast<HANDLE>(owner));
    }
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(duplicate, &flags)); // closed with its owner

    CHandle kept(raw);
    HANDLE detached = kept.Detach();
    EXPECT_FALSE(kept.IsValid());
    EXPECT_TRUE(GetHandleInformation(detached, &flags));
    // Ownership goes back to kept, whose destructor then closes the handle.
    kept.Attach(detached);

    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, and the owner must treat that
    // as holding nothing.
    CHandle failed(CreateFileW(L"Z:\\no\\such\\folder\\file", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(failed.IsValid());
    failed.Close(); // nothing to close
}

} // namespace
