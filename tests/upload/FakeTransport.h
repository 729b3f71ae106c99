// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "upload/UploadTransport.h"

#include <QList>
#include <QStringList>
#include <QTimer>
#include <memory>

/**
 * @brief A transport that answers from scripts, without a server: each request takes the next
 * scripted answer of its kind, a turn of the event loop later; with none left it hangs until
 * cancel(). `calls` lists what the flow asked for, in order.
 */
class FakeTransport final : public UploadTransport
{
    Q_OBJECT
public:
    using UploadTransport::UploadTransport;

    // The three answer lists are filled by the test and used up from the front, one entry per
    // request, by answerLater(). Each kind has its own queue, so a scripted upload answer never
    // serves a prepare().
    QList<ServiceReply> prepareAnswers;
    QList<ServiceReply> shortcutAnswers;
    QList<UploadResult> uploadAnswers;
    QStringList calls; ///< "prepare", "check SHORTCUT", "upload", "cancel"
    // The full requests behind the "upload" entries of calls, in the same order.
    QList<UploadRequest> uploads;

    void prepare(const QString& packageName, const QString&, const QString&) override
    {
        calls << QStringLiteral("prepare");
        lastPackageName = packageName;
        answerLater(prepareAnswers, &UploadTransport::prepareFinished);
    }
    void checkShortcut(const QString& shortcut) override
    {
        calls << QStringLiteral("check ") + shortcut;
        answerLater(shortcutAnswers, &UploadTransport::shortcutChecked);
    }
    // Accepts each request, even with no answer scripted. The caller then waits for an
    // uploadFinished that does not come until it cancels.
    bool upload(const UploadRequest& request) override
    {
        calls << QStringLiteral("upload");
        uploads << request;
        answerLater(uploadAnswers, &UploadTransport::uploadFinished);
        return true;
    }
    void cancel() override
    {
        calls << QStringLiteral("cancel");
        // Destroying the old context object makes Qt drop the zero timers bound to it, so no
        // answer arrives after a cancel. Answers already taken from their list are lost, not put
        // back. The new object serves the requests that follow.
        m_pending = std::make_unique<QObject>();
    }

    QString lastPackageName;

    /** Answers for an upload. */
    static UploadResult published(const QString& shortcut)
    {
        UploadResult result;
        result.httpStatus = 200;
        result.bodySent = true;
        result.hasAnswer = true;
        result.answer
            = { { "code", 0 }, { "message", "ok" }, { "data", QVariantMap { { "appShortcutUrl", shortcut } } } };
        // A fixed digest of 32 bytes, the length of a SHA-256.
        result.sha256 = QByteArray(32, '\x5a');
        result.fileBytes = 1000;
        return result;
    }
    static UploadResult answered(long status, const QVariantMap& answer)
    {
        UploadResult result;
        result.httpStatus = status;
        result.bodySent = true;
        result.hasAnswer = true;
        result.answer = answer;
        // A status outside 200 to 299 is a failure but keeps its answer: answered(500, map) gives
        // HttpStatus with hasAnswer set, which is how a server error with the service's own
        // envelope looks.
        if (status < 200 || status > 299) {
            result.failure = UploadResult::Failure::HttpStatus;
            result.error = QStringLiteral("status %1").arg(status);
        }
        return result;
    }
    // An HTTP answer without a readable envelope: hasAnswer stays at its default, and the failure
    // is HttpStatus whatever the status. A retryAfter of -1 means that no Retry-After was given.
    static UploadResult noEnvelope(long status, bool bodySent, int retryAfter = -1)
    {
        UploadResult result;
        result.httpStatus = status;
        result.bodySent = bodySent;
        result.retryAfterSeconds = retryAfter;
        result.failure = UploadResult::Failure::HttpStatus;
        result.error = QStringLiteral("status %1").arg(status);
        return result;
    }
    // No HTTP status is set, as the connection ended first. bodySent separates a loss after the
    // whole body from one before its end.
    static UploadResult cut(bool bodySent, UploadResult::Failure failure = UploadResult::Failure::Transport)
    {
        UploadResult result;
        result.bodySent = bodySent;
        result.failure = failure;
        result.error = bodySent ? QStringLiteral("no answer") : QStringLiteral("connection reset");
        return result;
    }

private:
    // Answer is deduced from both the list and the signal, so pairing a list with a signal of
    // another type does not compile.
    template <typename Answer>
    void answerLater(QList<Answer>& answers, void (UploadTransport::*signal)(const Answer&))
    {
        if (answers.isEmpty()) {
            return;
        }
        // Taken now and captured by value, so requests made before the timer fires get the next
        // entries and cannot change this answer.
        const Answer answer = answers.takeFirst();
        QTimer::singleShot(0, m_pending.get(), [this, signal, answer] { Q_EMIT(this->*signal)(answer); });
    }

    // Context of the pending timers. It dies with the transport, so no answer fires into a
    // destroyed object.
    std::unique_ptr<QObject> m_pending = std::make_unique<QObject>();
};
