/*
 * Keeps each string in a holder of its own and copies it on the way in and on the way out. A
 * change first updates elements_ and then goes through changed(), which calls the registered
 * handlers. Views and iterators hold no elements: a view forwards its reads to the vector, and an
 * iterator reads through a view at a position of its own. The first change makes an attached view
 * drop its vector, and its reads fail from then on.
 */
#include "bluetooth/winrt_string_vector.h"

#include <algorithm>
#include <cwchar>
#include <exception>

namespace tarnic {

using namespace winrt;
using internal::WinRTVectorChangedEventArgs;
using internal::WinRTVectorIterator;
using internal::WinRTVectorView;

namespace {

// A string of the receiver's own with the same text; false when it cannot be
// made.
bool copy_string(HSTRING text, HStringHolder& copy) {
    // A null handle and a zero-length string both give an empty holder and true; false is left for
    // text that has characters but could not be created.
    UINT32 length = 0;
    const wchar_t* raw = text ? hstringRawBuffer(text, &length) : nullptr;
    copy = raw && length ? combase_loader().create_string(raw, length) : HStringHolder();
    return copy.get() || !raw || length == 0;
}

bool same_text(HSTRING a, HSTRING b) {
    UINT32 a_length = 0, b_length = 0;
    const wchar_t* a_raw = a ? hstringRawBuffer(a, &a_length) : nullptr;
    const wchar_t* b_raw = b ? hstringRawBuffer(b, &b_length) : nullptr;
    // Lengths are compared first, so a null handle equals an empty string. The counted compare
    // below also covers text with embedded nulls.
    if (a_length != b_length) return false;
    return a_length == 0 || (a_raw && b_raw && std::wmemcmp(a_raw, b_raw, a_length) == 0);
}

} // namespace

WinRTVector::~WinRTVector() {
    // The entries are plain pointers, so clearing them releases nothing. An attached view holds a
    // reference to the vector, so none is still attached when this runs.
    handlers_.clear();
}

HRESULT WinRTVector::GetAt(UINT32 index, HSTRING* item) {
    if (!item) return E_POINTER;
    *item = nullptr;
    if (index >= elements_.size()) return E_BOUNDS;
    HStringHolder copy;
    if (!copy_string(elements_[index].get(), copy)) return E_OUTOFMEMORY;
    *item = copy.release();
    return S_OK;
}

HRESULT WinRTVector::get_Size(UINT32* size) {
    if (!size) return E_POINTER;
    *size = static_cast<UINT32>(elements_.size());
    return S_OK;
}

HRESULT WinRTVector::GetView(IVectorViewHString** view) {
    if (!view) return E_POINTER;
    *view = nullptr;
    ComPtr<WinRTVectorView> made = make<WinRTVectorView>(this);
    if (!made) return E_OUTOFMEMORY;
    made->attach();
    *view = made.Detach();
    return S_OK;
}

// Texts are compared: the vector holds copies, so a caller's handle never
// equals one of its own.
HRESULT WinRTVector::IndexOf(HSTRING value, UINT32* index, boolean* found) {
    if (!index || !found) return E_POINTER;
    *index = 0;
    *found = false;
    for (size_t i = 0; i < elements_.size(); ++i) {
        if (same_text(elements_[i].get(), value)) {
            *index = static_cast<UINT32>(i);
            *found = true;
            break;
        }
    }
    return S_OK;
}

HRESULT WinRTVector::SetAt(UINT32 index, HSTRING item) {
    if (index >= elements_.size()) return E_BOUNDS;
    HStringHolder copy;
    if (!copy_string(item, copy)) return E_OUTOFMEMORY;
    // The copy is complete before the element is touched, so a failed copy leaves the old text in
    // place and sends no event.
    elements_[index] = std::move(copy);
    changed(CollectionChange::ItemChanged, index);
    return S_OK;
}

HRESULT WinRTVector::InsertAt(UINT32 index, HSTRING item) {
    // An index equal to the size is allowed and adds at the end, which Append relies on.
    if (index > elements_.size()) return E_BOUNDS;
    HStringHolder copy;
    if (!copy_string(item, copy)) return E_OUTOFMEMORY;
    try {
        elements_.insert(elements_.begin() + index, std::move(copy));
    } catch (const std::exception&) {
        return E_OUTOFMEMORY;
    }
    changed(CollectionChange::ItemInserted, index);
    return S_OK;
}

HRESULT WinRTVector::RemoveAt(UINT32 index) {
    if (index >= elements_.size()) return E_BOUNDS;
    elements_.erase(elements_.begin() + index);
    changed(CollectionChange::ItemRemoved, index);
    return S_OK;
}

HRESULT WinRTVector::Append(HSTRING item) {
    return InsertAt(static_cast<UINT32>(elements_.size()), item);
}

HRESULT WinRTVector::RemoveAtEnd() {
    // Without this test size() - 1 would wrap around on an empty vector.
    if (elements_.empty()) return E_BOUNDS;
    return RemoveAt(static_cast<UINT32>(elements_.size() - 1));
}

HRESULT WinRTVector::Clear() {
    elements_.clear();
    changed(CollectionChange::Reset, 0);
    return S_OK;
}

HRESULT WinRTVector::GetMany(UINT32 start, UINT32 capacity, HSTRING* items, UINT32* actual) {
    if (!actual) return E_POINTER;
    *actual = 0;
    if (start > elements_.size()) return E_BOUNDS;
    // start is at most the size here, so the subtraction cannot wrap. With 5 elements, start 3 and
    // capacity 10, count is 2; with start 5 it is 0 and the call succeeds.
    UINT32 count = std::min<UINT32>(capacity, static_cast<UINT32>(elements_.size()) - start);
    if (count > 0 && !items) return E_POINTER;
    for (UINT32 i = 0; i < count; ++i) {
        HStringHolder copy;
        if (!copy_string(elements_[start + i].get(), copy)) {
            // After a failure the receiver owns nothing: the strings already written are deleted
            // and their slots nulled, while *actual is still 0.
            for (UINT32 j = 0; j < i; ++j) {
                combase_loader().delete_string(items[j]);
                items[j] = nullptr;
            }
            return E_OUTOFMEMORY;
        }
        items[i] = copy.release();
    }
    *actual = count;
    return S_OK;
}

HRESULT WinRTVector::ReplaceAll(UINT32 count, HSTRING* items) {
    if (count > 0 && !items) return E_POINTER;
    std::vector<HStringHolder> replacement;
    try {
        replacement.resize(count);
    } catch (const std::exception&) {
        return E_OUTOFMEMORY;
    }
    for (UINT32 i = 0; i < count; ++i)
        if (!copy_string(items[i], replacement[i])) return E_OUTOFMEMORY;
    // The new strings are all made by now, so any earlier failure left the old content untouched.
    // The old strings go when replacement leaves scope.
    elements_.swap(replacement);
    changed(CollectionChange::Reset, 0);
    return S_OK;
}

HRESULT WinRTVector::add_VectorChanged(VectorChangedHandlerHString* handler,
                                       EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    try {
        handlers_.emplace(next_token_, handler);
    } catch (const std::exception&) {
        return E_OUTOFMEMORY;
    }
    // The number advances only after the entry is stored, so a failed add uses up no token.
    token->value = next_token_++;
    return S_OK;
}

HRESULT WinRTVector::remove_VectorChanged(EventRegistrationToken token) {
    handlers_.erase(token.value);
    return S_OK;
}

HRESULT WinRTVector::First(IIteratorHString** first) {
    if (!first) return E_POINTER;
    *first = nullptr;
    ComPtr<WinRTVectorView> view = make<WinRTVectorView>(this);
    if (!view) return E_OUTOFMEMORY;
    view->attach();
    ComPtr<WinRTVectorIterator> iterator = make<WinRTVectorIterator>(std::move(view));
    if (!iterator) return E_OUTOFMEMORY;
    *first = iterator.Detach();
    return S_OK;
}

void WinRTVector::changed(CollectionChange change, UINT32 index) {
    // Arguments that cannot be made still let the views learn of the change.
    ComPtr<WinRTVectorChangedEventArgs> args = make<WinRTVectorChangedEventArgs>(change, index);
    // Each handler is held while it runs: one may make another remove itself.
    std::vector<ComPtr<VectorChangedHandlerHString>> delivery;
    try {
        // The handlers are copied out of the map first because a view's Invoke erases its own
        // entry, which would break a loop running over handlers_ itself. They are then called in
        // token order, oldest first.
        for (auto& [token, handler] : handlers_)
            delivery.emplace_back(handler);
    } catch (const std::exception&) {
        // The handlers copied so far still hear of it.
    }
    for (auto& handler : delivery)
        handler->Invoke(this, args.Get());
}

namespace internal {

void WinRTVectorView::attach() {
    if (vector_) vector_->add_VectorChanged(this, &token_);
}

WinRTVectorView::~WinRTVectorView() {
    // The table holds a bare pointer to this view, so the entry must go before the view does.
    // After a change vector_ is null and Invoke has already removed it.
    if (vector_) vector_->remove_VectorChanged(token_);
}

HRESULT WinRTVectorView::GetAt(UINT32 index, HSTRING* item) {
    if (!vector_) return E_CHANGED_STATE;
    return vector_->GetAt(index, item);
}

HRESULT WinRTVectorView::get_Size(UINT32* size) {
    if (!vector_) return E_CHANGED_STATE;
    return vector_->get_Size(size);
}

HRESULT WinRTVectorView::IndexOf(HSTRING value, UINT32* index, boolean* found) {
    if (!vector_) return E_CHANGED_STATE;
    return vector_->IndexOf(value, index, found);
}

HRESULT WinRTVectorView::GetMany(UINT32 start, UINT32 capacity, HSTRING* items, UINT32* actual) {
    if (!vector_) return E_CHANGED_STATE;
    return vector_->GetMany(start, capacity, items, actual);
}

HRESULT WinRTVectorView::Invoke(IObservableVectorHString* sender, IVectorChangedEventArgs*) {
    // Dropping the vector is what marks the view as outdated. The entry is then removed through
    // sender, since vector_ no longer points anywhere.
    vector_.Reset();
    if (sender) sender->remove_VectorChanged(token_);
    return S_OK;
}

HRESULT WinRTVectorIterator::get_Current(HSTRING* current) {
    return view_->GetAt(position_, current);
}

HRESULT WinRTVectorIterator::get_HasCurrent(boolean* has_current) {
    if (!has_current) return E_POINTER;
    *has_current = false;
    UINT32 size = 0;
    HRESULT hr = view_->get_Size(&size);
    if (FAILED(hr)) return hr;
    *has_current = position_ < size;
    return S_OK;
}

HRESULT WinRTVectorIterator::MoveNext(boolean* has_current) {
    // Stops at the maximum instead of wrapping to 0, which would put the iterator back on the
    // first element.
    if (position_ < UINT32_MAX) ++position_;
    return get_HasCurrent(has_current);
}

HRESULT WinRTVectorIterator::GetMany(UINT32 capacity, HSTRING* items, UINT32* actual) {
    HRESULT hr = view_->GetMany(position_, capacity, items, actual);
    // Moves on by what was delivered, so repeated calls continue where the last one ended: 5
    // elements read with capacity 2 come as 2, 2, 1 and then 0. A failed read leaves the position
    // alone.
    if (SUCCEEDED(hr)) position_ += *actual;
    return hr;
}

HRESULT WinRTVectorChangedEventArgs::get_CollectionChange(CollectionChange* change) {
    if (!change) return E_POINTER;
    *change = change_;
    return S_OK;
}

// Clear and ReplaceAll send 0 here with their Reset, where it points at no particular element.
HRESULT WinRTVectorChangedEventArgs::get_Index(UINT32* index) {
    if (!index) return E_POINTER;
    *index = index_;
    return S_OK;
}

} // namespace internal

} // namespace tarnic
