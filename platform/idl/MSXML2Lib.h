// Throwing wrappers over MSXML 3's raw interfaces (msxml2.h), in the style of an imported type
// library: MSXML2::IXMLDOMDocument2 and friends derive from the raw interfaces and add wrapper
// overloads under the same names (selectNodes(query) next to the raw selectNodes(query, out))
// and GetX()/PutX()/PutRefX() for properties. Wrappers raise _com_error with the error
// information. Where a raw method has the wrapper's arity (setAttribute, removeAttribute,
// setProperty, save) only the wrapper is visible; the raw one is reached through the raw
// interface type.
// Smart pointers: MSXML2::IXMLDOMDocument2Ptr, IXMLDOMNodePtr, ...; class id:
// __uuidof(MSXML2::DOMDocument30).
#pragma once
#include <comdef.h>
#include <msxml2.h>

// MinGW's msxml2.h carries the interface ids only as externals without a library.
__CRT_UUID_DECL(::IXMLDOMNode, 0x2933BF80, 0x7B36, 0x11d2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60)
__CRT_UUID_DECL(::IXMLDOMDocument, 0x2933BF81, 0x7B36, 0x11d2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60)
__CRT_UUID_DECL(::IXMLDOMDocument2, 0x2933BF95, 0x7B36, 0x11d2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60)
__CRT_UUID_DECL(::IXMLDOMElement, 0x2933BF86, 0x7B36, 0x11d2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60)
__CRT_UUID_DECL(::IXMLDOMNodeList, 0x2933BF82, 0x7B36, 0x11d2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60)
__CRT_UUID_DECL(::IXMLDOMNamedNodeMap, 0x2933BF83, 0x7B36, 0x11d2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60)
__CRT_UUID_DECL(::IXMLDOMParseError, 0x3efaa426, 0x272f, 0x11d2, 0x83, 0x6f, 0x00, 0x00, 0xf8, 0x7a, 0x77, 0x82)
__CRT_UUID_DECL(::IXMLDOMAttribute, 0x2933BF85, 0x7B36, 0x11d2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60)
__CRT_UUID_DECL(::IXMLDOMText, 0x2933BF87, 0x7B36, 0x11d2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60)
__CRT_UUID_DECL(::DOMDocument30, 0xf5078f32, 0xc551, 0x11d3, 0x89, 0xb9, 0x00, 0x00, 0xf8, 0x1f, 0xe2, 0x21)

namespace MSXML2 {

using ::DOMDocument30;

// The smart pointer typedefs and the wrapper return types below refer to each other, so the names
// must be known before any of the structs is complete.
struct IXMLDOMNode;
struct IXMLDOMNodeList;
struct IXMLDOMNamedNodeMap;
struct IXMLDOMDocument;
struct IXMLDOMDocument2;
struct IXMLDOMElement;
struct IXMLDOMParseError;
struct IXMLDOMAttribute;
struct IXMLDOMText;
// Each pointer type is keyed by the id of the raw interface, because a wrapper struct has no id of
// its own. Assigning an interface of another type to such a pointer queries for the raw interface
// and then treats the result as the wrapper.
_COM_SMARTPTR_TYPEDEF(IXMLDOMNode, __uuidof(::IXMLDOMNode));
_COM_SMARTPTR_TYPEDEF(IXMLDOMNodeList, __uuidof(::IXMLDOMNodeList));
_COM_SMARTPTR_TYPEDEF(IXMLDOMNamedNodeMap, __uuidof(::IXMLDOMNamedNodeMap));
_COM_SMARTPTR_TYPEDEF(IXMLDOMDocument, __uuidof(::IXMLDOMDocument));
_COM_SMARTPTR_TYPEDEF(IXMLDOMDocument2, __uuidof(::IXMLDOMDocument2));
_COM_SMARTPTR_TYPEDEF(IXMLDOMElement, __uuidof(::IXMLDOMElement));
_COM_SMARTPTR_TYPEDEF(IXMLDOMParseError, __uuidof(::IXMLDOMParseError));
_COM_SMARTPTR_TYPEDEF(IXMLDOMAttribute, __uuidof(::IXMLDOMAttribute));
_COM_SMARTPTR_TYPEDEF(IXMLDOMText, __uuidof(::IXMLDOMText));

// Stores the result first, so the call in the argument runs once. It tests FAILED, so S_FALSE (1)
// passes as success; getters that find nothing rely on this and return a null or empty value
// instead of raising. It uses this to look up the error information, so it works in non-static
// members alone.
#define MSXML2_CHECK(hr, Raw)                                                                     \
    do {                                                                                          \
        const HRESULT msxmlHr_ = (hr);                                                            \
        if (FAILED(msxmlHr_)) _com_issue_errorex(msxmlHr_, this, __uuidof(Raw));                   \
    } while (0)

// Wrappers of every node; Raw is the raw interface (IXMLDOMNode or one derived from it).
template <class Raw>
struct XmlNodeT : Raw {
    using Raw::appendChild;
    using Raw::cloneNode;
    using Raw::hasChildNodes;
    using Raw::insertBefore;
    using Raw::removeChild;
    using Raw::selectNodes;
    using Raw::selectSingleNode;

