// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/UploadProgress.h"

#include "platform/Localization.h"

#include <QLocale>
#include <QStringList>
#include <cmath>

namespace {
// The speed is measured over this much of the recent past, so that it follows a changing
// line but does not jump with every report.
constexpr qint64 kSpeedWindowMs = 5000;
// Less than this measured says nothing yet.
constexpr qint64 kShortestMeasureMs = 1000;

// The C locale writes a decimal point whatever the user's language.
QString number(double value, int decimals)
{
    return QLocale::c().toString(value, 'f', decimals);
}
} // namespace

// The sample of 0 bytes is the base of the first speed measurements. It replaces the samples of an
// earlier transfer, so the object can be started again.
void UploadProgress::start(qint64 total, qint64 msecs)
{
    m_total = qMax<qint64>(0, total);
    m_sent = 0;
    m_startMs = msecs;
    m_samples = { { msecs, 0 } };
}

void UploadProgress::update(qint64 sent, qint64 msecs)
{
    // A count above the total is cut to it, which keeps percent() within 100 and the bytes left
    // from going negative.
    m_sent = qBound<qint64>(0, sent, m_total);
    if (!m_samples.isEmpty() && msecs < m_samples.constLast().first) {
        msecs = m_samples.constLast().first; // a clock that went back counts as no time
    }
    m_samples.append({ msecs, m_sent });
    // Keep the newest sample that is at least a window old, and everything after it.
    while (m_samples.size() > 2 && msecs - m_samples.at(1).first >= kSpeedWindowMs) {
        // The second sample is tested, so the one removed is no longer needed to span the window.
        // With samples at 0, 2000, 4000 and 7000 ms the first goes (7000 - 2000 = 5000), then 7000
        // - 4000 = 3000 ends the loop and the speed spans 5000 ms.
        m_samples.removeFirst();
    }
}

int UploadProgress::percent() const
{
    if (m_total <= 0) {
        return 0;
    }
    // Multiplied before the integer division, which would otherwise give 0 until the end; 999 of
    // 1000 bytes gives 99.
    return static_cast<int>((m_sent * 100) / m_total);
}

// Compares the oldest kept sample with the newest. -1 means unknown, while 0 is a real result:
// nothing moved during the window.
double UploadProgress::bytesPerSecond() const
{
    if (m_samples.size() < 2) {
        return -1.0;
    }
    const auto& [firstMs, firstBytes] = m_samples.constFirst();
    const auto& [lastMs, lastBytes] = m_samples.constLast();
    const qint64 span = lastMs - firstMs;
    if (span < kShortestMeasureMs) {
        return -1.0;
    }
    return double(lastBytes - firstBytes) * 1000.0 / double(span);
}

qint64 UploadProgress::secondsLeft() const
{
    const double speed = bytesPerSecond();
    // Covers a stalled line as well as an unknown speed, and so avoids a division by zero.
    if (speed <= 0.0) {
        return -1;
    }
    // 1000 bytes left at 300 per second take 3.33 seconds, given as 4.
    return static_cast<qint64>(std::ceil(double(m_total - m_sent) / speed));
}

// The unit is chosen before rounding, so one byte less than a megabyte reads "1024 KB".
QString UploadProgress::byteCount(double bytes)
{
    constexpr double kKB = 1024.0;
    constexpr double kMB = kKB * 1024.0;
    constexpr double kGB = kMB * 1024.0;
    if (bytes < kKB) {
        return QStringLiteral("%1 B").arg(number(std::max(0.0, bytes), 0));
    }
    if (bytes < kMB) {
        return QStringLiteral("%1 KB").arg(number(bytes / kKB, 0));
    }
    if (bytes < kGB) {
        return QStringLiteral("%1 MB").arg(number(bytes / kMB, 1));
    }
    return QStringLiteral("%1 GB").arg(number(bytes / kGB, 2));
}

QString UploadProgress::percentText() const
{
    return QStringLiteral("%1%").arg(percent());
}

QString UploadProgress::transferredText() const
{
    return QStringLiteral("%1 / %2").arg(byteCount(double(m_sent)), byteCount(double(m_total)));
}

QString UploadProgress::speedText() const
{
    const double speed = bytesPerSecond();
    // A stalled line still shows its speed of 0 B; only an unknown one gives no text.
    return speed < 0.0 ? QString() : L("UploadSpeed").arg(byteCount(speed));
}

QString UploadProgress::timeLeftText() const
{
    const qint64 seconds = secondsLeft();
    if (seconds <= 0) {
        return {};
    }
    if (seconds < 60) {
        return L("UploadSecondsLeft").arg(seconds);
    }
    // Rounded up before the unit is chosen: 61 seconds become 2 minutes, and 3541 seconds become
    // 60 minutes, shown as 1 hour and 0 minutes.
    const qint64 minutes = (seconds + 59) / 60;
    if (minutes < 60) {
        return L("UploadMinutesLeft").arg(minutes);
    }
    return L("UploadHoursLeft").arg(minutes / 60).arg(minutes % 60);
}

QString UploadProgress::text() const
{
    QStringList parts { percentText(), transferredText() };
    // Until a speed is measured, only the percent and the byte counts appear.
    for (const QString& part : { speedText(), timeLeftText() }) {
        if (!part.isEmpty()) {
            parts << part;
        }
    }
    return parts.join(QStringLiteral(" · "));
}

QString UploadProgress::retryText(int retry, int maxRetries, int pauseMs)
{
    // Rounded up and at least 1: 1500 ms reads as 2 seconds, no pause as 1.
    const int seconds = qMax(1, (pauseMs + 999) / 1000);
    return L("UploadRetryNotice").arg(seconds).arg(retry).arg(maxRetries);
}
