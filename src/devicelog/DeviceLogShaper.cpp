// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceLogShaper.h"

#include "service/DataCheck.h"

#include <QStringDecoder>

namespace {
// ICU's \w \d \s are Unicode classes; the patterns keep ICU's own reading of them.
const QString kDatedLinePattern = QStringLiteral(R"(\n\w{3}\s{1,2}\d{1,2}\s\d{2}:\d{2}:\d{2})");
// Only the bracketed number is captured; the " <" after it must be there but stays in the text.
const QString kProcessIdPattern = QStringLiteral(R"((\[[0-9]+\]) <)");
// Takes the blank after the day too, so that what is left starts with the time.
const QString kMonthDatePattern = QStringLiteral(R"(^\w+\s+\d+\s)");
const QString kTimePattern = QStringLiteral(R"(^\d{2}:\d{2}:\d{2})");

QString processNamePattern()
{
    // Wants the device name to be one word: "10:11:12 iPhone Foo →" matches, while a device name
    // with a blank or a library in brackets after the process does not.
    return QStringLiteral(R"(^\d{2}:\d{2}:\d{2}\s\w+\s(\w+)\s%1)").arg(DeviceLogShaper::kArrow);
}

/** Length of the incomplete UTF-8 character at the end of @p bytes (0 when the last one is complete). */
qsizetype incompleteTail(const QByteArray& bytes)
{
    const qsizetype size = bytes.size();
    // Three bytes back are enough, since a character of four bytes that is cut off has at most
    // three of them here.
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes.at(size - back));
        if ((byte & 0xC0) == 0x80) {
            continue; // a continuation byte: the lead is further back
        }
        // For a chunk ending in E2 86 the lead is found two bytes back and needs three, so two
        // bytes are held back.
        qsizetype needed = 0;
        if (byte >= 0xC2 && byte <= 0xDF) {
            needed = 2;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            needed = 3;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            needed = 4;
        }
        // A single-byte character or an invalid lead is left to the decoder.
        return needed > back ? back : 0;
    }
    return 0;
}
} // namespace

DeviceLogShaper::DeviceLogShaper()
    : m_datedLine(kDatedLinePattern)
    , m_processId(kProcessIdPattern)
    , m_monthDate(kMonthDatePattern)
    , m_time(kTimePattern)
    , m_processName(processNamePattern())
{
}

QString DeviceLogShaper::removeNewLineAtBegining(const QString& text) const
{
    // Takes away a single newline, and leaves a text that is nothing but one newline as it is.
    if (text.size() > 1 && text.front() == QLatin1Char('\n')) {
        return text.mid(1);
    }
    return text;
}

// Cuts before every dated line that follows a newline. Text ahead of the first such line is a
// piece of its own, and text without one comes back as a single piece.
QStringList DeviceLogShaper::seperateLog(const QString& text) const
{
    QStringList pieces;
    if (text.isEmpty()) {
        return pieces;
    }
    qsizetype start = 0;
    int from = 0;
    for (;;) {
        const IcuRegex::Match match = m_datedLine.firstMatch(text, from);
        if (!match.matched) {
            break;
        }
        const int location = match.capturedStart();
        // The piece ends with the newline that precedes the next entry's month.
        pieces.append(text.mid(start, location - start + 1));
        // Skips the newline, which went to the piece before, so no character is lost or doubled
        // between pieces.
        start = location + 1;
        // Moves on by at least one character in each round, so the loop is sure to end.
        from = std::max(match.capturedEnd(), from + 1);
    }
    pieces.append(text.mid(start));
    return pieces;
}

QString DeviceLogShaper::replaceProcessIdWithArrow(const QString& piece) const
{
    const IcuRegex::Match match = m_processId.firstMatch(piece);
    if (!match.matched) {
        return piece;
    }
    QString shaped = piece;
    // The arrow brings its own blanks, and the one before "<" stays: "Foo[58] <Notice>" becomes
    // "Foo →  <Notice>". DeviceLogFacets::parse() skips the extra blank.
    shaped.replace(match.capturedStart(1), match.capturedLength(1), QStringLiteral(" %1 ").arg(kArrow));
    return shaped;
}

QString DeviceLogShaper::removeMonthDateString(const QString& piece) const
{
    const IcuRegex::Match match = m_monthDate.firstMatch(piece);
    if (!match.matched) {
        return piece;
    }
    QString shaped = piece;
    shaped.remove(match.capturedStart(), match.capturedLength());
    return shaped;
}

bool DeviceLogShaper::hasTimeStringString(const QString& entry) const
{
    return m_time.firstMatch(entry).matched;
}

DeviceLogRange DeviceLogShaper::rangeOfProcessName(const QString& entry) const
{
    // A plain search rules out entries without an arrow before the costlier pattern is tried.
    if (!entry.contains(kArrow)) {
        return {};
    }
    const IcuRegex::Match match = m_processName.firstMatch(entry);
    if (!match.matched || match.capturedStart(1) < 0) {
        return {};
    }
    return { match.capturedStart(1), match.capturedLength(1) };
}

