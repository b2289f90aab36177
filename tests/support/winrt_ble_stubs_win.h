/*
 * Gives tests base classes for COM-style interfaces, so that a fake object writes out just the
 * calls its test needs. A stub derives from one interface, names it as iface, and overrides its
 * methods with bodies that return a failure code and touch nothing: no output is written, no
 * handler is kept, and there is no state. The override keyword ties each signature to the
 * library's declaration, so a change there stops the build here. QueryInterface, AddRef, Release
 * and the IInspectable methods are not overridden; identity and lifetime are left to the derived
 * class.
 */
#pragma once

// Substitute bases for the Windows Runtime interfaces: every member answers
// E_NOTIMPL until a substitute overrides it. Written out from the library's
// declarations in bluetooth/winrt_abi.h, member for member.

#include "bluetooth/winrt_abi.h"

namespace tarnic::test {

using namespace ::tarnic::winrt;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// An iterator substitute keeps the position itself, since the stub has no fields. A usual loop
// asks get_HasCurrent once, then alternates get_Current and MoveNext, so these three are normally
// overridden together.
template <class T>
struct StubIIterator : IIterator<T> {
    using iface = IIterator<T>;
    // The output stays as the caller left it, so code that ignores the HRESULT reads its own
    // initial value. The same holds for the output pointers of the other stubs.
    HRESULT STDMETHODCALLTYPE get_Current(T* current) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_HasCurrent(boolean* has_current) override { return E_NOTIMPL; }
    // MoveNext hands back the new has-current state, which spares the loop a second get_HasCurrent
    // call. Left as it is, a loop that checks results ends with an error after the first item.
    HRESULT STDMETHODCALLTYPE MoveNext(boolean* has_current) override { return E_NOTIMPL; }
    // Capacity is the length of the caller's array, and actual says how much of it was filled:
    // with 3 items left and a capacity of 8, a working override writes 3 items and sets actual to
    // 3.
    HRESULT STDMETHODCALLTYPE GetMany(UINT32 capacity, T* items, UINT32* actual) override {
        return E_NOTIMPL;
    }
};

// The entry point of a range-style loop. A substitute returns a new iterator with a reference the
// caller releases, so that two loops over the same collection do not share a position.
template <class T>
struct StubIIterable : IIterable<T> {
    using iface = IIterable<T>;
    HRESULT STDMETHODCALLTYPE First(IIterator<T>** first) override { return E_NOTIMPL; }
};

// A read-only list. Callers usually take get_Size and then GetAt for 0 up to size - 1, so
// overriding these two covers an index loop, while bulk reads need GetMany as well.
template <class T>
struct StubIVectorView : IVectorView<T> {
    using iface = IVectorView<T>;
    // When T is an interface pointer, the item handed out carries its own reference, so an
    // override calls AddRef on it before returning success.
    HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T* item) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override { return E_NOTIMPL; }
    // A missing value is reported as success with found set to false. E_NOTIMPL is therefore a
    // different answer from not found, and a caller may treat it as a hard error.
    HRESULT STDMETHODCALLTYPE IndexOf(T value, UINT32* index, boolean* found) override {
        return E_NOTIMPL;
    }
    // Start is an index into the list and capacity the room in the caller's array. For a list of
    // 5, start 3 and capacity 4 leave 2 items to copy, so actual becomes 2.
    HRESULT STDMETHODCALLTYPE GetMany(UINT32 start, UINT32 capacity, T* items,
                                      UINT32* actual) override {
        return E_NOTIMPL;
    }
};

// The changeable list repeats the reading methods of the vector view instead of inheriting them
// from its stub, so an override written for StubIVectorView does not serve here.
template <class T>
struct StubIVector : IVector<T> {
    using iface = IVector<T>;
    HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T* item) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override { return E_NOTIMPL; }
    // Hands out the contents as a separate read-only object, which is where a substitute for the
    // view stub comes in.
    HRESULT STDMETHODCALLTYPE GetView(IVectorView<T>** view) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IndexOf(T value, UINT32* index, boolean* found) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetAt(UINT32 index, T item) override { return E_NOTIMPL; }
    // An index equal to the size is valid here and appends, whereas SetAt needs an existing
    // element: in a list of 3, InsertAt accepts 0 to 3 and SetAt 0 to 2.
    HRESULT STDMETHODCALLTYPE InsertAt(UINT32 index, T item) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveAt(UINT32 index) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Append(T item) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveAtEnd() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clear() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMany(UINT32 start, UINT32 capacity, T* items,
                                      UINT32* actual) override {
        return E_NOTIMPL;
    }
    // Replaces the whole content in one call; count 0 leaves an empty list. The items belong to
    // the caller, so an override that stores interface pointers takes its own references.
    HRESULT STDMETHODCALLTYPE ReplaceAll(UINT32 count, T* items) override { return E_NOTIMPL; }
};

// The argument object of a vector change event: the kind of change and the position it concerns.
// Both are plain values, so a substitute can answer from two fields.
struct StubIVectorChangedEventArgs : IVectorChangedEventArgs {
    using iface = IVectorChangedEventArgs;
    HRESULT STDMETHODCALLTYPE get_CollectionChange(CollectionChange* change) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Index(UINT32* index) override { return E_NOTIMPL; }
};

