// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ServiceCore.h"

#include <memory>

namespace httplib {
class ContentReader;
}

namespace devservice {

/**
 * @brief The upload endpoint "/apiv1/app/upload": a multipart form whose text fields come
 * before the package file, which is streamed to disk, read for its page and published.
 */
class UploadEndpoint
{
public:
    explicit UploadEndpoint(ServiceCore& core);
    ~UploadEndpoint();
    UploadEndpoint(const UploadEndpoint&) = delete;
    UploadEndpoint& operator=(const UploadEndpoint&) = delete;

    /** Refuses an upload on its headers alone, before the body is read; a failure to answer with. */
    std::optional<Failure> checkHeaders(const httplib::Request& req);
    void upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace devservice
