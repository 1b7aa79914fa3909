#pragma once
// Argon2id key derivation over the reference library: raw output, version
// 0x13, no secret and no associated data. The library's own input limits apply
// and come back as its result codes.
#include "core/DescribedError.h"

#include <QByteArray>

#include <cstdint>

namespace syncing {

class NativeArgon2 {
public:
    // The library refused or failed. Reads "Argon2id failed: <the library's
    // message> (<code>)".
    class Failure : public core::DescribedError {
    public:
        explicit Failure(std::int32_t code);
        std::int32_t code() const { return code_; }

    private:
        std::int32_t code_;
    };

    // Exactly `dkLen` bytes; blocks the calling thread for the derivation.
    static QByteArray deriveKey(const QByteArray& passphrase, const QByteArray& salt, std::uint32_t timeCost,
                                std::uint32_t memoryCostKiB, std::uint32_t parallelism, std::size_t dkLen);
};

}  // namespace syncing
