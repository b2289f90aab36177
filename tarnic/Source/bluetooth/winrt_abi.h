/*
 * Gives the compiler the vtable layouts, value types and ids needed to drive Bluetooth, radios and
 * device enumeration through raw COM pointers. A class name from the end of the namespace leads to
 * a statics interface or an activated object; its methods hand out watchers, devices and
 * asynchronous operations. An operation reports through its completed handler, GetResults then
 * yields a value or a result object, and the object's status is read before its payload. Events
 * pair an add_ call with a remove_ call through a token. Generics are templates, and aliases name
 * the instances that get ids.
 */
#pragma once

// The Windows Runtime interfaces, delegates, enumerations and structures that
// the library calls, receives or implements, declared from the platform's
// binary interface: every member in vtable order (an interface's own members
// follow the three IUnknown and three IInspectable slots; a delegate's Invoke
// follows IUnknown's three), all returning HRESULT, an out value always last.
// Booleans are one byte and enumerations 32 bits. Members the library never
// calls are declared all the same, so that the later slots sit where the
// platform puts them; objects of classes the library never touches are passed
// as IInspectable.
//
// The toolchain's own generic collection templates are not used: some of
// their members have the wrong parameters and several are missing. Everything
// lives in tarnic::winrt, so nothing here clashes with the toolchain's
// Windows Runtime headers.

#include <windows.h>

#include <eventtoken.h>
#include <hstring.h>
#include <inspectable.h>
#include <roapi.h>

#include <cstdint>

#ifndef E_BOUNDS
// The error a Windows Runtime collection gives for an index outside its range or a read past its
// end. The guard keeps a definition the platform headers already made, so the macro is not defined
// twice.
#define E_BOUNDS _HRESULT_TYPEDEF_(0x8000000BL)
#endif
#ifndef E_CHANGED_STATE
// The error an iterator or view gives when its collection was altered underneath it; the caller
// has to start over with a fresh one.
#define E_CHANGED_STATE _HRESULT_TYPEDEF_(0x8000000CL)
#endif
#ifndef E_ILLEGAL_METHOD_CALL
// The error for a call made at the wrong time, such as asking an asynchronous operation for its
// results while it is still running.
#define E_ILLEGAL_METHOD_CALL _HRESULT_TYPEDEF_(0x8000000EL)
#endif

namespace tarnic::winrt {

// Many slots below write through a boolean pointer. Were the type wider than the one byte the
// callee stores, the caller would read bytes that nobody had written.
static_assert(sizeof(boolean) == 1, "Windows Runtime booleans are one byte");

// ---------------------------------------------------------------------------
// Foundation: enumerations and structures
// ---------------------------------------------------------------------------

enum class AsyncStatus : INT32 { Started = 0, Completed = 1, Canceled = 2, Error = 3 };
// Says how to read the index that comes with a vector change. The numbers cross the binary
// interface, so they must keep the platform's values.
enum class CollectionChange : INT32 {
    // The whole content may differ, so the index has no meaning here and a listener has to read
    // the vector again.
    Reset = 0,
    ItemInserted = 1,
    // The index is the place the item had before it went; the items after it have already moved
    // down by one.
    ItemRemoved = 2,
    ItemChanged = 3
};
// Only the two kinds the library reads are named.
enum class PropertyType : INT32 { Boolean = 11, String = 12 };

// A count of 100-nanosecond ticks in universal time, from the same starting point as a FILETIME.
// It is signed and has no time zone of its own.
struct DateTime {
    INT64 UniversalTime;
};
// A length of time in 100-nanosecond ticks: one second is 10,000,000 and one millisecond is
// 10,000.
struct TimeSpan {
    INT64 Duration;
};
// Single-precision members, as the binary interface has them. Doubles would double the size of the
// structure, and the callee would fill only half of it.
struct Point {
    FLOAT X, Y;
};
struct Size {
    FLOAT Width, Height;
};
// An origin and an extent, not two corners: X 10 with Width 5 ends at 15. The member order is the
// memory layout, so it must not be changed.
struct Rect {
    FLOAT X, Y, Width, Height;
};

// ---------------------------------------------------------------------------
// Generic interfaces and delegates, over the element's binary type: a runtime
// class's default interface pointer, HSTRING, GUID or an enumeration.
// ---------------------------------------------------------------------------

template <class T>
struct IIterator : IInspectable {
    // Reads without moving. Once the iterator has passed the last element this fails with
    // E_BOUNDS, so get_HasCurrent or the result of MoveNext is checked first. A string or
    // interface pointer handed out belongs to the caller.
    virtual HRESULT STDMETHODCALLTYPE get_Current(T* current) = 0;
    // A new iterator already stands on the first element, so a loop asks this once before any
    // MoveNext; calling MoveNext first would skip an element. It is false at once for an empty
    // collection.
    virtual HRESULT STDMETHODCALLTYPE get_HasCurrent(boolean* has_current) = 0;
    // Steps forward and tells in the same call whether an element is there. With two elements it
    // gives true, then false.
    virtual HRESULT STDMETHODCALLTYPE MoveNext(boolean* has_current) = 0;
    // Copies up to `capacity` elements from the present position and moves past them. `actual` may
    // be smaller than `capacity`, and only that many entries of `items` are filled.
    virtual HRESULT STDMETHODCALLTYPE GetMany(UINT32 capacity, T* items, UINT32* actual) = 0;
};

// The source of iterators, and the shape in which lists of strings are passed to the platform, for
// example the property names given to a device watcher.
template <class T>
struct IIterable : IInspectable {
    // Each iterator keeps its own position, so two walks over one collection do not disturb each
    // other. The caller owns the returned reference.
    virtual HRESULT STDMETHODCALLTYPE First(IIterator<T>** first) = 0;
};

// A read-only list. It is the form in which the radio, service and characteristic lists below are
// handed out.
template <class T>
struct IVectorView : IInspectable {
    // Valid indexes run from 0 to size - 1; others fail with E_BOUNDS, so an empty list has no
    // valid index. The caller releases or deletes what it receives when T is an interface pointer
    // or a string.
    virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T* item) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
    // `found` has to be read before `index`, because an index of 0 can also mean the first
    // element.
    virtual HRESULT STDMETHODCALLTYPE IndexOf(T value, UINT32* index, boolean* found) = 0;
    // Copies from `start` on, at most `capacity` elements, and reports the number copied. Each
    // string or pointer copied out is a reference of its own that the caller must give back.
    virtual HRESULT STDMETHODCALLTYPE GetMany(UINT32 start, UINT32 capacity, T* items,
                                              UINT32* actual) = 0;
};

// The changeable list. Its slots are not those of IVectorView with more added: GetView sits third,
// which moves IndexOf and GetMany to other places, so a pointer to one interface must not be cast
// to the other.
template <class T>
struct IVector : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T* item) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
    // Hands out a read-only view as a separate object with its own reference. Whether it follows
    // later changes depends on the object behind it.
    virtual HRESULT STDMETHODCALLTYPE GetView(IVectorView<T>** view) = 0;
    virtual HRESULT STDMETHODCALLTYPE IndexOf(T value, UINT32* index, boolean* found) = 0;
    // Replaces an existing element, so the index must be below the size; it does not make the list
    // longer.
    virtual HRESULT STDMETHODCALLTYPE SetAt(UINT32 index, T item) = 0;
    // The index may equal the size, which then acts as Append. In a list of three, 3 is accepted
    // and 4 is out of bounds.
    virtual HRESULT STDMETHODCALLTYPE InsertAt(UINT32 index, T item) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAt(UINT32 index) = 0;
    virtual HRESULT STDMETHODCALLTYPE Append(T item) = 0;
    // Needs at least one element; on an empty list it fails instead of doing nothing.
    virtual HRESULT STDMETHODCALLTYPE RemoveAtEnd() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMany(UINT32 start, UINT32 capacity, T* items,
                                              UINT32* actual) = 0;
    // Drops the old content and takes `count` new elements in one call, so that observers can be
    // told of one reset instead of many single changes.
    virtual HRESULT STDMETHODCALLTYPE ReplaceAll(UINT32 count, T* items) = 0;
};

// Describes a single change. The kind is read first, since it decides whether the index says
// anything.
struct IVectorChangedEventArgs : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_CollectionChange(CollectionChange* change) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Index(UINT32* index) = 0;
};

// Declared ahead because the handler takes the vector as its sender and the vector takes the
// handler in add_VectorChanged; one of the two has to be known by name first.
template <class T>
struct IObservableVector;

// A delegate rather than an ordinary interface: it derives from IUnknown alone. Deriving it from
// IInspectable would push Invoke three slots too far, and the platform would call the wrong
// function.
template <class T>
struct VectorChangedEventHandler : IUnknown {
    // Both pointers are borrowed for the length of the call. A handler that wants to keep one must
    // add a reference.
    virtual HRESULT STDMETHODCALLTYPE Invoke(IObservableVector<T>* sender,
                                             IVectorChangedEventArgs* args) = 0;
};

// Holds only the event pair. It does not inherit from IVector, because a Windows Runtime interface
// that requires another one does not contain its slots; the elements are reached with
// QueryInterface on the same object.
template <class T>
struct IObservableVector : IInspectable {
    // The vector holds a reference to the handler until it is removed. The token written here is
    // the only way to remove it, so it must be stored.
    virtual HRESULT STDMETHODCALLTYPE add_VectorChanged(VectorChangedEventHandler<T>* handler,
                                                        EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_VectorChanged(EventRegistrationToken token) = 0;
};

// One entry of a map as met when iterating over it: a map's iterator yields these pairs and not
// bare values.
template <class K, class V>
struct IKeyValuePair : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Key(K* key) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Value(V* value) = 0;
};

// A read-only map. With HSTRING keys and boxed values, it becomes the IPropertyMap that carries
// device properties.
template <class K, class V>
struct IMapView : IInspectable {
    // A missing key is an error, E_BOUNDS, and not a null value. A key that is present may still
    // hold a null pointer, so both the HRESULT and the pointer matter.
    virtual HRESULT STDMETHODCALLTYPE Lookup(K key, V* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE HasKey(K key, boolean* found) = 0;
    // Meant for dividing a large map between workers. Both results may be null when the map cannot
    // or will not be divided. IMapView inside its own template means the same K and V.
    virtual HRESULT STDMETHODCALLTYPE Split(IMapView** first, IMapView** second) = 0;
};

// A value in a box, used where a plain value could not say that it is absent: a null IReference
// pointer means there is none, so the pointer is tested before get_Value is called.
template <class T>
struct IReference : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Value(T* value) = 0;
};