    _bstr_t GetnodeName()
    {
        // Stays null if the getter succeeds without supplying a string; the _bstr_t then has
        // length 0.
        BSTR text = nullptr;
        MSXML2_CHECK(this->get_nodeName(&text), ::IXMLDOMNode);
        // The false argument hands the BSTR over to the _bstr_t, which frees it later. Copying
        // here would leak the string that the getter allocated.
        return _bstr_t(text, false);
    }
    _variant_t GetnodeValue()
    {
        // A plain VARIANT serves as the out parameter and is initialized to VT_EMPTY, so it is
        // valid even if the getter leaves it alone. The final _variant_t takes over its contents
        // without a copy and clears them in its destructor.
        VARIANT value;
        VariantInit(&value);
        MSXML2_CHECK(this->get_nodeValue(&value), ::IXMLDOMNode);
        return _variant_t(value, false);
    }
    // The raw method receives the VARIANT part by value, a shallow copy. The caller's _variant_t
    // keeps ownership of any string, array or interface in it.
    void PutnodeValue(const _variant_t& value) { MSXML2_CHECK(this->put_nodeValue(value), ::IXMLDOMNode); }
    DOMNodeType GetnodeType()
    {
        DOMNodeType type = NODE_INVALID;
        MSXML2_CHECK(this->get_nodeType(&type), ::IXMLDOMNode);
        return type;
    }
    // Null at the end of a chain, for example the parent of a document or the next sibling of a
    // last child. Loops over siblings can therefore test the returned pointer instead of catching
    // an error.
    IXMLDOMNodePtr GetparentNode() { return Node(&::IXMLDOMNode::get_parentNode); }
    IXMLDOMNodePtr GetfirstChild() { return Node(&::IXMLDOMNode::get_firstChild); }
    IXMLDOMNodePtr GetlastChild() { return Node(&::IXMLDOMNode::get_lastChild); }
    IXMLDOMNodePtr GetpreviousSibling() { return Node(&::IXMLDOMNode::get_previousSibling); }
    IXMLDOMNodePtr GetnextSibling() { return Node(&::IXMLDOMNode::get_nextSibling); }
    IXMLDOMNodeListPtr GetchildNodes();
    IXMLDOMNamedNodeMapPtr Getattributes();
    IXMLDOMNodePtr insertBefore(::IXMLDOMNode* child, const _variant_t& reference)
    {
        ::IXMLDOMNode* out = nullptr;
        // The wrapper has two parameters and the raw method three, so the extra &out selects the
        // raw overload brought in by the using declaration. Without that declaration the wrapper's
        // name would hide it and this call would not compile.
        MSXML2_CHECK(this->insertBefore(child, static_cast<VARIANT>(reference), &out), ::IXMLDOMNode);
        return Wrap(out);
    }
    IXMLDOMNodePtr removeChild(::IXMLDOMNode* child)
    {
        ::IXMLDOMNode* out = nullptr;
        MSXML2_CHECK(this->removeChild(child, &out), ::IXMLDOMNode);
        // The returned node carries its own reference, so a removed node stays alive as long as
        // the caller holds this pointer, for instance to insert it elsewhere.
        return Wrap(out);
    }
    IXMLDOMNodePtr appendChild(::IXMLDOMNode* child)
    {
        ::IXMLDOMNode* out = nullptr;
        MSXML2_CHECK(this->appendChild(child, &out), ::IXMLDOMNode);
        // The result is the appended node itself with another reference. A caller that already
        // holds the child can ignore it, and the smart pointer releases the reference.
        return Wrap(out);
    }
    VARIANT_BOOL hasChildNodes()
    {
        // The answer comes from the out value, since the call also succeeds with S_FALSE when
        // there are no children. VARIANT_TRUE is -1, so test against VARIANT_FALSE rather than
        // comparing with 1 or TRUE.
        VARIANT_BOOL has = VARIANT_FALSE;
        MSXML2_CHECK(this->hasChildNodes(&has), ::IXMLDOMNode);
        return has;
    }
    IXMLDOMDocumentPtr GetownerDocument();
    IXMLDOMNodePtr cloneNode(VARIANT_BOOL deep)
    {
        ::IXMLDOMNode* out = nullptr;
        MSXML2_CHECK(this->cloneNode(deep, &out), ::IXMLDOMNode);
        return Wrap(out);
    }
    _bstr_t Gettext()
    {
        BSTR text = nullptr;
        MSXML2_CHECK(this->get_text(&text), ::IXMLDOMNode);
        return _bstr_t(text, false);
    }
    // The by-value _bstr_t lets callers pass literals: the temporary owns a real BSTR with its
    // length prefix and lives until the raw call has returned.
    void Puttext(_bstr_t text) { MSXML2_CHECK(this->put_text(text), ::IXMLDOMNode); }
    _variant_t GetnodeTypedValue()
    {
        // The variant's type follows the node's data type, so it need not be a string. With data
        // type bin.base64, the text AQID comes back as a byte array holding 1, 2, 3.
        VARIANT value;
        VariantInit(&value);
        MSXML2_CHECK(this->get_nodeTypedValue(&value), ::IXMLDOMNode);
        return _variant_t(value, false);
    }
    void PutnodeTypedValue(const _variant_t& value) { MSXML2_CHECK(this->put_nodeTypedValue(value), ::IXMLDOMNode); }
    // Set the type before using the typed value: it decides how PutnodeTypedValue turns a value
    // into text and how GetnodeTypedValue turns it back.
    void PutdataType(_bstr_t type) { MSXML2_CHECK(this->put_dataType(type), ::IXMLDOMNode); }
    _bstr_t Getxml()
    {
        BSTR text = nullptr;
        MSXML2_CHECK(this->get_xml(&text), ::IXMLDOMNode);
        return _bstr_t(text, false);
    }
    IXMLDOMNodeListPtr selectNodes(_bstr_t query);
    // Null when no node matches.
    IXMLDOMNodePtr selectSingleNode(_bstr_t query)
    {
        ::IXMLDOMNode* out = nullptr;
        // No match gives S_FALSE with a null out value, which passes the check. A query that
        // cannot be parsed is a failure and raises, so null and an exception mean different things
        // to the caller.
        MSXML2_CHECK(this->selectSingleNode(query, &out), ::IXMLDOMNode);
        return Wrap(out);
    }
    _bstr_t GetnamespaceURI()
    {
        BSTR text = nullptr;
        MSXML2_CHECK(this->get_namespaceURI(&text), ::IXMLDOMNode);
        return _bstr_t(text, false);
    }
    _bstr_t GetbaseName()
    {
        BSTR text = nullptr;
        MSXML2_CHECK(this->get_baseName(&text), ::IXMLDOMNode);
        return _bstr_t(text, false);
    }

protected:
    // Declared here and defined after IXMLDOMNode, because its static_cast needs the complete type
    // to know that the wrapper derives from the raw interface.
    static IXMLDOMNodePtr Wrap(::IXMLDOMNode* node);
    // Shared body of the getters that take nothing but a node out parameter. The calling
    // convention is part of the member pointer's type and must match the interface's declaration.
    // The call through the pointer is still virtual, so the object's own implementation runs.
    IXMLDOMNodePtr Node(HRESULT (STDMETHODCALLTYPE ::IXMLDOMNode::*get)(::IXMLDOMNode**))
    {
        ::IXMLDOMNode* out = nullptr;
        MSXML2_CHECK((static_cast<::IXMLDOMNode*>(this)->*get)(&out), ::IXMLDOMNode);
        return Wrap(out);
    }
};

// Like the other wrappers, it must add no data members and no virtual functions. The objects come
// from MSXML and are merely viewed through this type, so the vtable layout has to stay that of the
// raw interface.
struct IXMLDOMNode : XmlNodeT<::IXMLDOMNode> {};

struct IXMLDOMNodeList : ::IXMLDOMNodeList {
    using ::IXMLDOMNodeList::nextNode;

