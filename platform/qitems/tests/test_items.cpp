// The item library through COM, as the system reaches it: by class id from the registered DLL.
#include <atlbase.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "QItems.h"

namespace {

const wchar_t* const kNs = L"http://example.org/ns#test";

// The creating helpers report a failure and give null: callers check before use.
CComPtr<IQItem> NewItem()
{
    CComPtr<IQItem> item;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QItem, nullptr, CLSCTX_ALL, IID_IQItem, reinterpret_cast<void**>(&item)));
    return item;
}

CComPtr<IQEnum> NewList()
{
    CComPtr<IQEnum> list;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QEnum, nullptr, CLSCTX_ALL, IID_IQEnum, reinterpret_cast<void**>(&list)));
    return list;
}

// Gives the caller its own reference to the item's collection. A null item is recorded as a
// failure and gives a null pointer, so a test that could not make its item does not crash here.
CComPtr<IQProperties> PropertiesOf(IQItem* item)
{
    CComPtr<IQProperties> properties;
    if (!item) {
        // A function that returns a value cannot use ASSERT_*, which leaves by a plain return, so
        // the failure is added by hand.
        ADD_FAILURE() << "no item";
        return properties;
    }
    EXPECT_EQ(S_OK, item->get_Properties(&properties));
    return properties;
}

// Writes one property through a freshly fetched collection. The ASSERT_* lines end only this
// helper: the failure is recorded, but the calling test goes on with its next statement.
void Set(IQItem* item, const wchar_t* name, const VARIANT& value, const wchar_t* ns = kNs)
{
    CComPtr<IQProperties> properties = PropertiesOf(item);
    ASSERT_TRUE(properties);
    ASSERT_EQ(S_OK, properties->put_Item(CComBSTR(name), CComBSTR(ns), value));
}

// Reads one property as the caller's own copy. An absent property also succeeds and gives
// VT_EMPTY, so a caller that uses bstrVal or lVal directly relies on the property being there with
// that type.
CComVariant Get(IQItem* item, const wchar_t* name, const wchar_t* ns = kNs)
{
    CComVariant value;
    CComPtr<IQProperties> properties = PropertiesOf(item);
    if (properties) {
        EXPECT_EQ(S_OK, properties->get_Item(CComBSTR(name), CComBSTR(ns), &value));
    }
    return value;
}

// Builds the value by which Automation marks an optional argument as left out: VT_ERROR with
// DISP_E_PARAMNOTFOUND. The tests pass it for the optional arguments of Add, Clone and SaveXML.
CComVariant Missing()
{
    CComVariant missing;
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    return missing;
}

CComVariant StringArray(const std::vector<std::wstring>& texts)
{
    CComVariant value;
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
    for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
        CComBSTR text(texts[static_cast<size_t>(i)].c_str());
        // For VT_BSTR the element is passed as the BSTR itself, not as a pointer to it. The array
        // stores a copy, so the CComBSTR still frees its own text.
        SafeArrayPutElement(array, &i, text.m_str);
    }
    // From here the variant owns the array and destroys it together with its elements.
    value.vt = VT_ARRAY | VT_BSTR;
    value.parray = array;
    return value;
}

CComVariant IntArray(const std::vector<int>& numbers)
{
    CComVariant value;
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(numbers.size()));
    for (LONG i = 0; i < static_cast<LONG>(numbers.size()); ++i) {
        LONG number = numbers[static_cast<size_t>(i)];
        // Unlike a BSTR, a number is passed by its address.
        SafeArrayPutElement(array, &i, &number);
    }
    value.vt = VT_ARRAY | VT_I4;
    value.parray = array;
    return value;
}

// Compares type first and then content, with no conversion: a VT_I4 of 7 and a VT_INT of 7 differ.
// Arrays are compared element by element through a recursive call.
bool SameValue(const VARIANT& a, const VARIANT& b)
{
    if (a.vt != b.vt) return false;
    if (a.vt & VT_ARRAY) {
        // The starting bounds describe an empty array. Lengths are compared as differences, so
        // arrays with bounds 0..2 and 1..3 both give 2 and can be equal; an empty one gives -1 and
        // the loop does not run.
        LONG la = 0, ua = -1, lb = 0, ub = -1;
        SafeArrayGetLBound(a.parray, 1, &la);
        SafeArrayGetUBound(a.parray, 1, &ua);
        SafeArrayGetLBound(b.parray, 1, &lb);
        SafeArrayGetUBound(b.parray, 1, &ub);
        if (ua - la != ub - lb) return false;
        for (LONG i = 0; i <= ua - la; ++i) {
            CComVariant ea, eb;
            LONG ia = la + i, ib = lb + i;
            // The type is set before the element is fetched, so that the CComVariant destructor
            // knows to free a copied BSTR. The address of llVal is that of the whole value union,
            // so it serves for a BSTR as well as for a number.
            ea.vt = eb.vt = static_cast<VARTYPE>(a.vt & ~VT_ARRAY);
            SafeArrayGetElement(a.parray, &ia, &ea.llVal);
            SafeArrayGetElement(b.parray, &ib, &eb.llVal);
            if (!SameValue(ea, eb)) return false;
        }
        return true;
    }
    switch (a.vt) {
    case VT_EMPTY: return true;
    // A null BSTR counts as an empty text. The comparison stops at the first null character and
    // ignores an odd last byte; tests that care about those compare the bytes themselves.
    case VT_BSTR: return std::wstring(a.bstrVal ? a.bstrVal : L"") == std::wstring(b.bstrVal ? b.bstrVal : L"");
    case VT_UNKNOWN:
    // Only whether an object is present is compared, since a cloned or loaded item is a different
    // object from its source.
    case VT_DISPATCH: return (a.punkVal == nullptr) == (b.punkVal == nullptr);
    case VT_I8: return a.llVal == b.llVal;
    case VT_DATE: return a.date == b.date;
    case VT_R8: return a.dblVal == b.dblVal;
    case VT_BOOL: return a.boolVal == b.boolVal;
    // Covers the 32-bit types VT_I4, VT_INT and VT_UI4; equal bits mean equal values once the
    // types are known to match.
    default: return a.lVal == b.lVal;
    }
}

