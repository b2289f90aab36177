/*
 * Copies Windows Runtime strings and buffers into standard containers, so callers keep no runtime
 * object.
 */
#include "bluetooth/winrt_ble_support.h"

namespace tarnic::winrt_ble {

std::string toUtf8(const HStringHolder& text) {
    const wchar_t* raw = hstringRawBuffer(text.get(), nullptr);
    if (!raw || !*raw) return {};
    // Length -1 makes the count include the terminator: "é" gives 3, cut to 2 below.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, raw, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, raw, -1, out.data(), bytes, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(bytes) - 1);
    return out;
}

std::vector<Byte> readBuffer(const ComPtr<IBuffer>& buffer) {
    if (!buffer) throwHresult(E_POINTER);
    auto reader =
        get(winrt_system()->data_reader_statics(), &IDataReaderStatics::FromBuffer, buffer.Get());
    // The call can succeed yet give null, which ReadBytes below would dereference.
    if (!reader) throwHresult(E_POINTER);
    const UINT32 length = get(buffer, &IBuffer::get_Length);
    std::vector<Byte> bytes(length, 0);
    // An empty buffer skips the read and yields an empty vector.
    if (length != 0) reader->ReadBytes(length, bytes.data());
    return bytes;
}

} // namespace tarnic::winrt_ble
