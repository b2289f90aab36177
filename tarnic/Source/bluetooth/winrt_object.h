#pragma once

// The library's own COM objects, the ones it hands to the Windows Runtime:
// reference counting, QueryInterface over a list of interfaces, and on demand
// the free-threaded marshaler (so that the runtime calls the object directly
// on any thread) and weak references.

#include <objbase.h>

#include <atomic>
#include <cstddef>
#include <exception>
#include <new>
#include <type_traits>
#include <utility>

#include "bluetooth/winrt_abi.h"

namespace tarnic::winrt {

template <class T>
class ComPtr;

template <class T>
class ComPtrRef {
public:
    explicit ComPtrRef(ComPtr<T>* owner) : owner_(owner) {}
    operator T**() const noexcept { return owner_->ReleaseAndGetAddressOf(); }
    operator void**() const noexcept {
        return reinterpret_cast<void**>(owner_->ReleaseAndGetAddressOf());
    }
    operator ComPtr<T>*() const noexcept { return owner_; }

private:
    ComPtr<T>* owner_;
};

// One reference to a COM object. The toolchain's own smart pointer is not
// used: its Attach adds a reference and its move assignment copies.
template <class T>
class ComPtr {
public:
    using InterfaceType = T;

    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Adds a reference of its own.
    template <class U>
    ComPtr(U* other) noexcept : ptr_(other) {
        add_ref();
    }
    ComPtr(const ComPtr& other) noexcept : ptr_(other.ptr_) { add_ref(); }
    template <class U>
    ComPtr(const ComPtr<U>& other) noexcept : ptr_(other.Get()) {
        add_ref();
    }
    ComPtr(ComPtr&& other) noexcept : ptr_(other.Detach()) {}
    template <class U>
    ComPtr(ComPtr<U>&& other) noexcept : ptr_(other.Detach()) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(ComPtr other) noexcept {
        Swap(other);
        return *this;
    }

    T* Get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

    // For out parameters: &p releases what p held and gives T**, void** or
    // the ComPtr itself (for As).
    ComPtrRef<T> operator&() noexcept { return ComPtrRef<T>(this); }

    T* const* GetAddressOf() const noexcept { return &ptr_; }
    T** GetAddressOf() noexcept { return &ptr_; }
    T** ReleaseAndGetAddressOf() noexcept {
        Reset();
        return &ptr_;
    }

    // Takes over a reference the caller owned.
    void Attach(T* other) noexcept {
        Reset();
        ptr_ = other;
    }
    // Hands the reference to the caller.
    T* Detach() noexcept {
        T* ptr = ptr_;
        ptr_ = nullptr;
        return ptr;
    }
    unsigned long Reset() noexcept {
        T* ptr = Detach();
        return ptr ? ptr->Release() : 0;
    }
    void Swap(ComPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

    // E_POINTER on a null pointer: the runtime answers null for many
    // results and values, S_OK all the same.
    template <class U>
    HRESULT As(ComPtr<U>* other) const noexcept {
        void** out = reinterpret_cast<void**>(other->ReleaseAndGetAddressOf());
        if (!ptr_) return E_POINTER;
        return ptr_->QueryInterface(__uuidof(U), out);
    }
    template <class U>
    HRESULT As(ComPtrRef<U> other) const noexcept {
        return As(static_cast<ComPtr<U>*>(other));
    }
    HRESULT CopyTo(T** out) const noexcept {
        add_ref();
        *out = ptr_;
        return S_OK;
    }

private:
    void add_ref() const noexcept {
        if (ptr_) ptr_->AddRef();
    }

    T* ptr_ = nullptr;
};

template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) noexcept {
    return a.Get() == b.Get();
}
template <class T>
bool operator==(const ComPtr<T>& a, std::nullptr_t) noexcept {
    return a.Get() == nullptr;
}

// What an object adds to its interfaces.
enum ObjectTraits : unsigned {
    plain = 0,
    // Aggregates the free-threaded marshaler: answers IAgileObject and IMarshal.
    agile = 1,
    // Answers IWeakReferenceSource.
    weak = 2,
};

namespace detail {

// The strong count of an object that hands out weak references lives here, so
// that a weak reference can take a strong one only while the object lives.
class WeakReferenceBlock final : public IWeakReference {
public:
    explicit WeakReferenceBlock(IUnknown* object) : object_(object) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IWeakReference)) {
            *out = static_cast<IWeakReference*>(this);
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
    // Null with S_OK once the object is gone.
    HRESULT STDMETHODCALLTYPE Resolve(REFIID iid, IInspectable** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        ULONG strong = strong_.load();
        do {
            if (strong == 0) return S_OK;
        } while (!strong_.compare_exchange_weak(strong, strong + 1));
        HRESULT hr = object_->QueryInterface(iid, reinterpret_cast<void**>(out));
        object_->Release();
        return hr;
    }

    ULONG add_strong() { return ++strong_; }
    ULONG release_strong() { return --strong_; }

private:
    std::atomic<ULONG> refs_{1};
    std::atomic<ULONG> strong_{1};
    IUnknown* object_;
};

} // namespace detail