// One value to store and read back; the name is both the property name and the label in a failure
// message.
struct STypeCase {
    const wchar_t* name;
    CComVariant value;
};

// Makes the values afresh on each call, so the copies compared after reading are not the ones that
// were stored. The values are chosen so that a lossy path shows up in SameValue.
std::vector<STypeCase> TypeCases()
{
    std::vector<STypeCase> cases;
    cases.push_back({L"I4", CComVariant(-42L)});
    cases.push_back({L"INT", CComVariant(7, VT_INT)});
    // Above the signed 32-bit maximum of 2147483647: read as signed, it would become -294967296.
    cases.push_back({L"UI4", CComVariant(4000000000UL)});
    // This is -2^40, whose low 32 bits are zero, so a value cut to 32 bits would read as 0.
    cases.push_back({L"I8", CComVariant(static_cast<LONGLONG>(-1099511627776LL))});
    cases.push_back({L"BOOL", CComVariant(true)});
    cases.push_back({L"DATE", CComVariant(45678.123456789012, VT_DATE)});
    // 0.1 has no exact binary form and SameValue compares with ==, so the text form must write
    // enough digits to give back the same double.
    cases.push_back({L"R8", CComVariant(0.1)});
    // Blanks at both ends, markup characters, a carriage return, a line feed and a tab are what an
    // XML reader or writer may trim, escape or normalise.
    cases.push_back({L"BSTR", CComVariant(L"  <tag attr=\"x\"> & 'q'\r\n\ttab  ")});
    cases.push_back({L"EMPTYBSTR", CComVariant(L"")});
    // The empty text in the middle shows whether an element is dropped or the later ones move up.
    cases.push_back({L"STRINGS", StringArray({L"a", L"", L"c&d"})});
    cases.push_back({L"INTS", IntArray({1, -2, 3})});
    cases.push_back({L"NULLUNKNOWN", CComVariant(static_cast<IUnknown*>(nullptr))});
    return cases;
}

TEST(Items, PropertiesKeepTheirVariantTypes)
{
    CComPtr<IQItem> item = NewItem();
    ASSERT_TRUE(item);
    // All values are set before the first is read, so a set that damages an earlier property is
    // noticed.
    for (const STypeCase& c : TypeCases()) Set(item, c.name, c.value);
    for (const STypeCase& c : TypeCases()) {
        CComVariant read = Get(item, c.name);
        EXPECT_TRUE(SameValue(c.value, read)) << std::string(c.name, c.name + wcslen(c.name)) << " vt=" << read.vt;
    }
    // An item held as VT_UNKNOWN is the same object when read back.
    CComPtr<IQItem> nested = NewItem();
    ASSERT_TRUE(nested);
    Set(item, L"Nested", CComVariant(static_cast<IUnknown*>(nested.p)));
    CComVariant read = Get(item, L"Nested");
    ASSERT_EQ(VT_UNKNOWN, read.vt);
    ASSERT_TRUE(read.punkVal);
    // COM promises a stable pointer only for IUnknown obtained through QueryInterface, so both
    // sides are asked for it before the pointers are compared.
    CComPtr<IUnknown> a, b;
    read.punkVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    nested->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    EXPECT_EQ(a.p, b.p);
}

