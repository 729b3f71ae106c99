// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

/**
 * @brief A stand-in for xcodebuild: a shell script that prints a version for "-version" and
 * otherwise records its arguments (NUL-separated), notes whether a package stood at the
 * output path when it started, and writes the package when told to.
 */
class FakeXcodeBuild final
{
public:
    explicit FakeXcodeBuild(const QString& folder)
        : m_folder(folder)
    {
        QDir().mkpath(folder);
        QFile script(path());
        script.open(QIODevice::WriteOnly | QIODevice::Truncate);
        script.write(
            "#!/bin/sh\n"
            "here=$(dirname \"$0\")\n"
            "if [ \"$1\" = -version ]; then echo asked > \"$here/asked\"; cat \"$here/version\" 2>/dev/null; exit 0; "
            "fi\n"
            "printf '%s\\0' \"$@\" > \"$here/arguments\"\n"
            "out=$(cat \"$here/output\" 2>/dev/null)\n"
            "if [ -n \"$out\" ] && [ -e \"$out\" ]; then echo stale > \"$here/seen\"; else echo clean > "
            "\"$here/seen\"; fi\n"
            "[ -f \"$here/hold\" ] && while [ -f \"$here/hold\" ]; do sleep 0.05; done\n"
            "if [ -f \"$here/produce\" ] && [ -n \"$out\" ]; then printf 'PK' > \"$out\"; fi\n"
            "echo 'error: exportArchive: No signing certificate found' >&2\n"
            "exit 3\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString path() const { return m_folder + "/xcodebuild"; }
    void setVersionOutput(const QByteArray& text) { write("version", text); }
    /** The package path the script checks at its start and writes when it produces. */
    void setExpectedOutput(const QString& path) { write("output", path.toUtf8()); }
    void setProduces(bool produces) { produces ? write("produce", "1") : void(QFile::remove(m_folder + "/produce")); }
    /** While held, the tool keeps running. */
    void hold() { write("hold", "1"); }
    void release() { QFile::remove(m_folder + "/hold"); }

    bool ran() const { return QFile::exists(m_folder + "/arguments"); }
    /** Whether the tool was asked for its version. */
    bool versionAsked() const { return QFile::exists(m_folder + "/asked"); }
    QStringList arguments() const
    {
        QByteArray bytes = read("arguments");
        if (bytes.endsWith('\0')) {
            bytes.chop(1);
        }
        QStringList list;
        for (const QByteArray& part : bytes.split('\0')) {
            list << QString::fromUtf8(part);
        }
        return list;
    }
    /** "stale" when a package stood at the output path as the tool started, "clean" otherwise. */
    QString seenAtStart() const { return QString::fromUtf8(read("seen")).trimmed(); }
    void reset()
    {
        QFile::remove(m_folder + "/arguments");
        QFile::remove(m_folder + "/seen");
    }

private:
    void write(const char* name, const QByteArray& bytes) const
    {
        QFile file(m_folder + "/" + name);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    }
    QByteArray read(const char* name) const
    {
        QFile file(m_folder + "/" + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString m_folder;
};
