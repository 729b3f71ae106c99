// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace devservice {

/**
 * @brief A streaming multipart/form-data parser: the body goes through in the pieces it
 * arrives in, part contents are handed on as they come, nothing is held whole.
 */
class MultipartParser
{
public:
    struct Part
    {
        std::string name, fileName, contentType;
    };
    using PartHandler = std::function<bool(const Part&)>;
    using DataHandler = std::function<bool(const char* data, size_t length)>;

    /** The boundary from a Content-Type header; "" when there is none. */
    static std::string boundaryOf(const std::string& contentType);

    MultipartParser(const std::string& boundary, PartHandler onPart, DataHandler onData);

    /** Feeds the next piece; false when the body is malformed or a handler refused. */
    bool feed(const char* data, size_t length);
    /** True once the closing delimiter has been read. */
    bool complete() const { return m_state == State::End; }

private:
    enum class State { Preamble, AfterDelimiter, Headers, Body, End, Failed };
    bool parseHeaders(const std::string& block);
    bool fail();

    std::string m_delimiter; ///< "\r\n--" + boundary
    PartHandler m_onPart;
    DataHandler m_onData;
    State m_state = State::Preamble;
    std::string m_pending;
};

} // namespace devservice