    // Indexes start at 0. One past the end yields a null pointer instead of an exception, so check
    // the result before using it.
    IXMLDOMNodePtr Getitem(long index)
    {
        ::IXMLDOMNode* out = nullptr;
        MSXML2_CHECK(this->get_item(index, &out), ::IXMLDOMNodeList);
        // Does what XmlNodeT::Wrap does, which is protected in an unrelated base and cannot be
        // called from here. The false argument adopts the reference that the raw call already
        // added.
        return IXMLDOMNodePtr(static_cast<IXMLDOMNode*>(out), false);
    }
    long Getlength()
    {
        long length = 0;
        MSXML2_CHECK(this->get_length(&length), ::IXMLDOMNodeList);
        return length;
    }
    // Null after the last node.
    IXMLDOMNodePtr nextNode()
    {
        ::IXMLDOMNode* out = nullptr;
        // The position is kept inside the list object, so two loops over the same list advance
        // each other. Use Getitem with an index where loops may overlap.
        MSXML2_CHECK(this->nextNode(&out), ::IXMLDOMNodeList);
        return IXMLDOMNodePtr(static_cast<IXMLDOMNode*>(out), false);
    }
};

struct IXMLDOMNamedNodeMap : ::IXMLDOMNamedNodeMap {
    using ::IXMLDOMNamedNodeMap::getNamedItem;