// A classic COM object (delegates and handlers) over its interfaces, each
// derived from IUnknown. Made only through make(): it starts with one
// reference, which make() hands to its caller.
template <unsigned Traits, class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == __uuidof(IUnknown)) {
            *out = identity();
        } else if constexpr (std::is_base_of_v<IInspectable, First>) {
            if (iid == __uuidof(IInspectable)) *out = static_cast<IInspectable*>(first());
        }
        if (!*out) *out = find<First, Rest...>(iid);
        if (!*out && (Traits & agile)) {
            if (iid == __uuidof(IAgileObject))
                *out = identity();
            else if (iid == __uuidof(IMarshal) && ftm_)
                return ftm_->QueryInterface(iid, out);
        }
        if (!*out && (Traits & weak) && iid == __uuidof(IWeakReferenceSource))
            *out = static_cast<IWeakReferenceSource*>(&weak_source_);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    ULONG STDMETHODCALLTYPE AddRef() override {
        if (block_) return block_->add_strong();
        return ++refs_;
    }

    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = block_ ? block_->release_strong() : --refs_;
        if (left == 0) delete this;
        return left;
    }

    // make()'s second step, once the object holds its first reference.
    HRESULT initialize_object() {
        if ((Traits & weak) && !block_) return E_OUTOFMEMORY;
        if constexpr (Traits & agile) {
            HRESULT hr = CoCreateFreeThreadedMarshaler(identity(), &ftm_);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }

protected:
    ComObject() {
        if constexpr (Traits & weak)
            block_ = new (std::nothrow) detail::WeakReferenceBlock(identity());
    }
    virtual ~ComObject() {
        if (ftm_) ftm_->Release();
        if (block_) block_->Release();
    }

    IUnknown* identity() { return static_cast<IUnknown*>(first()); }

private:
    First* first() { return static_cast<First*>(this); }

    template <class I, class... More>
    void* find(REFIID iid) {
        if (iid == __uuidof(I)) return static_cast<I*>(this);
        if constexpr (sizeof...(More) > 0)
            return find<More...>(iid);
        else
            return nullptr;
    }

    // Hands out references to the block; its own count is the object's.
    class WeakSource final : public IWeakReferenceSource {
    public:
        explicit WeakSource(ComObject* owner) : owner_(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
            return owner_->QueryInterface(iid, out);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }
        HRESULT STDMETHODCALLTYPE GetWeakReference(IWeakReference** out) override {
            if (!out) return E_POINTER;
            owner_->block_->AddRef();
            *out = owner_->block_;
            return S_OK;
        }

    private:
        ComObject* owner_;
    };

    // The count of an object without a weak reference block.
    std::atomic<ULONG> refs_{1};
    IUnknown* ftm_ = nullptr;
    detail::WeakReferenceBlock* block_ = nullptr;
    WeakSource weak_source_{this};
};

// A Windows Runtime object: a ComObject whose interfaces derive from
// IInspectable. It lists its interfaces and names no class or trust level.
template <unsigned Traits, class First, class... Rest>
class RuntimeObject : public ComObject<Traits, First, Rest...> {
public:
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
        if (!count || !iids) return E_POINTER;
        constexpr ULONG n = 1 + sizeof...(Rest);
        const IID list[n] = {__uuidof(First), __uuidof(Rest)...};
        *iids = static_cast<IID*>(CoTaskMemAlloc(sizeof(list)));
        *count = *iids ? n : 0;
        if (!*iids) return E_OUTOFMEMORY;
        for (ULONG i = 0; i < n; ++i)
            (*iids)[i] = list[i];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
        if (name) *name = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }

protected:
    RuntimeObject() = default;
};

// Makes an object with a non-throwing allocation; null when it cannot be made
// (only the object's own constructor may throw).
template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
    ComPtr<T> object;
    object.Attach(new (std::nothrow) T(std::forward<Args>(args)...));
    if (object && FAILED(object->initialize_object())) object.Reset();
    return object;
}

namespace detail {

template <class Delegate, class F, class Member = decltype(&Delegate::Invoke)>
class DelegateObject;

template <class Delegate, class F, class Class, class... Args>
class DelegateObject<Delegate, F, HRESULT (STDMETHODCALLTYPE Class::*)(Args...)> final
    : public ComObject<agile, Delegate> {
public:
    explicit DelegateObject(F f) : f_(std::move(f)) {}

    // No exception leaves a call from the Windows Runtime: a failing event is
    // dropped.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F&, Args...>>) {
                f_(args...);
                return S_OK;
            } else {
                return f_(args...);
            }
        } catch (...) {
            return S_OK;
        }
    }

private:
    F f_;
};

} // namespace detail

// An agile delegate (a TypedEventHandler, a completion handler...) whose
// Invoke calls `f` with Invoke's arguments; `f` returns an HRESULT or nothing.
// Null when it cannot be made.
template <class Delegate, class F>
ComPtr<Delegate> make_delegate(F f) {
    return make<detail::DelegateObject<Delegate, std::decay_t<F>>>(std::move(f));
}

} // namespace tarnic::winrt
