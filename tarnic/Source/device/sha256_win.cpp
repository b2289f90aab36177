#include "device/sha256.h"

#include <limits>

#include <windows.h>

#include <bcrypt.h>

#include "device/tarnic_exceptions.h"

namespace tarnic {

namespace {

constexpr const char* kDigestFailed = "SHA-256 digest failed";

bool succeeded(NTSTATUS status) {
    return status >= 0;
}

// The provider is opened once and shared: BCrypt allows hash objects from one
// algorithm handle on many threads at once. It is never closed: a device
// destroyed late in an unload still names its cache file by a digest.
class Sha256Provider {
public:
    Sha256Provider() {
        status_ = BCryptOpenAlgorithmProvider(&handle_, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        if (!succeeded(status_)) handle_ = nullptr;
    }
    Sha256Provider(const Sha256Provider&) = delete;
    Sha256Provider& operator=(const Sha256Provider&) = delete;

    BCRYPT_ALG_HANDLE handle() const {
        if (!handle_) throw TarnicExceptionFailure(kDigestFailed, static_cast<u32>(status_));
        return handle_;
    }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
    NTSTATUS status_ = 0;
};

BCRYPT_ALG_HANDLE provider() {
    static const Sha256Provider* const instance = new Sha256Provider();
    return instance->handle();
}

} // namespace

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
    std::array<std::uint8_t, 32> digest{};
    BCRYPT_HASH_HANDLE hash = nullptr;
    NTSTATUS status = BCryptCreateHash(provider(), &hash, nullptr, 0, nullptr, 0, 0);
    if (!succeeded(status)) throw TarnicExceptionFailure(kDigestFailed, static_cast<u32>(status));
    // BCryptHashData takes a ULONG length: longer inputs go in pieces.
    const auto* data = reinterpret_cast<const UCHAR*>(bytes.data());
    std::size_t left = bytes.size();
    while (succeeded(status) && left > 0) {
        const ULONG piece = static_cast<ULONG>(
            left < std::numeric_limits<ULONG>::max() ? left : std::numeric_limits<ULONG>::max());
        status = BCryptHashData(hash, const_cast<PUCHAR>(data), piece, 0);
        data += piece;
        left -= piece;
    }
    if (succeeded(status))
        status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    BCryptDestroyHash(hash);
    if (!succeeded(status)) throw TarnicExceptionFailure(kDigestFailed, static_cast<u32>(status));
    return digest;
}

} // namespace tarnic
