// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/**
 * @brief Cuts the device's raw log stream into whole messages, so that the relay can write
 * each one at once and a reader never sees a message in two reads.
 *
 * A message runs from a dated line ("Mon DD HH:MM:SS …") over every following line that is
 * not dated. It ends where the next dated line begins, at a NUL byte (the stream's own
 * separator), or when the caller says the stream went quiet. Each message given out is
 * valid UTF-8 (every byte that is not becomes U+FFFD), holds no NUL byte, starts with no
 * empty line and ends with a newline. A message longer than kMaxMessageBytes comes out in
 * parts of at most that many stream bytes, cut between characters; only its last part ends
 * with the newline, so parts that reach a reader together still read as one message.
 *
 * The framing depends on the bytes alone, not on how they were split into reads.
 */
class DeviceLogFramer final
{
public:
    static constexpr std::size_t kMaxMessageBytes = std::size_t { 64 } * 1024;

    /** Takes the next bytes of the stream; returns the messages (or parts) they complete, in order. */
    std::vector<std::string> feed(std::string_view bytes);

    /** The stream went quiet: gives out what is held as a whole message ("" when nothing is held). */
    std::string flush();

    bool hasPending() const { return !m_message.empty(); }

    /** @p bytes with every byte that is not part of a valid UTF-8 character replaced by U+FFFD. */
    static std::string validUtf8(std::string_view bytes);

    /** Whether @p line starts with the device's date and time ("Jan 15 10:11:12", "Jan  5 10:11:12"). */
    static bool isDatedLine(std::string_view line);

private:
    void judgeLine(std::vector<std::string>& out);
    void giveOut(std::size_t length, bool whole, std::vector<std::string>& out);

    std::string m_message;
    std::size_t m_lineStart = 0; // where the last, still open line of m_message begins
    bool m_lineJudged = false; // whether that line was tested for a date yet
    bool m_continuing = false; // the last part given out was not a whole message
};