// Covers just the event part of an observable list. The elements are reached through the vector
// interface, so a full substitute also implements that one and answers QueryInterface for both.
template <class T>
struct StubIObservableVector : IObservableVector<T> {
    using iface = IObservableVector<T>;
    // The handler is neither called nor referenced, and the token is not written, so after this
    // answer the caller has nothing valid to pass to remove_VectorChanged.
    HRESULT STDMETHODCALLTYPE add_VectorChanged(VectorChangedEventHandler<T>* handler,
                                                EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_VectorChanged(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
};

// One entry of a map, as met when iterating over it. Strings and interface pointers handed out
// here belong to the caller, so an override duplicates or references what it keeps itself.
template <class K, class V>
struct StubIKeyValuePair : IKeyValuePair<K, V> {
    using iface = IKeyValuePair<K, V>;
    HRESULT STDMETHODCALLTYPE get_Key(K* key) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Value(V* value) override { return E_NOTIMPL; }
};

// A read-only map. HasKey followed by Lookup is the usual way to read an optional entry, so a
// substitute that overrides one normally needs the other to agree with it.
template <class K, class V>
struct StubIMapView : IMapView<K, V> {
    using iface = IMapView<K, V>;
    // An absent key is an error of its own for Lookup, usually E_BOUNDS. A substitute that models
    // a missing entry returns that, since E_NOTIMPL says that the call does not exist.
    HRESULT STDMETHODCALLTYPE Lookup(K key, V* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override { return E_NOTIMPL; }
    // Absence is a successful call with found set to false; the failure returned here gives no
    // information about the key.
    HRESULT STDMETHODCALLTYPE HasKey(K key, boolean* found) override { return E_NOTIMPL; }
    // Offers two halves for parallel walking. Success with both outputs null is a valid answer for
    // a map that cannot be divided.
    HRESULT STDMETHODCALLTYPE Split(IMapView<K, V>** first, IMapView<K, V>** second) override {
        return E_NOTIMPL;
    }
};

// Boxes a value that may be missing. Absence is shown by a null IReference pointer from the call
// that returns it, so a substitute object of this type stands for a value that is present.
template <class T>
struct StubIReference : IReference<T> {
    using iface = IReference<T>;
    HRESULT STDMETHODCALLTYPE get_Value(T* value) override { return E_NOTIMPL; }
};

// A pending result. The state, error code and cancel calls belong to IAsyncInfo, a separate
// interface with no stub here, so code that queries for it needs a substitute that provides it
// too.
template <class T>
struct StubIAsyncOperation : IAsyncOperation<T> {
    using iface = IAsyncOperation<T>;
    // A working override keeps a reference to the handler and invokes it on completion, at once if
    // the operation has already finished. With the answer given here the handler is not called, so
    // a caller that ignores the HRESULT would wait in vain.
    HRESULT STDMETHODCALLTYPE put_Completed(AsyncOperationCompletedHandler<T>* handler) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Completed(AsyncOperationCompletedHandler<T>** handler) override {
        return E_NOTIMPL;
    }
    // Meant to be read once the operation has completed. For an interface type T the result is a
    // reference the caller must release; for an enum such as RadioAccessStatus it is a plain
    // value.
    HRESULT STDMETHODCALLTYPE GetResults(T* results) override { return E_NOTIMPL; }
};

// Closing is reached by QueryInterface on another object, so a substitute that wants to observe
// the release of a device or service offers this interface beside its main one.
struct StubIClosable : IClosable {
    using iface = IClosable;
    HRESULT STDMETHODCALLTYPE Close() override { return E_NOTIMPL; }
};

// A boxed value of a type known at run time. A reader asks get_Type first and then calls the one
// matching getter, so a substitute for a given type overrides that pair and can leave the rest
// failing.
struct StubIPropertyValue : IPropertyValue {
    using iface = IPropertyValue;
    // The answer selects the getter the caller uses next, so it has to agree with the getter that
    // is overridden.
    HRESULT STDMETHODCALLTYPE get_Type(PropertyType* type) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsNumericScalar(boolean* numeric) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUInt8(BYTE* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInt16(INT16* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUInt16(UINT16* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInt32(INT32* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUInt32(UINT32* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInt64(INT64* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUInt64(UINT64* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSingle(FLOAT* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDouble(DOUBLE* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetChar16(WCHAR* value) override { return E_NOTIMPL; }
    // The boolean of this interface is a one-byte integer type and not the C++ bool, so an
    // override must keep this spelling to match the declaration.
    HRESULT STDMETHODCALLTYPE GetBoolean(boolean* value) override { return E_NOTIMPL; }
    // The caller owns the string it gets and deletes it, so an override hands out a duplicate of a
    // string it wants to keep. A null HSTRING is the valid form of the empty string.
    HRESULT STDMETHODCALLTYPE GetString(HSTRING* value) override { return E_NOTIMPL; }
    // Takes the GUID by value into the caller's variable, so unlike GetString nothing has to be
    // freed afterwards.
    HRESULT STDMETHODCALLTYPE GetGuid(GUID* value) override { return E_NOTIMPL; }
    // A DateTime counts ticks of 100 nanoseconds, and so does the TimeSpan of the next getter: one
    // second is 10,000,000.
    HRESULT STDMETHODCALLTYPE GetDateTime(DateTime* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTimeSpan(TimeSpan* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPoint(Point* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSize(Size* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRect(Rect* value) override { return E_NOTIMPL; }
    // The array getters return a count and a block that the callee allocates with the COM task
    // allocator and the caller frees. An override must not point the output at its own storage.
    HRESULT STDMETHODCALLTYPE GetUInt8Array(UINT32* count, BYTE** values) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetInt16Array(UINT32* count, INT16** values) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetUInt16Array(UINT32* count, UINT16** values) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetInt32Array(UINT32* count, INT32** values) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetUInt32Array(UINT32* count, UINT32** values) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetInt64Array(UINT32* count, INT64** values) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetUInt64Array(UINT32* count, UINT64** values) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetSingleArray(UINT32* count, FLOAT** values) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDoubleArray(UINT32* count, DOUBLE** values) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetChar16Array(UINT32* count, WCHAR** values) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetBooleanArray(UINT32* count, boolean** values) override {
        return E_NOTIMPL;
    }
    // Ownership has two levels here: the caller deletes each string and then frees the array that
    // held them.
    HRESULT STDMETHODCALLTYPE GetStringArray(UINT32* count, HSTRING** values) override {
        return E_NOTIMPL;
    }
    // The three stars are the output pointer, the array and its interface pointers. Each element
    // carries a reference the caller releases before it frees the array.
    HRESULT STDMETHODCALLTYPE GetInspectableArray(UINT32* count, IInspectable*** values) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetGuidArray(UINT32* count, GUID** values) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDateTimeArray(UINT32* count, DateTime** values) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetTimeSpanArray(UINT32* count, TimeSpan** values) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetPointArray(UINT32* count, Point** values) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetSizeArray(UINT32* count, Size** values) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetRectArray(UINT32* count, Rect** values) override {
        return E_NOTIMPL;
    }
};

// Describes a block of bytes without giving access to it: neither method returns a data pointer. A
// substitute whose content is read directly must also answer for the interface that exposes the
// bytes, commonly IBufferByteAccess.
struct StubIBuffer : IBuffer {
    using iface = IBuffer;
    // Capacity is the room allocated and length the part in use, so length stays at or below
    // capacity: a buffer of 20 bytes holding a 7-byte value answers 20 and 7.
    HRESULT STDMETHODCALLTYPE get_Capacity(UINT32* capacity) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Length(UINT32* length) override { return E_NOTIMPL; }
    // Changes the part in use and not the allocation; a length above the capacity is an invalid
    // argument.
    HRESULT STDMETHODCALLTYPE put_Length(UINT32 length) override { return E_NOTIMPL; }
};

// Reads typed values from a buffer and moves forward with each read, so a substitute needs a
// position shared by its overrides. Reading a whole characteristic value takes
// get_UnconsumedBufferLength and then ReadBytes.
struct StubIDataReader : IDataReader {
    using iface = IDataReader;
    // This is what remains and not the total: after 2 of 7 bytes have been read the answer is 5.
    HRESULT STDMETHODCALLTYPE get_UnconsumedBufferLength(UINT32* length) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_UnicodeEncoding(INT32* encoding) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_UnicodeEncoding(INT32 encoding) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ByteOrder(INT32* order) override { return E_NOTIMPL; }
    // Decides how the multi-byte reads combine their bytes: 01 02 read by ReadUInt16 gives 258 in
    // big-endian order and 513 in little-endian order.
    HRESULT STDMETHODCALLTYPE put_ByteOrder(INT32 order) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_InputStreamOptions(UINT32* options) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_InputStreamOptions(UINT32 options) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadByte(BYTE* value) override { return E_NOTIMPL; }
    // The caller provides the array and states its size in count, so nothing is allocated here,
    // unlike the array getters of the property value.
    HRESULT STDMETHODCALLTYPE ReadBytes(UINT32 count, BYTE* values) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadBuffer(UINT32 length, IBuffer** buffer) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ReadBoolean(boolean* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadGuid(GUID* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadInt16(INT16* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadInt32(INT32* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadInt64(INT64* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadUInt16(UINT16* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadUInt32(UINT32* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadUInt64(UINT64* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadSingle(FLOAT* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadDouble(DOUBLE* value) override { return E_NOTIMPL; }
    // The length is in code units of the chosen encoding, not in characters: a letter that takes
    // two bytes in UTF-8 counts as 2.
    HRESULT STDMETHODCALLTYPE ReadString(UINT32 code_units, HSTRING* value) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ReadDateTime(DateTime* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadTimeSpan(TimeSpan* value) override { return E_NOTIMPL; }
    // Matters for readers over a stream, where data must be loaded before it is read. The
    // operation is typed as plain IInspectable, so an override returns its object through that
    // base pointer.
    HRESULT STDMETHODCALLTYPE LoadAsync(UINT32 count, IInspectable** operation) override {
        return E_NOTIMPL;
    }
    // Takes the buffer away from the reader and gives it to the caller, so an override that
    // supports it no longer reads from that buffer afterwards.
    HRESULT STDMETHODCALLTYPE DetachBuffer(IBuffer** buffer) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DetachStream(IInspectable** stream) override { return E_NOTIMPL; }
};

// Statics interfaces belong to the class's activation factory, not to an instance, so a substitute
// of this kind is what a test returns when the code asks for the factory.
struct StubIDataReaderStatics : IDataReaderStatics {
    using iface = IDataReaderStatics;
    // Connects the two sides: the buffer passed in is what the returned reader will read. An
    // override that keeps the buffer beyond the call takes a reference to it.
    HRESULT STDMETHODCALLTYPE FromBuffer(IBuffer* buffer, IDataReader** reader) override {
        return E_NOTIMPL;
    }
};

// Factory-level helpers that turn byte arrays and strings into buffers and back. Code that sends
// and receives raw bytes typically needs CreateFromByteArray on the way out and CopyToByteArray on
// the way in.
struct StubICryptographicBufferStatics : ICryptographicBufferStatics {
    using iface = ICryptographicBufferStatics;
    // The verdict comes through equal, while the HRESULT says only whether the comparison took
    // place; a failure must not be read as different.
    HRESULT STDMETHODCALLTYPE Compare(IBuffer* first, IBuffer* second, boolean* equal) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GenerateRandom(UINT32 length, IBuffer** buffer) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GenerateRandomNumber(UINT32* value) override { return E_NOTIMPL; }
    // Both count and values are inputs here: the bytes stay with the caller, so an override copies
    // them into the new buffer.
    HRESULT STDMETHODCALLTYPE CreateFromByteArray(UINT32 count, BYTE* values,
                                                  IBuffer** buffer) override {
        return E_NOTIMPL;
    }
    // The mirror image of the call above, with count and values as outputs. The block comes from
    // the COM task allocator and passes to the caller, who frees it; an empty buffer may give a
    // count of 0.
    HRESULT STDMETHODCALLTYPE CopyToByteArray(IBuffer* buffer, UINT32* count,
                                              BYTE** values) override {
        return E_NOTIMPL;
    }
    // Two hex digits make one byte, so the text 0aff becomes a buffer of length 2. An HSTRING
    // passed in still belongs to the caller.
    HRESULT STDMETHODCALLTYPE DecodeFromHexString(HSTRING text, IBuffer** buffer) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EncodeToHexString(IBuffer* buffer, HSTRING* text) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DecodeFromBase64String(HSTRING text, IBuffer** buffer) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EncodeToBase64String(IBuffer* buffer, HSTRING* text) override {
        return E_NOTIMPL;
    }
    // The encoding is declared as INT32 instead of its enum. Windows Runtime enums are 32 bits
    // wide, so the call has the same binary form either way.
    HRESULT STDMETHODCALLTYPE ConvertStringToBinary(HSTRING text, INT32 encoding,
                                                    IBuffer** buffer) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ConvertBinaryToString(INT32 encoding, IBuffer* buffer,
                                                    HSTRING* text) override {
        return E_NOTIMPL;
    }
};

// One enumerated device. Its id is the value that the FromIdAsync and CreateFromIdAsync calls
// take, so a substitute needs at least get_Id for code that goes on to open the device.
struct StubIDeviceInformation : IDeviceInformation {
    using iface = IDeviceInformation;
    HRESULT STDMETHODCALLTYPE get_Id(HSTRING* id) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Name(HSTRING* name) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsEnabled(boolean* enabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsDefault(boolean* is_default) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_EnclosureLocation(IInspectable** location) override {
        return E_NOTIMPL;
    }
    // The extra properties asked for at enumeration are found through this map, which is a
    // different interface from the IMapView stubbed above.
    HRESULT STDMETHODCALLTYPE get_Properties(IPropertyMap** properties) override {
        return E_NOTIMPL;
    }
    // Applies a change reported by a watcher to an object that was received earlier. A substitute
    // that supports it merges the listed properties and keeps the others.
    HRESULT STDMETHODCALLTYPE Update(IDeviceInformationUpdate* update) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetThumbnailAsync(IInspectable** operation) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetGlyphThumbnailAsync(IInspectable** operation) override {
        return E_NOTIMPL;
    }
};

// Carries a change, not a full device: the id says which earlier device is meant, and the map
// holds the properties that changed. There is no name here, so a receiver has to look the device
// up by id.
struct StubIDeviceInformationUpdate : IDeviceInformationUpdate {
    using iface = IDeviceInformationUpdate;
    HRESULT STDMETHODCALLTYPE get_Id(HSTRING* id) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Properties(IPropertyMap** properties) override {
        return E_NOTIMPL;
    }
};

// Reports devices as they come and go. A substitute stores the handlers from the add calls and
// lets the test fire them after Start, with the arrivals first and the end of enumeration after
// them.
struct StubIDeviceWatcher : IDeviceWatcher {
    using iface = IDeviceWatcher;
    // The handler for a new device gets the full IDeviceInformation; the Updated and Removed
    // handlers below share a type that gets an IDeviceInformationUpdate.
    HRESULT STDMETHODCALLTYPE add_Added(DeviceInformationHandler* handler,
                                        EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    // The token is the one returned by the matching add call. An override of add_Added usually
    // comes with this one, as otherwise the caller's clean-up still receives a failure.
    HRESULT STDMETHODCALLTYPE remove_Added(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_Updated(DeviceInformationUpdateHandler* handler,
                                          EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_Updated(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_Removed(DeviceInformationUpdateHandler* handler,
                                          EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_Removed(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    // Marks the end of the first pass over existing devices; arrivals after it are new. This
    // handler type takes no device, and add_Stopped uses the same one.
    HRESULT STDMETHODCALLTYPE add_EnumerationCompleted(DeviceWatcherHandler* handler,
                                                       EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_EnumerationCompleted(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    // Stopping is asynchronous, so the Stopped event and not the return from Stop marks the end. A
    // substitute that accepts Stop also fires this handler if the code waits for it.
    HRESULT STDMETHODCALLTYPE add_Stopped(DeviceWatcherHandler* handler,
                                          EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_Stopped(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Status(DeviceWatcherStatus* status) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Start() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
};

// Finds devices by id or filter and creates watchers. Overloads have names of their own at this
// level, so an override for one form leaves its siblings answering with the failure.
struct StubIDeviceInformationStatics : IDeviceInformationStatics {
    using iface = IDeviceInformationStatics;
    HRESULT STDMETHODCALLTYPE CreateFromIdAsync(HSTRING id, IInspectable** operation) override {
        return E_NOTIMPL;
    }
    // The operation is typed as plain IInspectable, so the caller queries it for the typed
    // asynchronous interface, and the substitute's QueryInterface has to answer that.
    HRESULT STDMETHODCALLTYPE CreateFromIdAsyncAdditionalProperties(
        HSTRING id, IIterable<HSTRING>* properties, IInspectable** operation) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindAllAsync(IInspectable** operation) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindAllAsyncDeviceClass(INT32 device_class,
                                                      IInspectable** operation) override {
        return E_NOTIMPL;
    }
    // The filter string is normally one produced by a GetDeviceSelector call of the class
    // concerned, which a test may have to override too.
    HRESULT STDMETHODCALLTYPE FindAllAsyncAqsFilter(HSTRING filter,
                                                    IInspectable** operation) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindAllAsyncAqsFilterAndAdditionalProperties(
        HSTRING filter, IIterable<HSTRING>* properties, IInspectable** operation) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateWatcher(IDeviceWatcher** watcher) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateWatcherDeviceClass(INT32 device_class,
                                                       IDeviceWatcher** watcher) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateWatcherAqsFilter(HSTRING filter,
                                                     IDeviceWatcher** watcher) override {
        return E_NOTIMPL;
    }
    // The form that both filters and requests extra properties. The watcher it returns is idle
    // until Start, which leaves the caller time to register handlers.
    HRESULT STDMETHODCALLTYPE CreateWatcherAqsFilterAndAdditionalProperties(
        HSTRING filter, IIterable<HSTRING>* properties, IDeviceWatcher** watcher) override {
        return E_NOTIMPL;
    }
};

// A radio that can be switched on and off. A substitute that overrides SetStateAsync usually also
// changes what get_State returns and fires the StateChanged handlers, since callers may watch any
// of the three.
struct StubIRadio : IRadio {
    using iface = IRadio;
    // The operation's result says whether access was granted, so a refusal is a successful call
    // with a refusing status; a failed HRESULT means that no operation was created.
    HRESULT STDMETHODCALLTYPE SetStateAsync(RadioState state,
                                            IAsyncOperation<RadioAccessStatus>** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_StateChanged(RadioHandler* handler,
                                               EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_State(RadioState* state) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Name(HSTRING* name) override { return E_NOTIMPL; }
    // Tells Bluetooth from the other kinds of radio. Code that walks the list from GetRadiosAsync
    // needs this to pick the right one.
    HRESULT STDMETHODCALLTYPE get_Kind(RadioKind* kind) override { return E_NOTIMPL; }
};

// Finds radios. The list comes back as one asynchronous result, so a substitute needs three
// objects in a row: the operation, the list and the radios in it.
struct StubIRadioStatics : IRadioStatics {
    using iface = IRadioStatics;
    HRESULT STDMETHODCALLTYPE GetRadiosAsync(IAsyncOperation<IRadioList*>** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceSelector(HSTRING* selector) override { return E_NOTIMPL; }
    // Opens one radio by its id, while GetRadiosAsync above lists them all; its result is a single
    // interface pointer, which the caller releases.
    HRESULT STDMETHODCALLTYPE FromIdAsync(HSTRING id, IAsyncOperation<IRadio*>** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RequestAccessAsync(IAsyncOperation<RadioAccessStatus>** op) override {
        return E_NOTIMPL;
    }
};

// The content of one received advertisement. Code that filters by service reads get_ServiceUuids,
// which is then a substitute for IVector<GUID>; the sections and manufacturer data are typed as
// plain IInspectable.
struct StubIBluetoothLEAdvertisement : IBluetoothLEAdvertisement {
    using iface = IBluetoothLEAdvertisement;
    // The flags are optional, so they come boxed: success with a null reference means that the
    // advertisement had none, which is not the same as flags with the value 0.
    HRESULT STDMETHODCALLTYPE
    get_Flags(IReference<BluetoothLEAdvertisementFlags>** flags) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_Flags(IReference<BluetoothLEAdvertisementFlags>* flags) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_LocalName(HSTRING* name) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_LocalName(HSTRING name) override { return E_NOTIMPL; }
    // Returns a list object and not a copy of the ids. An advertisement without services gives an
    // empty list, so an override returns a vector of size 0 instead of a null pointer.
    HRESULT STDMETHODCALLTYPE get_ServiceUuids(IVector<GUID>** uuids) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ManufacturerData(IInspectable** data) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_DataSections(IInspectable** sections) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetManufacturerDataByCompanyId(UINT16 company,
                                                             IInspectable** data) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetSectionsByType(BYTE type, IInspectable** sections) override {
        return E_NOTIMPL;
    }
};

// What a watcher passes to its Received handler: who sent the advertisement, how strongly it
// arrived and what it said. A substitute leads on to an advertisement substitute through
// get_Advertisement.
struct StubIBluetoothLEAdvertisementReceivedEventArgs : IBluetoothLEAdvertisementReceivedEventArgs {
    using iface = IBluetoothLEAdvertisementReceivedEventArgs;
    // The strength is signed and normally negative: -40 dBm is a stronger signal than -90 dBm.
    HRESULT STDMETHODCALLTYPE get_RawSignalStrengthInDBm(INT16* strength) override {
        return E_NOTIMPL;
    }
    // A Bluetooth address has 48 bits and sits in the low part of the 64-bit value, so the upper
    // 16 bits are 0 in a realistic answer.
    HRESULT STDMETHODCALLTYPE get_BluetoothAddress(UINT64* address) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AdvertisementType(BluetoothLEAdvertisementType* type) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Timestamp(DateTime* timestamp) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    get_Advertisement(IBluetoothLEAdvertisement** advertisement) override {
        return E_NOTIMPL;
    }
};

// Listens for advertisements. A test usually stores the handler from add_Received, accepts the
// scanning mode and Start, and then calls the handler with event arguments of its own.
struct StubIBluetoothLEAdvertisementWatcher : IBluetoothLEAdvertisementWatcher {
    using iface = IBluetoothLEAdvertisementWatcher;
    // Intervals and timeouts here are TimeSpan values in ticks of 100 nanoseconds: 100
    // milliseconds is 1,000,000.
    HRESULT STDMETHODCALLTYPE get_MinSamplingInterval(TimeSpan* interval) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_MaxSamplingInterval(TimeSpan* interval) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_MinOutOfRangeTimeout(TimeSpan* timeout) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_MaxOutOfRangeTimeout(TimeSpan* timeout) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Status(INT32* status) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ScanningMode(BluetoothLEScanningMode* mode) override {
        return E_NOTIMPL;
    }
    // Setting the mode is an ordinary step before Start, so a caller that checks each result stops
    // here unless the substitute overrides it.
    HRESULT STDMETHODCALLTYPE put_ScanningMode(BluetoothLEScanningMode mode) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_SignalStrengthFilter(IInspectable** filter) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_SignalStrengthFilter(IInspectable* filter) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_AdvertisementFilter(IInspectable** filter) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_AdvertisementFilter(IInspectable* filter) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Start() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_Received(AdvertisementReceivedHandler* handler,
                                           EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_Received(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    // The handler is declared as a bare IUnknown, unlike the typed one of add_Received, so a
    // substitute can hold a reference to it but must query it for its real type before calling it.
    HRESULT STDMETHODCALLTYPE add_Stopped(IUnknown* handler,
                                          EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_Stopped(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
};

// The outcome of looking for services. Two levels of failure exist: the HRESULT of the call, and
// get_Status for what happened over the air, so a substitute for an unreachable device succeeds
// and returns a failing status.
struct StubIGattDeviceServicesResult : IGattDeviceServicesResult {
    using iface = IGattDeviceServicesResult;
    HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* status) override {
        return E_NOTIMPL;
    }
    // Null with success means that the remote device reported no protocol error; otherwise the box
    // holds the one-byte ATT error code.
    HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>** error) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Services(IGattServiceList** services) override {
        return E_NOTIMPL;
    }
};

// The first version of the service interface, with synchronous lookups and the service's identity.
// The asynchronous lookups are in IGattDeviceService3, which callers reach from the same object
// through QueryInterface.
struct StubIGattDeviceService : IGattDeviceService {
    using iface = IGattDeviceService;
    HRESULT STDMETHODCALLTYPE GetCharacteristics(GUID uuid,
                                                 IGattCharacteristicList** list) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIncludedServices(GUID uuid, IGattServiceList** list) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_DeviceId(HSTRING* id) override { return E_NOTIMPL; }
    // Callers match services by this id, so a substitute in a list of several needs it to be told
    // apart from the others.
    HRESULT STDMETHODCALLTYPE get_Uuid(GUID* uuid) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AttributeHandle(UINT16* handle) override { return E_NOTIMPL; }
};

// The later service interface. A class that derives from this stub and from StubIGattDeviceService
// inherits two aliases called iface, so it has to name the one it means or declare its own.
struct StubIGattDeviceService3 : IGattDeviceService3 {
    using iface = IGattDeviceService3;
    HRESULT STDMETHODCALLTYPE get_DeviceAccessInformation(IInspectable** information) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Session(IInspectable** session) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_SharingMode(GattSharingMode* mode) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    RequestAccessAsync(IAsyncOperation<DeviceAccessStatus>** op) override {
        return E_NOTIMPL;
    }
    // Opening comes before the characteristic lookups for a caller that wants to choose the
    // sharing mode. The result is a GattOpenStatus, so a refusal arrives in the completed
    // operation.
    HRESULT STDMETHODCALLTYPE OpenAsync(GattSharingMode mode,
                                        IAsyncOperation<GattOpenStatus>** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    GetCharacteristicsAsync(IAsyncOperation<IGattCharacteristicsResult*>** op) override {
        return E_NOTIMPL;
    }
    // The cache mode chooses between values remembered by the system and a query to the device. A
    // substitute can record it to check which one the code asked for.
    HRESULT STDMETHODCALLTYPE GetCharacteristicsWithCacheModeAsync(
        BluetoothCacheMode mode, IAsyncOperation<IGattCharacteristicsResult*>** op) override {
        return E_NOTIMPL;
    }
    // The forms with a GUID return the same result type as the unfiltered ones: no match is a
    // successful result with an empty list.
    HRESULT STDMETHODCALLTYPE GetCharacteristicsForUuidAsync(
        GUID uuid, IAsyncOperation<IGattCharacteristicsResult*>** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetCharacteristicsForUuidWithCacheModeAsync(
        GUID uuid, BluetoothCacheMode mode,
        IAsyncOperation<IGattCharacteristicsResult*>** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    GetIncludedServicesAsync(IAsyncOperation<IGattDeviceServicesResult*>** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIncludedServicesWithCacheModeAsync(
        BluetoothCacheMode mode, IAsyncOperation<IGattDeviceServicesResult*>** op) override {
        return E_NOTIMPL;
    }
    // Included services are services referenced by this one, so the result type is the services
    // result and not the characteristics result.
    HRESULT STDMETHODCALLTYPE GetIncludedServicesForUuidAsync(
        GUID uuid, IAsyncOperation<IGattDeviceServicesResult*>** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIncludedServicesForUuidWithCacheModeAsync(
        GUID uuid, BluetoothCacheMode mode,
        IAsyncOperation<IGattDeviceServicesResult*>** op) override {
        return E_NOTIMPL;
    }
};

// Has the same shape as the services result, with characteristics in the list. A caller reads the
// list only after the status says success, so both are overridden together.
struct StubIGattCharacteristicsResult : IGattCharacteristicsResult {
    using iface = IGattCharacteristicsResult;
    HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* status) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>** error) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Characteristics(IGattCharacteristicList** list) override {
        return E_NOTIMPL;
    }
};

// The outcome of reading one value. The bytes come as an IBuffer, so a substitute for a successful
// read needs a buffer substitute as well.
struct StubIGattReadResult : IGattReadResult {
    using iface = IGattReadResult;
    HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* status) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Value(IBuffer** value) override { return E_NOTIMPL; }
};

// The detailed outcome of a write. The plain write calls complete with a bare
// GattCommunicationStatus; this object comes from the WithResult calls and adds the protocol
// error.
struct StubIGattWriteResult : IGattWriteResult {
    using iface = IGattWriteResult;
    HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* status) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>** error) override {
        return E_NOTIMPL;
    }
};

// What a notification or indication carries. The value is a buffer with the bytes sent by the
// device, so a test that feeds replies to the code builds one of these for each packet.
struct StubIGattValueChangedEventArgs : IGattValueChangedEventArgs {
    using iface = IGattValueChangedEventArgs;
    HRESULT STDMETHODCALLTYPE get_CharacteristicValue(IBuffer** value) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Timestamp(DateTime* timestamp) override { return E_NOTIMPL; }
};

// One characteristic: its description, reads, writes and notifications. For a request and reply
// exchange a substitute typically overrides a write call, the descriptor write and
// add_ValueChanged, and fires the stored handler to deliver the reply.
struct StubIGattCharacteristic : IGattCharacteristic {
    using iface = IGattCharacteristic;
    HRESULT STDMETHODCALLTYPE GetDescriptors(GUID uuid, IInspectable** list) override {
        return E_NOTIMPL;
    }
    // A set of bit flags, so callers test single bits: a characteristic that can be both read and
    // written has the two bits set at once.
    HRESULT STDMETHODCALLTYPE get_CharacteristicProperties(UINT32* properties) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ProtectionLevel(INT32* level) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ProtectionLevel(INT32 level) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_UserDescription(HSTRING* description) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Uuid(GUID* uuid) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AttributeHandle(UINT16* handle) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_PresentationFormats(IInspectable** formats) override {
        return E_NOTIMPL;
    }
    // The short form without a cache mode is a method of its own, so a substitute that overrides
    // just the form below leaves this one failing.
    HRESULT STDMETHODCALLTYPE ReadValueAsync(IAsyncOperation<IGattReadResult*>** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ReadValueWithCacheModeAsync(
        BluetoothCacheMode mode, IAsyncOperation<IGattReadResult*>** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    WriteValueAsync(IBuffer* value, IAsyncOperation<GattCommunicationStatus>** op) override {
        return E_NOTIMPL;
    }
    // The option decides whether the device is asked to confirm the write. Without a response, the
    // completed status says nothing about the device having accepted the data.
    HRESULT STDMETHODCALLTYPE
    WriteValueWithOptionAsync(IBuffer* value, GattWriteOption option,
                              IAsyncOperation<GattCommunicationStatus>** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    ReadClientCharacteristicConfigurationDescriptorAsync(IInspectable** op) override {
        return E_NOTIMPL;
    }
    // Switches notifications or indications on or off at the device. A handler alone is not
    // enough: without this write a real device sends no value changes, so code normally makes both
    // calls.
    HRESULT STDMETHODCALLTYPE WriteClientCharacteristicConfigurationDescriptorAsync(
        GattClientCharacteristicConfigurationDescriptorValue value,
        IAsyncOperation<GattCommunicationStatus>** op) override {
        return E_NOTIMPL;
    }
    // A substitute that delivers values holds a reference to the handler until remove_ValueChanged
    // or its own destruction, and returns a token that tells this registration from others.
    HRESULT STDMETHODCALLTYPE add_ValueChanged(ValueChangedHandler* handler,
                                               EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ValueChanged(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
};

// The later characteristic interface, reached by QueryInterface on the same object: descriptor
// lookups and writes that report a detailed result.
struct StubIGattCharacteristic3 : IGattCharacteristic3 {
    using iface = IGattCharacteristic3;
    HRESULT STDMETHODCALLTYPE GetDescriptorsAsync(IInspectable** op) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDescriptorsWithCacheModeAsync(BluetoothCacheMode mode,
                                                               IInspectable** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDescriptorsForUuidAsync(GUID uuid, IInspectable** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDescriptorsForUuidWithCacheModeAsync(GUID uuid,
                                                                      BluetoothCacheMode mode,
                                                                      IInspectable** op) override {
        return E_NOTIMPL;
    }
    // Completes with an IGattWriteResult object instead of a status, so an override creates one
    // more object than WriteValueAsync does.
    HRESULT STDMETHODCALLTYPE
    WriteValueWithResultAsync(IBuffer* value, IAsyncOperation<IGattWriteResult*>** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE WriteValueWithResultAndOptionAsync(
        IBuffer* value, GattWriteOption option, IAsyncOperation<IGattWriteResult*>** op) override {
        return E_NOTIMPL;
    }
    // Does the same job as the descriptor write in the first characteristic interface but reports
    // the protocol error too. Code may use either, so a substitute follows the one its test
    // exercises.
    HRESULT STDMETHODCALLTYPE WriteClientCharacteristicConfigurationDescriptorWithResultAsync(
        GattClientCharacteristicConfigurationDescriptorValue value,
        IAsyncOperation<IGattWriteResult*>** op) override {
        return E_NOTIMPL;
    }
};

// A classic Bluetooth device, as opposed to the low energy one further down. The connection status
// and its change event belong together: a test that fires the event first changes what
// get_ConnectionStatus answers.
struct StubIBluetoothDevice : IBluetoothDevice {
    using iface = IBluetoothDevice;
    HRESULT STDMETHODCALLTYPE get_DeviceId(HSTRING* id) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_HostName(IInspectable** host) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Name(HSTRING* name) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ClassOfDevice(IInspectable** class_of_device) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_SdpRecords(IInspectable** records) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RfcommServices(IInspectable** services) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ConnectionStatus(BluetoothConnectionStatus* status) override {
        return E_NOTIMPL;
    }
    // The same 64-bit form as in the received advertisement, so addresses from both can be
    // compared directly.
    HRESULT STDMETHODCALLTYPE get_BluetoothAddress(UINT64* address) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NameChanged(BluetoothDeviceHandler* handler,
                                              EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NameChanged(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_SdpRecordsChanged(BluetoothDeviceHandler* handler,
                                                    EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_SdpRecordsChanged(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    // The handler type is shared by the three events of this interface, so it does not tell which
    // event fired; a substitute keeps the registrations in separate places.
    HRESULT STDMETHODCALLTYPE add_ConnectionStatusChanged(BluetoothDeviceHandler* handler,
                                                          EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    remove_ConnectionStatusChanged(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
};

// Opens classic devices from an id, a host name or an address, and supplies the selector string
// for enumerating them. The factory object answers here, not a device.
struct StubIBluetoothDeviceStatics : IBluetoothDeviceStatics {
    using iface = IBluetoothDeviceStatics;
    HRESULT STDMETHODCALLTYPE FromIdAsync(HSTRING id,
                                          IAsyncOperation<IBluetoothDevice*>** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FromHostNameAsync(IInspectable* host,
                                                IAsyncOperation<IBluetoothDevice*>** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    FromBluetoothAddressAsync(UINT64 address, IAsyncOperation<IBluetoothDevice*>** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceSelector(HSTRING* selector) override { return E_NOTIMPL; }
};

// Builds selector strings for narrower searches. The calls are synchronous and open nothing; the
// string goes to the device information statics, and the caller deletes it.
struct StubIBluetoothDeviceStatics2 : IBluetoothDeviceStatics2 {
    using iface = IBluetoothDeviceStatics2;
    HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromPairingState(boolean paired,
                                                                HSTRING* selector) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromConnectionStatus(
        BluetoothConnectionStatus status, HSTRING* selector) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromDeviceName(HSTRING name,
                                                              HSTRING* selector) override {
        return E_NOTIMPL;
    }
    // The address is a number here and becomes part of the returned filter text, so a substitute
    // can return a string that its own watcher recognises.
    HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromBluetoothAddress(UINT64 address,
                                                                    HSTRING* selector) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromClassOfDevice(IInspectable* cod,
                                                                 HSTRING* selector) override {
        return E_NOTIMPL;
    }
};

// A low energy device in the first version of its interface: identity, connection state and
// events. Holding such an object is usual while its services are in use, so a test may count
// references to see when the code lets go.
struct StubIBluetoothLEDevice : IBluetoothLEDevice {
    using iface = IBluetoothLEDevice;
    HRESULT STDMETHODCALLTYPE get_DeviceId(HSTRING* id) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Name(HSTRING* name) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_GattServices(IGattServiceList** services) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ConnectionStatus(BluetoothConnectionStatus* status) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_BluetoothAddress(UINT64* address) override { return E_NOTIMPL; }
    // The old synchronous lookup of one service by id. The asynchronous form with a status is in
    // IBluetoothLEDevice3.
    HRESULT STDMETHODCALLTYPE GetGattService(GUID uuid, IGattDeviceService** service) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_NameChanged(BluetoothLEDeviceHandler* handler,
                                              EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NameChanged(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_GattServicesChanged(BluetoothLEDeviceHandler* handler,
                                                      EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_GattServicesChanged(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    // Losing the connection reaches the code through this event. A substitute keeps the handler so
    // that a test can change the status and then fire it.
    HRESULT STDMETHODCALLTYPE add_ConnectionStatusChanged(BluetoothLEDeviceHandler* handler,
                                                          EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    remove_ConnectionStatusChanged(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
};

// The later device interface, which the code obtains by QueryInterface from the device it opened.
// Its lookups start the chain of device, services result, service, characteristics result and
// characteristic, with an asynchronous operation between the steps.
struct StubIBluetoothLEDevice3 : IBluetoothLEDevice3 {
    using iface = IBluetoothLEDevice3;
    HRESULT STDMETHODCALLTYPE get_DeviceAccessInformation(IInspectable** information) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    RequestAccessAsync(IAsyncOperation<DeviceAccessStatus>** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    GetGattServicesAsync(IAsyncOperation<IGattDeviceServicesResult*>** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetGattServicesWithCacheModeAsync(
        BluetoothCacheMode mode, IAsyncOperation<IGattDeviceServicesResult*>** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetGattServicesForUuidAsync(
        GUID uuid, IAsyncOperation<IGattDeviceServicesResult*>** op) override {
        return E_NOTIMPL;
    }
    // Combines the service filter with the cache mode. Both arrive by value, so a substitute can
    // record them for the test without any ownership to manage.
    HRESULT STDMETHODCALLTYPE GetGattServicesForUuidWithCacheModeAsync(
        GUID uuid, BluetoothCacheMode mode,
        IAsyncOperation<IGattDeviceServicesResult*>** op) override {
        return E_NOTIMPL;
    }
};

// Opens a low energy device from an id or an address. It is a separate type from the classic
// statics, and its operations deliver an IBluetoothLEDevice.
struct StubIBluetoothLEDeviceStatics : IBluetoothLEDeviceStatics {
    using iface = IBluetoothLEDeviceStatics;
    HRESULT STDMETHODCALLTYPE FromIdAsync(HSTRING id,
                                          IAsyncOperation<IBluetoothLEDevice*>** op) override {
        return E_NOTIMPL;
    }
    // Takes the address as the advertisement event supplies it. This form has no address type; the
    // one that does is in the second statics interface.
    HRESULT STDMETHODCALLTYPE
    FromBluetoothAddressAsync(UINT64 address, IAsyncOperation<IBluetoothLEDevice*>** op) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceSelector(HSTRING* selector) override { return E_NOTIMPL; }
};

// The second statics interface: more selectors, and the opening call that also takes an address
// type. It sits on the same factory object as the first, so a substitute factory may have to
// answer for both.
struct StubIBluetoothLEDeviceStatics2 : IBluetoothLEDeviceStatics2 {
    using iface = IBluetoothLEDeviceStatics2;
    HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromPairingState(boolean paired,
                                                                HSTRING* selector) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromConnectionStatus(
        BluetoothConnectionStatus status, HSTRING* selector) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromDeviceName(HSTRING name,
                                                              HSTRING* selector) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromBluetoothAddress(UINT64 address,
                                                                    HSTRING* selector) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromBluetoothAddressWithBluetoothAddressType(
        UINT64 address, INT32 address_type, HSTRING* selector) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromAppearance(IInspectable* appearance,
                                                              HSTRING* selector) override {
        return E_NOTIMPL;
    }
    // The address type tells public from random addresses, since the 48-bit number alone does not.
    // It is declared as INT32, the width of the enum it stands for.
    HRESULT STDMETHODCALLTYPE FromBluetoothAddressWithBluetoothAddressTypeAsync(
        UINT64 address, INT32 address_type, IAsyncOperation<IBluetoothLEDevice*>** op) override {
        return E_NOTIMPL;
    }
};

#pragma GCC diagnostic pop

} // namespace tarnic::test
