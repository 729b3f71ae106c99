// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/AndroidLogShaper.h"

#include "devicelog/DeviceLogFramer.h"

#include <QJsonValue>
#include <cstring>

namespace {
// Written as UTF-8 bytes, so that the entry does not depend on the encoding of the source file.
constexpr QByteArrayView kArrow = " \xe2\x86\x92 ";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

/** The decimal number at @p i (moved past it and the blanks after it); -1 when there is none. */
qint64 number(QByteArrayView text, qsizetype& i)
{
    qint64 value = 0;
    const qsizetype start = i;
    // Twelve digits at most, so the value cannot overflow. A thirteenth digit stays at i, where
    // the caller's next check meets it.
    while (i < text.size() && isDigit(text[i]) && i - start < 12) {
        value = value * 10 + (text[i] - '0');
        ++i;
    }
    if (i == start) {
        // Here i has not moved, so the caller still stands on the character that was no digit.
        return -1;
    }
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    return value;
}

bool fixedDigits(QByteArrayView text, std::initializer_list<int> digits)
{
    for (const int at : digits) {
        // The length is checked before the character, so a short text gives false and is not read
        // past its end.
        if (at >= text.size() || !isDigit(text[at])) {
            return false;
        }
    }
    return true;
}

/** @p text cut to at most @p limit bytes, between characters. */
qsizetype cutBetweenCharacters(QByteArrayView text, qsizetype limit)
{
    if (text.size() <= limit) {
        return text.size();
    }
    qsizetype cut = limit;
    // Back over the continuation bytes of the character that the cut would split.
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) {
        --cut;
    }
    // Going back to 0 would give an empty piece, and the loop in feed() would never get shorter; a
    // cut through a character is taken instead.
    return cut > 0 ? cut : limit;
}

QByteArray validUtf8(QByteArrayView bytes)
{
    const std::string valid = DeviceLogFramer::validUtf8(std::string_view(bytes.data(), std::size_t(bytes.size())));
    return QByteArray(valid.data(), qsizetype(valid.size()));
}
} // namespace

// A negative pid becomes JSON null, and the tag is left out altogether when the record has none.
QJsonObject DeviceLogRecord::toJson() const
{
    QJsonObject object { { QStringLiteral("date"), QString::fromUtf8(date) },
        { QStringLiteral("process"), QString::fromUtf8(process) },
        { QStringLiteral("pid"), pid >= 0 ? QJsonValue(pid) : QJsonValue() },
        { QStringLiteral("level"), QString::fromUtf8(level) },
        { QStringLiteral("message"), QString::fromUtf8(message) } };
    if (hasTag) {
        object.insert(QStringLiteral("tag"), QString::fromUtf8(tag));
    }
    return object;
}

// Finds the process id by the header and takes the last word of a row as the name. From "PID NAME"
// and " 1234 com.example.app" it stores 1234 with com.example.app. Names known before stay unless
// the list has the same id.
void AndroidProcessTable::applyProcessList(QByteArrayView ps)
{
    int pidColumn = -1;
    for (const QByteArray& raw : QByteArray::fromRawData(ps.data(), ps.size()).split('\n')) {
        const QList<QByteArray> words = raw.simplified().split(' ');
        if (words.size() < 2) {
            continue;
        }
        if (pidColumn < 0) {
            // A line without the word PID gives -1, so the next line is tried as the header; text
            // printed before the table does no harm.
            pidColumn = int(words.indexOf("PID"));
            continue;
        }
        // The id must have a word after it, or the id itself would be taken for the name.
        if (pidColumn >= words.size() - 1) {
            continue;
        }
        bool ok = false;
        const qint64 pid = words[pidColumn].toLongLong(&ok);
        if (ok && pid > 0) {
            m_names.insert(pid, validUtf8(words.constLast()));
        }
    }
}

// Learns names from the log itself. "Start proc 1234:com.example.app/u0a1" stores the name up to
// the slash under 1234; "Process com.example.app (pid 1234) has died" forgets it.
void AndroidProcessTable::applyEvent(QByteArrayView tag, QByteArrayView message)
{
    if (tag != "ActivityManager" && tag != "ActivityManagerService") {
        return;
    }
    static constexpr QByteArrayView kStart = "Start proc ";
    static constexpr QByteArrayView kDied = ") has died";
    if (message.startsWith(kStart)) {
        qsizetype i = kStart.size();
        const qint64 pid = number(message, i);
        if (pid <= 0 || i >= message.size() || message[i] != ':') {
            return;
        }
        const qsizetype start = i + 1;
        qsizetype end = start;
        while (end < message.size() && message[end] != '/' && message[end] != ' ') {
            ++end;
        }
        if (end > start) {
            m_names.insert(pid, validUtf8(message.sliced(start, end - start)));
        }
    } else if (message.startsWith("Process ")) {
        const qsizetype died = message.indexOf(kDied);
        // Searched backwards from the closing words, so a "(pid " earlier in the line is not taken
        // for the right one.
        const qsizetype open = died > 0 ? message.lastIndexOf("(pid ", died) : -1;
        if (open < 0) {
            return;
        }
        // 5 is the length of "(pid ", so i stands on the first digit.
        qsizetype i = open + 5;
        const qint64 pid = number(message, i);
        if (pid > 0) {
            // Its id may go to another process: that one's name is looked up again.
            m_names.remove(pid);
            m_asked.remove(pid);
        }
    }
}

