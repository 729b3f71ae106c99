// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceLogFramer.h"

namespace {
// "Mon  DD HH:MM:SS": the longest date and time a line can start with.
constexpr std::size_t kDatePrefixMax = 16;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

/** Length of the valid UTF-8 character at the start of @p bytes, or 0 when there is none. */
std::size_t characterLength(std::string_view bytes)
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (bytes.size() < length) {
        return 0;
    }
    const auto second = static_cast<unsigned char>(bytes[1]);
    if (second < low || second > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuation(static_cast<unsigned char>(bytes[i]))) {
            return 0;
        }
    }
    return length;
}
} // namespace

std::string DeviceLogFramer::validUtf8(std::string_view bytes)
{
    std::string valid;
    valid.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t length = characterLength(bytes.substr(i));
        if (length == 0) {
            valid += "\xEF\xBF\xBD";
            ++i;
        } else {
            valid.append(bytes.substr(i, length));
            i += length;
        }
    }
    return valid;
}

bool DeviceLogFramer::isDatedLine(std::string_view line)
{
    std::size_t i = 0;
    auto take = [&](bool (*test)(char), std::size_t min, std::size_t max) {
        std::size_t taken = 0;
        while (taken < max && i < line.size() && test(line[i])) {
            ++i;
            ++taken;
        }
        return taken >= min;
    };
    auto colon = [](char c) { return c == ':'; };
    return take(isLetter, 3, 3) && take(isBlank, 1, 2) && take(isDigit, 1, 2) && take(isBlank, 1, 1)
        && take(isDigit, 2, 2) && take(colon, 1, 1) && take(isDigit, 2, 2) && take(colon, 1, 1) && take(isDigit, 2, 2);
}

std::vector<std::string> DeviceLogFramer::feed(std::string_view bytes)
{
    std::vector<std::string> out;
    for (const char c : bytes) {
        if (c == '\0') {
            judgeLine(out);
            giveOut(m_message.size(), true, out);
            m_lineJudged = false;
            continue;
        }
        m_message.push_back(c);
        if (!m_lineJudged && (c == '\n' || m_message.size() - m_lineStart >= kDatePrefixMax)) {
            judgeLine(out);
        }
        if (c == '\n') {
            m_lineStart = m_message.size();
            m_lineJudged = false;
        }
        if (m_message.size() > kMaxMessageBytes) {
            // A line not yet judged may begin the next message: it stays whole. Otherwise
            // the cut goes before the character that the byte at the limit belongs to.
            // A newline just past the limit opens an empty line there: the cut still has to
            // fall within the limit.
            std::size_t cut = kMaxMessageBytes;
            if (!m_lineJudged && m_lineStart > 0 && m_lineStart <= kMaxMessageBytes) {
                cut = m_lineStart;
            } else {
                for (int back = 0; back < 3 && isContinuation(static_cast<unsigned char>(m_message[cut])); ++back) {
                    --cut;
                }
            }
            giveOut(cut, cut == m_lineStart, out);
        }
    }
    return out;
}

std::string DeviceLogFramer::flush()
{
    std::vector<std::string> out;
    giveOut(m_message.size(), true, out);
    m_lineJudged = false;
    return out.empty() ? std::string() : std::move(out.front());
}

void DeviceLogFramer::judgeLine(std::vector<std::string>& out)
{
    if (m_lineJudged) {
        return;
    }
    m_lineJudged = true;
    if (m_lineStart > 0 && isDatedLine(std::string_view(m_message).substr(m_lineStart))) {
        giveOut(m_lineStart, true, out);
    }
}

void DeviceLogFramer::giveOut(std::size_t length, bool whole, std::vector<std::string>& out)
{
    std::string_view text = std::string_view(m_message).substr(0, length);
    if (!m_continuing) {
        const std::size_t firstText = text.find_first_not_of('\n');
        text.remove_prefix(firstText == std::string_view::npos ? text.size() : firstText);
    }
    std::string message = validUtf8(text);
    m_message.erase(0, length);
    m_lineStart = m_lineStart > length ? m_lineStart - length : 0;
    m_continuing = !whole;
    if (message.empty()) {
        return;
    }
    if (whole && message.back() != '\n') {
        message.push_back('\n');
    }
    out.push_back(std::move(message));
}
