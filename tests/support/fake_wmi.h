// Stand-ins for WMI class objects and class enumerations, for the code paths that Wine's WMI never
// takes (class metadata, method qualifiers, the makers' firmware methods): a class definition with
// properties, methods, method qualifiers and class qualifiers, an enumeration that hands out a fixed
// list, and a namespace that answers queries and method calls and records every call. Test code only.
#pragma once
#include <windows.h>
#include <wbemidl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/handles.h"

namespace fakewmi {

inline Variant textVariant(const wchar_t* text) {
    Variant v;
    VARIANT* slot = v.put();
    slot->vt = VT_BSTR;
    slot->bstrVal = SysAllocString(text);
    return v;
}

inline Variant intVariant(VARTYPE type, LONG value) {
    Variant v;
    VARIANT* slot = v.put();
    slot->vt = type;
    slot->lVal = value;
    return v;
}

// An array of unsigned bytes, as the makers' buffer methods take and give them.
inline Variant bytesVariant(const std::vector<uint8_t>& bytes) {
    Variant v;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!array) return v;
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
        for (size_t i = 0; i < bytes.size(); ++i) static_cast<uint8_t*>(data)[i] = bytes[i];
        SafeArrayUnaccessData(array);
    }
    VARIANT* slot = v.put();
    slot->vt = VT_ARRAY | VT_UI1;
    slot->parray = array;
    return v;
}

// The bytes of an array of unsigned bytes; empty for any other value.
inline std::vector<uint8_t> bytesOf(const VARIANT& value) {
    std::vector<uint8_t> out;
    if (value.vt != (VT_ARRAY | VT_UI1) || !value.parray) return out;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(value.parray, 1, &lower);
    SafeArrayGetUBound(value.parray, 1, &upper);
    void* data = nullptr;
    if (upper < lower || FAILED(SafeArrayAccessData(value.parray, &data))) return out;
    out.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + (upper - lower + 1));
    SafeArrayUnaccessData(value.parray);
    return out;
}

inline Variant copyOf(const VARIANT& value) {
    Variant v;
    VariantCopy(v.put(), const_cast<VARIANT*>(&value));
    return v;
}

// Reference counting and QueryInterface for one interface; the object deletes itself at zero.
template <class Interface>
class ComObject : public Interface {
public:
    virtual ~ComObject() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == __uuidof(Interface)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    ULONG refs_ = 1;
};

class QualifierSet : public ComObject<IWbemQualifierSet> {
public:
    explicit QualifierSet(const std::map<std::wstring, std::shared_ptr<Variant>>& values) : values_(values) {}

    HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG, VARIANT* value, LONG*) override {
        auto it = values_.find(name);
        if (it == values_.end()) return WBEM_E_NOT_FOUND;
        if (value) VariantCopy(value, const_cast<VARIANT*>(&it->second->get()));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Put(LPCWSTR, VARIANT*, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Delete(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNames(LONG, SAFEARRAY**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Next(LONG, BSTR*, VARIANT*, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndEnumeration() override { return E_NOTIMPL; }

private:
    std::map<std::wstring, std::shared_ptr<Variant>> values_;
};

// A class definition or instance. Build it with the helpers, hand it out with `handOut`.
class ClassObject : public ComObject<IWbemClassObject> {
public:
    struct Property {
        std::wstring name;
        CIMTYPE type = CIM_SINT32;
        std::shared_ptr<Variant> value = std::make_shared<Variant>();
    };
    struct Method {
        std::wstring name;
        ComPtr<ClassObject> in, out;  // absent: no parameters of that direction
        std::map<std::wstring, std::shared_ptr<Variant>> qualifiers;
    };

    std::vector<Property> properties;                              // non-system, in enumeration order
    std::map<std::wstring, std::shared_ptr<Variant>> system;       // "__CLASS", ...
    std::map<std::wstring, std::shared_ptr<Variant>> qualifiers;   // class qualifiers ("guid")
    std::vector<Method> methods;
    int qualifierReadsDuringEnumeration = 0;

    static ComPtr<ClassObject> make() { return ComPtr<ClassObject>(new ClassObject()); }

    ClassObject& property(const wchar_t* name, CIMTYPE type) {
        properties.push_back({name, type, std::make_shared<Variant>()});
        return *this;
    }
    ClassObject& className(const wchar_t* name) {
        system[L"__CLASS"] = std::make_shared<Variant>(textVariant(name));
        return *this;
    }
    ClassObject& guid(const wchar_t* text) {
        qualifiers[L"guid"] = std::make_shared<Variant>(textVariant(text));
        return *this;
    }
    // A method; `in` and `out` may be null. A method id of -1 means no "WmiMethodId" qualifier.
    ClassObject& method(const wchar_t* name, ComPtr<ClassObject> in, ComPtr<ClassObject> out, LONG methodId = -1) {
        Method m;
        m.name = name;
        m.in = std::move(in);
        m.out = std::move(out);
        if (methodId >= 0) m.qualifiers[L"WmiMethodId"] = std::make_shared<Variant>(intVariant(VT_I4, methodId));
        methods.push_back(std::move(m));
        return *this;
    }

    // An owned reference for an out-parameter.
    static IWbemClassObject* handOut(const ComPtr<ClassObject>& object) {
        if (!object) return nullptr;
        object->AddRef();
        return object.get();
    }


    HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet** out) override {
        *out = new QualifierSet(qualifiers);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE* type, LONG*) override {
        for (const Property& p : properties) {
            if (p.name != name) continue;
            if (value) VariantCopy(value, const_cast<VARIANT*>(&p.value->get()));
            if (type) *type = p.type;
            return S_OK;
        }
        auto it = system.find(name);
        if (it == system.end()) return WBEM_E_NOT_FOUND;
        if (value) VariantCopy(value, const_cast<VARIANT*>(&it->second->get()));
        if (type) *type = CIM_STRING;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Put(LPCWSTR name, LONG, VARIANT* value, CIMTYPE) override {
        for (Property& p : properties) {
            if (p.name != name) continue;
            p.value = std::make_shared<Variant>(copyOf(*value));
            return S_OK;
        }
        return WBEM_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE Delete(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR, LONG, VARIANT*, SAFEARRAY**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG) override {
        cursor_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Next(LONG, BSTR* name, VARIANT* value, CIMTYPE* type, LONG*) override {
        if (cursor_ >= properties.size()) return WBEM_S_NO_MORE_DATA;
        const Property& p = properties[cursor_++];
        if (name) *name = SysAllocString(p.name.c_str());
        if (value) VariantCopy(value, const_cast<VARIANT*>(&p.value->get()));
        if (type) *type = p.type;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EndEnumeration() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetObjectText(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG, IWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SpawnInstance(LONG, IWbemClassObject** out) override {
        ComPtr<ClassObject> instance = make();
        for (const Property& p : properties) instance->properties.push_back({p.name, p.type, std::make_shared<Variant>()});
        *out = handOut(instance);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CompareTo(LONG, IWbemClassObject*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR name, LONG, IWbemClassObject** in, IWbemClassObject** out) override {
        for (const Method& m : methods) {
            if (m.name != name) continue;
            if (in) *in = handOut(m.in);
            if (out) *out = handOut(m.out);
            return S_OK;
        }
        return WBEM_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR, LONG, IWbemClassObject*, IWbemClassObject*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(LONG) override {
        methodCursor_ = 0;
        enumerating_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NextMethod(LONG, BSTR* name, IWbemClassObject** in, IWbemClassObject** out) override {
        if (methodCursor_ >= methods.size()) return WBEM_S_NO_MORE_DATA;
        const Method& m = methods[methodCursor_++];
        *name = SysAllocString(m.name.c_str());
        if (in) *in = handOut(m.in);
        if (out) *out = handOut(m.out);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EndMethodEnumeration() override {
        enumerating_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR name, IWbemQualifierSet** out) override {
        *out = nullptr;
        if (enumerating_) ++qualifierReadsDuringEnumeration;
        for (const Method& m : methods) {
            if (m.name != name) continue;
            *out = new QualifierSet(m.qualifiers);
            return S_OK;
        }
        return WBEM_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR, BSTR*) override { return E_NOTIMPL; }

private:
    size_t cursor_ = 0;
    size_t methodCursor_ = 0;
    bool enumerating_ = false;
};

// One more owning reference to the same object.
template <class T>
ComPtr<T> share(const ComPtr<T>& object) {
    if (object) object->AddRef();
    return ComPtr<T>(object.get());
}

// A parameter signature with the given properties.
inline ComPtr<ClassObject> signature(std::initializer_list<std::pair<const wchar_t*, CIMTYPE>> parameters) {
    ComPtr<ClassObject> object = ClassObject::make();
    for (const auto& [name, type] : parameters) object->property(name, type);
    return object;
}

// Hands out a fixed list of objects, at most the requested number per call; records each request.
class ClassEnum : public ComObject<IEnumWbemClassObject> {
public:
    std::vector<ComPtr<ClassObject>> objects;
    std::vector<ULONG> requests;
    size_t failAfter = SIZE_MAX;  // a call made after this many objects were handed out fails

    static ComPtr<ClassEnum> make() { return ComPtr<ClassEnum>(new ClassEnum()); }

    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Next(LONG, ULONG count, IWbemClassObject** out, ULONG* returned) override {
        requests.push_back(count);
        *returned = 0;
        if (given_ >= failAfter) return WBEM_E_FAILED;
        while (*returned < count && given_ < objects.size())
            out[(*returned)++] = ClassObject::handOut(objects[given_++]);
        return *returned == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Skip(LONG, ULONG) override { return E_NOTIMPL; }

private:
    size_t given_ = 0;
};

// A namespace: fixed rows per WQL text, class definitions by name, and method calls answered by
// `answer`. Every method call is recorded with a copy of its in-parameters as they were at the call;
// anything that would change the namespace (put, delete, create) is refused and counted in `writes`.
class Services : public ComObject<IWbemServices> {
public:
    struct Call {
        std::wstring path;
        std::wstring method;
        std::vector<ClassObject::Property> in;  // empty for a call without in-parameters

        // The in-parameter's value; an empty variant when the call had no such parameter.
        const VARIANT& operator[](const wchar_t* name) const {
            static const Variant kEmpty;
            for (const ClassObject::Property& p : in)
                if (p.name == name) return p.value->get();
            return kEmpty.get();
        }
    };
    // The out-parameters for a call, or null for a failing call.
    using Answer = std::function<ComPtr<ClassObject>(const Call&)>;

    std::map<std::wstring, std::vector<ComPtr<ClassObject>>> rows;  // by the exact WQL text
    std::map<std::wstring, ComPtr<ClassObject>> classes;           // GetObject by class name
    Answer answer;
    std::vector<Call> calls;
    std::vector<std::wstring> queries;
    int writes = 0;

    static ComPtr<Services> make() { return ComPtr<Services>(new Services()); }

    HRESULT STDMETHODCALLTYPE GetObject(const BSTR path, LONG, IWbemContext*, IWbemClassObject** out,
                                        IWbemCallResult**) override {
        auto it = classes.find(path ? path : L"");
        if (it == classes.end()) return WBEM_E_NOT_FOUND;
        if (out) *out = ClassObject::handOut(it->second);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR, const BSTR query, LONG, IWbemContext*,
                                        IEnumWbemClassObject** out) override {
        const std::wstring text = query ? query : L"";
        queries.push_back(text);
        auto it = rows.find(text);
        if (it == rows.end()) return WBEM_E_INVALID_CLASS;
        ComPtr<ClassEnum> list = ClassEnum::make();
        for (const ComPtr<ClassObject>& row : it->second) list->objects.push_back(share(row));
        list->AddRef();
        *out = list.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR path, const BSTR method, LONG, IWbemContext*,
                                         IWbemClassObject* in, IWbemClassObject** out, IWbemCallResult**) override {
        Call call{path ? path : L"", method ? method : L"", {}};
        if (auto* object = dynamic_cast<ClassObject*>(in)) call.in = object->properties;
        calls.push_back(call);
        ComPtr<ClassObject> result = answer ? answer(call) : ComPtr<ClassObject>();
        if (!result) return WBEM_E_FAILED;
        if (out) *out = ClassObject::handOut(result);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR, LONG, IWbemContext*, IWbemServices**,
                                            IWbemCallResult**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG, IWbemObjectSink**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) override {
        return refuse();
    }
    HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) override {
        return refuse();
    }
    HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR, LONG, IWbemContext*, IWbemCallResult**) override {
        return refuse();
    }
    HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return refuse();
    }
    HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) override {
        return refuse();
    }
    HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) override {
        return refuse();
    }
    HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR, LONG, IWbemContext*, IWbemCallResult**) override {
        return refuse();
    }
    HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return refuse();
    }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR, const BSTR, LONG, IWbemContext*,
                                                    IEnumWbemClassObject**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                                         IWbemObjectSink*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ExecMethodAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                                              IWbemObjectSink*) override {
        return refuse();
    }

private:
    HRESULT refuse() {
        ++writes;
        return WBEM_E_ACCESS_DENIED;
    }
};

// An instance with the given values, as a query row or a method's out-parameters.
inline ComPtr<ClassObject> instance(std::initializer_list<std::tuple<const wchar_t*, CIMTYPE, Variant>> values) {
    ComPtr<ClassObject> object = ClassObject::make();
    for (const auto& [name, type, value] : values)
        object->properties.push_back({name, type, std::make_shared<Variant>(copyOf(value.get()))});
    return object;
}

// An embedded object, as a method's object parameter carries it.
inline Variant objectVariant(const ComPtr<ClassObject>& object) {
    Variant v;
    VARIANT* slot = v.put();
    slot->vt = VT_UNKNOWN;
    slot->punkVal = ClassObject::handOut(object);
    return v;
}

// The fake object behind an embedded object's value; null for any other value.
inline ClassObject* objectOf(const VARIANT& value) {
    return value.vt == VT_UNKNOWN && value.punkVal ? dynamic_cast<ClassObject*>(value.punkVal) : nullptr;
}

}  // namespace fakewmi
