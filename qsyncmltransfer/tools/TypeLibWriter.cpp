// Writes the final type library from the one widl made, with Wine's CreateTypeLib2 at build time:
// - interfaces that widl copied from imported libraries (it copies every interface a coclass
//   names) are referenced in their own libraries instead;
// - the module's constants, which widl drops, are added.
// Usage: TypeLibWriter.exe widl.tlb out.tlb module NAME=value... imported.tlb...
#include <atlbase.h>

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

// Rebuilds a type library entry by entry: wmain sorts the arguments and loads the libraries, then
// Writer makes an empty target entry for each source entry that no import declares, fills these
// entries, lays them out and saves. The map m_created, keyed by GUID, joins the two passes: Create
// records entries in it, Fill and Resolve look them up. A type handle (HREFTYPE) means something
// only inside the type info that issued it, so handles go through MapRef on their way to the
// target. Failed calls become a Failure exception, which wmain turns into a message and exit code
// 1.
struct Failure {
    const wchar_t* step;
    HRESULT hr;
};

// Success codes other than S_OK pass. Failure keeps only the pointer, so step must outlive the
// throw; the callers pass literals.
void Check(HRESULT hr, const wchar_t* step)
{
    if (FAILED(hr)) throw Failure{step, hr};
}

// GUID has no operator<, so the map orders keys by their raw bytes. The order has no meaning
// beyond being consistent.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return memcmp(&a, &b, sizeof(GUID)) < 0; }
};

GUID GuidOf(ITypeInfo* info)
{
    TYPEATTR* attr = nullptr;
    Check(info->GetTypeAttr(&attr), L"GetTypeAttr");
    // Copied out first, because attr belongs to the type info and is gone after ReleaseTypeAttr.
    const GUID guid = attr->guid;
    info->ReleaseTypeAttr(attr);
    return guid;
}

class Writer {
public:
    // The source pointer and the import list are borrowed, not owned: both must stay alive until
    // Run returns.
    Writer(ITypeLib* source, const std::vector<CComPtr<ITypeLib>>& imports) : m_source(source), m_imports(imports) {}

    void Run(const wchar_t* out, const std::wstring& module, const std::vector<std::wstring>& constants)
    {
        CComPtr<ICreateTypeLib> created;
        Check(::CreateTypeLib2(SYS_WIN32, out, reinterpret_cast<ICreateTypeLib2**>(&created)), L"CreateTypeLib2");
        Check(created->QueryInterface(IID_ICreateTypeLib2, reinterpret_cast<void**>(&m_target)), L"ICreateTypeLib2");
        CopyLibraryAttributes();

        // Every own entry is created first so that references between them resolve.
        std::vector<CComPtr<ITypeInfo>> own;
        for (UINT i = 0, count = m_source->GetTypeInfoCount(); i < count; ++i) {
            CComPtr<ITypeInfo> info;
            Check(m_source->GetTypeInfo(i, &info), L"GetTypeInfo");
            if (Imported(GuidOf(info))) continue;
            // Create returns the side it made the entry for, so Fill later reads that same side
            // and finds its target by GUID.
            own.push_back(Create(info));
        }
        for (ITypeInfo* info : own) Fill(info, module, constants);
        // Layout waits until every entry is filled, since an interface's layout depends on the
        // base it refers to.
        for (auto& entry : m_created) Check(entry.second->LayOut(), L"LayOut");
        Check(m_target->SaveAllChanges(), L"SaveAllChanges");
    }

private:
    void CopyLibraryAttributes()
    {
        TLIBATTR* attr = nullptr;
        Check(m_source->GetLibAttr(&attr), L"GetLibAttr");
        const TLIBATTR copy = *attr;
        m_source->ReleaseTLibAttr(attr);
        CComBSTR name, doc;
        // Index -1 asks for the name and doc string of the library itself rather than of one of
        // its entries.
        Check(m_source->GetDocumentation(-1, &name, &doc, nullptr, nullptr), L"GetDocumentation");
        Check(m_target->SetName(name), L"SetName");
        Check(m_target->SetGuid(copy.guid), L"SetGuid");
        Check(m_target->SetVersion(copy.wMajorVerNum, copy.wMinorVerNum), L"SetVersion");
        Check(m_target->SetLcid(copy.lcid), L"SetLcid");
        Check(m_target->SetLibFlags(copy.wLibFlags), L"SetLibFlags");
        if (doc) Check(m_target->SetDocString(doc), L"SetDocString");
    }

