// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceLogFramer.h"

#include "formats/Utf8.h"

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

// True for 0x80 to 0xBF, the bytes that follow the lead byte of a UTF-8 character.
bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}
} // namespace

std::string DeviceLogFramer::validUtf8(std::string_view bytes)
{
    std::string valid;
    valid.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t length
            = Utf8::characterLength(reinterpret_cast<const unsigned char*>(bytes.data() + i), bytes.size() - i);
        if (length == 0) {
            valid += "\xEF\xBF\xBD";
            // One byte is skipped, not more, so that a valid character right after a bad byte is
            // still found. Each bad byte becomes three, so the result can outgrow the reserved
            // size.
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
    // Each call goes on where the last one stopped, as all share i. It takes up to max fitting
    // characters and fails below min, so "Jan  5" passes with two blanks and one digit.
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
            // A last line too short to have been judged may still be a dated one; judging it first
            // separates it from the message before it.
            judgeLine(out);
            giveOut(m_message.size(), true, out);
            m_lineJudged = false;
            continue;
        }
        m_message.push_back(c);
        // With 16 bytes there, or the line ended, further bytes cannot change the answer, so the
        // test does not depend on how the reads were split.
        if (!m_lineJudged && (c == '\n' || m_message.size() - m_lineStart >= kDatePrefixMax)) {
            judgeLine(out);
        }
        if (c == '\n') {
            // Comes after the judging, which needs the old line start and may have shortened
            // m_message.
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
                // A UTF-8 character has at most four bytes, so three steps reach its lead byte. If
                // the byte at the limit is the third of its character, the cut moves back by two.
                // The index is valid because the message is longer than the limit here.
                for (int back = 0; back < 3 && isContinuation(static_cast<unsigned char>(m_message[cut])); ++back) {
                    --cut;
                }
            }
            // A cut at the start of the open line ends a whole message, with its newline; any
            // other cut leaves a part to be continued.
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
    // One call of giveOut() adds at most one message, so the first is all there is.
    return out.empty() ? std::string() : std::move(out.front());
}

void DeviceLogFramer::judgeLine(std::vector<std::string>& out)
{
    if (m_lineJudged) {
        return;
    }
    m_lineJudged = true;
    // A line at position 0 has nothing before it to give out.
    if (m_lineStart > 0 && isDatedLine(std::string_view(m_message).substr(m_lineStart))) {
        giveOut(m_lineStart, true, out);
    }
}

void DeviceLogFramer::giveOut(std::size_t length, bool whole, std::vector<std::string>& out)
{
    std::string_view text = std::string_view(m_message).substr(0, length);
    // Leading newlines are dropped only where a message starts; inside a continued one they belong
    // to its text.
    if (!m_continuing) {
        const std::size_t firstText = text.find_first_not_of('\n');
        text.remove_prefix(firstText == std::string_view::npos ? text.size() : firstText);
    }
    std::string message = validUtf8(text);
    m_message.erase(0, length);
    // Keeps pointing at the same line after the erase: with 65536 bytes gone, a start of 65537
    // becomes 1. A start inside the erased bytes becomes 0.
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
