// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/Sha256.h"

#include <openssl/evp.h>

// Wraps one OpenSSL digest context, owned by a unique_ptr whose deleter is this operator. The
// constructor starts the digest, data is then added in pieces, and taking the result finishes it,
// so a reset must come before the next use.
void Sha256::Free::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Sha256::Sha256()
    : m_context(EVP_MD_CTX_new())
{
    reset();
}

Sha256::~Sha256() = default;

void Sha256::reset()
{
    EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr);
}

void Sha256::add(const void* data, std::size_t length)
{
    EVP_DigestUpdate(m_context.get(), data, length);
}

QByteArray Sha256::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}
