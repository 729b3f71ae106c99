// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/AnswerBuffer.h"

#include <algorithm>

// Gathers arriving bytes until the size limit or the deadline is passed; whichever comes first
// fixes the state for good and empties the buffer.
AnswerBuffer::AnswerBuffer(qsizetype limit, std::chrono::milliseconds deadline, Clock::time_point start)
    : m_limit(std::max<qsizetype>(0, limit))
    , m_deadline(start + deadline)
{
}

bool AnswerBuffer::check(Clock::time_point now)
{
    if (m_state == State::Reading && now >= m_deadline) {
        m_state = State::TimedOut;
        m_bytes.clear();
    }
    return ok();
}

bool AnswerBuffer::add(const char* data, qsizetype length, Clock::time_point now)
{
    if (!check(now)) {
        return false;
    }
    if (length <= 0) {
        return true;
    }
    // Subtracting cannot overflow as adding the lengths might: with limit 10 and 8 held, 2 more
    // fit, 3 do not.
    if (length > m_limit - m_bytes.size()) {
        m_state = State::TooLarge;
        m_bytes.clear();
        m_bytes.squeeze();
        return false;
    }
    m_bytes.append(data, length);
    return true;
}

std::chrono::milliseconds AnswerBuffer::remaining(Clock::time_point now) const
{
    if (now >= m_deadline) {
        return std::chrono::milliseconds(0);
    }
    // Rounded up, so 0.4 ms left gives 1, not zero.
    return std::chrono::ceil<std::chrono::milliseconds>(m_deadline - now);
}
