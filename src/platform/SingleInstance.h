// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QLocalServer;
class QLockFile;

/**
 * @brief One running program per user: a second start asks the first to show itself and ends.
 */
class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    /** @p name defaults to one per user; tests give a name of their own. */
    explicit SingleInstance(const QString& name = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    /**
     * True when this process is the one running program; it then listens for later starts.
     * False when another one runs: that one has been asked to open @p files (absolute
     * paths) and to reopen its window.
     */
    bool start(const QStringList& files = {});

    /** The most a later start may send; the rest of a longer request is dropped. */
    static constexpr qint64 kMaxRequest = qint64(64) * 1024;

Q_SIGNALS:
    /** A later start asked this program to bring its main window back. */
    void reopenRequested();
    /** A later start was given @p file to open. */
    void openRequested(const QString& file);

private:
    bool askRunningInstance(const QStringList& files) const;
    void answer(class QLocalSocket* socket);
    /** Takes the per-user lock; false while another running program holds it. */
    bool tryLock();

    QString m_socketPath;
    QString m_lockPath;
#ifdef Q_OS_UNIX
    int m_lockFd = -1; ///< held with flock(): the system lets go of it when the process ends
#else
    std::unique_ptr<QLockFile> m_lock;
#endif
    std::unique_ptr<QLocalServer> m_server;
};
