#pragma once

// The library's own vector of strings as a Windows Runtime object, for the
// runtime calls that take a collection (the device watchers' property names).
// The vector owns a copy of every string it holds and hands out copies that
// the receiver owns. No object of this family takes a lock: a vector and what
// is made from it are used from one thread at a time.

#include <map>
#include <vector>

#include "bluetooth/winrt_abi.h"
#include "bluetooth/winrt_loader.h"
#include "bluetooth/winrt_object.h"

namespace tarnic {

class WinRTVector final
    : public winrt::RuntimeObject<winrt::agile | winrt::weak, winrt::IVectorHString,
                                  winrt::IObservableVectorHString, winrt::IIterableHString> {
public:
    WinRTVector() = default;

    // IVector<HSTRING>
    HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, HSTRING* item) override;
    HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override;
    HRESULT STDMETHODCALLTYPE GetView(winrt::IVectorViewHString** view) override;
    HRESULT STDMETHODCALLTYPE IndexOf(HSTRING value, UINT32* index, boolean* found) override;
    HRESULT STDMETHODCALLTYPE SetAt(UINT32 index, HSTRING item) override;
    HRESULT STDMETHODCALLTYPE InsertAt(UINT32 index, HSTRING item) override;
    HRESULT STDMETHODCALLTYPE RemoveAt(UINT32 index) override;
    HRESULT STDMETHODCALLTYPE Append(HSTRING item) override;
    HRESULT STDMETHODCALLTYPE RemoveAtEnd() override;
    HRESULT STDMETHODCALLTYPE Clear() override;
    HRESULT STDMETHODCALLTYPE GetMany(UINT32 start, UINT32 capacity, HSTRING* items,
                                      UINT32* actual) override;
    HRESULT STDMETHODCALLTYPE ReplaceAll(UINT32 count, HSTRING* items) override;

    // IObservableVector<HSTRING>: the table holds no references; a handler
    // removes itself before it goes.
    HRESULT STDMETHODCALLTYPE add_VectorChanged(winrt::VectorChangedHandlerHString* handler,
                                                EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_VectorChanged(EventRegistrationToken token) override;

    // IIterable<HSTRING>
    HRESULT STDMETHODCALLTYPE First(winrt::IIteratorHString** first) override;

private:
    ~WinRTVector() override;

    void changed(winrt::CollectionChange change, UINT32 index);

    std::vector<HStringHolder> elements_;
    std::map<INT64, winrt::VectorChangedHandlerHString*> handlers_;
    INT64 next_token_ = 0;
};

namespace internal {

// A read-only view, valid until its vector first changes; from then on every
// read answers E_CHANGED_STATE. Registered on the vector to learn of changes.
// It implements no IIterable<HSTRING>, though the runtime's rule asks every
// view for it: a caller that asks the view is refused. The watchers iterate
// through the vector's own First.
class WinRTVectorView final
    : public winrt::RuntimeObject<winrt::agile | winrt::weak, winrt::IVectorViewHString,
                                  winrt::VectorChangedHandlerHString> {
public:
    explicit WinRTVectorView(WinRTVector* vector) : vector_(vector) {}
    // Enters the view in its vector's handler table.
    void attach();

    HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, HSTRING* item) override;
    HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override;
    HRESULT STDMETHODCALLTYPE IndexOf(HSTRING value, UINT32* index, boolean* found) override;
    HRESULT STDMETHODCALLTYPE GetMany(UINT32 start, UINT32 capacity, HSTRING* items,
                                      UINT32* actual) override;

    HRESULT STDMETHODCALLTYPE Invoke(winrt::IObservableVectorHString* sender,
                                     winrt::IVectorChangedEventArgs* args) override;

private:
    ~WinRTVectorView() override;

    winrt::ComPtr<WinRTVector> vector_;
    EventRegistrationToken token_{};
};

// Reads through a view of its own, so any change of the vector after First
// makes it answer E_CHANGED_STATE.
class WinRTVectorIterator final
    : public winrt::RuntimeObject<winrt::agile | winrt::weak, winrt::IIteratorHString> {
public:
    explicit WinRTVectorIterator(winrt::ComPtr<WinRTVectorView> view) : view_(std::move(view)) {}

    HRESULT STDMETHODCALLTYPE get_Current(HSTRING* current) override;
    HRESULT STDMETHODCALLTYPE get_HasCurrent(boolean* has_current) override;
    HRESULT STDMETHODCALLTYPE MoveNext(boolean* has_current) override;
    HRESULT STDMETHODCALLTYPE GetMany(UINT32 capacity, HSTRING* items, UINT32* actual) override;

private:
    winrt::ComPtr<WinRTVectorView> view_;
    UINT32 position_ = 0;
};

class WinRTVectorChangedEventArgs final
    : public winrt::RuntimeObject<winrt::agile | winrt::weak, winrt::IVectorChangedEventArgs> {
public:
    WinRTVectorChangedEventArgs(winrt::CollectionChange change, UINT32 index)
        : change_(change), index_(index) {}

    HRESULT STDMETHODCALLTYPE get_CollectionChange(winrt::CollectionChange* change) override;
    HRESULT STDMETHODCALLTYPE get_Index(UINT32* index) override;

private:
    winrt::CollectionChange change_;
    UINT32 index_;
};

} // namespace internal

} // namespace tarnic
