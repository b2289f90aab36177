#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bluetooth/winrt_string_vector.h"

namespace {

using namespace tarnic::winrt;
using tarnic::HStringHolder;
using tarnic::WinRTVector;

HStringHolder held_hstring(const std::wstring& s) {
    return tarnic::createHString(s);
}

std::wstring text_of(HSTRING s) {
    UINT32 length = 0;
    const wchar_t* raw = tarnic::hstringRawBuffer(s, &length);
    return raw ? std::wstring(raw, length) : std::wstring();
}

// Takes ownership of a string handed out.
std::wstring take(HSTRING s) {
    HStringHolder owned(s);
    return text_of(owned.get());
}

std::vector<std::wstring> contents(IVectorHString* vector) {
    UINT32 size = 0;
    vector->get_Size(&size);
    std::vector<std::wstring> result;
    for (UINT32 i = 0; i < size; ++i) {
        HSTRING item = nullptr;
        EXPECT_EQ(vector->GetAt(i, &item), S_OK);
        result.push_back(take(item));
    }
    return result;
}

using Change = std::pair<CollectionChange, UINT32>;

struct Observed {
    ComPtr<WinRTVector> vector = make<WinRTVector>();
    std::vector<Change> changes;
    ComPtr<VectorChangedHandlerHString> handler;
    EventRegistrationToken token{};

