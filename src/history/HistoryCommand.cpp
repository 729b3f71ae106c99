// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryCommand.h"

#include "account/SRLoginModel.h"
#include "formats/Utf8.h"

#include <QCommandLineParser>
#include <QFileDevice>
#include <QTextStream>
#include <algorithm>
#include <array>

namespace {

using Field = UploadHistory::Field;

// Threshold at which Output hands its gathered bytes on. It is checked only between lines, so the
// buffer can pass it by up to one whole line.
constexpr qsizetype kFlushBytes = qsizetype(64) * 1024;

// Works on whole code points, so characters outside the 16-bit range must already be joined from
// their surrogate pairs, as displayWidth() does with toUcs4().
bool isWide(char32_t c)
{
    // The wide ranges of East Asian Width that names in this list can hold: CJK, kana, Hangul, full-width forms.
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF)
        || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF)
        || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F)
        || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F)
        || (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

/** Tabs and line breaks of a description or name would break the table's rows. */
QString oneLine(QString text)
{
    // Each offending character becomes exactly one space, so a CR LF pair leaves two. The text
    // came by value, so the caller's string stays as it was.
    for (QChar& ch : text) {
        if (ch.category() == QChar::Other_Control || ch == QChar::LineSeparator || ch == QChar::ParagraphSeparator) {
            ch = u' ';
        }
    }
    return text;
}

// Pads by display columns, not by characters: a name of two CJK characters padded to 6 gets two
// spaces, since it already fills four columns. Text wider than the column is kept whole; the max()
// keeps the count from going negative.
QString padded(const QString& text, int width)
{
    return text + QString(std::max(0, width - HistoryCommand::displayWidth(text)), u' ');
}

// Builds the decimal text from the last digit backwards and appends it in one go: -42 stores '2',
// '4', then '-', and the tail of the array reads "-42".
void appendNumber(qint64 value, QByteArray* out)
{
    char digits[24];
    int at = sizeof digits;
    const bool negative = value < 0;
    // The negation is done in unsigned arithmetic because the lowest qint64 has no positive
    // counterpart. Its 19 digits and the sign still fit the 24 bytes.
    quint64 rest = negative ? 0 - quint64(value) : quint64(value);
    // The body runs at least once, so that 0 comes out as "0" and not as nothing.
    do {
        digits[--at] = char('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (negative) {
        digits[--at] = '-';
    }
    out->append(digits + at, qsizetype(sizeof digits) - at);
}

// Fills exactly count characters from the right with leading zeros and writes no terminator: 7
// with count 2 gives "07". The value must not be negative, and digits beyond count are dropped
// (1234 with count 2 gives "34").
void appendDigits(int value, int count, char* at)
{
    for (int i = count - 1; i >= 0; --i) {
        at[i] = char('0' + value % 10);
        value /= 10;
    }
}

/** The output of a listing: bytes gathered and written in large pieces, to a device or a string. */
class Output final
{
public:
    explicit Output(QTextStream& out)
        : m_out(out)
    {
        // flush() below writes to the device behind the stream's back, so text the stream still
        // holds has to go out first or it would appear after the listing.
        m_out.flush();
        m_buffer.reserve(kFlushBytes + 4096);
    }
    // Writes the remainder that never reached kFlushBytes; a short listing is written only here or
    // by an explicit flush().
    ~Output() { flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    QByteArray* buffer() { return &m_buffer; }
    // To be called after a complete line. Pieces therefore end at line ends, and no UTF-8 sequence
    // is cut in two when flush() has to decode the bytes.
    void lineDone()
    {
        if (m_buffer.size() >= kFlushBytes) {
            flush();
        }
    }
    void flush()
    {
        if (m_buffer.isEmpty()) {
            return;
        }
        // A stream over a QString has no device, so there the bytes are decoded and go through the
        // stream itself.
        if (QIODevice* device = m_out.device()) {
            device->write(m_buffer);
            // A file device may keep its own buffer; flushing it passes each piece on to the
            // system at once.
            if (auto* file = qobject_cast<QFileDevice*>(device)) {
                file->flush();
            }
        } else {
            m_out << QString::fromUtf8(m_buffer);
        }
        m_buffer.clear();
    }

private:
    QTextStream& m_out;
    QByteArray m_buffer;
};

QString text(const UploadHistory::Rows& row, Field field)
{
    const QByteArrayView bytes = row.text(field);
    return QString::fromUtf8(bytes.data(), bytes.size());
}

/** The page for a row that was published (or may be), the quoted failure of one that was not. */
QString detailCell(const UploadHistory::Rows& row)
{
    // Compares the stored number directly. A failed upload without a message gives an empty cell
    // instead of an empty pair of quotes.
    if (row.integer(Field::Outcome) == UploadRecord::Failed) {
        const QString message = oneLine(text(row, Field::Message));
        return message.isEmpty() ? QString() : QStringLiteral("\"%1\"").arg(message);
    }
    return oneLine(text(row, Field::PageUrl));
}

UploadRecord::Outcome outcomeOf(const UploadHistory::Rows& row)
{
    return UploadRecord::outcomeOf(row.integer(Field::Outcome));
}

QString versionCell(const UploadHistory::Rows& row)
{
    const QString version = oneLine(text(row, Field::Version));
    const QString build = oneLine(text(row, Field::Build));
    // The two-argument arg() fills both places in one pass, so a "%2" inside the version text is
    // not replaced by the build.
    return build.isEmpty() ? version : QStringLiteral("%1 (%2)").arg(version, build);
}

} // namespace

HistoryCommand::HistoryCommand()
    : Command(QStringLiteral("history"), QStringLiteral("list this user's uploads from this computer, newest first"))
{
    setSignsWithStoredLogin();
    addOption({ QStringLiteral("json"), QStringLiteral("one JSON object per upload and line, instead of a table") });
    // The 20 is only help text: optionsFrom() leaves the preset in Options alone when the option
    // is absent, so the two have to change together.
    addOption({ QStringLiteral("limit"), QStringLiteral("at most N uploads (20 unless given)"), QStringLiteral("N") });
    addOption({ QStringLiteral("app"), QStringLiteral("only the app with this bundle identifier or package name"),
        QStringLiteral("ID") });
    setNotes(
        QStringLiteral("An upload that failed shows the service's reason instead of a page address (no pageUrl\n"
                       "with --json, its reason as message).\n"
                       "Exit status: 0 listed, 1 the history cannot be read, 2 bad arguments, 5 not signed in.\n"));
}

int HistoryCommand::displayWidth(const QString& text)
{
    int width = 0;
    // toUcs4() joins surrogate pairs, so a character stored as two QChars is counted once.
    for (const char32_t c : text.toUcs4()) {
        width += isWide(c) ? 2 : 1;
    }
    return width;
}

// Copies runs of bytes that need no change in one append and breaks the run only at a byte that
// must be replaced. For a"b, the quote at index 1 first flushes "a", then writes the escape and
// sets plainFrom to 2; the last flush adds "b".
void HistoryCommand::appendJsonString(QByteArrayView utf8, QByteArray* out)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const qsizetype size = utf8.size();
    out->append('"');
    qsizetype plainFrom = 0;
    qsizetype i = 0;
    // Appends the pending run from plainFrom up to, but without, position i. It doesn't move
    // plainFrom, so whoever calls it in the loop must do that next.
    const auto flushPlain = [&] {
        if (i > plainFrom) {
            out->append(reinterpret_cast<const char*>(p + plainFrom), i - plainFrom);
        }
    };
    while (i < size) {
        const unsigned char c = p[i];
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const auto length = qsizetype(Utf8::characterLength(p + i, std::size_t(size - i)));
            if (length > 0) {
                i += length;
                continue;
            }
            flushPlain();
            out->append("\xEF\xBF\xBD"); // U+FFFD, as a text reader shows a malformed byte
            // Only one byte is skipped, so decoding can pick up again at the very next byte.
            plainFrom = ++i;
            continue;
        }
        flushPlain();
        switch (c) {
        case '"':
            out->append("\\\"");
            break;
        case '\\':
            out->append("\\\\");
            break;
        case '\b':
            out->append("\\b");
            break;
        case '\f':
            out->append("\\f");
            break;
        case '\n':
            out->append("\\n");
            break;
        case '\r':
            out->append("\\r");
            break;
        case '\t':
            out->append("\\t");
            break;
        default: {
            const char escaped[] = { '\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF] };
            out->append(escaped, sizeof escaped);
        }
        }
        plainFrom = ++i;
    }
    flushPlain();
    out->append('"');
}

void HistoryCommand::appendIsoTime(qint64 msecs, QByteArray* out)
{
    // The civil date of a day count (Howard Hinnant's days_from_civil inverted), without a time zone.
    constexpr qint64 kDay = 86'400'000;
    qint64 days = msecs / kDay;
    qint64 rest = msecs % kDay;
    // Division truncates towards zero, so times before 1970 need a step down to the day they lie
    // in: -1 ms gives day 0 and rest -1, corrected to day -1 and rest 86,399,999, which prints as
    // 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    // Counts days from 1 March of year 0, so that a leap day falls at the end of its counting
    // year. An era is 400 years, 146,097 days; the subtraction for negative z makes the division
    // round down.
    const qint64 z = days + 719'468;
    const qint64 era = (z >= 0 ? z : z - 146'096) / 146'097;
    const qint64 dayOfEra = z - era * 146'097;
    // Takes out the leap days before dividing by 365. For 1970-01-01, dayOfEra is 135,080, and
    // (135,080 - 92 + 3 - 0) / 365 gives year 369 of era 4.
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Month counted from March as 0, since the lengths from March on repeat in groups of five
    // months with 153 days. Day 306 gives 10, which is January, with day 1.
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the counting year that began the March before, hence the
    // added 1: 369 + 1600 + 1 = 1970.
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    // The template below has room for four year digits only, and appendDigits() would silently cut
    // a longer year.
    if (year < 0 || year > 9999) {
        out->append(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toString(Qt::ISODateWithMs).toUtf8());
        return;
    }
    // The punctuation is already in place; the calls below overwrite just the zeros at fixed
    // offsets, so the offsets depend on this layout.
    char text[] = "0000-00-00T00:00:00.000Z";
    appendDigits(int(year), 4, text);
    appendDigits(month, 2, text + 5);
    appendDigits(day, 2, text + 8);
    appendDigits(int(rest / 3'600'000), 2, text + 11);
    appendDigits(int(rest / 60'000 % 60), 2, text + 14);
    appendDigits(int(rest / 1000 % 60), 2, text + 17);
    appendDigits(int(rest % 1000), 3, text + 20);
    out->append(text, qsizetype(sizeof text) - 1);
}

void HistoryCommand::appendJsonLine(const UploadHistory::Rows& row, QByteArray* line)
{
    // The keys in the order that scripts saw them so far (alphabetical).
    const auto string = [&row, line](const char* key, Field field) {
        // The key is appended unescaped and brings its own punctuation: the first one opens the
        // object, the others start with their comma. A new first key has to take over the brace.
        line->append(key);
        appendJsonString(row.text(field), line);
    };
    const auto number = [&row, line](const char* key, Field field) {
        line->append(key);
        appendNumber(row.integer(field), line);
    };
    const UploadRecord::Outcome outcome = outcomeOf(row);
    string("{\"appName\":", Field::AppName);
    string(",\"build\":", Field::Build);
    string(",\"description\":", Field::Description);
    number(",\"durationMs\":", Field::DurationMs);
    string(",\"fileName\":", Field::FileName);
    string(",\"filePath\":", Field::FilePath);
    number(",\"fileSize\":", Field::FileSize);
    number(",\"id\":", Field::Id);
    string(",\"identifier\":", Field::Identifier);
    number(",\"installType\":", Field::InstallType);
    string(",\"message\":", Field::Message);
    line->append(",\"outcome\":\"");
    line->append(UploadRecord::outcomeNameLatin1(outcome));
    line->append('"');
    // A page that was never published leads nowhere.
    if (outcome != UploadRecord::Failed) {
        // Since the comma is part of the key, leaving this member out keeps the object valid.
        string(",\"pageUrl\":", Field::PageUrl);
    }
    string(",\"platform\":", Field::Platform);
    number(",\"retries\":", Field::Retries);
    string(",\"sha256\":", Field::Sha256);
    string(",\"shortcut\":", Field::ShortLink);
    line->append(",\"uploadedAt\":\"");
    appendIsoTime(row.integer(Field::UploadedAt), line);
    line->append('"');
    string(",\"version\":", Field::Version);
    line->append("}\n");
}

// Returns the problem, or an empty string when the options are good. After a problem the limit may
// already be overwritten, so the options must not be used.
QString HistoryCommand::optionsFrom(const QCommandLineParser& parser, Options* options)
{
    options->json = parser.isSet(QStringLiteral("json"));
    if (const std::optional<QString> limit = CommandParsing::value(parser, QStringLiteral("limit"))) {
        bool ok = false;
        options->limit = limit->toInt(&ok);
        // toInt() also reports failure for numbers too large for an int; 0 and negative numbers
        // parse well and are caught by the second test.
        if (!ok || options->limit < 1) {
            return QStringLiteral("--limit takes a whole number of at least 1");
        }
    }
    options->app = CommandParsing::value(parser, QStringLiteral("app")).value_or(QString());
    return {};
}

QString HistoryCommand::parse(const QStringList& arguments, Options* options)
{
    // Made only for its option definitions, so that parsing here follows the same list as the
    // command itself.
    const HistoryCommand command;
    QCommandLineParser parser;
    CommandParsing::prepare(parser, command.options());
    QString problem = CommandParsing::parse(parser, arguments);
    if (problem.isEmpty() && !parser.positionalArguments().isEmpty()) {
        problem = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().constFirst());
    }
    return problem.isEmpty() ? optionsFrom(parser, options) : problem;
}

ExitStatus HistoryCommand::run(const QCommandLineParser& parser, QTextStream& out, QTextStream& err)
{
    Options options;
    const QString problem = optionsFrom(parser, &options);
    if (!problem.isEmpty()) {
        err << usageError(problem) << '\n';
        return ExitStatus::BadArguments;
    }
    return list(options, out, err);
}

// Checks the limit and the sign-in, opens the history, then prints the account's rows as JSON
// lines or as a table. Messages go to err, so out carries nothing but the listing.
ExitStatus HistoryCommand::list(const Options& options, QTextStream& out, QTextStream& err)
{
    const auto failure = [&err](ExitStatus status, const QString& problem) {
        err << "zeph-uploader: history: " << problem << '\n';
        err.flush();
        return status;
    };
    // Checked again because Options can also be filled without optionsFrom().
    if (options.limit < 1) {
        return failure(ExitStatus::BadArguments, QStringLiteral("--limit takes a whole number of at least 1"));
    }
    if (!SRLoginModel::isLogged()) {
        return failure(ExitStatus::NotSignedIn,
            QStringLiteral(
                "not signed in (the history is kept per account; sign in with the window or upload --email)"));
    }
    UploadHistory history(options.historyPath.isEmpty() ? UploadHistory::defaultPath() : options.historyPath);
    if (!history.isOpen()) {
        return failure(ExitStatus::Failed, QStringLiteral("cannot read the upload history at %1").arg(history.path()));
    }
    if (history.isReadOnly()) {
        err << "zeph-uploader: history: written by a newer version of zeph-uploader; shown read-only\n";
    }
    UploadHistory::Query query;
    query.account = SRLoginModel::currentUid().toString();
    query.identifier = options.app;
    query.limit = options.limit;
    // One read transaction: the table's two passes see the same rows.
    const UploadHistory::ReadTransaction snapshot(history);
    const std::unique_ptr<UploadHistory::Rows> rows = history.rows(query);
    if (!rows) {
        return failure(ExitStatus::Failed, QStringLiteral("cannot read the upload history at %1").arg(history.path()));
    }
    if (options.json) {
        // Lives only in this branch, so its destructor has written the last lines before any read
        // error is reported below.
        Output output(out);
        while (rows->next()) {
            appendJsonLine(*rows, output.buffer());
            output.lineDone();
        }
    } else {
        // The first pass measures the columns, the second writes them: nothing is kept between rows.
        using Row = std::array<QString, 5>;
        const Row header { QStringLiteral("TIME"), QStringLiteral("NAME"), QStringLiteral("VERSION"),
            QStringLiteral("OUTCOME"), QStringLiteral("DETAIL") };
        // The last column is neither measured nor padded, so its entry stays 0 and lines get no
        // trailing spaces.
        std::array<int, 5> widths {};
        const auto cells = [](const UploadHistory::Rows& row) {
            // The table shows local time to the minute, whereas the JSON form gives UTC with
            // milliseconds.
            return Row { QDateTime::fromMSecsSinceEpoch(row.integer(Field::UploadedAt), Qt::UTC)
                             .toLocalTime()
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                oneLine(text(row, Field::AppName)), versionCell(row), UploadRecord::outcomeName(outcomeOf(row)),
                detailCell(row) };
        };
        const auto measure = [&widths](const Row& row) {
            for (size_t i = 0; i + 1 < row.size(); ++i) {
                widths[i] = std::max(widths[i], HistoryCommand::displayWidth(row[i]));
            }
        };
        const auto write = [&out, &widths](const Row& row) {
            QString line;
            for (size_t i = 0; i < row.size(); ++i) {
                line += i + 1 < row.size() ? padded(row[i], widths[i]) + QStringLiteral("  ") : row[i];
            }
            out << line << '\n';
        };
        // Including the header keeps each column at least as wide as its title, even when no row
        // follows.
        measure(header);
        while (rows->next()) {
            measure(cells(*rows));
        }
        // If the measuring pass broke off, no table is printed at all. A failure in the second
        // pass, or in JSON output, can leave rows already written.
        if (!rows->failed()) {
            rows->rewind();
            write(header);
            while (rows->next()) {
                write(cells(*rows));
            }
        }
    }
    out.flush();
    // next() ending the loop doesn't tell the end of the rows from a read error, so that is asked
    // here for both forms.
    if (rows->failed()) {
        return failure(ExitStatus::Failed,
            QStringLiteral("the upload history at %1 cannot be read to its end").arg(history.path()));
    }
    return ExitStatus::Success;
}
