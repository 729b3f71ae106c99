// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "formats/IcuRegex.h"

#include <QByteArray>
#include <QList>
#include <QString>

/** @brief A character range in UTF-16 code units, as the styling of a row uses it. */
struct DeviceLogRange
{
    int location = 0;
    int length = 0;
    friend bool operator==(const DeviceLogRange&, const DeviceLogRange&) = default;
};

/**
 * @brief Cuts the text of the device console into entries and reshapes each entry into the
 * compact form of the log window ("HH:MM:SS Device process → <Level>: message").
 *
 * Each operation is a function of its input alone. An instance holds compiled patterns and
 * their matchers and is used by one thread at a time.
 */
class DeviceLogShaper final
{
public:
    static constexpr QChar kArrow = QChar(0x2192);

    DeviceLogShaper();

    QString removeNewLineAtBegining(const QString& text) const;
    QStringList seperateLog(const QString& text) const;
    QString replaceProcessIdWithArrow(const QString& piece) const;
    QString removeMonthDateString(const QString& piece) const;
    bool hasTimeStringString(const QString& entry) const;
    DeviceLogRange rangeOfProcessName(const QString& entry) const;

    /**
     * The entries of one piece of decoded text: cut, shaped, empty pieces and lone newlines
     * left out. With @p fields, each entry's hidden fields too (see shapeWithFields()).
     */
    QStringList entriesOfText(const QString& text, QStringList* fields = nullptr) const;

    /**
     * Shapes @p piece as replaceProcessIdWithArrow() and removeMonthDateString() do, and sets
     * @p fields to what they took out: the month and day, the process identifier and where
     * the arrow took its place, so that restoreLine() can give the device's line back. The
     * fields are empty when the shaping took nothing out.
     */
    QString shapeWithFields(const QString& piece, QString* fields) const;

    /** The device's line of a shaped @p entry (UTF-8) with its @p fields; the entry itself without fields. */
    static QByteArray restoreLine(QByteArrayView entry, QByteArrayView fields);

private:
    IcuRegex m_datedLine;
    IcuRegex m_processId;
    IcuRegex m_monthDate;
    IcuRegex m_time;
    IcuRegex m_processName;
};

/**
 * @brief Turns the reads of the device console's output into entries.
 *
 * A read that ends inside a multi-byte UTF-8 character keeps its incomplete tail bytes for
 * the next read; everything else about a read stands alone: text that is not valid UTF-8
 * gives no entries, and a line that straddles two reads gives two entries.
 */
class DeviceLogChunkReader final
{
public:
    /** The entries of one read; with @p fields, the hidden fields of each entry too. */
    QStringList entriesForChunk(const QByteArray& data, QStringList* fields = nullptr);

    /** The bytes of an incomplete character at the end of the last read. */
    const QByteArray& carriedBytes() const { return m_carry; }

    const DeviceLogShaper& shaper() const { return m_shaper; }

private:
    DeviceLogShaper m_shaper;
    QByteArray m_carry;
};