    explicit Observed(std::vector<std::wstring> initial) {
        for (const auto& s : initial)
            vector->Append(held_hstring(s).get());
        handler = make_delegate<VectorChangedHandlerHString>(
            [this](IObservableVectorHString* sender, IVectorChangedEventArgs* args) {
                EXPECT_EQ(sender, static_cast<IObservableVectorHString*>(vector.Get()));
                CollectionChange change;
                UINT32 index;
                args->get_CollectionChange(&change);
                args->get_Index(&index);
                changes.emplace_back(change, index);
            });
        vector->add_VectorChanged(handler.Get(), &token);
    }
    ~Observed() { vector->remove_VectorChanged(token); }
};

struct EditCase {
    const char* name;
    std::vector<std::wstring> initial;
    std::function<HRESULT(IVectorHString*)> edit;
    HRESULT result;
    std::vector<std::wstring> after;
    std::vector<Change> changes;
};

TEST(WinRTStringVector, EditsChangeTheElementsAndRaiseOneEvent) {
    using C = CollectionChange;
    const std::vector<std::wstring> abc{L"a", L"b", L"c"};
    const EditCase cases[] = {
        {"append",
         abc,
         [](auto* v) { return v->Append(held_hstring(L"d").get()); },
         S_OK,
         {L"a", L"b", L"c", L"d"},
         {{C::ItemInserted, 3}}},
        {"insert at the front",
         abc,
         [](auto* v) { return v->InsertAt(0, held_hstring(L"x").get()); },
         S_OK,
         {L"x", L"a", L"b", L"c"},
         {{C::ItemInserted, 0}}},
        {"insert at the end appends",
         {},
         [](auto* v) { return v->InsertAt(0, held_hstring(L"x").get()); },
         S_OK,
         {L"x"},
         {{C::ItemInserted, 0}}},
        {"insert past the end",
         abc,
         [](auto* v) { return v->InsertAt(4, held_hstring(L"x").get()); },
         E_BOUNDS,
         abc,
         {}},
        {"set",
         abc,
         [](auto* v) { return v->SetAt(1, held_hstring(L"y").get()); },
         S_OK,
         {L"a", L"y", L"c"},
         {{C::ItemChanged, 1}}},
        {"set past the end",
         abc,
         [](auto* v) { return v->SetAt(3, held_hstring(L"y").get()); },
         E_BOUNDS,
         abc,
         {}},
        {"remove",
         abc,
         [](auto* v) { return v->RemoveAt(0); },
         S_OK,
         {L"b", L"c"},
         {{C::ItemRemoved, 0}}},
        {"remove past the end", abc, [](auto* v) { return v->RemoveAt(3); }, E_BOUNDS, abc, {}},
        {"remove at the end",
         abc,
         [](auto* v) { return v->RemoveAtEnd(); },
         S_OK,
         {L"a", L"b"},
         {{C::ItemRemoved, 2}}},
        {"remove at the end of nothing",
         {},
         [](auto* v) { return v->RemoveAtEnd(); },
         E_BOUNDS,
         {},
         {}},
        {"clear", abc, [](auto* v) { return v->Clear(); }, S_OK, {}, {{C::Reset, 0}}},
        {"replace all",
         abc,
         [](auto* v) {
             HStringHolder x = held_hstring(L"x"), y = held_hstring(L"y");
             HSTRING items[] = {x.get(), y.get()};
             return v->ReplaceAll(2, items);
         },
         S_OK,
         {L"x", L"y"},
         {{C::Reset, 0}}},
        {"get past the end",
         abc,
         [](auto* v) {
             HSTRING item = reinterpret_cast<HSTRING>(1);
             HRESULT hr = v->GetAt(3, &item);
             EXPECT_EQ(item, nullptr);
             return hr;
         },
         E_BOUNDS,
         abc,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Observed observed(c.initial);
        EXPECT_EQ(c.edit(observed.vector.Get()), c.result);
        EXPECT_EQ(contents(observed.vector.Get()), c.after);
        EXPECT_EQ(observed.changes, c.changes);
    }
}

TEST(WinRTStringVector, AppendsRaiseTheirIndexes) {
    Observed observed({});
    for (const wchar_t* s : {L"a", L"b", L"c"})
        observed.vector->Append(held_hstring(s).get());
    using C = CollectionChange;
    EXPECT_EQ(
        observed.changes,
        (std::vector<Change>{{C::ItemInserted, 0}, {C::ItemInserted, 1}, {C::ItemInserted, 2}}));
}

struct ManyCase {
    UINT32 start;
    UINT32 capacity;
    HRESULT result;
    std::vector<std::wstring> copied;
};

TEST(WinRTStringVector, GetManyCopiesWhatFits) {
    const ManyCase cases[] = {
        {0, 10, S_OK, {L"a", L"b", L"c"}},
        {1, 10, S_OK, {L"b", L"c"}},
        {0, 2, S_OK, {L"a", L"b"}},
        {3, 10, S_OK, {}},
        {4, 10, E_BOUNDS, {}},
    };
    Observed observed({L"a", L"b", L"c"});
    ComPtr<IVectorViewHString> view;
    ASSERT_EQ(observed.vector->GetView(&view), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        for (bool through_view : {false, true}) {
            HSTRING items[10] = {};
            UINT32 actual = 99;
            HRESULT hr = through_view
                             ? view->GetMany(c.start, c.capacity, items, &actual)
                             : observed.vector->GetMany(c.start, c.capacity, items, &actual);
            EXPECT_EQ(hr, c.result);
            std::vector<std::wstring> copied;
            for (UINT32 i = 0; i < (SUCCEEDED(hr) ? actual : 0); ++i)
                copied.push_back(take(items[i]));
            EXPECT_EQ(copied, c.copied);
        }
    }
}

TEST(WinRTStringVector, IndexOfFindsTheFirstEqualText) {
    Observed observed({L"a", L"b", L"b"});
    struct Case {
        const wchar_t* value;
        boolean found;
        UINT32 index;
    };
    for (Case c : {Case{L"b", true, 1}, Case{L"a", true, 0}, Case{L"z", false, 0}}) {
        UINT32 index = 99;
        boolean found = 7;
        EXPECT_EQ(observed.vector->IndexOf(held_hstring(c.value).get(), &index, &found), S_OK);
        EXPECT_EQ(found, c.found) << c.value;
        EXPECT_EQ(index, c.index) << c.value;
    }
}

TEST(WinRTStringVector, AChangeOutdatesEveryViewAndIterator) {
    Observed observed({L"a"});
    ComPtr<IVectorViewHString> view;
    ComPtr<IIteratorHString> iterator;
    ASSERT_EQ(observed.vector->GetView(&view), S_OK);
    ASSERT_EQ(observed.vector->First(&iterator), S_OK);
    observed.vector->Append(held_hstring(L"b").get());

    HSTRING item = nullptr;
    UINT32 value = 0;
    boolean found = false;
    EXPECT_EQ(view->GetAt(0, &item), E_CHANGED_STATE);
    EXPECT_EQ(view->get_Size(&value), E_CHANGED_STATE);
    EXPECT_EQ(view->IndexOf(nullptr, &value, &found), E_CHANGED_STATE);
    EXPECT_EQ(view->GetMany(0, 1, &item, &value), E_CHANGED_STATE);
    EXPECT_EQ(iterator->get_Current(&item), E_CHANGED_STATE);
    EXPECT_EQ(iterator->get_HasCurrent(&found), E_CHANGED_STATE);
    EXPECT_EQ(iterator->MoveNext(&found), E_CHANGED_STATE);
    // The outdated ones left the handler table; only the recorder remains.
    EXPECT_EQ(observed.changes.size(), 1u);
    observed.vector->Append(held_hstring(L"c").get());
    EXPECT_EQ(observed.changes.size(), 2u);
}

TEST(WinRTStringVector, IteratorWalksToTheEnd) {
    Observed observed({L"a", L"b"});
    ComPtr<IIteratorHString> iterator;
    ASSERT_EQ(observed.vector->First(&iterator), S_OK);
    // The platform passes one byte for each boolean: the bytes beside it stay.
    struct {
        BYTE before = 0xEE;
        boolean flag = 0x55;
        BYTE after[3] = {0xEE, 0xEE, 0xEE};
    } out;
    std::vector<std::wstring> seen;
    ASSERT_EQ(iterator->get_HasCurrent(&out.flag), S_OK);
    while (out.flag) {
        HSTRING item = nullptr;
        ASSERT_EQ(iterator->get_Current(&item), S_OK);
        seen.push_back(take(item));
        ASSERT_EQ(iterator->MoveNext(&out.flag), S_OK);
    }
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_EQ(out.before, 0xEE);
    EXPECT_EQ(out.after[0], 0xEE);
    EXPECT_EQ(iterator->MoveNext(&out.flag), S_OK);
    EXPECT_FALSE(out.flag);
    HSTRING item = nullptr;
    EXPECT_EQ(iterator->get_Current(&item), E_BOUNDS);

    ComPtr<IIteratorHString> empty;
    Observed none({});
    ASSERT_EQ(none.vector->First(&empty), S_OK);
    out.flag = true;
    EXPECT_EQ(empty->get_HasCurrent(&out.flag), S_OK);
    EXPECT_FALSE(out.flag);
}

TEST(WinRTStringVector, IteratorGetManyMovesOn) {
    Observed observed({L"a", L"b", L"c"});
    ComPtr<IIteratorHString> iterator;
    ASSERT_EQ(observed.vector->First(&iterator), S_OK);
    HSTRING items[2] = {};
    UINT32 actual = 0;
    ASSERT_EQ(iterator->GetMany(2, items, &actual), S_OK);
    ASSERT_EQ(actual, 2u);
    EXPECT_EQ(take(items[0]), L"a");
    EXPECT_EQ(take(items[1]), L"b");
    ASSERT_EQ(iterator->GetMany(2, items, &actual), S_OK);
    ASSERT_EQ(actual, 1u);
    EXPECT_EQ(take(items[0]), L"c");
}

TEST(WinRTStringVector, TokensCountUpAndUnknownOnesAreIgnored) {
    auto vector = make<WinRTVector>();
    auto handler = make_delegate<VectorChangedHandlerHString>(
        [](IObservableVectorHString*, IVectorChangedEventArgs*) {});
    for (INT64 expected = 0; expected < 3; ++expected) {
        EventRegistrationToken token{};
        ASSERT_EQ(vector->add_VectorChanged(handler.Get(), &token), S_OK);
        EXPECT_EQ(token.value, expected);
        EXPECT_EQ(vector->remove_VectorChanged(token), S_OK);
    }
    EXPECT_EQ(vector->remove_VectorChanged(EventRegistrationToken{42}), S_OK);
}

TEST(WinRTStringVector, StringsAreCopiesOfTheirOwn) {
    auto vector = make<WinRTVector>();
    {
        HStringHolder name = held_hstring(L"System.Devices.Aep.IsConnected");
        vector->Append(name.get());
    } // the caller's string is gone
    HSTRING item = nullptr;
    ASSERT_EQ(vector->GetAt(0, &item), S_OK);
    vector.Reset(); // and so is the vector
    EXPECT_EQ(take(item), L"System.Devices.Aep.IsConnected");
}

TEST(WinRTStringVector, IsAnAgileRuntimeObjectWithWeakReferences) {
    auto vector = make<WinRTVector>();
    ComPtr<IUnknown> unknown;
    for (const IID& iid :
         {__uuidof(IVectorHString), __uuidof(IObservableVectorHString), __uuidof(IIterableHString),
          __uuidof(IInspectable), __uuidof(IAgileObject), __uuidof(IMarshal),
          __uuidof(IWeakReferenceSource)})
        EXPECT_EQ(
            vector->QueryInterface(iid, reinterpret_cast<void**>(unknown.ReleaseAndGetAddressOf())),
            S_OK);
    unknown.Reset();

    ULONG count = 0;
    IID* iids = nullptr;
    ASSERT_EQ(vector->GetIids(&count, &iids), S_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_TRUE(IsEqualGUID(iids[0], __uuidof(IVectorHString)));
    EXPECT_TRUE(IsEqualGUID(iids[2], __uuidof(IIterableHString)));
    CoTaskMemFree(iids);
    HSTRING name = reinterpret_cast<HSTRING>(1);
    TrustLevel level;
    EXPECT_EQ(vector->GetRuntimeClassName(&name), E_NOTIMPL);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(vector->GetTrustLevel(&level), E_NOTIMPL);

    ComPtr<IWeakReferenceSource> source;
    ASSERT_EQ(vector.As(&source), S_OK);
    ComPtr<IWeakReference> weak;
    ASSERT_EQ(source->GetWeakReference(&weak), S_OK);
    source.Reset();
    ComPtr<IVectorHString> resolved;
    ASSERT_EQ(weak->Resolve(__uuidof(IVectorHString),
                            reinterpret_cast<IInspectable**>(resolved.GetAddressOf())),
              S_OK);
    EXPECT_EQ(resolved.Get(), static_cast<IVectorHString*>(vector.Get()));
    resolved.Reset();
    vector.Reset();
    ASSERT_EQ(weak->Resolve(__uuidof(IVectorHString),
                            reinterpret_cast<IInspectable**>(resolved.GetAddressOf())),
              S_OK);
    EXPECT_EQ(resolved, nullptr);
}

} // namespace