// The operation and its handler name each other, so the operation is declared here and defined
// after the handler.
template <class T>
struct IAsyncOperation;

// The callback for the end of an operation, a delegate with Invoke right after the IUnknown slots.
// Each T makes a distinct type with an id of its own, which QueryInterface on the handler must
// answer.
template <class T>
struct AsyncOperationCompletedHandler : IUnknown {
    // Runs for failure and cancellation too, so `status` decides whether GetResults can give a
    // result. It may be called on a thread other than the one that started the operation.
    virtual HRESULT STDMETHODCALLTYPE Invoke(IAsyncOperation<T>* operation, AsyncStatus status) = 0;
};

// The object also answers IAsyncInfo.
template <class T>
struct IAsyncOperation : IInspectable {
    // Can be set only once per operation. If the operation has already ended, the handler is still
    // called, possibly before this method returns, so whatever it uses has to be ready beforehand.
    virtual HRESULT STDMETHODCALLTYPE put_Completed(AsyncOperationCompletedHandler<T>* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    get_Completed(AsyncOperationCompletedHandler<T>** handler) = 0;
    // Valid only after completion. Success here means the operation ran; a GATT result object
    // still has its own status, and a result pointer may be null. The caller owns what it is
    // given.
    virtual HRESULT STDMETHODCALLTYPE GetResults(T* results) = 0;
};

// Classic COM, answered by every asynchronous operation besides its own
// interface; the library reads none of it.
struct IAsyncInfo : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
    // Gives the same state that the completed handler receives as an argument, for code that polls
    // instead of waiting for the callback.
    virtual HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) = 0;
    // Holds the reason when the status is Error; for other states it tells nothing of use.
    virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* error) = 0;
    // Only a request: an operation that is nearly done may still complete normally, so the final
    // status must be looked at all the same.
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// The delegate behind the device, radio and GATT events here. TSender and TArgs are complete
// pointer types such as IRadio*, so Invoke takes them as they stand and adds no further star.
template <class TSender, class TArgs>
struct TypedEventHandler : IUnknown {
    // The sender and arguments are lent for the call only. The returned HRESULT goes back to the
    // source of the event, and no C++ exception may cross this boundary.
    virtual HRESULT STDMETHODCALLTYPE Invoke(TSender sender, TArgs args) = 0;
};

// ---------------------------------------------------------------------------
// Foundation interfaces
// ---------------------------------------------------------------------------

