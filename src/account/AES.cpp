// SPDX-License-Identifier: GPL-3.0-or-later
#include "account/AES.h"

#include <array>
#include <cstring>
#include <memory>
#include <openssl/evp.h>

namespace {
// Encrypts and decrypts through one routine: the two public functions only pass on the direction.
// The whole input goes through one update, and the final call writes or checks the padding, so a
// decryption can still fail there after the update has succeeded. The output is handed out only
// when both calls succeed.
std::optional<QByteArray> crypt(const QByteArray& data, const QString& key, bool encrypt)
{
    std::array<unsigned char, 33> keyBuffer = {};
    const QByteArray keyBytes = key.toUtf8();
    std::memcpy(keyBuffer.data(), keyBytes.constData(), std::min<size_t>(keyBytes.size(), 32));
    const std::array<unsigned char, 16> iv = {};

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx
        || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, keyBuffer.data(), iv.data(), encrypt ? 1 : 0)
            != 1) {
        return std::nullopt;
    }
    EVP_CIPHER_CTX_set_padding(ctx.get(), 1);

    // Room for one block more than the input, as padding adds 1 to 16 bytes: 16 bytes of plain
    // text become 32, an empty input 16.
    QByteArray out(data.size() + 16, Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), outBytes, &written, reinterpret_cast<const unsigned char*>(data.constData()),
            static_cast<int>(data.size()))
            != 1
        || EVP_CipherFinal_ex(ctx.get(), outBytes + written, &finalWritten) != 1) {
        return std::nullopt;
    }
    out.truncate(written + finalWritten);
    return out;
}
} // namespace

std::optional<QByteArray> AES::AES256EncryptWithKey(const QByteArray& data, const QString& key)
{
    return crypt(data, key, true);
}

std::optional<QByteArray> AES::AES256DecryptWithKey(const QByteArray& data, const QString& key)
{
    return crypt(data, key, false);
}