TEST(Items, AbsentReplacedRemovedAndEnumeratedProperties)
{
    CComPtr<IQItem> item = NewItem();
    ASSERT_TRUE(item);
    CComPtr<IQProperties> properties = PropertiesOf(item);
    ASSERT_TRUE(properties);
    EXPECT_EQ(VT_EMPTY, Get(item, L"Absent").vt);
    // Starts as true so that a call which succeeds without writing its output is caught.
    VARIANT_BOOL exists = VARIANT_TRUE;
    EXPECT_EQ(S_OK, properties->Exists(CComBSTR(L"Absent"), CComBSTR(kNs), &exists));
    EXPECT_EQ(VARIANT_FALSE, exists);

    Set(item, L"Name", CComVariant(L"first"));
    ASSERT_EQ(S_OK, properties->Add(CComVariant(L"second"), CComBSTR(L"Name"), CComBSTR(kNs))); // replaces
    Set(item, L"Name", CComVariant(5L), L"other#ns"); // same name, other namespace
    EXPECT_STREQ(L"second", Get(item, L"Name").bstrVal);
    EXPECT_EQ(5, Get(item, L"Name", L"other#ns").lVal);
    long count = 0;
    properties->get_Count(&count);
    EXPECT_EQ(2, count);

    CComBSTR name, ns;
    CComVariant value;
    // Replacing Name in the first namespace kept its place at index 0, so the property of the
    // other namespace is at index 1. The count is 2, which makes 2 the first bad index.
    ASSERT_EQ(S_OK, properties->GetProperty(1, &name, &ns, &value));
    EXPECT_STREQ(L"Name", name);
    EXPECT_STREQ(L"other#ns", ns);
    EXPECT_EQ(DISP_E_BADINDEX, properties->GetProperty(2, &name, &ns, &value));

    EXPECT_EQ(S_OK, properties->Remove(CComBSTR(L"Name"), CComBSTR(kNs)));
    EXPECT_EQ(S_OK, properties->Remove(CComBSTR(L"Name"), CComBSTR(kNs))); // quietly absent
    EXPECT_EQ(VT_EMPTY, Get(item, L"Name").vt);
    properties->get_Count(&count);
    EXPECT_EQ(1, count);
}

// Many sets and removals across namespaces (one a prefix of another, runs not adjacent) leave
// every other property with its own name, namespace, value and place.
TEST(Items, ManyRemovalsKeepTheOtherProperties)
{
    CComPtr<IQItem> item = NewItem();
    ASSERT_TRUE(item);
    CComPtr<IQProperties> properties = PropertiesOf(item);
    ASSERT_TRUE(properties);
    const wchar_t* const kSpaces[] = {kNs, L"urn:a", L"urn:a#longer"};
    struct SExpected {
        std::wstring name, ns;
        long value;
    };
    std::vector<SExpected> expected;
    for (long i = 0; i < 12; ++i) {
        // The namespaces rotate: Property0 goes to kNs, Property1 to urn:a, Property2 to
        // urn:a#longer, Property3 to kNs again. Neighbouring properties therefore never share a
        // namespace.
        expected.push_back({L"Property" + std::to_wstring(i), kSpaces[i % 3], i});
        Set(item, expected.back().name.c_str(), CComVariant(i), expected.back().ns.c_str());
    }
    // Each round adds and removes a property with a new name and namespace, then moves the oldest
    // of the twelve to the end. In 200 rounds each of the twelve moves at least 16 times; the last
    // to move is Property7, in round 199, with value 1199.
    for (long round = 0; round < 200; ++round) {
        const std::wstring name = L"Passing" + std::to_wstring(round), ns = L"urn:round#" + std::to_wstring(round);
        Set(item, name.c_str(), CComVariant(round), ns.c_str());
        ASSERT_EQ(S_OK, properties->Remove(CComBSTR(name.c_str()), CComBSTR(ns.c_str())));
        // The first one goes to the end, with a new value.
        SExpected moved = expected.front();
        expected.erase(expected.begin());
        ASSERT_EQ(S_OK, properties->Remove(CComBSTR(moved.name.c_str()), CComBSTR(moved.ns.c_str())));
        moved.value = 1000 + round;
        Set(item, moved.name.c_str(), CComVariant(moved.value), moved.ns.c_str());
        expected.push_back(moved);
    }
    // Property0 lives in kNs and Property1 in urn:a. A right name with another namespace, or with
    // one that merely begins alike, must not match.
    EXPECT_EQ(VT_EMPTY, Get(item, L"Property0", L"urn:a").vt);
    EXPECT_EQ(VT_EMPTY, Get(item, L"Property1", L"urn:a#").vt);
    long count = 0;
    properties->get_Count(&count);
    ASSERT_EQ(static_cast<long>(expected.size()), count);
    for (long i = 0; i < count; ++i) {
        CComBSTR name, ns;
        CComVariant value;
        ASSERT_EQ(S_OK, properties->GetProperty(i, &name, &ns, &value));
        EXPECT_STREQ(expected[static_cast<size_t>(i)].name.c_str(), name);
        EXPECT_STREQ(expected[static_cast<size_t>(i)].ns.c_str(), ns);
        EXPECT_EQ(expected[static_cast<size_t>(i)].value, value.lVal);
    }

    // Texts kept as they were given (an odd byte count, by reference; a null text has no
    // characters) while they are replaced many times, also by other types, and read back.
    CComBSTR byReference(L"by reference");
    VARIANT reference;
    VariantInit(&reference);
    // The variant holds the address of byReference's BSTR, not a text of its own, so byReference
    // must outlive every use of it.
    reference.vt = VT_BSTR | VT_BYREF;
    reference.pbstrVal = &byReference.m_str;
    for (long round = 0; round < 300; ++round) {
        CComVariant odd;
        odd.vt = VT_BSTR;
        // Three bytes make one whole character and a half. SysStringLen gives 1 for it, so the
        // checks below use SysStringByteLen.
        odd.bstrVal = SysAllocStringByteLen("abc", 3);
        CComVariant nullText;
        nullText.vt = VT_BSTR;
        nullText.bstrVal = nullptr;
        const CComVariant longText((L"a longer text of round " + std::to_wstring(round)).c_str());
        const CComVariant number(round);
        const VARIANT* const values[] = {&odd, &nullText, &longText, &reference, &number};
        // The remainder picks the value: 0 the odd text, 1 the null text, 2 the long text, 3 the
        // reference, 4 the number. Every step thus replaces a value of a different form under the
        // same name.
        const VARIANT& value = *values[round % 5];
        Set(item, L"Changing", value);
        CComVariant read = Get(item, L"Changing");
        if (round % 5 == 4) {
            EXPECT_EQ(VT_I4, read.vt);
            EXPECT_EQ(round, read.lVal);
            continue;
        }
        // The value set by reference must also read back as a plain VT_BSTR, a copy that no longer
        // depends on the caller's variable.
        ASSERT_EQ(VT_BSTR, read.vt);
        if (round % 5 == 1) {
            EXPECT_EQ(0u, SysStringLen(read.bstrVal)); // OLE Automation copies a null text as an empty one
        } else {
            // With VT_BYREF the union holds a pointer to the BSTR, so bstrVal may not be used for
            // that case.
            const BSTR expected = round % 5 == 3 ? byReference.m_str : value.bstrVal;
            ASSERT_EQ(SysStringByteLen(expected), SysStringByteLen(read.bstrVal));
            EXPECT_EQ(0, memcmp(expected, read.bstrVal, SysStringByteLen(expected)));
        }
    }
    // The comma expression refreshes count before it is compared. The extra one is the property
    // named Changing.
    EXPECT_EQ(static_cast<long>(expected.size()) + 1, (properties->get_Count(&count), count));
    EXPECT_EQ(expected.back().value, Get(item, expected.back().name.c_str(), expected.back().ns.c_str()).lVal);

    // A new item's id is the same each time it is read; a set id is kept as set.
    CComPtr<IQItem> other = NewItem();
    ASSERT_TRUE(other);
    CComBSTR first, second;
    ASSERT_EQ(S_OK, other->get_ID(&first));
    ASSERT_EQ(S_OK, other->get_ID(&second));
    // 36 characters is the length of a GUID written without braces.
    EXPECT_EQ(36u, first.Length());
    EXPECT_STREQ(first, second);
    // An empty id that was set on purpose must stay empty and not be replaced by a generated one.
    ASSERT_EQ(S_OK, item->put_ID(CComBSTR(L"")));
    CComBSTR empty;
    ASSERT_EQ(S_OK, item->get_ID(&empty));
    EXPECT_EQ(0u, empty.Length());
}