    bool Imported(const GUID& guid) const
    {
        for (ITypeLib* library : m_imports) {
            CComPtr<ITypeInfo> found;
            if (SUCCEEDED(library->GetTypeInfoOfGuid(guid, &found))) return true;
        }
        return false;
    }

    // A dual interface is written from its vtable side; the type library system makes the
    // dispatch side from it.
    static CComPtr<ITypeInfo> VtableSide(ITypeInfo* info)
    {
        TYPEATTR* attr = nullptr;
        Check(info->GetTypeAttr(&attr), L"GetTypeAttr");
        // A dual interface reports itself as TKIND_DISPATCH with the dual flag; a pure
        // dispinterface lacks the flag and is kept as it is.
        const bool dual = attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL);
        info->ReleaseTypeAttr(attr);
        CComPtr<ITypeInfo> side = info;
        if (dual) {
            HREFTYPE href;
            // For a dual interface, index -1 yields the handle of its TKIND_INTERFACE counterpart.
            Check(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &href), L"GetRefTypeOfImplType(-1)");
            // CComPtr's operator& expects an empty pointer, so the reference to info is dropped
            // before side is filled again.
            side.Release();
            Check(info->GetRefTypeInfo(href, &side), L"GetRefTypeInfo(-1)");
        }
        return side;
    }

    // Adds an empty entry to the target and records it under its GUID. The kind is read from the
    // vtable side, so a dual interface is created as TKIND_INTERFACE, not TKIND_DISPATCH.
    CComPtr<ITypeInfo> Create(ITypeInfo* info)
    {
        CComPtr<ITypeInfo> side = VtableSide(info);
        TYPEATTR* attr = nullptr;
        Check(side->GetTypeAttr(&attr), L"GetTypeAttr");
        const TYPEKIND kind = attr->typekind;
        const GUID guid = attr->guid;
        side->ReleaseTypeAttr(attr);
        CComBSTR name;
        Check(side->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), L"GetDocumentation");
        CComPtr<ICreateTypeInfo> created;
        Check(m_target->CreateTypeInfo(name, kind, &created), L"CreateTypeInfo");
        m_created[guid] = created;
        return side;
    }

    // Create must already have recorded the GUID. The pointer is borrowed from m_created, so
    // callers don't release it.
    ICreateTypeInfo* Target(const GUID& guid) { return m_created.at(guid); }

    // The ITypeInfo a reference of the target library names: an own entry, or the entry in the
    // imported library that declares it.
    CComPtr<ITypeInfo> Resolve(ITypeInfo* referenced)
    {
        const GUID guid = GuidOf(referenced);
        CComPtr<ITypeInfo> result;
        auto own = m_created.find(guid);
        if (own != m_created.end()) {
            // The entry is held through its writing interface, but AddRefTypeInfo takes an
            // ITypeInfo, so the same object is asked for its reading side.
            Check(own->second->QueryInterface(IID_ITypeInfo, reinterpret_cast<void**>(&result)), L"ITypeInfo");
            return result;
        }
        for (ITypeLib* library : m_imports) {
            if (SUCCEEDED(library->GetTypeInfoOfGuid(guid, &result))) return result;
        }
        CComPtr<ITypeLib> container;
        UINT index = 0;
        Check(referenced->GetContainingTypeLib(&container, &index), L"GetContainingTypeLib");
        // A type that still lives in the source here has neither a target entry nor an import.
        // Referring to it would tie the output to widl's intermediate file, so the run stops.
        if (container.IsEqualObject(m_source)) throw Failure{L"resolving an imported type (missing library)", E_FAIL};
        return referenced; // stdole2 and the like: the library widl itself imported
    }

    HREFTYPE MapRef(ITypeInfo* from, ICreateTypeInfo* to, HREFTYPE href)
    {
        CComPtr<ITypeInfo> referenced;
        Check(from->GetRefTypeInfo(href, &referenced), L"GetRefTypeInfo");
        CComPtr<ITypeInfo> resolved = Resolve(referenced);
        HREFTYPE mapped;
        Check(to->AddRefTypeInfo(resolved, &mapped), L"AddRefTypeInfo");
        return mapped;
    }

    TYPEDESC MapType(ITypeInfo* from, ICreateTypeInfo* to, const TYPEDESC& type)
    {
        TYPEDESC copy = type;
        if (type.vt == VT_PTR || type.vt == VT_SAFEARRAY) {
            // The recursion finishes before push_back, so back() is this level's pointee. For a
            // pointer to a pointer to an interface, the interface's description is mapped and
            // stored first, then the inner pointer's; the outer one is returned by value, and
            // m_types has grown by two.
            m_types.push_back(MapType(from, to, *type.lptdesc));
            copy.lptdesc = &m_types.back();
        } else if (type.vt == VT_USERDEFINED) {
            copy.hreftype = MapRef(from, to, type.hreftype);
        } else if (type.vt == VT_CARRAY) {
            // An array description sits behind its own pointer, and a plain copy would carry the
            // source's element type along unmapped, so it is refused.
            throw Failure{L"copying a C array type", E_NOTIMPL};
        }
        return copy;
    }

    void Fill(ITypeInfo* info, const std::wstring& module, const std::vector<std::wstring>& constants)
    {
        TYPEATTR* attr = nullptr;
        Check(info->GetTypeAttr(&attr), L"GetTypeAttr");
        // Only the plain values of this copy may be used: its pointer members refer to memory that
        // the release gives back.
        const TYPEATTR a = *attr;
        info->ReleaseTypeAttr(attr);
        ICreateTypeInfo* to = Target(a.guid);
        CComBSTR name, doc;
        DWORD context = 0;
        Check(info->GetDocumentation(MEMBERID_NIL, &name, &doc, &context, nullptr), L"GetDocumentation");
        Check(to->SetGuid(a.guid), L"SetGuid");
        Check(to->SetTypeFlags(a.wTypeFlags), L"SetTypeFlags");
        Check(to->SetVersion(a.wMajorVerNum, a.wMinorVerNum), L"SetVersion");
        if (doc) Check(to->SetDocString(doc), L"SetDocString");
        // For an interface the implemented type is its base; for a coclass these are the
        // interfaces it lists. The index is kept, so their order stays the same.
        for (UINT i = 0; i < a.cImplTypes; ++i) {
            HREFTYPE href;
            INT flags = 0;
            Check(info->GetRefTypeOfImplType(i, &href), L"GetRefTypeOfImplType");
            Check(info->GetImplTypeFlags(i, &flags), L"GetImplTypeFlags");
            Check(to->AddImplType(i, MapRef(info, to, href)), L"AddImplType");
            // Flags such as default and source describe a coclass's interfaces, so they are
            // written for that kind alone.
            if (a.typekind == TKIND_COCLASS) Check(to->SetImplTypeFlags(i, flags), L"SetImplTypeFlags");
        }
        for (UINT i = 0; i < a.cFuncs; ++i) CopyFunction(info, to, i);
        if (a.typekind == TKIND_MODULE && name && module == static_cast<const wchar_t*>(name)) AddConstants(to, constants);
    }

    void CopyFunction(ITypeInfo* info, ICreateTypeInfo* to, UINT index)
    {
        FUNCDESC* source = nullptr;
        Check(info->GetFuncDesc(index, &source), L"GetFuncDesc");
        FUNCDESC desc = *source;
        // The parameters are copied into a separate array because their types are rewritten below,
        // and the source's descriptor must stay untouched.
        std::vector<ELEMDESC> params(source->lprgelemdescParam, source->lprgelemdescParam + source->cParams);
        for (ELEMDESC& param : params) param.tdesc = MapType(info, to, param.tdesc);
        desc.lprgelemdescParam = params.empty() ? nullptr : params.data();
        desc.elemdescFunc.tdesc = MapType(info, to, source->elemdescFunc.tdesc);
        // From here errors collect in hr instead of throwing, so that the names and the source
        // descriptor are released before Check reports the failure.
        HRESULT hr = to->AddFuncDesc(index, &desc);
        // The function's own name comes first, then its parameters, so 64 slots hold up to 63
        // parameter names.
        BSTR names[64] = {};
        UINT count = 0;
        if (SUCCEEDED(hr)) hr = info->GetNames(source->memid, names, 64, &count);
        if (SUCCEEDED(hr)) hr = to->SetFuncAndParamNames(index, names, count);
        CComBSTR doc;
        if (SUCCEEDED(hr)) hr = info->GetDocumentation(source->memid, nullptr, &doc, nullptr, nullptr);
        if (SUCCEEDED(hr) && doc) hr = to->SetFuncDocString(index, doc);
        for (UINT i = 0; i < count; ++i) ::SysFreeString(names[i]);
        // Released only now, since desc and params still share pointers with the source, such as
        // those to default values, while AddFuncDesc reads them.
        info->ReleaseFuncDesc(source);
        Check(hr, L"copying a function");
    }

    static void AddConstants(ICreateTypeInfo* to, const std::vector<std::wstring>& constants)
    {
        UINT index = 0;
        for (const std::wstring& pair : constants) {
            // Splits at the first equals sign: A=1=2 gives the name A and the value 1=2, and A=
            // gives an empty value. Each value is stored as a string, even one made of digits.
            // wmain passes only arguments that contain the sign.
            const size_t equals = pair.find(L'=');
            const std::wstring name = pair.substr(0, equals);
            CComVariant value(pair.substr(equals + 1).c_str());
            VARDESC desc = {};
            // Member ids follow the order of the arguments, from 0, so reordering the constants on
            // the command line changes their ids.
            desc.memid = static_cast<MEMBERID>(index);
            desc.lpvarValue = &value;
            desc.elemdescVar.tdesc.vt = VT_BSTR;
            desc.varkind = VAR_CONST;
            Check(to->AddVarDesc(index, &desc), L"AddVarDesc");
            Check(to->SetVarName(index, const_cast<LPOLESTR>(name.c_str())), L"SetVarName");
            ++index;
        }
    }

    ITypeLib* m_source;
    const std::vector<CComPtr<ITypeLib>>& m_imports;
    CComPtr<ICreateTypeLib2> m_target;
    std::map<GUID, CComPtr<ICreateTypeInfo>, GuidLess> m_created;
    // Pointee descriptions that mapped types point to. A deque keeps its elements in place when it
    // grows at the end; a vector could move them and leave earlier lptdesc pointers dangling.
    std::deque<TYPEDESC> m_types;
};