    IXMLDOMNodePtr getNamedItem(_bstr_t name)
    {
        ::IXMLDOMNode* out = nullptr;
        // A name that is not in the map gives S_FALSE and so a null pointer, not an exception.
        MSXML2_CHECK(this->getNamedItem(name, &out), ::IXMLDOMNamedNodeMap);
        return IXMLDOMNodePtr(static_cast<IXMLDOMNode*>(out), false);
    }
    IXMLDOMNodePtr Getitem(long index)
    {
        ::IXMLDOMNode* out = nullptr;
        MSXML2_CHECK(this->get_item(index, &out), ::IXMLDOMNamedNodeMap);
        return IXMLDOMNodePtr(static_cast<IXMLDOMNode*>(out), false);
    }
    long Getlength()
    {
        long length = 0;
        MSXML2_CHECK(this->get_length(&length), ::IXMLDOMNamedNodeMap);
        return length;
    }
};

struct IXMLDOMElement : XmlNodeT<::IXMLDOMElement> {
    using ::IXMLDOMElement::getAttribute;
    // setAttribute and removeAttribute hide the raw methods of the same arity, so that a
    // literal argument never selects a raw method (that expects a BSTR).

    _bstr_t GettagName()
    {
        BSTR text = nullptr;
        MSXML2_CHECK(this->get_tagName(&text), ::IXMLDOMElement);
        return _bstr_t(text, false);
    }
    // VT_NULL when the element has no such attribute.
    _variant_t getAttribute(_bstr_t name)
    {
        // A missing attribute is a success code here and does not raise. Check vt before
        // converting the result: turning VT_NULL into a _bstr_t raises a type mismatch.
        VARIANT value;
        VariantInit(&value);
        MSXML2_CHECK(this->getAttribute(name, &value), ::IXMLDOMElement);
        return _variant_t(value, false);
    }
    HRESULT setAttribute(_bstr_t name, const _variant_t& value)
    {
        // The cast to the raw interface is essential. Called directly on this, the name would
        // resolve to this wrapper again and recurse without end.
        const HRESULT hr = static_cast<::IXMLDOMElement*>(this)->setAttribute(name, static_cast<VARIANT>(value));
        MSXML2_CHECK(hr, ::IXMLDOMElement);
        return hr;
    }
    HRESULT removeAttribute(_bstr_t name)
    {
        // Goes through the raw type for the same reason as setAttribute. The code is returned
        // after the check, so a caller can still tell S_OK from another success code.
        const HRESULT hr = static_cast<::IXMLDOMElement*>(this)->removeAttribute(name);
        MSXML2_CHECK(hr, ::IXMLDOMElement);
        return hr;
    }
};

struct IXMLDOMAttribute : XmlNodeT<::IXMLDOMAttribute> {};
struct IXMLDOMText : XmlNodeT<::IXMLDOMText> {};

struct IXMLDOMParseError : ::IXMLDOMParseError {
    long GeterrorCode()
    {
        // Zero means that the last load had no parse error. Read it after loadXML or load has
        // returned VARIANT_FALSE.
        long code = 0;
        MSXML2_CHECK(this->get_errorCode(&code), ::IXMLDOMParseError);
        return code;
    }
    _bstr_t Getreason()
    {
        BSTR text = nullptr;
        MSXML2_CHECK(this->get_reason(&text), ::IXMLDOMParseError);
        return _bstr_t(text, false);
    }
    long Getline()
    {
        long line = 0;
        MSXML2_CHECK(this->get_line(&line), ::IXMLDOMParseError);
        return line;
    }
    long Getlinepos()
    {
        long position = 0;
        MSXML2_CHECK(this->get_linepos(&position), ::IXMLDOMParseError);
        return position;
    }
};

// Wrappers of the document; Raw is IXMLDOMDocument or IXMLDOMDocument2.
template <class Raw>
struct XmlDocumentT : XmlNodeT<Raw> {
    using Raw::createElement;
    using Raw::createTextNode;
    using Raw::load;
    using Raw::loadXML;
    // save hides the raw method of the same arity.

