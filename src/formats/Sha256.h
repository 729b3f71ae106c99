// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <cstddef>
#include <memory>

struct evp_md_ctx_st;

/**
 * @brief An incremental SHA-256 over OpenSSL, which keeps up with an upload where Qt's own
 * hash halved its speed. Used wherever package bytes are hashed, so that the digests agree.
 */
class Sha256 final
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    /** Starts over, as if nothing had been added. */
    void reset();
    void add(const void* data, std::size_t length);
    /** The raw 32-byte digest of what was added since the last reset; empty when OpenSSL fails. */
    QByteArray result();

private:
    struct Free
    {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> m_context;
};
