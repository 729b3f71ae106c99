// SPDX-License-Identifier: GPL-3.0-or-later
#include "testsupport/DevService.h"

#include "account/SRLoginModel.h"
#include "platform/DefaultsStore.h"
#include "service/Configuration.h"
#include "service/NetworkAccess.h"
#include "testsupport/TestSupport.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>
#include <csignal>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace ZephTest {

// Only stores the settings. The process is launched by start(), after which use() can point this
// program at it.
DevService::DevService(const QStringList& extraArguments, bool giveDefaultApiKey)
    : m_extraArguments(extraArguments)
    , m_giveDefaultApiKey(giveDefaultApiKey)
{
}

DevService::~DevService()
{
    stop();
}

// Launches the service and reads its standard output until it names its port. On failure, error
// receives the reason followed by what the process has written to standard error so far.
bool DevService::start(QString* error)
{
    auto fail = [&](const QString& why) {
        if (error) {
            *error = why + QLatin1Char('\n') + QString::fromUtf8(m_stderr);
        }
        return false;
    };
    // Cleared so that a second start cannot pass off the values of an earlier run; the loop below
    // also relies on the port being 0.
    m_port = 0;
    m_caFile.clear();
    // Port 0 lets the system pick a free one, so the real number has to be read from the output.
    QStringList arguments { QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"),
        m_data.path() };
    if (m_giveDefaultApiKey) {
        arguments << QStringLiteral("--default-api-key") << Configuration::instance().defaultApiKey;
    }
    arguments += m_extraArguments;
#ifdef Q_OS_LINUX
    // A test that crashes must not leave its stand-in running.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    m_process.start(binaryPath(QStringLiteral("zeph-devservice")), arguments);
    if (!m_process.waitForStarted(10000)) {
        return fail(QStringLiteral("zeph-devservice did not start: ") + m_process.errorString());
    }
    static const QRegularExpression listening(
        QStringLiteral("^zeph-devservice: listening (https?)://127\\.0\\.0\\.1:(\\d+)$"));
    static const QRegularExpression ca(QStringLiteral("^zeph-devservice: ca (.+)$"));
    // One budget for the whole wait: each round gets only the time that is left, so a chatty
    // process cannot extend it.
    const QDeadlineTimer deadline(20000);
    bool https = false;
    while (m_port == 0 && !deadline.hasExpired()) {
        // Lines already buffered are tried first, because waitForReadyRead() waits for new data
        // and would not report them.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
        // Empties the buffer even after the port is found. The outer loop ends there, so the CA
        // line has to come before the listening line or be buffered along with it.
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            if (const auto match = ca.match(line); match.hasMatch()) {
                m_caFile = match.captured(1);
            } else if (const auto found = listening.match(line); found.hasMatch()) {
                m_port = found.captured(2).toUShort();
                https = found.captured(1) == QLatin1String("https");
            }
        }
    }
    m_stderr += m_process.readAllStandardError();
    // Plain http needs no certificate; for https a missing CA file counts as a failed start.
    if (m_port == 0 || (https && m_caFile.isEmpty())) {
        return fail(QStringLiteral("zeph-devservice did not report its port and CA file"));
    }
    return true;
}

// Call after start(), when the port and the CA file are known. The variables are set before the
// reload so that it can see them, and they hold for this whole process.
void DevService::use() const
{
    qputenv("ZEPH_SERVICE_HOST", host().toUtf8());
    qputenv("ZEPH_UPLOAD_HOST", host().toUtf8());
    qputenv("ZEPH_CA_CERTIFICATES", m_caFile.toUtf8());
    Configuration::reload();
}

// Asks the process to end with SIGTERM and tells whether it left with exit code 0. May be called
// again: a process that has already ended gives the result of its earlier exit.
bool DevService::stop()
{
    if (m_process.state() == QProcess::NotRunning) {
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    // Ten seconds of grace, then the process is killed, which counts as a failure whatever its
    // exit status.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
        return false;
    }
    m_stderr += m_process.readAllStandardError();
    const bool clean = m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    // Sanitizer reports lead to the warning even when the exit was clean, but the return value
    // depends on the exit alone.
    if (!clean || m_stderr.contains("Sanitizer") || m_stderr.contains("runtime error")) {
        qWarning().noquote() << "zeph-devservice did not end cleanly:" << QString::fromUtf8(m_stderr.right(4000));
    }
    return clean;
}

// Sends no signal, unlike stop(): it waits for a process that is expected to end by itself, and
// returns false if it is still running after msecs.
bool DevService::waitForEnd(int msecs)
{
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(msecs)) {
        return false;
    }
    m_stderr += m_process.readAllStandardError();
    return true;
}

// Reading empties the pipe, so the text is collected in m_stderr and each call returns everything
// gathered so far.
QByteArray DevService::log()
{
    m_stderr += m_process.readAllStandardError();
    return m_stderr;
}

// Sends a form and waits for the answer in a local event loop, so other events of the calling
// thread are handled meanwhile.
QVariantMap DevService::post(const QString& path, const QVariantMap& form, int* httpStatus)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("%1://%2/%3").arg(scheme(), host(), path)));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(m_caFile));
    request.setSslConfiguration(ssl);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QByteArray body;
    // Keys and values are escaped separately, so an "&" or "=" inside a value cannot split a
    // field. The map is sorted by key: email "a@b" and name "x y" become "email=a%40b&name=x%20y".
    for (auto it = form.cbegin(); it != form.cend(); ++it) {
        body += (body.isEmpty() ? "" : "&") + it.key().toUtf8().toPercentEncoding() + '='
            + it.value().toString().toUtf8().toPercentEncoding();
    }
    QNetworkReply* reply = manager.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the wait after 20 seconds if finished never comes. With no response by then, the status
    // is 0 and the returned map empty.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    if (httpStatus) {
        *httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    // Anything but a JSON object also turns into an empty map.
    const QVariantMap answer = QJsonDocument::fromJson(reply->readAll()).object().toVariantMap();
    delete reply;
    return answer;
}

// Registers the account and then logs in to it, since the caller needs the data of the login
// answer. A non-zero code from either step gives an empty map.
QVariantMap DevService::createUser(const QString& email, const QString& password, const QString& name)
{
    const QString key = Configuration::instance().defaultApiKey;
    const QVariantMap registered = post(QStringLiteral("apiv1/user/register"),
        { { "_api_key", key }, { "email", email }, { "name", name }, { "password", password } });
    if (registered.value(QStringLiteral("code")).toInt() != 0) {
        return {};
    }
    const QVariantMap login = post(
        QStringLiteral("apiv1/user/login"), { { "_api_key", key }, { "email", email }, { "password", password } });
    return login.value(QStringLiteral("code")).toInt() == 0 ? login.value(QStringLiteral("data")).toMap()
                                                            : QVariantMap();
}

QVariantMap DevService::signInAs(const QString& email, const QString& password, const QString& name)
{
    const QVariantMap user = createUser(email, password, name);
    // An empty map means there is no user, and the stored login is then left as it was.
    if (!user.isEmpty()) {
        SRLoginModel::setLoginWithUId(user.value("userKey").toString(), user.value("userAPIKey").toString(), user);
        DefaultsStore::standard().sync();
    }
    return user;
}

} // namespace ZephTest