    IXMLDOMElementPtr GetdocumentElement()
    {
        ::IXMLDOMElement* out = nullptr;
        // Null for a document without a root element, such as one that was just created or whose
        // load failed.
        MSXML2_CHECK(this->get_documentElement(&out), ::IXMLDOMDocument);
        return IXMLDOMElementPtr(static_cast<IXMLDOMElement*>(out), false);
    }
    void PutRefdocumentElement(::IXMLDOMElement* element)
    {
        // Sets the root by reference to an existing element and replaces a root that is already
        // there.
        MSXML2_CHECK(this->putref_documentElement(element), ::IXMLDOMDocument);
    }
    IXMLDOMElementPtr createElement(_bstr_t name)
    {
        ::IXMLDOMElement* out = nullptr;
        // The new element belongs to this document but has no place in the tree until it is
        // inserted, for example with appendChild.
        MSXML2_CHECK(this->createElement(name, &out), ::IXMLDOMDocument);
        return IXMLDOMElementPtr(static_cast<IXMLDOMElement*>(out), false);
    }
    IXMLDOMTextPtr createTextNode(_bstr_t text)
    {
        ::IXMLDOMText* out = nullptr;
        MSXML2_CHECK(this->createTextNode(text, &out), ::IXMLDOMDocument);
        return IXMLDOMTextPtr(static_cast<IXMLDOMText*>(out), false);
    }
    // VARIANT_FALSE for text that does not parse (see GetparseError).
    VARIANT_BOOL loadXML(_bstr_t text)
    {
        // Text that does not parse gives S_FALSE, which passes the check, so the flag has to be
        // tested; the absence of an exception does not show that the document was loaded.
        VARIANT_BOOL loaded = VARIANT_FALSE;
        MSXML2_CHECK(this->loadXML(text, &loaded), ::IXMLDOMDocument);
        return loaded;
    }
    // A file name or a stream; for bad bytes Wine answers E_FAIL where Windows answers S_FALSE,
    // so both come back as VARIANT_FALSE.
    VARIANT_BOOL load(const _variant_t& source)
    {
        VARIANT_BOOL loaded = VARIANT_FALSE;
        const HRESULT hr = this->load(static_cast<VARIANT>(source), &loaded);
        // Must come before the check, which would raise for E_FAIL. Other failure codes still
        // raise, so callers have to handle both a false result and an exception.
        if (hr == E_FAIL) return VARIANT_FALSE;
        MSXML2_CHECK(hr, ::IXMLDOMDocument);
        return loaded;
    }
    HRESULT save(const _variant_t& target)
    {
        // Raw is the interface of the concrete document type. The cast avoids calling this wrapper
        // again, as the raw save also takes a single argument.
        const HRESULT hr = static_cast<Raw*>(this)->save(static_cast<VARIANT>(target));
        MSXML2_CHECK(hr, ::IXMLDOMDocument);
        return hr;
    }
    IXMLDOMParseErrorPtr GetparseError()
    {
        ::IXMLDOMParseError* out = nullptr;
        MSXML2_CHECK(this->get_parseError(&out), ::IXMLDOMDocument);
        return IXMLDOMParseErrorPtr(static_cast<IXMLDOMParseError*>(out), false);
    }
    // Set it to VARIANT_FALSE before load if the tree is needed right afterwards; in asynchronous
    // mode load can return before parsing has finished.
    void Putasync(VARIANT_BOOL async) { MSXML2_CHECK(this->put_async(async), ::IXMLDOMDocument); }
    void PutpreserveWhiteSpace(VARIANT_BOOL preserve)
    {
        // Takes effect while parsing, so set it before loading; white space that was already
        // dropped does not come back.
        MSXML2_CHECK(this->put_preserveWhiteSpace(preserve), ::IXMLDOMDocument);
    }
};

struct IXMLDOMDocument : XmlDocumentT<::IXMLDOMDocument> {};

struct IXMLDOMDocument2 : XmlDocumentT<::IXMLDOMDocument2> {
    using ::IXMLDOMDocument2::getProperty;
    // setProperty hides the raw method of the same arity.

