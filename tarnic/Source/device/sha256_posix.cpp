#include "device/sha256.h"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "device/tarnic_exceptions.h"

namespace tarnic {

namespace {

constexpr const char* kDigestFailed = "SHA-256 digest failed";

struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

// libcrypto would otherwise free its state at exit, before a device that is
// destroyed late names its cache file by a digest.
bool initialise_for_the_whole_process() {
    return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

} // namespace

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
    static const bool initialised = initialise_for_the_whole_process();
    if (!initialised) throw TarnicExceptionFailure(kDigestFailed, 0);
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    if (!context) throw TarnicExceptionFailure(kDigestFailed, 0);
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size())
        throw TarnicExceptionFailure(kDigestFailed, 0);
    return digest;
}

} // namespace tarnic