// The collection a caller keeps works on after its item is released; many long texts (far
// more than an item holds without allocating) are all kept, in order.
TEST(Items, KeptCollectionOutlivesItsItemAndHoldsManyTexts)
{
    // Declared outside the inner block, so it is the one reference left when the item pointer
    // goes. The collection counts its references on the item, which is what keeps the data alive
    // for the rest of the test.
    CComPtr<IQProperties> properties;
    {
        CComPtr<IQItem> item = NewItem();
        ASSERT_TRUE(item);
        ASSERT_EQ(S_OK, item->put_ID(CComBSTR(L"{00000000-0000-0001-0000-000000000002}")));
        properties = PropertiesOf(item);
        ASSERT_TRUE(properties);
    }
    std::vector<std::wstring> texts;
    for (int i = 0; i < 300; ++i) {
        // The padding grows from 0 to 108 characters and starts again every 37 texts, so short and
        // long texts are mixed.
        texts.push_back(std::wstring(static_cast<size_t>(i % 37) * 3, L'x') + L"text " + std::to_wstring(i));
        const std::wstring name = L"Text" + std::to_wstring(i);
        ASSERT_EQ(S_OK, properties->put_Item(CComBSTR(name.c_str()), CComBSTR(i % 2 ? kNs : L"urn:b"),
                                             CComVariant(texts.back().c_str())));
    }
    long count = 0;
    ASSERT_EQ(S_OK, properties->get_Count(&count));
    ASSERT_EQ(300, count);
    for (long i = 0; i < count; ++i) {
        CComBSTR name, ns;
        CComVariant value;
        ASSERT_EQ(S_OK, properties->GetProperty(i, &name, &ns, &value));
        EXPECT_STREQ((L"Text" + std::to_wstring(i)).c_str(), name);
        EXPECT_STREQ(i % 2 ? kNs : L"urn:b", ns);
        ASSERT_EQ(VT_BSTR, value.vt);
        EXPECT_STREQ(texts[static_cast<size_t>(i)].c_str(), value.bstrVal);
    }
    CComPtr<IQItem> none;
    // The collection shares the item's reference count but answers QueryInterface from its own
    // interface map, so it does not lead back to the item.
    EXPECT_EQ(E_NOINTERFACE, properties->QueryInterface(IID_IQItem, reinterpret_cast<void**>(&none)));
}