    HRESULT setProperty(_bstr_t name, const _variant_t& value)
    {
        // Raw call through the cast, since both versions take two arguments and this one hides the
        // other.
        const HRESULT hr = static_cast<::IXMLDOMDocument2*>(this)->setProperty(name, static_cast<VARIANT>(value));
        MSXML2_CHECK(hr, ::IXMLDOMDocument2);
        return hr;
    }
    _variant_t getProperty(_bstr_t name)
    {
        VARIANT value;
        VariantInit(&value);
        MSXML2_CHECK(this->getProperty(name, &value), ::IXMLDOMDocument2);
        return _variant_t(value, false);
    }
};

template <class Raw>
inline IXMLDOMNodePtr XmlNodeT<Raw>::Wrap(::IXMLDOMNode* node)
{
    // Adopts the reference without AddRef; an extra one would leak the node. A null node gives a
    // null smart pointer.
    return IXMLDOMNodePtr(static_cast<IXMLDOMNode*>(node), false);
}

template <class Raw>
inline IXMLDOMNodeListPtr XmlNodeT<Raw>::GetchildNodes()
{
    ::IXMLDOMNodeList* out = nullptr;
    // A node without children still yields a list, with length 0.
    MSXML2_CHECK(this->get_childNodes(&out), ::IXMLDOMNode);
    return IXMLDOMNodeListPtr(static_cast<IXMLDOMNodeList*>(out), false);
}

template <class Raw>
inline IXMLDOMNamedNodeMapPtr XmlNodeT<Raw>::Getattributes()
{
    ::IXMLDOMNamedNodeMap* out = nullptr;
    // Null for node types that have no attributes, such as text, so test the pointer before
    // calling getNamedItem.
    MSXML2_CHECK(this->get_attributes(&out), ::IXMLDOMNode);
    return IXMLDOMNamedNodeMapPtr(static_cast<IXMLDOMNamedNodeMap*>(out), false);
}

template <class Raw>
inline IXMLDOMDocumentPtr XmlNodeT<Raw>::GetownerDocument()
{
    ::IXMLDOMDocument* out = nullptr;
    // Null when the node is itself a document. To reach setProperty, assign the result to an
    // IXMLDOMDocument2Ptr, which queries for the newer interface.
    MSXML2_CHECK(this->get_ownerDocument(&out), ::IXMLDOMNode);
    return IXMLDOMDocumentPtr(static_cast<IXMLDOMDocument*>(out), false);
}

template <class Raw>
inline IXMLDOMNodeListPtr XmlNodeT<Raw>::selectNodes(_bstr_t query)
{
    ::IXMLDOMNodeList* out = nullptr;
    // No match gives an empty list rather than null, unlike selectSingleNode.
    MSXML2_CHECK(this->selectNodes(query, &out), ::IXMLDOMNode);
    return IXMLDOMNodeListPtr(static_cast<IXMLDOMNodeList*>(out), false);
}

#undef MSXML2_CHECK

} // namespace MSXML2