QByteArray AndroidProcessTable::nameOf(qint64 pid) const
{
    const auto found = m_names.constFind(pid);
    // Without a name the number itself stands in, so an entry always has a process word.
    return found != m_names.cend() ? *found : QByteArray::number(pid);
}

AndroidLogShaper::AndroidLogShaper(QByteArray deviceName, QDate today)
    : m_device(std::move(deviceName))
    , m_today(today)
{
}

QByteArrayView AndroidLogShaper::levelName(char letter)
{
    // V joins D, and F joins E. The default also takes S, which parseThreadtime() lets through.
    switch (letter) {
    case 'V':
    case 'D':
        return "Debug";
    case 'I':
        return "Info";
    case 'W':
        return "Warning";
    case 'E':
    case 'F':
        return "Error";
    default:
        return "Info";
    }
}

// Checks the fixed columns of date and time, then walks over the two ids and the level to the tag.
// The results are views into the line, so they hold only as long as its bytes do. On false, parsed
// may be partly filled.
bool AndroidLogShaper::parseThreadtime(QByteArrayView line, Line& parsed)
{
    // "12-21 09:14:28.123  1234  1250 I ActivityManager: message"
    if (line.size() < 24 || !fixedDigits(line, { 0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16, 17 }) || line[2] != '-'
        || line[5] != ' ' || line[8] != ':' || line[11] != ':' || line[14] != '.') {
        return false;
    }
    parsed.date = line.first(5);
    parsed.time = line.sliced(6, 12);
    qsizetype i = 18;
    while (i < line.size() && isBlank(line[i])) {
        ++i;
    }
    parsed.pid = number(line, i);
    // The second number is checked but not kept; reading it also moves i on to the level letter.
    // The level and one more character must follow.
    if (parsed.pid < 0 || number(line, i) < 0 || i + 2 > line.size()) {
        return false;
    }
    parsed.level = line[i];
    if (!std::strchr("VDIWEFS", parsed.level) || (i + 1 < line.size() && line[i + 1] != ' ')) {
        return false;
    }
    i += 2;
    // The first ": " ends the tag, so later ones belong to the message. Without one, the rest of
    // the line is the tag and the message is empty.
    const qsizetype colon = line.indexOf(": ", i);
    qsizetype tagEnd = colon >= 0 ? colon : line.size();
    // An empty message leaves the line ending in ":".
    if (colon < 0 && line.endsWith(':')) {
        tagEnd = line.size() - 1;
    }
    qsizetype trimmed = tagEnd;
    // Blanks that pad the tag are cut: "Zygote  : hi" gives the tag "Zygote".
    while (trimmed > i && isBlank(line[trimmed - 1])) {
        --trimmed;
    }
    parsed.tag = line.sliced(i, trimmed - i);
    const qsizetype messageStart = colon >= 0 ? colon + 2 : line.size();
    parsed.message = line.sliced(messageStart);
    // Everything before the message. takeLine() compares it to tell whether two lines belong to
    // one message.
    parsed.head = line.first(messageStart);
    return true;
}

// Takes chunks cut at arbitrary places and splits them into lines. takeLine() gathers the lines
// into messages, closeMessage() queues them, and take() shapes them once their process can be
// named. An unfinished line waits in m_line for the next chunk or for flush().
void AndroidLogShaper::feed(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const auto* newline = static_cast<const char*>(std::memchr(bytes.data(), '\n', std::size_t(bytes.size())));
        const qsizetype take = newline ? newline - bytes.data() : bytes.size();
        if (m_line.isEmpty() && newline && take <= kMaxEntryBytes) {
            takeLine(bytes.first(take)); // the usual case: a whole line, no copy
        } else {
            m_line.append(bytes.first(take));
            // An overlong line goes on in pieces, so that m_line stays bounded even when no
            // newline comes. A later piece lacks the date and so usually becomes a plain entry.
            while (m_line.size() > kMaxEntryBytes) {
                const qsizetype cut = cutBetweenCharacters(m_line, kMaxEntryBytes);
                takeLine(QByteArrayView(m_line).first(cut));
                // Removed after takeLine(), whose view points into this buffer.
                m_line.remove(0, cut);
            }
            if (newline) {
                takeLine(m_line);
                m_line.clear();
            }
        }
        // Steps over the newline too: for "ab\ncd" take is 2, and the rest is "cd".
        bytes = bytes.sliced(newline ? take + 1 : take);
    }
}

void AndroidLogShaper::flush()
{
    // A line without its newline is taken as complete; what comes later starts a new line.
    if (!m_line.isEmpty()) {
        takeLine(m_line);
        m_line.clear();
    }
    closeMessage();
}