TEST(Items, TextFormLoadsBackIntoAnEqualItem)
{
    CComPtr<IQItem> item = NewItem();
    ASSERT_TRUE(item);
    ASSERT_EQ(S_OK, item->put_ID(CComBSTR(L"{ABC}-id")));
    ASSERT_EQ(S_OK, item->put_Kind(CComBSTR(L"Link")));
    // The namespace consists partly of characters that need escaping, so it tests the writing of
    // names apart from that of values.
    for (const STypeCase& c : TypeCases()) Set(item, c.name, c.value, L"ns&<>\"'");
    CComPtr<IQItem> nested = NewItem();
    ASSERT_TRUE(nested);
    Set(nested, L"Inner", CComVariant(L"deep"));
    Set(item, L"Nested", CComVariant(static_cast<IUnknown*>(nested.p)));

    CComBSTR xml, xml2;
    ASSERT_EQ(S_OK, item->SaveXML(Missing(), &xml));
    ASSERT_EQ(S_OK, item->get_XML(&xml2));
    EXPECT_STREQ(xml, xml2);

    CComPtr<IQItem> loaded = NewItem();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(S_OK, loaded->LoadXML(xml));
    CComBSTR id, kind;
    loaded->get_ID(&id);
    loaded->get_Kind(&kind);
    EXPECT_STREQ(L"{ABC}-id", id);
    EXPECT_STREQ(L"Link", kind);
    for (const STypeCase& c : TypeCases()) {
        CComVariant read = Get(loaded, c.name, L"ns&<>\"'");
        EXPECT_TRUE(SameValue(c.value, read)) << std::string(c.name, c.name + wcslen(c.name)) << " vt=" << read.vt;
    }
    CComVariant inner = Get(loaded, L"Nested");
    ASSERT_EQ(VT_UNKNOWN, inner.vt);
    CComQIPtr<IQItem> innerItem(inner.punkVal);
    ASSERT_TRUE(innerItem);
    EXPECT_STREQ(L"deep", Get(innerItem, L"Inner").bstrVal);
    CComBSTR again;
    loaded->get_XML(&again);
    // Equal text after a second pass shows that the order, the types, the ids and the nested item
    // all came through the loading.
    EXPECT_STREQ(xml, again);

    // Text that is not an item fails with error information and leaves the item as it was.
    for (const wchar_t* bad : {L"", L"<item>", L"<list></list>", L"<item><property name=\"x\"/></item>",
                               L"<item><property><v type=\"VT_I4\">12x</v></property></item>"}) {
        EXPECT_EQ(E_INVALIDARG, loaded->LoadXML(CComBSTR(bad)));
    }
    EXPECT_STREQ(L"deep", Get(innerItem, L"Inner").bstrVal);
    CComPtr<IErrorInfo> info;
    // The error object belongs to the thread and later calls may replace or clear it, so a failing
    // call is made directly before GetErrorInfo.
    loaded->LoadXML(CComBSTR(L"nonsense"));
    ASSERT_EQ(S_OK, GetErrorInfo(0, &info));
}

TEST(Items, CloneIsIndependent)
{
    CComPtr<IQItem> item = NewItem();
    ASSERT_TRUE(item);
    Set(item, L"Kept", CComVariant(L"original"));
    CComPtr<IQItem> nested = NewItem();
    ASSERT_TRUE(nested);
    Set(nested, L"Inner", CComVariant(1L));
    Set(item, L"Nested", CComVariant(static_cast<IUnknown*>(nested.p)));

    CComPtr<IQItem> clone;
    ASSERT_EQ(S_OK, item->Clone(Missing(), &clone));
    CComBSTR id1, id2;
    item->get_ID(&id1);
    clone->get_ID(&id2);
    EXPECT_STREQ(id1, id2);
    Set(clone, L"Kept", CComVariant(L"changed"));
    Set(clone, L"Added", CComVariant(2L));
    // The variant returned by Get lives until the end of this statement; the CComQIPtr takes its
    // own reference before that one is released.
    CComQIPtr<IQItem> clonedNested(Get(clone, L"Nested").punkVal);
    ASSERT_TRUE(clonedNested);
    Set(clonedNested, L"Inner", CComVariant(99L));

    // Changes are checked in both directions: those made to the clone and its nested item do not
    // reach the originals, and the removal below does not reach the clone.
    EXPECT_STREQ(L"original", Get(item, L"Kept").bstrVal);
    EXPECT_EQ(VT_EMPTY, Get(item, L"Added").vt);
    EXPECT_EQ(1, Get(nested, L"Inner").lVal);
    ASSERT_EQ(S_OK, PropertiesOf(item)->Remove(CComBSTR(L"Kept"), CComBSTR(kNs)));
    EXPECT_STREQ(L"changed", Get(clone, L"Kept").bstrVal);
}