QStringList DeviceLogShaper::entriesOfText(const QString& text, QStringList* fields) const
{
    QStringList entries;
    const QStringList pieces = seperateLog(removeNewLineAtBegining(text));
    entries.reserve(pieces.size());
    for (const QString& piece : pieces) {
        // A piece that is skipped adds to neither list, so entries and fields stay in step.
        if (!DataCheck::isValidString(piece)) {
            continue;
        }
        if (fields) {
            QString taken;
            entries.append(shapeWithFields(piece, &taken));
            fields->append(taken);
        } else {
            entries.append(removeMonthDateString(replaceProcessIdWithArrow(piece)));
        }
    }
    return entries;
}

namespace {
// Between the fields: a control character that a device line's date or process id never holds.
constexpr QChar kFieldSeparator = QChar(0x1f);
const QString kArrowWithBlanks = QStringLiteral(" %1 ").arg(DeviceLogShaper::kArrow);
} // namespace

// Makes the same two changes as replaceProcessIdWithArrow() and removeMonthDateString(), and notes
// what they took out. The entry must come out the same both ways, so a change to one belongs in
// the other. restoreLine() reads the fields back as date, process id and arrow position.
QString DeviceLogShaper::shapeWithFields(const QString& piece, QString* fields) const
{
    QString shaped = piece;
    QString processId;
    int arrowAt = -1;
    const IcuRegex::Match id = m_processId.firstMatch(piece);
    if (id.matched) {
        arrowAt = id.capturedStart(1);
        processId = piece.mid(arrowAt, id.capturedLength(1));
        shaped.replace(arrowAt, id.capturedLength(1), kArrowWithBlanks);
    }
    QString date;
    const IcuRegex::Match month = m_monthDate.firstMatch(shaped);
    if (month.matched) {
        date = shaped.left(month.capturedLength());
        shaped.remove(month.capturedStart(), month.capturedLength());
        // The position was found with the date still in front. In "Jan 15 10:11:12 iPhone Foo[58]
        // <Notice>" it is 26, and 19 once the 7 characters of the date are gone. It becomes -1 if
        // there was no id or it lay within the date.
        arrowAt = arrowAt >= month.capturedLength() ? arrowAt - month.capturedLength() : -1;
    }
    fields->clear();
    // A piece that lost nothing gets empty fields, which restoreLine() takes as a line to return
    // unchanged.
    if (!date.isEmpty() || !processId.isEmpty()) {
        *fields = date + kFieldSeparator + (arrowAt >= 0 ? processId : QString()) + kFieldSeparator
            + QString::number(arrowAt);
    }
    return shaped;
}

// Undoes shapeWithFields(). Fields that do not split into exactly three parts leave the entry as
// it is.
QByteArray DeviceLogShaper::restoreLine(QByteArrayView entry, QByteArrayView fields)
{
    if (fields.isEmpty()) {
        return entry.toByteArray();
    }
    const QList<QByteArray> parts = fields.toByteArray().split(char(kFieldSeparator.unicode()));
    if (parts.size() != 3) {
        return entry.toByteArray();
    }
    // The arrow's position counts QString's UTF-16 units, not bytes, so the entry has to be
    // converted before it is used.
    QString line = QString::fromUtf8(entry);
    bool ok = false;
    const int arrowAt = parts[2].toInt(&ok);
    // Replaces only an arrow that really stands at the noted position; otherwise just the date is
    // put back.
    if (ok && arrowAt >= 0 && !parts[1].isEmpty() && line.mid(arrowAt, kArrowWithBlanks.size()) == kArrowWithBlanks) {
        line.replace(arrowAt, kArrowWithBlanks.size(), QString::fromUtf8(parts[1]));
    }
    // The date goes in front last, because the arrow's position was counted without it.
    return parts[0] + line.toUtf8();
}

QStringList DeviceLogChunkReader::entriesForChunk(const QByteArray& data, QStringList* fields)
{
    // The bytes held back from the last chunk come first, completing the character that was cut in
    // two.
    QByteArray bytes = m_carry.isEmpty() ? data : m_carry + data;
    m_carry.clear();
    const qsizetype tail = incompleteTail(bytes);
    if (tail > 0) {
        // A chunk that holds only the start of a character is kept here whole, and the call
        // returns no entries.
        m_carry = bytes.right(tail);
        bytes.chop(tail);
    }
    if (bytes.isEmpty()) {
        return {};
    }
    QStringDecoder decoder(
        QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // The decoder does its work when its result is turned into a QString, so with auto here the
    // error check below would come too early.
    const QString text = decoder.decode(bytes);
    // One invalid byte gives up the entries of the whole chunk and leaves fields untouched; the
    // bytes in m_carry still go to the next call.
    if (decoder.hasError()) {
        return {};
    }
    return m_shaper.entriesOfText(text, fields);
}
