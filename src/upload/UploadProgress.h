// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <utility>

/**
 * @brief What the user reads of a running upload: the percent, the bytes sent of the whole,
 * the speed over the last few seconds and the time left at that speed. Fed with byte counts
 * and the times they were reached (milliseconds of any steady clock); no display.
 */
class UploadProgress final
{
public:
    /** Begins a transfer of @p total bytes at @p msecs. */
    void start(qint64 total, qint64 msecs);
    /** @p sent bytes have gone at @p msecs. */
    void update(qint64 sent, qint64 msecs);

    qint64 total() const { return m_total; }
    qint64 sent() const { return m_sent; }
    /** Milliseconds from start() to the last update(). */
    qint64 elapsedMs() const { return m_samples.isEmpty() ? 0 : m_samples.constLast().first - m_startMs; }
    /** 0 to 100, rounded down: 100 only once every byte has gone. */
    int percent() const;
    /** Bytes per second over the last few seconds; negative until enough has been measured. */
    double bytesPerSecond() const;
    /** Seconds left at that speed, rounded up; negative while unknown. */
    qint64 secondsLeft() const;

    QString percentText() const;
    QString transferredText() const;
    /** Empty while the speed is unknown. */
    QString speedText() const;
    /** Empty while the time left is unknown or nothing is left. */
    QString timeLeftText() const;
    /** The texts above that are known, in one line. */
    QString text() const;

    /** @p bytes in B, KB, MB or GB (of 1024). */
    static QString byteCount(double bytes);
    /** The notice of a failed attempt: the pause, then which retry of how many follows. */
    static QString retryText(int retry, int maxRetries, int pauseMs);

private:
    qint64 m_total = 0;
    qint64 m_sent = 0;
    qint64 m_startMs = 0;
    /** (msecs, bytes sent) of the last few seconds, oldest first. */
    QList<std::pair<qint64, qint64>> m_samples;
};
Q_DECLARE_METATYPE(UploadProgress)