// The properties a clone reads back, in order, as the item had them.
void ExpectSameProperties(IQItem* item, IQItem* clone)
{
    CComPtr<IQProperties> from = PropertiesOf(item), to = PropertiesOf(clone);
    ASSERT_TRUE(from && to);
    // The different starting values keep two failed get_Count calls from looking like equal
    // counts.
    long count = 0, cloneCount = -1;
    from->get_Count(&count);
    to->get_Count(&cloneCount);
    ASSERT_EQ(count, cloneCount);
    for (long i = 0; i < count; ++i) {
        CComBSTR name, ns, cloneName, cloneNs;
        CComVariant value, cloneValue;
        ASSERT_EQ(S_OK, from->GetProperty(i, &name, &ns, &value));
        ASSERT_EQ(S_OK, to->GetProperty(i, &cloneName, &cloneNs, &cloneValue));
        EXPECT_STREQ(name, cloneName);
        EXPECT_STREQ(ns, cloneNs);
        EXPECT_TRUE(SameValue(value, cloneValue)) << i << " vt=" << cloneValue.vt;
        // SameValue would miss an odd last byte or anything after a null character, so texts are
        // compared again by byte length and bytes.
        if (value.vt == VT_BSTR) {
            ASSERT_EQ(SysStringByteLen(value.bstrVal), SysStringByteLen(cloneValue.bstrVal));
            EXPECT_EQ(0, memcmp(value.bstrVal, cloneValue.bstrVal, SysStringByteLen(value.bstrVal)));
        }
    }
}

// A clone carries every kind of value and every text of an item that grew past its own room and
// lost properties on the way; each goes on alone. An item without an id gets one, shared by the
// clone.
TEST(Items, CloneCarriesEveryValueAndText)
{
    CComPtr<IQItem> item = NewItem();
    ASSERT_TRUE(item);
    for (const STypeCase& c : TypeCases()) Set(item, c.name, c.value);
    CComVariant odd;
    odd.vt = VT_BSTR;
    odd.bstrVal = SysAllocStringByteLen("abc", 3);
    Set(item, L"Odd", odd);
    CComVariant nullText;
    nullText.vt = VT_BSTR;
    Set(item, L"NullText", nullText);
    CComPtr<IQEnum> nestedList = NewList();
    ASSERT_TRUE(nestedList);
    ASSERT_EQ(S_OK, nestedList->Add(CComVariant(static_cast<IUnknown*>(NewItem().p)), Missing()));
    Set(item, L"List", CComVariant(static_cast<IUnknown*>(nestedList.p)));
    CComPtr<IQProperties> properties = PropertiesOf(item);
    ASSERT_TRUE(properties);
    for (int i = 0; i < 60; ++i) {
        const std::wstring name = L"Text" + std::to_wstring(i);
        // Every third text goes to urn:other, padded with 0 to 30 characters. Text6, for example,
        // has 6 * 5 = 30 of them and lies in urn:other.
        Set(item, name.c_str(), CComVariant((std::wstring(static_cast<size_t>(i % 7) * 5, L'y') + name).c_str()),
            i % 3 ? kNs : L"urn:other");
        // Removes Text0, Text4 and so on up to Text56, 15 of the 60, while others are still being
        // added.
        if (i % 4 == 0) {
            ASSERT_EQ(S_OK, properties->Remove(CComBSTR(name.c_str()), CComBSTR(i % 3 ? kNs : L"urn:other")));
        }
    }

    CComPtr<IQItem> clone;
    // The item's id has not been read or set yet, so the clone and the item must agree on one that
    // is generated on the way.
    ASSERT_EQ(S_OK, item->Clone(Missing(), &clone));
    ASSERT_TRUE(clone);
    ExpectSameProperties(item, clone);
    CComBSTR id, cloneId;
    ASSERT_EQ(S_OK, item->get_ID(&id));
    ASSERT_EQ(S_OK, clone->get_ID(&cloneId));
    EXPECT_EQ(36u, id.Length());
    EXPECT_STREQ(id, cloneId);
    CComVariant list = Get(clone, L"List");
    ASSERT_EQ(VT_UNKNOWN, list.vt);
    EXPECT_FALSE(CComPtr<IUnknown>(list.punkVal).IsEqualObject(nestedList)); // a list is cloned too
    CComQIPtr<IQEnum> clonedList(list.punkVal);
    ASSERT_TRUE(clonedList);
    long count = 0;
    clonedList->get_Count(&count);
    EXPECT_EQ(1, count);

    // A clone of the clone, then both changed apart: the item's namespace texts shared by its
    // properties stay each item's own.
    CComPtr<IQItem> second;
    ASSERT_EQ(S_OK, clone->Clone(Missing(), &second));
    ExpectSameProperties(clone, second);
    // Removes the odd texts from the first clone only. Text3 is then gone there but must remain in
    // the second clone, while Text6 is changed in the item and must keep its old value in both
    // clones.
    for (int i = 1; i < 60; i += 2) {
        const std::wstring name = L"Text" + std::to_wstring(i);
        ASSERT_EQ(S_OK, PropertiesOf(clone)->Remove(CComBSTR(name.c_str()), CComBSTR(i % 3 ? kNs : L"urn:other")));
    }
    Set(item, L"Text6", CComVariant(L"changed"), L"urn:other");
    Set(second, L"Later", CComVariant(L"only in the second clone"), L"urn:other");
    const std::wstring text6 = std::wstring(30, L'y') + L"Text6", text3 = std::wstring(15, L'y') + L"Text3";
    EXPECT_STREQ(text6.c_str(), Get(clone, L"Text6", L"urn:other").bstrVal);
    EXPECT_STREQ(text6.c_str(), Get(second, L"Text6", L"urn:other").bstrVal);
    EXPECT_STREQ(L"changed", Get(item, L"Text6", L"urn:other").bstrVal);
    EXPECT_STREQ(text3.c_str(), Get(second, L"Text3", L"urn:other").bstrVal);
    EXPECT_EQ(VT_EMPTY, Get(clone, L"Text3", L"urn:other").vt);
    EXPECT_EQ(VT_EMPTY, Get(item, L"Later", L"urn:other").vt);
    for (const STypeCase& c : TypeCases()) {
        EXPECT_TRUE(SameValue(c.value, Get(clone, c.name))) << std::string(c.name, c.name + wcslen(c.name));
    }
}