CComPtr<ITypeLib> Load(const wchar_t* file)
{
    wchar_t path[MAX_PATH];
    if (!::GetFullPathNameW(file, MAX_PATH, path, nullptr)) throw Failure{L"GetFullPathName", E_FAIL};
    CComPtr<ITypeLib> library;
    // REGKIND_NONE loads the library without registering it on the build machine.
    Check(::LoadTypeLibEx(path, REGKIND_NONE, &library), L"LoadTypeLibEx");
    return library;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4) {
        fwprintf(stderr, L"usage: TypeLibWriter widl.tlb out.tlb module NAME=value... imported.tlb...\n");
        return 2;
    }
    // Declared outside the try block so that the COM pointers inside it are released before
    // CoUninitialize runs, also when a Failure is thrown.
    struct ComScope {
        ComScope() { ::CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
        ~ComScope() { ::CoUninitialize(); }
    } com;
    try {
        std::vector<std::wstring> constants;
        std::vector<CComPtr<ITypeLib>> imports;
        for (int i = 4; i < argc; ++i) {
            // Constants and imports may come in any order; the equals sign alone tells them apart,
            // so an import's path can't contain one.
            if (wcschr(argv[i], L'=')) constants.push_back(argv[i]);
            else imports.push_back(Load(argv[i]));
        }
        CComPtr<ITypeLib> source = Load(argv[1]);
        wchar_t out[MAX_PATH];
        if (!::GetFullPathNameW(argv[2], MAX_PATH, out, nullptr)) throw Failure{L"GetFullPathName", E_FAIL};
        ::DeleteFileW(out);
        Writer(source, imports).Run(out, argv[3], constants);
    } catch (const Failure& failure) {
        fwprintf(stderr, L"TypeLibWriter: %ls failed (0x%08lX)\n", failure.step, static_cast<unsigned long>(failure.hr));
        return 1;
    }
    return 0;
}
