// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <deque>
#include <vector>

/** @brief One shaped device log entry with its fields, as the log command writes it. */
struct DeviceLogRecord
{
    QByteArray date; ///< "2026-12-21T09:14:28.123" (the device's local time), or what the platform gives
    QByteArray process; ///< empty for a line of no known form
    qint64 pid = -1; ///< -1 when the platform's line does not give it
    QByteArray level; ///< "Debug", "Info", "Warning", "Error" (iOS: its own marker's word)
    QByteArray tag; ///< Android only
    bool hasTag = false;
    QByteArray message; ///< every line of the message, joined by newlines
    QByteArray entry; ///< the entry as the window shows it, ending with a newline

    /** date, process, pid, level, tag (where the platform has one), message. */
    QJsonObject toJson() const;
};

/**
 * @brief The process names of an Android device by process id: from its process list, and
 * from the system's own lines about processes that start and die (a process id can be
 * given to another process while the log runs).
 */
class AndroidProcessTable final
{
public:
    /** Reads `ps` output: the PID column named in its header, the name in the last column. */
    void applyProcessList(QByteArrayView ps);
    /** Follows ActivityManager's "Start proc PID:NAME/…" and "Process NAME (pid PID) has died". */
    void applyEvent(QByteArrayView tag, QByteArrayView message);

    /** Whether a look at the process list may still tell the name of @p pid. */
    bool needsLookup(qint64 pid) const { return !m_names.contains(pid) && !m_asked.contains(pid); }
    void markAsked(qint64 pid) { m_asked.insert(pid); }
    /** The name, or the id itself when no list tells it. */
    QByteArray nameOf(qint64 pid) const;

private:
    QHash<qint64, QByteArray> m_names;
    QSet<qint64> m_asked;
};

/**
 * @brief Turns the output of `adb logcat -v threadtime` into entries of the device log
 * window, in order: "HH:MM:SS Device process → <Level> tag: message".
 *
 * Threadtime lines ("MM-DD HH:MM:SS.mmm  PID  TID L TAG: message") give date, time, process
 * id, level letter (V and D are Debug, I Info, W Warning, E and F Error), tag and message.
 * logcat writes each line of a multi-line message with the same head; such lines stay one
 * entry. The process name comes from the device's process list: an entry whose process id
 * is not known yet waits (and every entry behind it, so the order stays) until the caller
 * has asked the device and handed over its list. Bytes that are not UTF-8 become U+FFFD; a
 * line longer than kMaxEntryBytes is cut between characters, and a message grown past it
 * goes on in a new entry.
 */
class AndroidLogShaper final
{
public:
    static constexpr qsizetype kMaxEntryBytes = 64 * 1024;

    explicit AndroidLogShaper(QByteArray deviceName, QDate today = QDate::currentDate());

    /** Takes the next bytes of logcat's output. */
    void feed(QByteArrayView bytes);
    /** The output went quiet or ended: the open message and any unfinished line are complete. */
    void flush();

    /** Entries ready to go, in order; stops before the first one whose process must be looked up. */
    std::vector<DeviceLogRecord> take();
    /** The next entry waits for the process list. */
    bool needsProcessList() const;
    /** The device's process list (`ps` output) has come: every waiting process id has been asked. */
    void applyProcessList(QByteArrayView ps);
    bool hasWaiting() const { return !m_ready.empty(); }

    AndroidProcessTable& processes() { return m_processes; }

    struct Line
    {
        QByteArrayView date; // "12-21"
        QByteArrayView time; // "09:14:28.123"
        qint64 pid = 0;
        char level = 0;
        QByteArrayView tag;
        QByteArrayView message;
        QByteArrayView head; // the line up to its message, the same for every line of one message
    };
    /** Parses one threadtime line (without its newline); false when it is of another form. */
    static bool parseThreadtime(QByteArrayView line, Line& parsed);
    /** The level word of a logcat level letter. */
    static QByteArrayView levelName(char letter);

private:
    struct Message
    {
        QByteArray head;
        QByteArray date;
        QByteArray time;
        qint64 pid = -1;
        QByteArray level;
        QByteArray tag;
        QByteArray text;
        bool plain = false; // a line of no known form
    };
    void takeLine(QByteArrayView line);
    void closeMessage();
    QByteArray fullDate(QByteArrayView monthDay, QByteArrayView time) const;
    DeviceLogRecord shape(const Message& message) const;

    QByteArray m_device;
    QDate m_today;
    QByteArray m_line;
    Message m_open;
    bool m_hasOpen = false;
    std::deque<Message> m_ready;
    AndroidProcessTable m_processes;
};
