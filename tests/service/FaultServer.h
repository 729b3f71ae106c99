// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>

/**
 * @brief An HTTPS server on 127.0.0.1 that records each request and answers what the test
 * says, including the answers a real service never gives (or none at all).
 */
class FaultServer final : public QTcpServer
{
    Q_OBJECT

public:
    struct Part
    {
        QByteArray name, fileName, contentType, data;
    };
    struct Received
    {
        QByteArray method, target;
        QMap<QByteArray, QByteArray> headers; ///< names in lower case
        QByteArray body;
        /** The form fields, from a URL-encoded or a multipart body. */
        QMap<QByteArray, QByteArray> fields() const;
        /** The parts of a multipart body, in order. */
        QList<Part> parts() const;
    };

    FaultServer(const QString& certificateFile, const QString& keyFile);
    bool listenLocal();
    QString host() const;

    /** The next answers: a raw HTTP response, written whole once the request is read. */
    void setAnswer(const QByteArray& raw) { m_answer = raw; }
    /** Answers the next request with @p raw, before the answer of setAnswer(); one each, in order. */
    void queueAnswer(const QByteArray& raw) { m_queue << raw; }
    /** Answers nothing at all (the connection stays open) while true. */
    void setStall(bool stall) { m_stall = stall; }
    /** Writes the answer one byte every @p intervalMs (0: whole). */
    void setDrip(int intervalMs) { m_dripMs = intervalMs; }
    /**
     * Answers with @p head (status line and headers) followed by @p bodyBytes of @p filler,
     * made as the client takes them, so that the server never holds the whole body.
     */
    void setStream(const QByteArray& head, qint64 bodyBytes, char filler = ' ')
    {
        m_streamHead = head;
        m_streamBytes = bodyBytes;
        m_filler = filler;
    }
    /** A complete response with a Content-Length and "Connection: close". */
    static QByteArray response(int status, const QByteArray& body,
        const QByteArray& contentType = QByteArrayLiteral("application/json"), const QByteArray& extraHeaders = {});

    QList<Received> requests;
    int disconnected = 0; ///< connections closed by the client or after an answer
    qint64 streamed = 0; ///< body bytes of setStream() written so far

Q_SIGNALS:
    void requestReceived();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void readFrom(QSslSocket* socket);
    void streamTo(QSslSocket* socket);
    void dripTo(QSslSocket* socket, const QByteArray& raw);

    QByteArray m_certificate, m_key;
    QByteArray m_answer;
    bool m_stall = false;
    QList<QByteArray> m_queue;
    int m_dripMs = 0;
    QByteArray m_streamHead;
    qint64 m_streamBytes = 0;
    char m_filler = ' ';
    QMap<QSslSocket*, QByteArray> m_buffers;
};
