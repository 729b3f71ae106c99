// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <chrono>

/**
 * @brief The bytes of one answer as they arrive, held to a size limit and a deadline.
 *
 * The deadline is for the whole exchange, counted from the start given at construction: an
 * answer dripped a byte at a time ends at the deadline like one that never comes. Once past
 * either limit nothing more is kept and the answer is not to be read.
 */
class AnswerBuffer final
{
public:
    using Clock = std::chrono::steady_clock;

    enum class State {
        Reading, ///< within both limits
        TooLarge, ///< more bytes came than the limit allows
        TimedOut, ///< the deadline passed before the answer was whole
    };

    /** Envelopes of the service API: a few MiB at most. */
    static constexpr qsizetype kEnvelopeLimit = 4 << 20;
    /** The answer to an upload: an envelope with the page's data. */
    static constexpr qsizetype kUploadAnswerLimit = 1 << 20;

    AnswerBuffer(qsizetype limit, std::chrono::milliseconds deadline, Clock::time_point start = Clock::now());

    /** Takes @p length bytes arrived at @p now; false once past a limit (and from then on). */
    bool add(const char* data, qsizetype length, Clock::time_point now = Clock::now());
    bool add(const QByteArray& data, Clock::time_point now = Clock::now())
    {
        return add(data.constData(), data.size(), now);
    }
    /** Notes the time: false when the deadline has passed. */
    bool check(Clock::time_point now = Clock::now());

    State state() const { return m_state; }
    bool ok() const { return m_state == State::Reading; }
    /** What came, within the limit; empty once past it. */
    const QByteArray& bytes() const { return m_bytes; }
    qsizetype limit() const { return m_limit; }
    /** Time left before the deadline, zero when it has passed. */
    std::chrono::milliseconds remaining(Clock::time_point now = Clock::now()) const;

private:
    QByteArray m_bytes;
    qsizetype m_limit;
    Clock::time_point m_deadline;
    State m_state = State::Reading;
};
