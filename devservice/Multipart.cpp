// SPDX-License-Identifier: GPL-3.0-or-later
#include "Multipart.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace devservice {
namespace {
    // Turns a multipart/form-data body, fed in pieces of arbitrary size, into one part callback
    // per part and data callbacks for its contents. feed() appends a piece to m_pending and runs a
    // state machine over it: preamble, after a delimiter, headers, body, then after a delimiter
    // again until the closing one. Each state removes what it has used and returns true when it
    // needs more bytes, so a token split between two calls is found once its rest arrives.
    // boundaryOf() supplies the boundary for the constructor.
    constexpr size_t kMaxHeaderBlock = size_t { 16 } * 1024;
    // Bounds what m_pending may hold while no delimiter has been found: 65536 bytes still wait for
    // more, one byte more fails.
    constexpr size_t kMaxPreamble = size_t { 64 } * 1024;

    // Keeps the length, so an offset found in the result also fits the original text. The lambda
    // takes unsigned char because tolower is undefined for negative char values.
    std::string lower(std::string_view text)
    {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
        return out;
    }

    /** The value of parameter @p name in a header such as `form-data; name="x"; filename="y"`. */
    bool parameter(const std::string& header, const char* name, std::string* value)
    {
        // The search runs on the lowered copy, the value is cut from the original and keeps its
        // case. The caller must pass the name in lower case.
        const std::string lowered = lower(header);
        const std::string key = std::string(name) + "=";
        size_t at = 0;
        while ((at = lowered.find(key, at)) != std::string::npos) {
            // A hit inside a longer name does not count: in "form-data; filename=a; name=b" the
            // first "name=" follows an "e" and is skipped.
            const bool starts = at == 0 || lowered[at - 1] == ';' || lowered[at - 1] == ' ' || lowered[at - 1] == '\t';
            if (!starts) {
                at += key.size();
                continue;
            }
            size_t from = at + key.size();
            if (from < header.size() && header[from] == '"') {
                // Backslashes have no special meaning: the value ends at the next quote, and an
                // unclosed quote gives false.
                const size_t end = header.find('"', from + 1);
                if (end == std::string::npos) {
                    return false;
                }
                *value = header.substr(from + 1, end - from - 1);
            } else {
                const size_t end = header.find(';', from);
                *value = header.substr(from, end == std::string::npos ? std::string::npos : end - from);
                // An unquoted value runs to the next semicolon, so "boundary=abc ; x=y" first
                // gives "abc " with its space.
                while (!value->empty() && std::isspace(static_cast<unsigned char>(value->back()))) {
                    value->pop_back();
                }
            }
            return true;
        }
        return false;
    }
} // namespace

std::string MultipartParser::boundaryOf(const std::string& contentType)
{
    if (lower(contentType).rfind("multipart/form-data", 0) != 0) {
        return {};
    }
    std::string boundary;
    // A boundary over 200 characters is treated like a missing one.
    if (!parameter(contentType, "boundary", &boundary) || boundary.empty() || boundary.size() > 200) {
        return {};
    }
    return boundary;
}

MultipartParser::MultipartParser(const std::string& boundary, PartHandler onPart, DataHandler onData)
    : m_delimiter("\r\n--" + boundary)
    , m_onPart(std::move(onPart))
    , m_onData(std::move(onData))
    , m_pending("\r\n") // the first delimiter has no line break before it
{
}

bool MultipartParser::fail()
{
    m_state = State::Failed;
    m_pending.clear();
    return false;
}

// Takes the header lines without the blank line that ends them. The part handler is called once,
// after the last line, so the headers may come in either order.
bool MultipartParser::parseHeaders(const std::string& block)
{
    Part part;
    bool disposition = false;
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find("\r\n", start);
        if (end == std::string::npos) {
            end = block.size();
        }
        const std::string line = block.substr(start, end - start);
        // The last line has no line break; end is then the block's size, and start moves past it,
        // which ends the loop.
        start = end + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            return false;
        }
        const std::string name = lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        // For a value of nothing but blanks the search gives npos, and erase then empties it.
        value.erase(0, value.find_first_not_of(" \t"));
        if (name == "content-disposition") {
            if (lower(value).rfind("form-data", 0) != 0 || !parameter(value, "name", &part.name)) {
                return false;
            }
            // The file name is optional: the result is ignored and fileName stays empty for a
            // plain field.
            parameter(value, "filename", &part.fileName);
            disposition = true;
        } else if (name == "content-type") {
            part.contentType = value;
        }
    }
    return disposition && m_onPart(part);
}

// True means only that nothing was wrong so far; complete() tells whether the body has ended. The
// handlers run inside this call, and the data pointer they get leads into m_pending, which changes
// right after.
bool MultipartParser::feed(const char* data, size_t length)
{
    if (m_state == State::Failed) {
        return false;
    }
    if (m_state == State::End) {
        return true; // the epilogue is ignored
    }
    m_pending.append(data, length);
    for (;;) {
        switch (m_state) {
        case State::Preamble: {
            const size_t at = m_pending.find(m_delimiter);
            if (at == std::string::npos) {
                if (m_pending.size() > kMaxPreamble) {
                    return fail();
                }
                return true;
            }
            m_pending.erase(0, at + m_delimiter.size());
            m_state = State::AfterDelimiter;
            break;
        }
        case State::AfterDelimiter:
            // Two bytes decide between the closing delimiter and another part, so a single one has
            // to wait.
            if (m_pending.size() < 2) {
                return true;
            }
            if (m_pending.compare(0, 2, "--") == 0) {
                m_state = State::End;
                m_pending.clear();
                return true;
            }
            if (m_pending.compare(0, 2, "\r\n") != 0) {
                return fail();
            }
            m_pending.erase(0, 2);
            m_state = State::Headers;
            break;
        case State::Headers: {
            const size_t end = m_pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (m_pending.size() > kMaxHeaderBlock) {
                    return fail();
                }
                return true;
            }
            if (!parseHeaders(m_pending.substr(0, end))) {
                return fail();
            }
            m_pending.erase(0, end + 4);
            m_state = State::Body;
            break;
        }
        case State::Body: {
            const size_t at = m_pending.find(m_delimiter);
            if (at == std::string::npos) {
                // Keep what could be the start of a delimiter; hand on the rest.
                const size_t keep = std::min(m_pending.size(), m_delimiter.size() - 1);
                // With boundary "abc" the delimiter has 7 bytes, so 6 are kept: of 100 pending
                // bytes 94 are handed on. A whole delimiter would have been found above.
                const size_t ready = m_pending.size() - keep;
                if (ready > 0) {
                    if (!m_onData(m_pending.data(), ready)) {
                        return fail();
                    }
                    m_pending.erase(0, ready);
                }
                return true;
            }
            // An empty part has the delimiter at 0 and gets no data call. The line break before
            // the dashes belongs to the delimiter and never reaches the handler.
            if (at > 0 && !m_onData(m_pending.data(), at)) {
                return fail();
            }
            m_pending.erase(0, at + m_delimiter.size());
            m_state = State::AfterDelimiter;
            break;
        }
        case State::End:
        case State::Failed:
            return m_state == State::End;
        }
    }
}

} // namespace devservice