// Reads the count from what Release returns after a matching AddRef. The number is steady only
// while no other thread uses the object.
ULONG References(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// An object held by items and lists keeps one reference per holder, through sets, replacements,
// reads, clones, removals and releases.
TEST(Items, ObjectValuesHoldOneReferenceEach)
{
    CComPtr<IQEnum> owner = NewList();
    ASSERT_TRUE(owner);
    CComPtr<IUnknown> shared; // neither an item nor a list, so clones share it
    ASSERT_EQ(S_OK, owner->get__NewEnum(&shared));
    // The count is measured, not assumed to be 1; the checks below look at the difference from it.
    const ULONG base = References(shared);
    {
        CComPtr<IQItem> item = NewItem();
        ASSERT_TRUE(item);
        Set(item, L"Shared", CComVariant(shared));
        // The stored object and the new one are the same here, so the new reference must be taken
        // without losing the object when the old one is let go. The temporary variant's own
        // reference ends with the statement, before the count is read.
        Set(item, L"Shared", CComVariant(shared)); // replaced by itself
        EXPECT_EQ(base + 1, References(shared));
        EXPECT_TRUE(Get(item, L"Shared").punkVal == shared.p);
        EXPECT_EQ(base + 1, References(shared));
        CComPtr<IQItem> clone;
        ASSERT_EQ(S_OK, item->Clone(Missing(), &clone));
        EXPECT_EQ(base + 2, References(shared));
        ASSERT_EQ(S_OK, PropertiesOf(clone)->Remove(CComBSTR(L"Shared"), CComBSTR(kNs)));
        EXPECT_EQ(base + 1, References(shared));
        Set(clone, L"Again", CComVariant(shared));
        EXPECT_EQ(base + 2, References(shared));

        CComPtr<IQEnum> list = NewList();
        ASSERT_TRUE(list);
        ASSERT_EQ(S_OK, list->Add(CComVariant(static_cast<IUnknown*>(item.p)), Missing()));
        // Taken after Add, so it includes the list's reference. Four reads later it must be
        // unchanged, as each element variant has released its own.
        const ULONG itemReferences = References(item);
        // An index may come as different integer types or as text that converts to a number.
        for (const CComVariant& index : {CComVariant(0L), CComVariant(0, VT_INT), CComVariant(short(0)),
                                          CComVariant(L"0")}) {
            CComVariant element;
            ASSERT_EQ(S_OK, list->get_Item(index, &element));
            EXPECT_TRUE(CComPtr<IUnknown>(element.punkVal).IsEqualObject(item));
        }
        EXPECT_EQ(itemReferences, References(item));
    }
    // Leaving the block released the item, its clone and the list, so no holder's reference may
    // remain.
    EXPECT_EQ(base, References(shared));
}

TEST(Lists, AppendIndexFindRemoveAndEnumerate)
{
    CComPtr<IQEnum> list = NewList();
    ASSERT_TRUE(list);
    std::vector<CComPtr<IQItem>> items;
    const wchar_t* locations[] = {L"c:\\", L"e:\\", L"c:\\"};
    for (const wchar_t* location : locations) {
        CComPtr<IQItem> item = NewItem();
        ASSERT_TRUE(item);
        Set(item, L"Location", CComVariant(location), L"#config");
        Set(item, L"Size", CComVariant(static_cast<int>(items.size()), VT_INT), L"#config");
        ASSERT_EQ(S_OK, list->Add(CComVariant(static_cast<IUnknown*>(item.p)), Missing()));
        items.push_back(item);
    }
    long count = 0;
    list->get_Count(&count);
    EXPECT_EQ(3, count);
    CComVariant second;
    ASSERT_EQ(S_OK, list->get_Item(CComVariant(1, VT_INT), &second));
    EXPECT_EQ(VT_UNKNOWN, second.vt);
    EXPECT_EQ(DISP_E_BADINDEX, list->get_Item(CComVariant(3, VT_INT), &second));
    EXPECT_EQ(E_INVALIDARG, list->Add(CComVariant(5L), Missing()));

    CComPtr<IQItem> found;
    ASSERT_EQ(S_OK, list->Find(CComBSTR(L"Location"), CComBSTR(L"#config"), CComVariant(L"c:\\"), &found));
    EXPECT_TRUE(found.IsEqualObject(items[0]));
    // CComPtr's operator& expects a null pointer and does not release an old one, so the pointer
    // is emptied before it is used as an output again.
    found.Release();
    ASSERT_EQ(S_OK, list->Find(CComBSTR(L"Location"), CComBSTR(L"#config"), CComVariant(L"C:\\"), &found));
    EXPECT_FALSE(found); // texts compare exactly
    ASSERT_EQ(S_OK, list->Find(CComBSTR(L"Size"), CComBSTR(L"#config"), CComVariant(2L), &found));
    EXPECT_TRUE(found.IsEqualObject(items[2])); // VT_I4 finds the VT_INT value

    CComPtr<IQEnum> all;
    ASSERT_EQ(S_OK, list->FindAll(CComBSTR(L"Location"), CComBSTR(L"#config"), CComVariant(L"c:\\"), &all));
    ASSERT_TRUE(all);
    all->get_Count(&count);
    EXPECT_EQ(2, count);
    all.Release();
    ASSERT_EQ(S_OK, list->FindAll(CComBSTR(L"Location"), CComBSTR(L"#config"), CComVariant(L"z:\\"), &all));
    // No match is a success with a null result, not an empty list.
    EXPECT_FALSE(all);

    CComPtr<IQEnum> doubled = NewList();
    ASSERT_TRUE(doubled);
    doubled->AddItems(list);
    // The list is source and target at once, so the number of elements to append must be settled
    // before it grows: 3 + 3 gives 6, where chasing the moving end would not stop.
    doubled->AddItems(doubled); // appending a list to itself doubles it
    doubled->get_Count(&count);
    EXPECT_EQ(6, count);

    ASSERT_EQ(S_OK, list->Remove(CComVariant(0, VT_INT)));
    CComVariant first;
    list->get_Item(CComVariant(0, VT_INT), &first);
    // Removing index 0 moves the later elements down by one.
    EXPECT_TRUE(CComPtr<IUnknown>(first.punkVal).IsEqualObject(items[1]));

    CComPtr<IUnknown> unknown;
    ASSERT_EQ(S_OK, list->get__NewEnum(&unknown));
    CComQIPtr<IEnumVARIANT> enumerator(unknown);
    ASSERT_TRUE(enumerator);
    VARIANT out[4];
    ULONG fetched = 0;
    // Four are asked for and two are left, so Next gives S_FALSE and fetches 2. Only those two
    // entries of out are filled, and only they may be cleared.
    EXPECT_EQ(S_FALSE, enumerator->Next(4, out, &fetched));
    EXPECT_EQ(2u, fetched);
    for (ULONG i = 0; i < fetched; ++i) VariantClear(&out[i]);

    CComPtr<IQEnum> clone;
    ASSERT_EQ(S_OK, list->Clone(Missing(), &clone));
    list->Clear();
    list->get_Count(&count);
    EXPECT_EQ(0, count);
    clone->get_Count(&count);
    EXPECT_EQ(2, count);

    CComBSTR xml;
    ASSERT_EQ(S_OK, clone->get_XML(&xml));
    CComPtr<IQEnum> loaded = NewList();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(S_OK, loaded->LoadXML(xml));
    ASSERT_EQ(S_OK, loaded->Find(CComBSTR(L"Size"), CComBSTR(L"#config"), CComVariant(2, VT_INT), &found));
    EXPECT_TRUE(found);
}

TEST(Items, ConcurrentUseFromSeveralThreads)
{
    CComPtr<IQItem> item = NewItem();
    ASSERT_TRUE(item);
    CComPtr<IQEnum> list = NewList();
    ASSERT_TRUE(list);
    constexpr int kThreads = 8, kRounds = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread enters the multithreaded apartment itself before it uses the shared
            // objects. The inner block makes sure that its COM pointers are released before
            // CoUninitialize.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            {
                CComPtr<IQProperties> properties;
                item->get_Properties(&properties);
                const CComBSTR own((L"T" + std::to_wstring(t)).c_str()), shared(L"Shared"), ns(kNs);
                for (int i = 0; i < kRounds; ++i) {
                    // Only this thread writes its own property, so the value read back must be i.
                    // Shared is written by all eight threads, and its value is therefore not
                    // checked.
                    properties->put_Item(own, ns, CComVariant(static_cast<long>(i)));
                    properties->put_Item(shared, ns, CComVariant(static_cast<long>(t)));
                    CComVariant read;
                    properties->get_Item(own, ns, &read);
                    if (read.vt != VT_I4 || read.lVal != i) ADD_FAILURE() << "lost write";
                    CComBSTR xml;
                    item->get_XML(&xml);
                    CComPtr<IQItem> element = NewItem();
                    list->Add(CComVariant(static_cast<IUnknown*>(element.p)), Missing());
                    CComPtr<IQItem> found;
                    // The elements have no property named Shared, so nothing is found and each
                    // search goes through the list while other threads append to it.
                    list->Find(shared, ns, CComVariant(1L), &found);
                }
            }
            CoUninitialize();
        });
    }
    for (std::thread& thread : threads) thread.join();
    long count = 0;
    list->get_Count(&count);
    // Eight threads with 100 appends each must give 800 elements; a smaller number would mean that
    // appends overwrote each other.
    EXPECT_EQ(kThreads * kRounds, count);
    for (int t = 0; t < kThreads; ++t) {
        // The last round is number 99, so that is what each thread's own property must hold.
        EXPECT_EQ(kRounds - 1, Get(item, (L"T" + std::to_wstring(t)).c_str()).lVal);
    }
}

} // namespace