void AndroidLogShaper::takeLine(QByteArrayView line)
{
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    Line parsed;
    if (!parseThreadtime(line, parsed)) {
        if (line.isEmpty() || line.startsWith("--------- beginning of ")) {
            return; // logcat's own markers between its buffers
        }
        // The open message is queued first to keep the order. The plain line is then closed at
        // once, so nothing is joined to it.
        closeMessage();
        m_open = Message();
        m_open.plain = true;
        m_open.text = validUtf8(line);
        m_hasOpen = true;
        closeMessage();
        return;
    }
    // Logcat repeats the head for each line of a message. Two lines with the same head and the
    // messages "a" and "b" become one text "a\nb". If the sum with the newline passes the limit,
    // the second line starts a message of its own.
    if (m_hasOpen && !m_open.plain && parsed.head == m_open.head
        && m_open.text.size() + 1 + parsed.message.size() <= kMaxEntryBytes) {
        m_open.text += '\n';
        m_open.text += validUtf8(parsed.message);
        return;
    }
    closeMessage();
    m_open = Message();
    // Copied, because the parsed views point into the caller's chunk or into m_line, and neither
    // keeps its bytes.
    m_open.head = parsed.head.toByteArray();
    m_open.date = parsed.date.toByteArray();
    m_open.time = parsed.time.toByteArray();
    m_open.pid = parsed.pid;
    m_open.level = levelName(parsed.level).toByteArray();
    m_open.tag = validUtf8(parsed.tag);
    m_open.text = validUtf8(parsed.message);
    m_hasOpen = true;
}

void AndroidLogShaper::closeMessage()
{
    if (!m_hasOpen) {
        return;
    }
    // Makes a second call without a new message do nothing, so callers need not check first.
    m_hasOpen = false;
    m_ready.push_back(std::move(m_open));
    m_open = Message();
}

bool AndroidLogShaper::needsProcessList() const
{
    // Only the front counts, since entries leave in order. A plain one has no process to look up.
    return !m_ready.empty() && !m_ready.front().plain && m_processes.needsLookup(m_ready.front().pid);
}

void AndroidLogShaper::applyProcessList(QByteArrayView ps)
{
    m_processes.applyProcessList(ps);
    for (const Message& message : m_ready) {
        if (!message.plain) {
            // Marked whether or not the list named the id. A process that has already gone is in
            // no list, and its entry would otherwise hold up the queue.
            m_processes.markAsked(message.pid);
        }
    }
}

std::vector<DeviceLogRecord> AndroidLogShaper::take()
{
    std::vector<DeviceLogRecord> records;
    while (!m_ready.empty() && !needsProcessList()) {
        const Message& message = m_ready.front();
        if (!message.plain) {
            // Applied before the next entry is looked at, so a process whose start was just logged
            // gets its name without asking the device.
            m_processes.applyEvent(message.tag, message.text);
        }
        records.push_back(shape(message));
        m_ready.pop_front();
    }
    return records;
}

QByteArray AndroidLogShaper::fullDate(QByteArrayView monthDay, QByteArrayView time) const
{
    // Threadtime has no year: the device's date is taken as the latest one not after tomorrow.
    const int month = (monthDay[0] - '0') * 10 + (monthDay[1] - '0');
    const int day = (monthDay[3] - '0') * 10 + (monthDay[4] - '0');
    int year = m_today.year();
    // The extra day allows for a device whose clock is ahead. On 2 January "01-03" keeps this
    // year, while "12-31" would lie in the future and gets the year before.
    if (QDate(year, month, day).isValid() && QDate(year, month, day) > m_today.addDays(1)) {
        --year;
    }
    return QByteArray::number(year).rightJustified(4, '0') + '-' + monthDay.toByteArray() + 'T' + time.toByteArray();
}

// Builds the fields and the line of text, such as "09:14:28 phone com.example.app → <Info>
// ActivityManager: message". A plain message gets just its text and a newline, and its other
// fields keep their defaults.
DeviceLogRecord AndroidLogShaper::shape(const Message& message) const
{
    DeviceLogRecord record;
    record.message = message.text;
    if (message.plain) {
        record.entry = message.text + '\n';
        return record;
    }
    record.date = fullDate(message.date, message.time);
    record.pid = message.pid;
    record.process = m_processes.nameOf(message.pid);
    // A name holds no blank in an entry: the word before the arrow is the process.
    record.process.replace(' ', '_');
    record.level = message.level;
    record.tag = message.tag;
    record.hasTag = true;
    QByteArray& entry = record.entry;
    // 32 covers the fixed parts: 8 for the time, 7 for the longest level name, 5 for the arrow
    // with its blanks and 8 for the other signs make 28.
    entry.reserve(m_device.size() + record.process.size() + message.tag.size() + message.text.size() + 32);
    // Cuts the milliseconds from the line, "09:14:28.123" to "09:14:28"; they remain in
    // record.date.
    entry += QByteArrayView(message.time).first(8);
    entry += ' ';
    entry += m_device;
    entry += ' ';
    entry += record.process;
    entry += kArrow;
    entry += '<';
    entry += message.level;
    entry += "> ";
    entry += message.tag;
    entry += ": ";
    entry += message.text;
    entry += '\n';
    return record;
}