struct IClosable : IInspectable {
    // Ends the use of the underlying resource at once, without waiting for the last reference to
    // go. The object still has to be released afterwards.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// The reading side of a boxed value. Device properties arrive as IInspectable; QueryInterface
// gives this interface, get_Type tells what is inside, and the matching getter takes it out.
struct IPropertyValue : IInspectable {
    // Asked before a getter is chosen. The answer may be a number without a name in PropertyType,
    // which callers have to treat as a type they do not handle.
    virtual HRESULT STDMETHODCALLTYPE get_Type(PropertyType* type) = 0;
    // True for single numbers only; strings, booleans and arrays answer false.
    virtual HRESULT STDMETHODCALLTYPE get_IsNumericScalar(boolean* numeric) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUInt8(BYTE* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInt16(INT16* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUInt16(UINT16* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInt32(INT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUInt32(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInt64(INT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUInt64(UINT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSingle(FLOAT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDouble(DOUBLE* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChar16(WCHAR* value) = 0;
    // Stores one byte, so the target must be a boolean and not a four-byte BOOL, whose other bytes
    // would stay unset.
    virtual HRESULT STDMETHODCALLTYPE GetBoolean(boolean* value) = 0;
    // Gives the caller a string of its own, which is returned with WindowsDeleteString. A null
    // HSTRING is a valid empty string and not an error.
    virtual HRESULT STDMETHODCALLTYPE GetString(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGuid(GUID* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDateTime(DateTime* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeSpan(TimeSpan* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPoint(Point* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSize(Size* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRect(Rect* value) = 0;
    // The arrays are allocated by the callee and freed with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetUInt8Array(UINT32* count, BYTE** values) = 0;
    // The typed arrays repeat one pattern: the element count comes first, then the address of the
    // block. The slots follow the order of the scalar getters, with the inspectable array added
    // between string and GUID.
    virtual HRESULT STDMETHODCALLTYPE GetInt16Array(UINT32* count, INT16** values) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUInt16Array(UINT32* count, UINT16** values) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInt32Array(UINT32* count, INT32** values) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUInt32Array(UINT32* count, UINT32** values) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInt64Array(UINT32* count, INT64** values) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUInt64Array(UINT32* count, UINT64** values) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSingleArray(UINT32* count, FLOAT** values) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDoubleArray(UINT32* count, DOUBLE** values) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChar16Array(UINT32* count, WCHAR** values) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBooleanArray(UINT32* count, boolean** values) = 0;
    // Two levels of ownership: each HSTRING is deleted first, then the block that held them is
    // freed. Freeing the block alone would leak the strings.
    virtual HRESULT STDMETHODCALLTYPE GetStringArray(UINT32* count, HSTRING** values) = 0;
    // Here too the elements are owned: each interface pointer that is not null is released before
    // the block is freed.
    virtual HRESULT STDMETHODCALLTYPE GetInspectableArray(UINT32* count,
                                                          IInspectable*** values) = 0;
    // Plain values from here on, so freeing the block is enough.
    virtual HRESULT STDMETHODCALLTYPE GetGuidArray(UINT32* count, GUID** values) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDateTimeArray(UINT32* count, DateTime** values) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeSpanArray(UINT32* count, TimeSpan** values) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPointArray(UINT32* count, Point** values) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSizeArray(UINT32* count, Size** values) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRectArray(UINT32* count, Rect** values) = 0;
};

// Classic COM weak references (not Windows Runtime interfaces: IUnknown based).
struct IWeakReference : IUnknown {
    // Tries to turn the weak reference into a strong one. When the object is gone the call still
    // succeeds but stores null, so the pointer has to be checked and not just the HRESULT.
    virtual HRESULT STDMETHODCALLTYPE Resolve(REFIID iid, IInspectable** object) = 0;
};
// Answered by objects that allow weak references. A handler that holds one of these instead of a
// strong pointer does not keep the event source alive in a cycle.
struct IWeakReferenceSource : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetWeakReference(IWeakReference** reference) = 0;
};

// ---------------------------------------------------------------------------
// Storage streams and cryptographic buffers
// ---------------------------------------------------------------------------

struct IBuffer : IInspectable {
    // The size of the memory behind the buffer, which can be larger than the part in use.
    virtual HRESULT STDMETHODCALLTYPE get_Capacity(UINT32* capacity) = 0;
    // The number of valid bytes, from 0 to the capacity. This, and not the capacity, is how much
    // to read from a received value.
    virtual HRESULT STDMETHODCALLTYPE get_Length(UINT32* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Length(UINT32 length) = 0;
};

// Gives access to a buffer's bytes, which IBuffer itself does not expose. Each read takes bytes
// from the front and moves on, so the order of the calls decides what is read.
struct IDataReader : IInspectable {
    // The number of bytes still to be read. It shrinks with each read: of 20 bytes, 18 remain
    // after a ReadUInt16. Asking for more than remains fails.
    virtual HRESULT STDMETHODCALLTYPE get_UnconsumedBufferLength(UINT32* length) = 0;
    // The encoding, the byte order and the stream options are passed as plain integers of the
    // enumeration's width. That keeps the slots right without declaring the enumerations.
    virtual HRESULT STDMETHODCALLTYPE get_UnicodeEncoding(INT32* encoding) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_UnicodeEncoding(INT32 encoding) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ByteOrder(INT32* order) = 0;
    // Affects reads of more than one byte. A reader starts as big-endian, so the bytes 01 02 read
    // as UINT16 give 0x0102; as little-endian they give 0x0201. ReadBytes is not touched by it.
    virtual HRESULT STDMETHODCALLTYPE put_ByteOrder(INT32 order) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InputStreamOptions(UINT32* options) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_InputStreamOptions(UINT32 options) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadByte(BYTE* value) = 0;
    // Fills the caller's `count` bytes.
    virtual HRESULT STDMETHODCALLTYPE ReadBytes(UINT32 count, BYTE* values) = 0;
    // Takes the next `length` bytes as a buffer object rather than copying them into memory of the
    // caller.
    virtual HRESULT STDMETHODCALLTYPE ReadBuffer(UINT32 length, IBuffer** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadBoolean(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadGuid(GUID* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadInt16(INT16* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadInt32(INT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadInt64(INT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadUInt16(UINT16* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadUInt32(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadUInt64(UINT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadSingle(FLOAT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadDouble(DOUBLE* value) = 0;
    // The length is counted in code units of the chosen encoding and not in characters: in UTF-8,
    // a letter that takes two bytes counts as two.
    virtual HRESULT STDMETHODCALLTYPE ReadString(UINT32 code_units, HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadDateTime(DateTime* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadTimeSpan(TimeSpan* value) = 0;
    // The result is an IAsyncOperation<UINT32> the library never starts.
    virtual HRESULT STDMETHODCALLTYPE LoadAsync(UINT32 count, IInspectable** operation) = 0;
    // Takes the buffer away from the reader, which cannot be used to read from it afterwards.
    virtual HRESULT STDMETHODCALLTYPE DetachBuffer(IBuffer** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE DetachStream(IInspectable** stream) = 0;
};

// The way to a reader over a buffer that is already in memory. It belongs to the DataReader class,
// so it is asked of that class's factory and not of a reader.
struct IDataReaderStatics : IInspectable {
    // The reader starts at the first valid byte and covers the buffer's length, so the data is
    // there to read and no load operation is needed.
    virtual HRESULT STDMETHODCALLTYPE FromBuffer(IBuffer* buffer, IDataReader** reader) = 0;
};

// Static helpers of the CryptographicBuffer class. For GATT they matter as the bridge between
// plain byte arrays and the IBuffer that a characteristic write takes.
struct ICryptographicBufferStatics : IInspectable {
    // Compares lengths and contents, not the identity of the two objects.
    virtual HRESULT STDMETHODCALLTYPE Compare(IBuffer* first, IBuffer* second, boolean* equal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GenerateRandom(UINT32 length, IBuffer** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GenerateRandomNumber(UINT32* value) = 0;
    // `values` is an input although it is not const, so a caller with const data needs a cast. The
    // new buffer has a length of `count` bytes.
    virtual HRESULT STDMETHODCALLTYPE CreateFromByteArray(UINT32 count, BYTE* values,
                                                          IBuffer** buffer) = 0;
    // The array is allocated by the callee and freed with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE CopyToByteArray(IBuffer* buffer, UINT32* count,
                                                      BYTE** values) = 0;
    // The text is pairs of hexadecimal digits, so "10FF" makes a buffer of two bytes; text that is
    // not valid hexadecimal fails.
    virtual HRESULT STDMETHODCALLTYPE DecodeFromHexString(HSTRING text, IBuffer** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE EncodeToHexString(IBuffer* buffer, HSTRING* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE DecodeFromBase64String(HSTRING text, IBuffer** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE EncodeToBase64String(IBuffer* buffer, HSTRING* text) = 0;
    // The encoding is again an integer in place of an enumeration. ConvertBinaryToString takes it
    // before the buffer, not after the text as here, so the two argument lists must not be mixed
    // up.
    virtual HRESULT STDMETHODCALLTYPE ConvertStringToBinary(HSTRING text, INT32 encoding,
                                                            IBuffer** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE ConvertBinaryToString(INT32 encoding, IBuffer* buffer,
                                                            HSTRING* text) = 0;
};

// ---------------------------------------------------------------------------
// Device enumeration
// ---------------------------------------------------------------------------

enum class DeviceWatcherStatus : INT32 {
    // Where a new watcher stands: handlers can be added now, and nothing is reported before Start.
    Created = 0,
    Started = 1,
    // Only the first sweep has ended. The watcher keeps running and goes on reporting arrivals,
    // changes and removals.
    EnumerationCompleted = 2,
    // Stop has been asked for but has not finished; events may still arrive, and a new Start has
    // to wait for Stopped.
    Stopping = 3,
    Stopped = 4,
    // The watcher ended by itself because of a failure, not through a call to Stop.
    Aborted = 5
};
// Has the same names and numbers as RadioAccessStatus but remains a separate type. An
// IAsyncOperation over each of them has its own id, and merging the two would tie both ids to one
// C++ type.
enum class DeviceAccessStatus : INT32 {
    // No decision has been made. It is not a grant, so code should test for Allowed and not for
    // the absence of a denial.
    Unspecified = 0,
    Allowed = 1,
    DeniedByUser = 2,
    DeniedBySystem = 3
};

// The handler aliases that follow mention these interfaces through pointers only, for which an
// incomplete type is enough.
struct IDeviceInformation;
struct IDeviceInformationUpdate;
struct IDeviceWatcher;

using IPropertyMap = IMapView<HSTRING, IInspectable*>;
using DeviceInformationHandler = TypedEventHandler<IDeviceWatcher*, IDeviceInformation*>;
using DeviceInformationUpdateHandler =
    TypedEventHandler<IDeviceWatcher*, IDeviceInformationUpdate*>;
using DeviceWatcherHandler = TypedEventHandler<IDeviceWatcher*, IInspectable*>;

// A full description of one device, as the Added event delivers it. The removal and update events
// carry only the smaller IDeviceInformationUpdate.
struct IDeviceInformation : IInspectable {
    // The key of the device: it ties later updates and removals to this entry, and FromIdAsync of
    // the device classes takes it. The caller deletes the string.
    virtual HRESULT STDMETHODCALLTYPE get_Id(HSTRING* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsEnabled(boolean* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsDefault(boolean* is_default) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_EnclosureLocation(IInspectable** location) = 0;
    // The values are boxed and are read through IPropertyValue. Properties outside the default set
    // appear only if their names were passed when the watcher was created.
    virtual HRESULT STDMETHODCALLTYPE get_Properties(IPropertyMap** properties) = 0;
    // Merges an update for the same device into this object, so that a stored description stays
    // current without being fetched again.
    virtual HRESULT STDMETHODCALLTYPE Update(IDeviceInformationUpdate* update) = 0;
    // IAsyncOperation<DeviceThumbnail>, never started by the library.
    virtual HRESULT STDMETHODCALLTYPE GetThumbnailAsync(IInspectable** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGlyphThumbnailAsync(IInspectable** operation) = 0;
};

// Carries the id and the properties that changed, without a name. A receiver has to look up the
// earlier description by id, and may find none.
struct IDeviceInformationUpdate : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Id(HSTRING* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Properties(IPropertyMap** properties) = 0;
};

// Reports devices as they come and go. The usual order is to add the handlers, call Start, take
// the events, call Stop, and remove the handlers with their tokens.
struct IDeviceWatcher : IInspectable {
    // Called once for each device that already exists and later for each new one. The event is
    // best hooked up before Start, or the first devices can be missed.
    virtual HRESULT STDMETHODCALLTYPE add_Added(DeviceInformationHandler* handler,
                                                EventRegistrationToken* token) = 0;
    // Takes the token from add_Added. Tokens belong to one event of one object, so handing over
    // the token of another event does not remove the handler meant.
    virtual HRESULT STDMETHODCALLTYPE remove_Added(EventRegistrationToken token) = 0;
    // Shares its handler type with add_Removed. The arguments do not tell the two events apart, so
    // each needs its own handler object or a mark inside it.
    virtual HRESULT STDMETHODCALLTYPE add_Updated(DeviceInformationUpdateHandler* handler,
                                                  EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Updated(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Removed(DeviceInformationUpdateHandler* handler,
                                                  EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Removed(EventRegistrationToken token) = 0;
    // Fires when the devices known at the start have been reported. The second argument carries no
    // data, which is why the handler type has a plain IInspectable there.
    virtual HRESULT STDMETHODCALLTYPE add_EnumerationCompleted(DeviceWatcherHandler* handler,
                                                               EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_EnumerationCompleted(EventRegistrationToken token) = 0;
    // Tells that the watcher has really come to rest; until then the objects used by the other
    // handlers must stay alive.
    virtual HRESULT STDMETHODCALLTYPE add_Stopped(DeviceWatcherHandler* handler,
                                                  EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Stopped(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Status(DeviceWatcherStatus* status) = 0;
    // Allowed from Created, Stopped or Aborted. In another state the call fails and does not
    // restart the watcher.
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    // Returns before the watcher has stopped. The status passes through Stopping, and
    // add_Stopped's handler hears of the end.
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
};

struct IDeviceInformationStatics : IInspectable {
    // Only the last member is called; the others start operations the library
    // never uses.
    virtual HRESULT STDMETHODCALLTYPE CreateFromIdAsync(HSTRING id, IInspectable** operation) = 0;
    // The platform's overloads have names of their own in the binary interface. Using one C++ name
    // for several virtual functions would let some compilers group them in the vtable and upset
    // the slot order.
    virtual HRESULT STDMETHODCALLTYPE CreateFromIdAsyncAdditionalProperties(
        HSTRING id, IIterable<HSTRING>* properties, IInspectable** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAllAsync(IInspectable** operation) = 0;
    // The device class is an enumeration passed as its 32-bit value. This slot and the three
    // before it differ only in what they filter by, and each starts an operation instead of
    // returning a list.
    virtual HRESULT STDMETHODCALLTYPE FindAllAsyncDeviceClass(INT32 device_class,
                                                              IInspectable** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAllAsyncAqsFilter(HSTRING filter,
                                                            IInspectable** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAllAsyncAqsFilterAndAdditionalProperties(
        HSTRING filter, IIterable<HSTRING>* properties, IInspectable** operation) = 0;
    // A watcher without a filter, which would report device interfaces of every kind.
    virtual HRESULT STDMETHODCALLTYPE CreateWatcher(IDeviceWatcher** watcher) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateWatcherDeviceClass(INT32 device_class,
                                                               IDeviceWatcher** watcher) = 0;
    // The filter is a query string in the platform's Advanced Query Syntax. The GetDeviceSelector
    // methods below produce strings of this form.
    virtual HRESULT STDMETHODCALLTYPE CreateWatcherAqsFilter(HSTRING filter,
                                                             IDeviceWatcher** watcher) = 0;
    // Besides the query it takes the names of extra properties to fetch. The names come as an
    // IIterable of strings, so the caller must supply an object that implements it; the watcher is
    // returned but not yet started.
    virtual HRESULT STDMETHODCALLTYPE CreateWatcherAqsFilterAndAdditionalProperties(
        HSTRING filter, IIterable<HSTRING>* properties, IDeviceWatcher** watcher) = 0;
};

// ---------------------------------------------------------------------------
// Radios
// ---------------------------------------------------------------------------

enum class RadioAccessStatus : INT32 {
    // Means that no answer was given, which is different from a denial but equally no permission.
    Unspecified = 0,
    Allowed = 1,
    DeniedByUser = 2,
    DeniedBySystem = 3
};
// A radio list can hold more than Bluetooth, so get_Kind is compared with Bluetooth before a radio
// is used.
enum class RadioKind : INT32 { Other = 0, WiFi = 1, MobileBroadband = 2, Bluetooth = 3, FM = 4 };
// Off can be changed by software, while Disabled means that a hardware switch or the firmware
// holds the radio off. Code that only tests for Off would miss the second case.
enum class RadioState : INT32 { Unknown = 0, On = 1, Off = 2, Disabled = 3 };

// Needed by the handler alias, which IRadio itself then uses in add_StateChanged.
struct IRadio;
using RadioHandler = TypedEventHandler<IRadio*, IInspectable*>;
using IRadioList = IVectorView<IRadio*>;

// One radio of the machine. The object has to be kept while its StateChanged event is wanted,
// because the registration belongs to it.
struct IRadio : IInspectable {
    // The result tells whether the change was permitted, not which state the radio is in now; that
    // comes from get_State or the event.
    virtual HRESULT STDMETHODCALLTYPE SetStateAsync(RadioState state,
                                                    IAsyncOperation<RadioAccessStatus>** op) = 0;
    // The event arguments hold no state. The handler reads get_State from its sender, which may
    // already be newer than the change that caused the call.
    virtual HRESULT STDMETHODCALLTYPE add_StateChanged(RadioHandler* handler,
                                                       EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) = 0;
    // A snapshot only. To avoid missing a change, a caller hooks up the event first and reads the
    // state afterwards.
    virtual HRESULT STDMETHODCALLTYPE get_State(RadioState* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Kind(RadioKind* kind) = 0;
};

// The entry point to the radios, asked of the Radio class's factory.
struct IRadioStatics : IInspectable {
    // The result is a view of radios and can be empty on a machine without any. Each radio taken
    // from it carries its own reference.
    virtual HRESULT STDMETHODCALLTYPE GetRadiosAsync(IAsyncOperation<IRadioList*>** op) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceSelector(HSTRING* selector) = 0;
    virtual HRESULT STDMETHODCALLTYPE FromIdAsync(HSTRING id, IAsyncOperation<IRadio*>** op) = 0;
    // Asks for the permission that SetStateAsync depends on; the status has to be Allowed before a
    // change can be expected to work.
    virtual HRESULT STDMETHODCALLTYPE
    RequestAccessAsync(IAsyncOperation<RadioAccessStatus>** op) = 0;
};

// ---------------------------------------------------------------------------
// Bluetooth LE advertisements
// ---------------------------------------------------------------------------

enum class BluetoothLEScanningMode : INT32 { Passive = 0, Active = 1, None = 2 };
// Tells what the sender offers. Only the connectable kinds invite a connection, so it helps to
// sort out devices that merely broadcast.
enum class BluetoothLEAdvertisementType : INT32 {
    ConnectableUndirected = 0,
    ConnectableDirected = 1,
    ScannableUndirected = 2,
    NonConnectableUndirected = 3,
    // The answer to an active scan. It arrives as an event of its own, so the name and the service
    // ids of one device can be spread over two events with the same address.
    ScanResponse = 4,
    Extended = 5
};
// Bits that can be combined: 6 is GeneralDiscoverableMode with ClassicNotSupported. They are
// tested with a mask, and since a scoped enumeration has no & operator, both sides are cast to
// UINT32 first.
enum class BluetoothLEAdvertisementFlags : UINT32 {
    None = 0,
    LimitedDiscoverableMode = 1,
    GeneralDiscoverableMode = 2,
    ClassicNotSupported = 4,
    DualModeControllerCapable = 8,
    DualModeHostCapable = 16
};

// The content of one received packet. Each part is optional for the sender, so absent flags, an
// empty name and an empty id list are normal.
struct IBluetoothLEAdvertisement : IInspectable {
    // Null when the advertisement carries no flags.
    virtual HRESULT STDMETHODCALLTYPE
    get_Flags(IReference<BluetoothLEAdvertisementFlags>** flags) = 0;
    // Takes the same box that get_Flags returns, so null stands for no flags here too.
    virtual HRESULT STDMETHODCALLTYPE
    put_Flags(IReference<BluetoothLEAdvertisementFlags>* flags) = 0;
    // Empty, which may be a null HSTRING, when the packet has no name. That does not mean that the
    // device has none.
    virtual HRESULT STDMETHODCALLTYPE get_LocalName(HSTRING* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_LocalName(HSTRING name) = 0;
    // Complete 128-bit ids: a short Bluetooth id from the packet is expanded with the Bluetooth
    // base id, so comparisons use whole GUIDs.
    virtual HRESULT STDMETHODCALLTYPE get_ServiceUuids(IVector<GUID>** uuids) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ManufacturerData(IInspectable** data) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DataSections(IInspectable** sections) = 0;
    // Picks out the entries of one company by its assigned number; the list can be empty.
    virtual HRESULT STDMETHODCALLTYPE GetManufacturerDataByCompanyId(UINT16 company,
                                                                     IInspectable** data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSectionsByType(BYTE type, IInspectable** sections) = 0;
};

// One packet as the watcher saw it: the address and signal strength from the reception, and the
// sender's data through get_Advertisement.
struct IBluetoothLEAdvertisementReceivedEventArgs : IInspectable {
    // Signed, in dBm, and normally negative: -40 is a stronger signal than -80, so a larger value
    // means better reception.
    virtual HRESULT STDMETHODCALLTYPE get_RawSignalStrengthInDBm(INT16* strength) = 0;
    // A 48-bit address in the low bits of the integer, in the same form that
    // FromBluetoothAddressAsync takes, so it can be passed on unchanged.
    virtual HRESULT STDMETHODCALLTYPE get_BluetoothAddress(UINT64* address) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AdvertisementType(BluetoothLEAdvertisementType* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Timestamp(DateTime* timestamp) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    get_Advertisement(IBluetoothLEAdvertisement** advertisement) = 0;
};

// The event's sender is the watcher itself, so its name has to exist before the handler alias
// does.
struct IBluetoothLEAdvertisementWatcher;
using AdvertisementReceivedHandler = TypedEventHandler<IBluetoothLEAdvertisementWatcher*,
                                                       IBluetoothLEAdvertisementReceivedEventArgs*>;

// Listens for advertisements without pairing or connecting. The scanning mode is set and the
// handler added before Start; the object must be kept alive for as long as packets are wanted.
struct IBluetoothLEAdvertisementWatcher : IInspectable {
    // The minimum and maximum getters give the limits the platform accepts for the signal filter's
    // timings; they do not change the watcher.
    virtual HRESULT STDMETHODCALLTYPE get_MinSamplingInterval(TimeSpan* interval) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MaxSamplingInterval(TimeSpan* interval) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MinOutOfRangeTimeout(TimeSpan* timeout) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MaxOutOfRangeTimeout(TimeSpan* timeout) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Status(INT32* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ScanningMode(BluetoothLEScanningMode* mode) = 0;
    // Active scanning also asks devices for their scan response, at the cost of more radio
    // traffic. Passive scanning only listens, so data kept in that response is not seen.
    virtual HRESULT STDMETHODCALLTYPE put_ScanningMode(BluetoothLEScanningMode mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SignalStrengthFilter(IInspectable** filter) = 0;
    // The filters are opaque here. Their slots are declared to keep Start, Stop and the events in
    // place after them.
    virtual HRESULT STDMETHODCALLTYPE put_SignalStrengthFilter(IInspectable* filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AdvertisementFilter(IInspectable** filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AdvertisementFilter(IInspectable* filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    // Packets already on their way may still reach the handler, so what it uses must outlive this
    // call.
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // The handler can be called often, with the same device reported again and again, and from a
    // thread of the platform. Shared data therefore needs protection, and repeats have to be
    // expected.
    virtual HRESULT STDMETHODCALLTYPE add_Received(AdvertisementReceivedHandler* handler,
                                                   EventRegistrationToken* token) = 0;
    // Needs the token of add_Received. It also drops the watcher's reference to the handler, which
    // may be the last one.
    virtual HRESULT STDMETHODCALLTYPE remove_Received(EventRegistrationToken token) = 0;
    // The Stopped event's arguments are a class the library never reads.
    virtual HRESULT STDMETHODCALLTYPE add_Stopped(IUnknown* handler,
                                                  EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Stopped(EventRegistrationToken token) = 0;
};

// ---------------------------------------------------------------------------
// GATT
// ---------------------------------------------------------------------------

enum class GattCommunicationStatus : INT32 {
    // Zero means success here, unlike in GattOpenStatus, where zero is Unspecified. Comparing with
    // the named value avoids mixing them up.
    Success = 0,
    // The device could not be reached, for instance because it is off or out of range, so a later
    // attempt may work.
    Unreachable = 1,
    // The device did answer, but with an error of the attribute protocol. Where the result has
    // get_ProtocolError, the code byte is found there.
    ProtocolError = 2,
    AccessDenied = 3
};
// How a service is to be shared with other programs. It is the argument of OpenAsync and is read
// back through get_SharingMode.
enum class GattSharingMode : INT32 {
    Unspecified = 0,
    // Asks to be the only user, and so fails when another program already has the service open.
    Exclusive = 1,
    SharedReadOnly = 2,
    SharedReadAndWrite = 3
};
// The outcome of opening a service. Success is 1, so a test against zero would take a good result
// for a bad one.
enum class GattOpenStatus : INT32 {
    Unspecified = 0,
    Success = 1,
    // This service object has been opened before; its existing sharing mode stays in force.
    AlreadyOpened = 2,
    NotFound = 3,
    // Another user holds the service in a mode that does not go with the one asked for.
    SharingViolation = 4,
    AccessDenied = 5
};
// With a response the device confirms each write, so errors come back. Without one the write is
// faster, but success only says that it was sent.
enum class GattWriteOption : INT32 { WriteWithResponse = 0, WriteWithoutResponse = 1 };
// The values written to a characteristic's configuration descriptor to turn its messages on or
// off. Indications are confirmed by the receiver and notifications are not; the characteristic
// must support the kind chosen.
enum class GattClientCharacteristicConfigurationDescriptorValue : INT32 {
    None = 0,
    Notify = 1,
    Indicate = 2
};
// Cached answers can come from what the system remembers, without contacting the device. Uncached
// asks the device itself, which is slower and needs it to be reachable.
enum class BluetoothCacheMode : INT32 { Cached = 0, Uncached = 1 };
enum class BluetoothConnectionStatus : INT32 { Disconnected = 0, Connected = 1 };

// These interfaces refer to each other through lists, results and event handlers, so the names
// come first and the definitions can then follow in any order.
struct IGattDeviceService;
struct IGattCharacteristic;
struct IGattDeviceServicesResult;
struct IGattCharacteristicsResult;
struct IGattReadResult;
struct IGattWriteResult;
struct IGattValueChangedEventArgs;

using IGattServiceList = IVectorView<IGattDeviceService*>;
using IGattCharacteristicList = IVectorView<IGattCharacteristic*>;
using ValueChangedHandler = TypedEventHandler<IGattCharacteristic*, IGattValueChangedEventArgs*>;

// The answer to a service query. GetResults succeeding only delivers this object; the device's own
// answer is in get_Status, which has to be Success before the list is used.
struct IGattDeviceServicesResult : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* status) = 0;
    // Null unless the device reported a protocol error, so the pointer is tested before its byte
    // is read.
    virtual HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>** error) = 0;
    // The list can be empty with a good status, for example when a query by id matched nothing.
    virtual HRESULT STDMETHODCALLTYPE get_Services(IGattServiceList** services) = 0;
};

// The class also answers IClosable.
struct IGattDeviceService : IInspectable {
    // A blocking lookup by id; IGattDeviceService3 has the asynchronous forms. The GUID is passed
    // by value and not by reference like an IID.
    virtual HRESULT STDMETHODCALLTYPE GetCharacteristics(GUID uuid,
                                                         IGattCharacteristicList** list) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIncludedServices(GUID uuid, IGattServiceList** list) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DeviceId(HSTRING* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Uuid(GUID* uuid) = 0;
    // The position of the service in the device's attribute table. It tells apart two services
    // that have the same id.
    virtual HRESULT STDMETHODCALLTYPE get_AttributeHandle(UINT16* handle) = 0;
};

// A later interface of the same service object, reached with QueryInterface from
// IGattDeviceService. It does not inherit those slots, so both pointers are needed to use both
// sets.
struct IGattDeviceService3 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_DeviceAccessInformation(IInspectable** information) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Session(IInspectable** session) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SharingMode(GattSharingMode* mode) = 0;
    // Asks for permission to use the service. DeviceAccessStatus differs from the open status, so
    // a granted access does not yet mean that the service is open.
    virtual HRESULT STDMETHODCALLTYPE
    RequestAccessAsync(IAsyncOperation<DeviceAccessStatus>** op) = 0;
    // Opens the service in the given mode. The result is a GattOpenStatus and must be compared
    // with its own Success.
    virtual HRESULT STDMETHODCALLTYPE OpenAsync(GattSharingMode mode,
                                                IAsyncOperation<GattOpenStatus>** op) = 0;
    // The four characteristic queries differ in two choices, filtering by id and naming a cache
    // mode. They share one result type, so one completed handler type fits them.
    virtual HRESULT STDMETHODCALLTYPE
    GetCharacteristicsAsync(IAsyncOperation<IGattCharacteristicsResult*>** op) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCharacteristicsWithCacheModeAsync(
        BluetoothCacheMode mode, IAsyncOperation<IGattCharacteristicsResult*>** op) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCharacteristicsForUuidAsync(
        GUID uuid, IAsyncOperation<IGattCharacteristicsResult*>** op) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCharacteristicsForUuidWithCacheModeAsync(
        GUID uuid, BluetoothCacheMode mode, IAsyncOperation<IGattCharacteristicsResult*>** op) = 0;
    // The same four forms again for services nested in this one; they return the services result
    // and not the characteristics result.
    virtual HRESULT STDMETHODCALLTYPE
    GetIncludedServicesAsync(IAsyncOperation<IGattDeviceServicesResult*>** op) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIncludedServicesWithCacheModeAsync(
        BluetoothCacheMode mode, IAsyncOperation<IGattDeviceServicesResult*>** op) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIncludedServicesForUuidAsync(
        GUID uuid, IAsyncOperation<IGattDeviceServicesResult*>** op) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIncludedServicesForUuidWithCacheModeAsync(
        GUID uuid, BluetoothCacheMode mode, IAsyncOperation<IGattDeviceServicesResult*>** op) = 0;
};

// Built like the services result: first the status, then the protocol error if there is one, then
// the list.
struct IGattCharacteristicsResult : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>** error) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Characteristics(IGattCharacteristicList** list) = 0;
};

// Has no slot for a protocol error, unlike the write result, so a failed read can be told apart
// only by its status.
struct IGattReadResult : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* status) = 0;
    // Usable when the status is Success. The bytes are taken out through a reader or a copy, since
    // the buffer gives no pointer.
    virtual HRESULT STDMETHODCALLTYPE get_Value(IBuffer** value) = 0;
};

// Tells more than the bare GattCommunicationStatus of the older write methods: the device's error
// code comes with it.
struct IGattWriteResult : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>** error) = 0;
};

// The data of one notification or indication. It holds no reference to the characteristic, which
// the handler receives as its sender.
struct IGattValueChangedEventArgs : IInspectable {
    // The new value as the device sent it. Reading the characteristic again would be a separate
    // exchange and might give something else.
    virtual HRESULT STDMETHODCALLTYPE get_CharacteristicValue(IBuffer** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Timestamp(DateTime* timestamp) = 0;
};

// The class offers no IClosable.
struct IGattCharacteristic : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetDescriptors(GUID uuid, IInspectable** list) = 0;
    // Bit flags that say which operations the characteristic supports, such as reading, writing
    // and notifying. It is worth checking before choosing a write option or a descriptor value.
    virtual HRESULT STDMETHODCALLTYPE get_CharacteristicProperties(UINT32* properties) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProtectionLevel(INT32* level) = 0;
    // Sets how well protected the link must be for this characteristic; a higher level can lead
    // the system to require pairing or encryption.
    virtual HRESULT STDMETHODCALLTYPE put_ProtectionLevel(INT32 level) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_UserDescription(HSTRING* description) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Uuid(GUID* uuid) = 0;
    // Distinguishes characteristics with the same id inside one service, where get_Uuid alone is
    // not enough.
    virtual HRESULT STDMETHODCALLTYPE get_AttributeHandle(UINT16* handle) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PresentationFormats(IInspectable** formats) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadValueAsync(IAsyncOperation<IGattReadResult*>** op) = 0;
    // The form to use when a fresh value matters: with Uncached the device is asked, while a
    // cached value can be out of date.
    virtual HRESULT STDMETHODCALLTYPE ReadValueWithCacheModeAsync(
        BluetoothCacheMode mode, IAsyncOperation<IGattReadResult*>** op) = 0;
    // Waits for the device's confirmation. The result is only the status; an error code needs the
    // WithResult form of IGattCharacteristic3.
    virtual HRESULT STDMETHODCALLTYPE
    WriteValueAsync(IBuffer* value, IAsyncOperation<GattCommunicationStatus>** op) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteValueWithOptionAsync(
        IBuffer* value, GattWriteOption option, IAsyncOperation<GattCommunicationStatus>** op) = 0;
    // IAsyncOperation<GattReadClientCharacteristicConfigurationDescriptorResult>.
    virtual HRESULT STDMETHODCALLTYPE
    ReadClientCharacteristicConfigurationDescriptorAsync(IInspectable** op) = 0;
    // Tells the device to begin or end sending. It is one half of a subscription, with
    // add_ValueChanged as the other; a handler without this write would normally hear nothing.
    virtual HRESULT STDMETHODCALLTYPE WriteClientCharacteristicConfigurationDescriptorAsync(
        GattClientCharacteristicConfigurationDescriptorValue value,
        IAsyncOperation<GattCommunicationStatus>** op) = 0;
    // Registers on this computer only. Adding the handler before the descriptor is written avoids
    // losing the first messages. The characteristic object must stay alive, since the registration
    // goes with it.
    virtual HRESULT STDMETHODCALLTYPE add_ValueChanged(ValueChangedHandler* handler,
                                                       EventRegistrationToken* token) = 0;
    // Stops the calls here but leaves the device's setting alone; writing None to the descriptor
    // is what ends the sending.
    virtual HRESULT STDMETHODCALLTYPE remove_ValueChanged(EventRegistrationToken token) = 0;
};

// Later additions on the same characteristic object, obtained with QueryInterface. The main gain
// is the writes that return an IGattWriteResult.
struct IGattCharacteristic3 : IInspectable {
    // The descriptor operations yield IAsyncOperation<GattDescriptorsResult>.
    virtual HRESULT STDMETHODCALLTYPE GetDescriptorsAsync(IInspectable** op) = 0;
    // The descriptor queries have the same four forms as the service and characteristic queries,
    // with and without an id and a cache mode.
    virtual HRESULT STDMETHODCALLTYPE GetDescriptorsWithCacheModeAsync(BluetoothCacheMode mode,
                                                                       IInspectable** op) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescriptorsForUuidAsync(GUID uuid, IInspectable** op) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescriptorsForUuidWithCacheModeAsync(
        GUID uuid, BluetoothCacheMode mode, IInspectable** op) = 0;
    // As WriteValueAsync, but the operation yields an object that has to be released and can carry
    // the protocol error.
    virtual HRESULT STDMETHODCALLTYPE
    WriteValueWithResultAsync(IBuffer* value, IAsyncOperation<IGattWriteResult*>** op) = 0;
    // The option decides what the result is worth: WriteWithoutResponse cannot bring back an error
    // from the device.
    virtual HRESULT STDMETHODCALLTYPE WriteValueWithResultAndOptionAsync(
        IBuffer* value, GattWriteOption option, IAsyncOperation<IGattWriteResult*>** op) = 0;
    // The subscription write with a detailed result, which shows why a device refused it. It has
    // its own operation type, so its completed handler differs from that of the older method.
    virtual HRESULT STDMETHODCALLTYPE
    WriteClientCharacteristicConfigurationDescriptorWithResultAsync(
        GattClientCharacteristicConfigurationDescriptorValue value,
        IAsyncOperation<IGattWriteResult*>** op) = 0;
};

// ---------------------------------------------------------------------------
// Bluetooth and Bluetooth LE devices
// ---------------------------------------------------------------------------

struct IBluetoothDevice;
// Declared before the handler aliases, which the device interfaces use in their own events.
struct IBluetoothLEDevice;
using BluetoothDeviceHandler = TypedEventHandler<IBluetoothDevice*, IInspectable*>;
using BluetoothLEDeviceHandler = TypedEventHandler<IBluetoothLEDevice*, IInspectable*>;

// The class also answers IClosable.
struct IBluetoothDevice : IInspectable {
    // The id that FromIdAsync accepts, so a device can be found again later without its address.
    virtual HRESULT STDMETHODCALLTYPE get_DeviceId(HSTRING* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_HostName(IInspectable** host) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ClassOfDevice(IInspectable** class_of_device) = 0;
    // The service records, the class and the host name are opaque here; the slots are declared for
    // their place in the table.
    virtual HRESULT STDMETHODCALLTYPE get_SdpRecords(IInspectable** records) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RfcommServices(IInspectable** services) = 0;
    // The state at this moment. An object for a paired device can exist while the device itself is
    // disconnected.
    virtual HRESULT STDMETHODCALLTYPE get_ConnectionStatus(BluetoothConnectionStatus* status) = 0;
    // The same 48-bit form as in advertisements, which allows an object to be matched with an
    // address seen elsewhere.
    virtual HRESULT STDMETHODCALLTYPE get_BluetoothAddress(UINT64* address) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NameChanged(BluetoothDeviceHandler* handler,
                                                      EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NameChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_SdpRecordsChanged(BluetoothDeviceHandler* handler,
                                                            EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_SdpRecordsChanged(EventRegistrationToken token) = 0;
    // Brings no new state with it: the handler reads get_ConnectionStatus from the sender. Two
    // quick changes can therefore show the same final state twice.
    virtual HRESULT STDMETHODCALLTYPE
    add_ConnectionStatusChanged(BluetoothDeviceHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    remove_ConnectionStatusChanged(EventRegistrationToken token) = 0;
};

// Makes device objects for classic Bluetooth from an id, a host name or an address, asked of the
// BluetoothDevice factory.
struct IBluetoothDeviceStatics : IInspectable {
    // A completed operation can yield a null device when none matches, so the pointer is checked
    // as well as the status.
    virtual HRESULT STDMETHODCALLTYPE FromIdAsync(HSTRING id,
                                                  IAsyncOperation<IBluetoothDevice*>** op) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    FromHostNameAsync(IInspectable* host, IAsyncOperation<IBluetoothDevice*>** op) = 0;
    // For devices the system already knows; the address is the integer form from
    // get_BluetoothAddress.
    virtual HRESULT STDMETHODCALLTYPE
    FromBluetoothAddressAsync(UINT64 address, IAsyncOperation<IBluetoothDevice*>** op) = 0;
    // A query string for a watcher, covering the devices of this class. The caller deletes it
    // after the watcher has been created.
    virtual HRESULT STDMETHODCALLTYPE GetDeviceSelector(HSTRING* selector) = 0;
};

// BluetoothDevice's second statics interface. The loader's
// bluetooth_le_device_factory asks BluetoothLEDevice's factory for it; it has
// no caller, so only its id matters.
struct IBluetoothDeviceStatics2 : IInspectable {
    // The selector methods only build query strings. They contact no device, and the string has to
    // be given to a watcher to find anything.
    virtual HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromPairingState(boolean paired,
                                                                        HSTRING* selector) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetDeviceSelectorFromConnectionStatus(BluetoothConnectionStatus status, HSTRING* selector) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromDeviceName(HSTRING name,
                                                                      HSTRING* selector) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromBluetoothAddress(UINT64 address,
                                                                            HSTRING* selector) = 0;
    // The class of device is an opaque object, a notion of classic Bluetooth; the low-energy
    // counterpart takes an appearance in its place.
    virtual HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromClassOfDevice(IInspectable* cod,
                                                                         HSTRING* selector) = 0;
};

// The class also answers IClosable and IBluetoothLEDevice3.
struct IBluetoothLEDevice : IInspectable {
    // The id of the low-energy device object, which is not necessarily that of one of its
    // services. Each service has its own through its get_DeviceId.
    virtual HRESULT STDMETHODCALLTYPE get_DeviceId(HSTRING* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* name) = 0;
    // Older, synchronous access to the services. IBluetoothLEDevice3 has the queries that report a
    // status and let the caller choose the cache mode.
    virtual HRESULT STDMETHODCALLTYPE get_GattServices(IGattServiceList** services) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ConnectionStatus(BluetoothConnectionStatus* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BluetoothAddress(UINT64* address) = 0;
    // Fetches one service by id; the caller owns the reference and closes the service when done
    // with it.
    virtual HRESULT STDMETHODCALLTYPE GetGattService(GUID uuid, IGattDeviceService** service) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NameChanged(BluetoothLEDeviceHandler* handler,
                                                      EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NameChanged(EventRegistrationToken token) = 0;
    // Tells that the set of services is different now. Service and characteristic objects obtained
    // earlier may be stale and should be asked for again.
    virtual HRESULT STDMETHODCALLTYPE add_GattServicesChanged(BluetoothLEDeviceHandler* handler,
                                                              EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_GattServicesChanged(EventRegistrationToken token) = 0;
    // Has its own event and token besides the name and services events, though the handler type is
    // the same for the three; the tokens must be kept apart.
    virtual HRESULT STDMETHODCALLTYPE add_ConnectionStatusChanged(
        BluetoothLEDeviceHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    remove_ConnectionStatusChanged(EventRegistrationToken token) = 0;
};

// The asynchronous service queries of the same device object, reached with QueryInterface. They
// lead on to IGattDeviceService3 for the characteristics.
struct IBluetoothLEDevice3 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_DeviceAccessInformation(IInspectable** information) = 0;
    // Yields a DeviceAccessStatus; discovery should go on only when it is Allowed.
    virtual HRESULT STDMETHODCALLTYPE
    RequestAccessAsync(IAsyncOperation<DeviceAccessStatus>** op) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetGattServicesAsync(IAsyncOperation<IGattDeviceServicesResult*>** op) = 0;
    // With Uncached the device has to answer, so this can also bring up the connection; with
    // Cached it can succeed for a device that is away.
    virtual HRESULT STDMETHODCALLTYPE GetGattServicesWithCacheModeAsync(
        BluetoothCacheMode mode, IAsyncOperation<IGattDeviceServicesResult*>** op) = 0;
    // Narrows the query to one service id. No match shows as an empty list, not as a failed
    // operation.
    virtual HRESULT STDMETHODCALLTYPE
    GetGattServicesForUuidAsync(GUID uuid, IAsyncOperation<IGattDeviceServicesResult*>** op) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGattServicesForUuidWithCacheModeAsync(
        GUID uuid, BluetoothCacheMode mode, IAsyncOperation<IGattDeviceServicesResult*>** op) = 0;
};

// The usual start for a low-energy device: an address from an advertisement or an id from a
// watcher goes in, and a device object comes out.
struct IBluetoothLEDeviceStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE FromIdAsync(HSTRING id,
                                                  IAsyncOperation<IBluetoothLEDevice*>** op) = 0;
    // Creating the object does not by itself connect to the device. The result can be null when
    // the system does not know the address.
    virtual HRESULT STDMETHODCALLTYPE
    FromBluetoothAddressAsync(UINT64 address, IAsyncOperation<IBluetoothLEDevice*>** op) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceSelector(HSTRING* selector) = 0;
};

// The later statics of the low-energy class. It resembles IBluetoothDeviceStatics2 but has extra
// slots and its own id, so the two cannot stand in for each other.
struct IBluetoothLEDeviceStatics2 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromPairingState(boolean paired,
                                                                        HSTRING* selector) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetDeviceSelectorFromConnectionStatus(BluetoothConnectionStatus status, HSTRING* selector) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromDeviceName(HSTRING name,
                                                                      HSTRING* selector) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromBluetoothAddress(UINT64 address,
                                                                            HSTRING* selector) = 0;
    // Low-energy addresses are public or random, and the same 48 bits can occur as either. The
    // type, passed as a 32-bit enumeration value, removes the doubt.
    virtual HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromBluetoothAddressWithBluetoothAddressType(
        UINT64 address, INT32 address_type, HSTRING* selector) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromAppearance(IInspectable* appearance,
                                                                      HSTRING* selector) = 0;
    // Takes the address type as well, for devices with random addresses that a plain address
    // lookup could fail to match.
    virtual HRESULT STDMETHODCALLTYPE FromBluetoothAddressWithBluetoothAddressTypeAsync(
        UINT64 address, INT32 address_type, IAsyncOperation<IBluetoothLEDevice*>** op) = 0;
};

// ---------------------------------------------------------------------------
// The parameterised instances that have an id of their own
// ---------------------------------------------------------------------------

using IIterableHString = IIterable<HSTRING>;
using IIteratorHString = IIterator<HSTRING>;
using IVectorHString = IVector<HSTRING>;
using IVectorViewHString = IVectorView<HSTRING>;
using IObservableVectorHString = IObservableVector<HSTRING>;
using VectorChangedHandlerHString = VectorChangedEventHandler<HSTRING>;
using IVectorGuid = IVector<GUID>;
using IIterableGuid = IIterable<GUID>;
using IAdvertisementFlagsReference = IReference<BluetoothLEAdvertisementFlags>;
using IIterableRadio = IIterable<IRadio*>;
using IIterableGattService = IIterable<IGattDeviceService*>;
using IIterableGattCharacteristic = IIterable<IGattCharacteristic*>;
using IPropertyPair = IKeyValuePair<HSTRING, IInspectable*>;
using IIterablePropertyPair = IIterable<IPropertyPair*>;

using IRadioListOperation = IAsyncOperation<IRadioList*>;
using RadioListCompletedHandler = AsyncOperationCompletedHandler<IRadioList*>;
using IRadioAccessOperation = IAsyncOperation<RadioAccessStatus>;
using RadioAccessCompletedHandler = AsyncOperationCompletedHandler<RadioAccessStatus>;
using IBluetoothDeviceOperation = IAsyncOperation<IBluetoothDevice*>;
using BluetoothDeviceCompletedHandler = AsyncOperationCompletedHandler<IBluetoothDevice*>;
using IBluetoothLEDeviceOperation = IAsyncOperation<IBluetoothLEDevice*>;
using BluetoothLEDeviceCompletedHandler = AsyncOperationCompletedHandler<IBluetoothLEDevice*>;
using IGattServicesOperation = IAsyncOperation<IGattDeviceServicesResult*>;
using GattServicesCompletedHandler = AsyncOperationCompletedHandler<IGattDeviceServicesResult*>;
using IDeviceAccessOperation = IAsyncOperation<DeviceAccessStatus>;
using DeviceAccessCompletedHandler = AsyncOperationCompletedHandler<DeviceAccessStatus>;
using IGattOpenOperation = IAsyncOperation<GattOpenStatus>;
using GattOpenCompletedHandler = AsyncOperationCompletedHandler<GattOpenStatus>;
using IGattCharacteristicsOperation = IAsyncOperation<IGattCharacteristicsResult*>;
using GattCharacteristicsCompletedHandler =
    AsyncOperationCompletedHandler<IGattCharacteristicsResult*>;
using IGattReadOperation = IAsyncOperation<IGattReadResult*>;
using GattReadCompletedHandler = AsyncOperationCompletedHandler<IGattReadResult*>;
using IGattCommunicationOperation = IAsyncOperation<GattCommunicationStatus>;
using GattCommunicationCompletedHandler = AsyncOperationCompletedHandler<GattCommunicationStatus>;
using IGattWriteOperation = IAsyncOperation<IGattWriteResult*>;
using GattWriteCompletedHandler = AsyncOperationCompletedHandler<IGattWriteResult*>;

// The runtime class names the library activates or asks for statics.
inline constexpr const wchar_t* k_class_advertisement_watcher =
    L"Windows.Devices.Bluetooth.Advertisement.BluetoothLEAdvertisementWatcher";
// The name leads to the factory that answers IBluetoothDeviceStatics. It must match the platform's
// spelling exactly, because the runtime finds the class by this text.
inline constexpr const wchar_t* k_class_bluetooth_device =
    L"Windows.Devices.Bluetooth.BluetoothDevice";
// Answers the low-energy statics interfaces. Though the name is close to the one above, the
// factory and its interfaces are different.
inline constexpr const wchar_t* k_class_bluetooth_le_device =
    L"Windows.Devices.Bluetooth.BluetoothLEDevice";
// A class of static methods only; there is no instance to activate, just the factory to ask for
// ICryptographicBufferStatics.
inline constexpr const wchar_t* k_class_cryptographic_buffer =
    L"Windows.Security.Cryptography.CryptographicBuffer";
// The factory that answers IDeviceInformationStatics, from which device watchers are created; the
// watcher itself is not activated by name.
inline constexpr const wchar_t* k_class_device_information =
    L"Windows.Devices.Enumeration.DeviceInformation";
// Used for IRadioStatics. The radio objects come from its operations and are not activated.
inline constexpr const wchar_t* k_class_radio = L"Windows.Devices.Radios.Radio";
// Used for IDataReaderStatics and its FromBuffer. As with the other names, a wide literal is
// turned into an HSTRING before the runtime can take it.
inline constexpr const wchar_t* k_class_data_reader = L"Windows.Storage.Streams.DataReader";

} // namespace tarnic::winrt

// Interface ids, so that __uuidof and ComPtr::As know them.
// clang-format off
__CRT_UUID_DECL(tarnic::winrt::IAsyncInfo, 0x00000036, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
__CRT_UUID_DECL(tarnic::winrt::IVectorChangedEventArgs, 0x575933df, 0x34fe, 0x4480, 0xaf, 0x15, 0x07, 0x69, 0x1f, 0x3d, 0x5d, 0x9b)
__CRT_UUID_DECL(tarnic::winrt::IClosable, 0x30d5a829, 0x7fa4, 0x4026, 0x83, 0xbb, 0xd7, 0x5b, 0xae, 0x4e, 0xa9, 0x9e)
__CRT_UUID_DECL(tarnic::winrt::IPropertyValue, 0x4bd682dd, 0x7554, 0x40e9, 0x9a, 0x9b, 0x82, 0x65, 0x4e, 0xde, 0x7e, 0x62)
__CRT_UUID_DECL(tarnic::winrt::IWeakReference, 0x00000037, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
__CRT_UUID_DECL(tarnic::winrt::IWeakReferenceSource, 0x00000038, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
__CRT_UUID_DECL(tarnic::winrt::IBuffer, 0x905a0fe0, 0xbc53, 0x11df, 0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86, 0xda)
__CRT_UUID_DECL(tarnic::winrt::IDataReader, 0xe2b50029, 0xb4c1, 0x4314, 0xa4, 0xb8, 0xfb, 0x81, 0x3a, 0x2f, 0x27, 0x5e)
__CRT_UUID_DECL(tarnic::winrt::IDataReaderStatics, 0x11fcbfc8, 0xf93a, 0x471b, 0xb1, 0x21, 0xf3, 0x79, 0xe3, 0x49, 0x31, 0x3c)
__CRT_UUID_DECL(tarnic::winrt::ICryptographicBufferStatics, 0x320b7e22, 0x3cb0, 0x4cdf, 0x86, 0x63, 0x1d, 0x28, 0x91, 0x00, 0x65, 0xeb)
__CRT_UUID_DECL(tarnic::winrt::IDeviceInformation, 0xaba0fb95, 0x4398, 0x489d, 0x8e, 0x44, 0xe6, 0x13, 0x09, 0x27, 0x01, 0x1f)
__CRT_UUID_DECL(tarnic::winrt::IDeviceInformationUpdate, 0x8f315305, 0xd972, 0x44b7, 0xa3, 0x7e, 0x9e, 0x82, 0x2c, 0x78, 0x21, 0x3b)
__CRT_UUID_DECL(tarnic::winrt::IDeviceWatcher, 0xc9eab97d, 0x8f6b, 0x4f96, 0xa9, 0xf4, 0xab, 0xc8, 0x14, 0xe2, 0x22, 0x71)
__CRT_UUID_DECL(tarnic::winrt::IDeviceInformationStatics, 0xc17f100e, 0x3a46, 0x4a78, 0x80, 0x13, 0x76, 0x9d, 0xc9, 0xb9, 0x73, 0x90)
__CRT_UUID_DECL(tarnic::winrt::IRadio, 0x252118df, 0xb33e, 0x416a, 0x87, 0x5f, 0x1c, 0xf3, 0x8a, 0xe2, 0xd8, 0x3e)
__CRT_UUID_DECL(tarnic::winrt::IRadioStatics, 0x5fb6a12e, 0x67cb, 0x46ae, 0xaa, 0xe9, 0x65, 0x91, 0x9f, 0x86, 0xef, 0xf4)
__CRT_UUID_DECL(tarnic::winrt::IBluetoothLEAdvertisement, 0x066fb2b7, 0x33d1, 0x4e7d, 0x83, 0x67, 0xcf, 0x81, 0xd0, 0xf7, 0x96, 0x53)
__CRT_UUID_DECL(tarnic::winrt::IBluetoothLEAdvertisementReceivedEventArgs, 0x27987ddf, 0xe596, 0x41be, 0x8d, 0x43, 0x9e, 0x67, 0x31, 0xd4, 0xa9, 0x13)
__CRT_UUID_DECL(tarnic::winrt::IBluetoothLEAdvertisementWatcher, 0xa6ac336f, 0xf3d3, 0x4297, 0x8d, 0x6c, 0xc8, 0x1e, 0xa6, 0x62, 0x3f, 0x40)
__CRT_UUID_DECL(tarnic::winrt::IGattDeviceServicesResult, 0x171dd3ee, 0x016d, 0x419d, 0x83, 0x8a, 0x57, 0x6c, 0xf4, 0x75, 0xa3, 0xd8)
__CRT_UUID_DECL(tarnic::winrt::IGattDeviceService, 0xac7b7c05, 0xb33c, 0x47cf, 0x99, 0x0f, 0x6b, 0x8f, 0x55, 0x77, 0xdf, 0x71)
__CRT_UUID_DECL(tarnic::winrt::IGattDeviceService3, 0xb293a950, 0x0c53, 0x437c, 0xa9, 0xb3, 0x5c, 0x32, 0x10, 0xc6, 0xe5, 0x69)
__CRT_UUID_DECL(tarnic::winrt::IGattCharacteristicsResult, 0x1194945c, 0xb257, 0x4f3e, 0x9d, 0xb7, 0xf6, 0x8b, 0xc9, 0xa9, 0xae, 0xf2)
__CRT_UUID_DECL(tarnic::winrt::IGattReadResult, 0x63a66f08, 0x1aea, 0x4c4c, 0xa5, 0x0f, 0x97, 0xba, 0xe4, 0x74, 0xb3, 0x48)
__CRT_UUID_DECL(tarnic::winrt::IGattWriteResult, 0x4991ddb1, 0xcb2b, 0x44f7, 0x99, 0xfc, 0xd2, 0x9a, 0x28, 0x71, 0xdc, 0x9b)
__CRT_UUID_DECL(tarnic::winrt::IGattValueChangedEventArgs, 0xd21bdb54, 0x06e3, 0x4ed8, 0xa2, 0x63, 0xac, 0xfa, 0xc8, 0xba, 0x73, 0x13)
__CRT_UUID_DECL(tarnic::winrt::IGattCharacteristic, 0x59cb50c1, 0x5934, 0x4f68, 0xa1, 0x98, 0xeb, 0x86, 0x4f, 0xa4, 0x4e, 0x6b)
__CRT_UUID_DECL(tarnic::winrt::IGattCharacteristic3, 0x3f3c663e, 0x93d4, 0x406b, 0xb8, 0x17, 0xdb, 0x81, 0xf8, 0xed, 0x53, 0xb3)
__CRT_UUID_DECL(tarnic::winrt::IBluetoothDevice, 0x2335b156, 0x90d2, 0x4a04, 0xae, 0xf5, 0x0e, 0x20, 0xb9, 0xe6, 0xb7, 0x07)
__CRT_UUID_DECL(tarnic::winrt::IBluetoothDeviceStatics, 0x0991df51, 0x57db, 0x4725, 0xbb, 0xd7, 0x84, 0xf6, 0x43, 0x27, 0xec, 0x2c)
__CRT_UUID_DECL(tarnic::winrt::IBluetoothDeviceStatics2, 0xc29e8e2f, 0x4e14, 0x4477, 0xaa, 0x1b, 0xb8, 0xb4, 0x7e, 0x5b, 0x7e, 0xce)
__CRT_UUID_DECL(tarnic::winrt::IBluetoothLEDevice, 0xb5ee2f7b, 0x4ad8, 0x4642, 0xac, 0x48, 0x80, 0xa0, 0xb5, 0x00, 0xe8, 0x87)
__CRT_UUID_DECL(tarnic::winrt::IBluetoothLEDevice3, 0xaee9e493, 0x44ac, 0x40dc, 0xaf, 0x33, 0xb2, 0xc1, 0x3c, 0x01, 0xca, 0x46)
__CRT_UUID_DECL(tarnic::winrt::IBluetoothLEDeviceStatics, 0xc8cf1a19, 0xf0b6, 0x4bf0, 0x86, 0x89, 0x41, 0x30, 0x3d, 0xe2, 0xd9, 0xf4)
__CRT_UUID_DECL(tarnic::winrt::IBluetoothLEDeviceStatics2, 0x5f12c06b, 0x3bac, 0x43e8, 0xad, 0x16, 0x56, 0x32, 0x71, 0xbd, 0x41, 0xc2)
__CRT_UUID_DECL(tarnic::winrt::IIterableHString, 0xe2fcc7c1, 0x3bfc, 0x5a0b, 0xb2, 0xb0, 0x72, 0xe7, 0x69, 0xd1, 0xcb, 0x7e)
__CRT_UUID_DECL(tarnic::winrt::IIteratorHString, 0x8c304ebb, 0x6615, 0x50a4, 0x88, 0x29, 0x87, 0x9e, 0xcd, 0x44, 0x32, 0x36)
__CRT_UUID_DECL(tarnic::winrt::IVectorHString, 0x98b9acc1, 0x4b56, 0x532e, 0xac, 0x73, 0x03, 0xd5, 0x29, 0x1c, 0xca, 0x90)
__CRT_UUID_DECL(tarnic::winrt::IVectorViewHString, 0x2f13c006, 0xa03a, 0x5f69, 0xb0, 0x90, 0x75, 0xa4, 0x3e, 0x33, 0x42, 0x3e)
__CRT_UUID_DECL(tarnic::winrt::IObservableVectorHString, 0x37500595, 0xdcf0, 0x5d27, 0xb8, 0xc4, 0xcf, 0x38, 0x8e, 0x37, 0x4d, 0xe8)
__CRT_UUID_DECL(tarnic::winrt::VectorChangedHandlerHString, 0xcb6c396f, 0x4861, 0x5296, 0xb1, 0x4b, 0xbd, 0x90, 0xb9, 0x41, 0xa3, 0xe0)
__CRT_UUID_DECL(tarnic::winrt::IVectorGuid, 0x482e676d, 0xb913, 0x5ec1, 0xaf, 0xa8, 0x5f, 0x96, 0x92, 0x2e, 0x94, 0xae)
__CRT_UUID_DECL(tarnic::winrt::IIterableGuid, 0xf4ca3045, 0x5dd7, 0x54be, 0x98, 0x2e, 0xd8, 0x8d, 0x8c, 0xa0, 0x87, 0x6e)
__CRT_UUID_DECL(tarnic::winrt::IAdvertisementFlagsReference, 0x91c0ba96, 0x9e69, 0x5b82, 0xbf, 0x1d, 0x83, 0xab, 0x2a, 0x50, 0x9c, 0x53)
__CRT_UUID_DECL(tarnic::winrt::IRadioList, 0x65066c36, 0x090b, 0x5466, 0xb8, 0xe5, 0xe7, 0x56, 0x5d, 0xc3, 0x41, 0x75)
__CRT_UUID_DECL(tarnic::winrt::IIterableRadio, 0xe82500af, 0x1f53, 0x504e, 0xb8, 0xbe, 0xda, 0xc4, 0xfb, 0xb6, 0x90, 0x84)
__CRT_UUID_DECL(tarnic::winrt::IGattServiceList, 0x7c8e7fdd, 0xa1a1, 0x528a, 0x81, 0xd1, 0x29, 0x67, 0x69, 0x22, 0x7a, 0x08)
__CRT_UUID_DECL(tarnic::winrt::IIterableGattService, 0x4b192e23, 0x4893, 0x56b2, 0x8e, 0xff, 0x43, 0x9c, 0x3a, 0xb7, 0xfd, 0x1f)
__CRT_UUID_DECL(tarnic::winrt::IGattCharacteristicList, 0xcb3ab3ae, 0xb561, 0x504f, 0xa8, 0x08, 0x59, 0x9d, 0xec, 0xeb, 0x2d, 0xf4)
__CRT_UUID_DECL(tarnic::winrt::IIterableGattCharacteristic, 0xe3c56728, 0x7f2d, 0x5a0d, 0xad, 0x38, 0x03, 0x0d, 0x39, 0xc6, 0x0f, 0x9f)
__CRT_UUID_DECL(tarnic::winrt::IPropertyMap, 0xbb78502a, 0xf79d, 0x54fa, 0x92, 0xc9, 0x90, 0xc5, 0x03, 0x9f, 0xdf, 0x7e)
__CRT_UUID_DECL(tarnic::winrt::IPropertyPair, 0x09335560, 0x6c6b, 0x5a26, 0x93, 0x48, 0x97, 0xb7, 0x81, 0x13, 0x2b, 0x20)
__CRT_UUID_DECL(tarnic::winrt::IIterablePropertyPair, 0xfe2f3d47, 0x5d47, 0x5499, 0x83, 0x74, 0x43, 0x0c, 0x7c, 0xda, 0x02, 0x04)
__CRT_UUID_DECL(tarnic::winrt::DeviceInformationHandler, 0x03c5a07b, 0x990c, 0x5d09, 0xb0, 0xb8, 0x57, 0x34, 0xea, 0xa3, 0x82, 0x22)
__CRT_UUID_DECL(tarnic::winrt::DeviceInformationUpdateHandler, 0x906f1254, 0x79ad, 0x54fc, 0x93, 0xc4, 0xcd, 0xb9, 0x9b, 0x43, 0x78, 0x99)
__CRT_UUID_DECL(tarnic::winrt::DeviceWatcherHandler, 0x9234630f, 0x1ff4, 0x54f6, 0x9e, 0x3f, 0xac, 0x20, 0x36, 0x9b, 0x77, 0x25)
__CRT_UUID_DECL(tarnic::winrt::AdvertisementReceivedHandler, 0x90eb4eca, 0xd465, 0x5ea0, 0xa6, 0x1c, 0x03, 0x3c, 0x8c, 0x5e, 0xce, 0xf2)
__CRT_UUID_DECL(tarnic::winrt::RadioHandler, 0xfc6aa329, 0xb586, 0x5ebb, 0x9e, 0x85, 0x3f, 0x6b, 0x84, 0xeb, 0xdf, 0x18)
__CRT_UUID_DECL(tarnic::winrt::ValueChangedHandler, 0xc1f420f6, 0x6292, 0x5760, 0xa2, 0xc9, 0x9d, 0xdf, 0x98, 0x68, 0x3c, 0xfc)
__CRT_UUID_DECL(tarnic::winrt::BluetoothLEDeviceHandler, 0xa90661e2, 0x372e, 0x5d1e, 0xbb, 0xbb, 0xb8, 0xa2, 0xce, 0x0e, 0x7c, 0x4d)
__CRT_UUID_DECL(tarnic::winrt::BluetoothDeviceHandler, 0xdb56ce1c, 0x5e9f, 0x5138, 0x92, 0x27, 0xb1, 0xa6, 0x6d, 0x60, 0xbc, 0x1b)
__CRT_UUID_DECL(tarnic::winrt::IRadioListOperation, 0x040b54a1, 0x203e, 0x58f5, 0x94, 0x3f, 0xc1, 0xcc, 0xa8, 0x6b, 0xd5, 0x32)
__CRT_UUID_DECL(tarnic::winrt::RadioListCompletedHandler, 0xd30691e6, 0x60a0, 0x59c9, 0x89, 0x65, 0x5b, 0xbe, 0x28, 0x2e, 0x82, 0x08)
__CRT_UUID_DECL(tarnic::winrt::IRadioAccessOperation, 0x21fb30ef, 0x072f, 0x502c, 0x98, 0x98, 0xd0, 0xc3, 0xb2, 0xcd, 0x9a, 0xc5)
__CRT_UUID_DECL(tarnic::winrt::RadioAccessCompletedHandler, 0xbd248e73, 0xf05f, 0x574c, 0xae, 0x3d, 0x9b, 0x95, 0xc4, 0xbf, 0x28, 0x2a)
__CRT_UUID_DECL(tarnic::winrt::IBluetoothDeviceOperation, 0xb58d8d19, 0x44bd, 0x5ac0, 0xa0, 0xd6, 0x1b, 0x50, 0x80, 0x0f, 0x31, 0x81)
__CRT_UUID_DECL(tarnic::winrt::BluetoothDeviceCompletedHandler, 0xb2e8cdd1, 0x66aa, 0x5892, 0x85, 0xa3, 0x8f, 0x0b, 0x16, 0x5e, 0x43, 0xfc)
__CRT_UUID_DECL(tarnic::winrt::IBluetoothLEDeviceOperation, 0x375f9d67, 0x74a2, 0x5f91, 0xa1, 0x1d, 0x16, 0x90, 0x93, 0x71, 0x8d, 0x41)
__CRT_UUID_DECL(tarnic::winrt::BluetoothLEDeviceCompletedHandler, 0x9156b79f, 0xc54a, 0x5277, 0x8f, 0x8b, 0xd2, 0xcc, 0x43, 0xc7, 0xe0, 0x04)
__CRT_UUID_DECL(tarnic::winrt::IGattServicesOperation, 0xe7c667f6, 0xe874, 0x500f, 0x86, 0xff, 0x76, 0x0c, 0xa6, 0xf0, 0x7a, 0x58)
__CRT_UUID_DECL(tarnic::winrt::GattServicesCompletedHandler, 0x74ab0892, 0xa631, 0x5d6c, 0xb1, 0xb4, 0xbd, 0x2e, 0x1a, 0x74, 0x1a, 0x9b)
__CRT_UUID_DECL(tarnic::winrt::IDeviceAccessOperation, 0xc00bc2f2, 0xa7f8, 0x5f3f, 0x80, 0xd1, 0x28, 0x08, 0xef, 0x6b, 0xca, 0x10)
__CRT_UUID_DECL(tarnic::winrt::DeviceAccessCompletedHandler, 0xee154d83, 0x805b, 0x53e8, 0x84, 0x69, 0x90, 0x71, 0x50, 0x36, 0xd0, 0x13)
__CRT_UUID_DECL(tarnic::winrt::IGattOpenOperation, 0x983201ac, 0x8777, 0x53e8, 0x86, 0xe0, 0x63, 0xfa, 0x68, 0x4b, 0xe1, 0xbd)
__CRT_UUID_DECL(tarnic::winrt::GattOpenCompletedHandler, 0x548b3cd0, 0xdce8, 0x5d3d, 0x98, 0xab, 0x69, 0x48, 0xdd, 0x7f, 0x90, 0xb8)
__CRT_UUID_DECL(tarnic::winrt::IGattCharacteristicsOperation, 0x0972194a, 0xac1c, 0x5536, 0x98, 0x86, 0x27, 0xe5, 0x8a, 0x18, 0xf2, 0x73)
__CRT_UUID_DECL(tarnic::winrt::GattCharacteristicsCompletedHandler, 0xd6a15475, 0x1e72, 0x5c56, 0x98, 0xe8, 0x88, 0xf4, 0xbc, 0x3e, 0x03, 0x13)
__CRT_UUID_DECL(tarnic::winrt::IGattReadOperation, 0xd40432a8, 0x1e14, 0x51d0, 0xb4, 0x9b, 0xae, 0x2c, 0xe1, 0xaa, 0x05, 0xe5)
__CRT_UUID_DECL(tarnic::winrt::GattReadCompletedHandler, 0xd8992aa0, 0xeac2, 0x55b7, 0x92, 0xc5, 0x89, 0x48, 0x86, 0xbe, 0xb0, 0xca)
__CRT_UUID_DECL(tarnic::winrt::IGattCommunicationOperation, 0x3ff69516, 0x1bfb, 0x52e9, 0x9e, 0xe6, 0xe5, 0xcd, 0xb7, 0x8e, 0x16, 0x83)
__CRT_UUID_DECL(tarnic::winrt::GattCommunicationCompletedHandler, 0x2154117a, 0x978d, 0x59db, 0x99, 0xcf, 0x6b, 0x69, 0x0c, 0xb3, 0x38, 0x9b)
__CRT_UUID_DECL(tarnic::winrt::IGattWriteOperation, 0xe83b4534, 0xbd14, 0x5a9b, 0xa5, 0x3b, 0x17, 0xcc, 0x02, 0xa2, 0xa8, 0xa8)
__CRT_UUID_DECL(tarnic::winrt::GattWriteCompletedHandler, 0x6fa8c9c3, 0xff7e, 0x5fa1, 0xa2, 0xf3, 0x27, 0x14, 0xcf, 0x04, 0xb8, 0x99)
// clang-format on
