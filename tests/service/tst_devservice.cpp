// SPDX-License-Identifier: GPL-3.0-or-later
#include "PackageFixtures.h"
#include "account/SRLoginModel.h"
#include "platform/Resources.h"
#include "service/CloudClient.h"
#include "service/Configuration.h"
#include "service/NetworkAccess.h"
#include "testsupport/DevService.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHttpMultiPart>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QSettings>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {
/** Answers of one service operation. */
class Answer : public QObject
{
    Q_OBJECT
public:
    // Set by either slot and polled by call(). If neither slot runs in time, done and ok both stay
    // false and failure stays empty, so a timeout reads as a failure without a code.
    bool done = false;
    bool ok = false;
    QVariantMap data;
    QVariantMap failure;
    // The client is given the names "success" and "error" as text, so both methods must stay
    // invokable and keep these names. A value that is not a map leaves data empty.
    Q_INVOKABLE void success(const QVariant& value)
    {
        done = ok = true;
        data = value.toMap();
    }
    Q_INVOKABLE void error(const QVariantMap& value)
    {
        done = true;
        failure = value;
    }
};

/** Runs one operation of a fresh client to its answer. */
template <typename Operation>
std::unique_ptr<Answer> call(Operation operation)
{
    auto answer = std::make_unique<Answer>();
    auto client = CloudClient::getInstance();
    operation(client.get(), answer.get());
    QEventLoop loop;
    QTimer poll;
    // The flag is polled instead of quitting the loop from the slots. An answer that arrives
    // inside operation(), before exec() starts, would make such a quit go unheard, and the call
    // would then wait for the full timeout.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (answer->done) {
            loop.quit();
        }
    });
    poll.start(5);
    // Gives up after 20 seconds so that a lost answer fails one test instead of hanging the run.
    // The caller then gets an Answer with ok false.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return answer;
}

/** Modes of @p dir and of everything in it that are not 0700 for folders and 0600 for files. */
QStringList notPrivate(const QString& dir)
{
    QStringList found;
    auto check = [&](const QString& path) {
        struct stat info
        {
        };
        // lstat() looks at a link itself and not at its target, and links are skipped because
        // their own mode bits say nothing about access. A path that has vanished since it was
        // listed is skipped too.
        if (lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISLNK(info.st_mode)) {
            return;
        }
        // The mask 07777 keeps the set-id and sticky bits, so they count as a deviation too. A
        // file of mode 0644 is reported as its path followed by "644", the mode in octal.
        const mode_t wanted = S_ISDIR(info.st_mode) ? 0700 : 0600;
        if ((info.st_mode & 07777) != wanted) {
            found << QStringLiteral("%1 %2").arg(path).arg(info.st_mode & 07777, 0, 8);
        }
    };
    // The iterator lists what is inside the folder but not the folder itself, so the top is
    // checked separately.
    check(dir);
    QDirIterator it(
        dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        check(it.next());
    }
    return found;
}

/** A TLS connection to the stand-in that sends the head of a request one header line at a time. */
class SlowClient : public QObject
{
public:
    /** Over TLS, or with @p plain over plain HTTP. */
    explicit SlowClient(quint16 port, bool plain = false)
        : plain(plain)
    {
        // Sends the request line and nothing more. Since no blank line follows here or in
        // nextLine(), the head stays unfinished for as long as the connection lives. started is
        // set after the write, so that nextLine() cannot put a header in front of the request
        // line.
        const auto begin = [this] {
            socket.write("GET /help HTTP/1.1\r\n");
            started = true;
        };
        connect(&socket, &QSslSocket::disconnected, this, [this] { closed = true; });
        if (plain) {
            // Without TLS the request may start once TCP is connected. In the other branch it has
            // to wait for encrypted(), because connected() comes before the handshake.
            connect(&socket, &QSslSocket::connected, this, begin);
            socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        } else {
            // The configuration has to be in place before the connection starts, since the
            // handshake uses it.
            socket.setSslConfiguration(NetworkAccess::sslConfiguration());
            connect(&socket, &QSslSocket::encrypted, this, begin);
            socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        }
    }
    void nextLine()
    {
        // A timer of the test calls this at any moment, also before the handshake is over and
        // after the service has hung up; in both cases nothing is written or counted.
        if (started && socket.state() == QAbstractSocket::ConnectedState) {
            socket.write("X-Slow: " + QByteArray::number(++lines) + "\r\n");
        }
    }
    /** Connected, its first line sent whole. */
    bool sending() const { return started && socket.encryptedBytesToWrite() == 0 && socket.bytesToWrite() == 0; }
    const bool plain;
    QSslSocket socket;
    bool started = false; ///< past the handshake, the request line written
    bool closed = false;
    // Number of header lines written so far. It is raised before use, so the first line reads
    // "X-Slow: 1".
    int lines = 0;
};

/** An .ipa as the stand-in reads it: Payload/<name>.app/Info.plist and its icon. */
QByteArray makeIpa(const QString& path, const QString& bundleId, const QString& version, const QString& build)
{
    const QByteArray plist = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                            "<key>CFBundleIdentifier</key><string>%1</string>"
                                            "<key>CFBundleShortVersionString</key><string>%2</string>"
                                            "<key>CFBundleVersion</key><string>%3</string>"
                                            "<key>CFBundleIcons</key><dict><key>CFBundlePrimaryIcon</key><dict>"
                                            "<key>CFBundleIconFiles</key><array><string>AppIcon60x60</string></array>"
                                            "</dict></dict></dict></plist>\n")
                                 .arg(bundleId, version, build)
                                 .toUtf8();
    QImage icon(8, 8, QImage::Format_ARGB32);
    icon.fill(Qt::blue);
    // The picture is encoded in memory, so the bytes put into the archive are the same ones that
    // are returned. Tests compare them with what the service hands out as icon.png.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    icon.save(&buffer, "PNG");

    // The folder is Demo.app for any bundle identifier. Packages made here therefore differ in
    // their Info.plist and not in their paths.
    Fixtures::writeZip(path,
        { Fixtures::file("Payload/Demo.app/Info.plist", plist),
            Fixtures::file("Payload/Demo.app/AppIcon60x60@2x.png", png),
            Fixtures::file("Payload/Demo.app/Demo", QByteArray(200000, 'x')) });
    return png;
}

/** Reads one HTTP answer (its head and a body of its Content-Length), or what came until the socket closed. */
QByteArray readAnswer(QSslSocket& socket, int msecs)
{
    QByteArray answer;
    const QDeadlineTimer deadline(msecs);
    // Tells whether the head and the announced body are in. Until the blank line has come nothing
    // is complete; without a Content-Length the body counts as empty and the end of the head
    // completes the answer.
    const auto complete = [&] {
        const qsizetype end = answer.indexOf("\r\n\r\n");
        if (end < 0) {
            return false;
        }
        // Lower case makes the search independent of how the header is spelled. The added line end
        // gives the last header a '\r' to stop at too, as the cut at the blank line took it away.
        const QByteArray head = answer.left(end).toLower() + "\r\n";
        const qsizetype at = head.indexOf("content-length: ");
        // The name with its colon and space is 16 characters long. For "content-length: 42\r" the
        // text from at + 16 up to the '\r' is two characters, "42".
        const qint64 length = at < 0 ? 0 : head.mid(at + 16, head.indexOf('\r', at) - at - 16).trimmed().toLongLong();
        return answer.size() - end - 4 >= length;
    };
    while (!complete() && !deadline.hasExpired()) {
        // Buffered bytes are looked at first, because waitForReadyRead() reports new data and
        // would sit out the deadline over data already received. A failed wait ends the loop here
        // once the connection is gone; while it is still open, the deadline ends it.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))
            && socket.state() != QAbstractSocket::ConnectedState) {
            // The peer may have sent its last bytes together with the close, so they are collected
            // before leaving.
            answer += socket.readAll();
            break;
        }
        answer += socket.readAll();
    }
    return answer;
}

QVariantMap jsonOf(const QByteArray& answer)
{
    // The 4 skips the blank line after the head. A body that is not a JSON object gives an empty
    // map, whose code reads as 0 like a success, so callers check the status line first.
    return QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object().toVariantMap();
}

/** The text fields of an upload as multipart parts, and the head of its file part. */
QByteArray multipartHead(const QMap<QString, QString>& fields, const QByteArray& boundary)
{
    // Builds the body up to the point where the file's bytes begin. The caller appends those bytes
    // and the closing boundary, and counts both in the Content-Length.
    QByteArray head;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + it.key().toUtf8() + "\"\r\n\r\n"
            + it.value().toUtf8() + "\r\n";
    }
    // The file part comes last, so the service has the text fields before the first byte of the
    // package.
    return head + "--" + boundary
        + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"Demo.ipa\"\r\n"
          "Content-Type: application/iphone-package-archive\r\n\r\n";
}

// Blocks until the handshake is done, for at most 10 seconds, and returns null if it fails.
// Callers verify the pointer before they write to it.
std::unique_ptr<QSslSocket> connectTls(quint16 port)
{
    auto socket = std::make_unique<QSslSocket>();
    socket->setSslConfiguration(NetworkAccess::sslConfiguration());
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    return socket->waitForEncrypted(10000) ? std::move(socket) : nullptr;
}

// Status stays 0 when no HTTP answer came at all. json is filled by upload() and not by get(),
// whose answers are pages and files; body holds the raw bytes in both cases.
struct HttpAnswer
{
    int status = 0;
    QVariantMap json;
    QByteArray body;
};
} // namespace

// Runs the client's operations and raw HTTP requests against running instances of the service,
// then checks answers, database rows and files. Most tests share m_service, so what earlier tests
// published is still there: they use their own addresses and short links and compare counts before
// and after. Tests that need special options, a restart or a crash start an instance of their own.
// call() reaches the instance last chosen with use(), while upload(), get() and query() go to
// m_current, so a test that mixes them on another instance has to set both.
class TestDevService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void signUpLogInPrepareUploadPrepareAgain();
    void androidPackageIsReadForItsPage();
    void registrationIsChecked_data();
    void registrationIsChecked();
    void wrongPasswordAndUnknownAddress();
    void keysAndTokensAreChecked_data();
    void keysAndTokensAreChecked();
    void shortLinkTakenByAnotherApp();
    void uploadRefusals_data();
    void uploadRefusals();
    void refusedOnHeadersBeforeTheBody_data();
    void refusedOnHeadersBeforeTheBody();
    void cutStreamLeavesNoBuild();
    void passwordPageGuardsTheDownload();
    void forgetPasswordIsRecorded();
    void launchesAreRecorded();
    void newestVersion_data();
    void newestVersion();
    void otherOperationsAnswerAFailure();
    void passwordsAreNeverStoredInClear();
    void seededUserAndCleanStop();
    void failedStorePublishesNoBuild_data();
    void failedStorePublishesNoBuild();
    void fullDiskFailsEveryWrite_data();
    void fullDiskFailsEveryWrite();
    void deepNestingPackageIsRefused();
    void slowConnectionsLeaveItServing();
    void slowHeadIsCut();
    void dataFolderIsPrivate_data();
    void dataFolderIsPrivate();
    void defaultApiKeyFromTheSettings_data();
    void defaultApiKeyFromTheSettings();
    void privateBuildIsForItsOwner_data();
    void privateBuildIsForItsOwner();
    void uploadSessionIsCheckedBeforeTheBody_data();
    void uploadSessionIsCheckedBeforeTheBody();
    void packageOfAnotherAppIsRefused_data();
    void packageOfAnotherAppIsRefused();
    void crashWhilePublishingLeavesItConsistent_data();
    void crashWhilePublishingLeavesItConsistent();
    void malformedBodyIsAnswered_data();
    void malformedBodyIsAnswered();
    void slowClientsOverHttpDoNotStarve();
    void keptAliveSlowHeadIsCut();
    void headDeadlineIsTenSecondsByDefault();
    void slowBodyAfterAQuickHeadIsNotCut();

private:
    /** Signs a new user in, as the login view does; returns the login record. */
    QVariantMap signIn(const QString& email, const QString& password = QStringLiteral("secret1"));
    // The fields of a valid upload under the given link. Tests start from this map and change or
    // remove single entries, so a refusal can be traced to that one change.
    QMap<QString, QString> uploadFields(const QVariantMap& user, const QString& shortcut) const;
    // The query is appended to the path as it stands and must bring its own "?".
    HttpAnswer upload(const QMap<QString, QString>& fields, const QString& filePath, const QByteArray& query = {});
    // A null body makes this a GET, any other body a POST. The path is given without its leading
    // slash.
    HttpAnswer get(const QString& path, const QByteArray& postBody = {});
    // Reads the database file of m_current directly, beside the running service.
    QList<QStringList> query(const char* sql);

    std::unique_ptr<ZephTest::DevService> m_service;
    ZephTest::DevService* m_current = nullptr; ///< the one that the helpers talk to
    std::unique_ptr<ZephTest::DevService> m_faulty; ///< refuses every commit while m_diskFull exists
    // Path of a file that works as a switch: m_faulty refuses commits while it exists. Its content
    // does not matter, so opening it for writing is enough to turn the fault on.
    QString m_diskFull;
    std::unique_ptr<ZephTest::DevService> m_versioned; ///< knows a newer version of the program
    // Packages made by the tests and the switch file live here, apart from the data folders of the
    // services.
    QTemporaryDir m_files;
    QString m_ipa;
    // The exact PNG bytes inside m_ipa, to compare with the icon that is served.
    QByteArray m_icon;
    // Raised by tests that run once per data row. The rows share a service, and an address can be
    // registered once, so the number goes into addresses and short links.
    int m_users = 0;
};

void TestDevService::initTestCase()
{
    // The limit of 3,000,000 bytes is chosen to sit between the test bodies: the demo package and
    // the 2,900,000 bytes announced by the cut stream fit, the 5,000,000 bytes of the big file do
    // not.
    m_service = std::make_unique<ZephTest::DevService>(QStringList { "--max-upload", "3000000" });
    QString error;
    QVERIFY2(m_service->start(&error), qPrintable(error));
    m_versioned = std::make_unique<ZephTest::DevService>(
        QStringList { "--newest-version", "2.0.10", "--download-url", "https://downloads.zeph.test/zeph.dmg" });
    QVERIFY2(m_versioned->start(&error), qPrintable(error));
    m_diskFull = m_files.filePath("disk-full");
    // The variable is set just for the start of m_faulty. The two services started before it, and
    // those that tests start later, must not get the fault.
    qputenv("ZEPH_DEVSERVICE_COMMIT_FAULT", QFile::encodeName(m_diskFull));
    m_faulty = std::make_unique<ZephTest::DevService>();
    const bool faultyStarted = m_faulty->start(&error);
    // Cleared before the result is verified, because a failing QVERIFY2 returns at once and would
    // leave the variable set.
    qunsetenv("ZEPH_DEVSERVICE_COMMIT_FAULT");
    QVERIFY2(faultyStarted, qPrintable(error));
    m_service->use();
    m_ipa = m_files.filePath("Demo.ipa");
    m_icon = makeIpa(m_ipa, "com.zeph.demo", "1.4", "140");
}

void TestDevService::init()
{
    // Runs before each test and each data row. It clears the stored login and undoes what a failed
    // test may have left behind: another current service, another target of the client, or the
    // switch file that stops commits.
    ZephTest::resetDefaults();
    m_current = m_service.get();
    m_service->use();
    QFile::remove(m_diskFull);
}

// Registers and then logs in, so the address must be new to the service; a second call with the
// same address returns an empty map. It goes through the client and so to the service last chosen
// with use(). The login it stores replaces the one before, which matters in tests with two users:
// the last one signed in is the current one.
QVariantMap TestDevService::signIn(const QString& email, const QString& password)
{
    auto registered = call(
        [&](CloudClient* c, Answer* a) { c->registWithUserName("用户", email, password, a, "success", "error"); });
    if (!registered->ok) {
        qWarning() << "register failed" << registered->failure;
        return {};
    }
    auto login = call([&](CloudClient* c, Answer* a) { c->loginWithEmail(email, password, a, "success", "error"); });
    if (!login->ok) {
        return {};
    }
    // Later operations of the client take the user, key and token from this stored login, not from
    // the returned record.
    SRLoginModel::setLoginWithUId(
        login->data.value("userKey").toString(), login->data.value("userAPIKey").toString(), login->data);
    return login->data;
}

QMap<QString, QString> TestDevService::uploadFields(const QVariantMap& user, const QString& shortcut) const
{
    // Describes an upload with install type "1" and no password. Tests switch to "2" for a
    // password page and to "3" for a build that its owner alone can open. The user's key and id
    // come from the login record, so the upload is made as that user whoever is signed in.
    return { { "_api_key", user.value("userAPIKey").toString() }, { "clientVersion", "1.0.0" }, { "installType", "1" },
        { "name", "演示" }, { "osType", "1" }, { "osVersion", "12" }, { "password", "" }, { "shortcut", shortcut },
        { "uKey", user.value("userKey").toString() }, { "updateDescription", "第一版" } };
}

HttpAnswer TestDevService::upload(
    const QMap<QString, QString>& fields, const QString& filePath, const QByteArray& query)
{
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        QHttpPart part;
        part.setHeader(
            QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(it.key()));
        part.setBody(it.value().toUtf8());
        multipart->append(part);
    }
    // With an empty path just the text fields are sent, which is how the missing file part is
    // tested.
    if (!filePath.isEmpty()) {
        // setBodyDevice() does not take ownership and reads while the request is being sent, so
        // the file has to outlive this block. As a child of the multipart it does.
        auto* file = new QFile(filePath, multipart);
        file->open(QIODevice::ReadOnly);
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
            QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(QFileInfo(filePath).fileName()));
        part.setHeader(QNetworkRequest::ContentTypeHeader,
            filePath.endsWith("ipa") ? "application/iphone-package-archive"
                                     : "application/vnd.android.package-archive");
        part.setBodyDevice(file);
        multipart->append(part);
    }
    // The host comes from m_current and not from the client's own setting.
    QNetworkRequest request(QUrl(QStringLiteral("https://%1/apiv1/app/upload%2").arg(m_current->host(), query)));
    NetworkAccess::prepare(request);
    QNetworkReply* reply = NetworkAccess::manager()->post(request, multipart);
    // The reply reads from the multipart until it is finished. Making it a child ties both to one
    // deletion, and the open file goes with them.
    multipart->setParent(reply);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    HttpAnswer answer;
    // Without an HTTP answer the attribute is invalid and becomes 0, so comparing with any real
    // status fails.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.json = QJsonDocument::fromJson(answer.body).object().toVariantMap();
    reply->deleteLater();
    return answer;
}

HttpAnswer TestDevService::get(const QString& path, const QByteArray& postBody)
{
    QNetworkRequest request(QUrl(QStringLiteral("https://%1/%2").arg(m_current->host(), path)));
    NetworkAccess::prepare(request);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    // The test is isNull() and not isEmpty(): the default argument and an untouched QByteArray
    // mean GET, while an empty but non-null body would still be posted.
    QNetworkReply* reply = postBody.isNull() ? NetworkAccess::manager()->get(request)
                                             : NetworkAccess::manager()->post(request, postBody);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    HttpAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    reply->deleteLater();
    return answer;
}

QList<QStringList> TestDevService::query(const char* sql)
{
    QList<QStringList> rows;
    sqlite3* db = nullptr;
    // Opened read-only, so a test cannot change the data it checks or create the file by accident.
    // It also works while the service is stopped.
    sqlite3_open_v2(
        QFile::encodeName(m_current->dataDir() + "/service.sqlite").constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    // If the statement cannot be prepared the list stays empty. Callers that read
    // .value(0).value(0) then see an empty string, which equals no expected count.
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                // Every column is read as text, so counts are compared as strings such as "2". A
                // NULL column becomes an empty string and cannot be told from an empty text.
                row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
            }
            rows << row;
        }
    }
    // The statement has to be finalized before the connection is closed, as sqlite3_close()
    // refuses while one is open. Both calls accept null, so a failure above needs no branch.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Walks the whole path of a new user: sign up, log in, prepare, upload, prepare again, open the
// page. The first prepare must know nothing of the app and the second must return what the upload
// stored, so the order of the steps is what is tested.
void TestDevService::signUpLogInPrepareUploadPrepareAgain()
{
    const QVariantMap user = signIn("flow@zeph.test");
    QVERIFY(!user.isEmpty());
    QCOMPARE(user.value("userKey").toString().size(), 32);
    QCOMPARE(user.value("userEmail"), QVariant("flow@zeph.test"));
    QCOMPARE(user.value("userName"), QVariant("用户"));
    QVERIFY(!user.value("userAPIKey").toString().isEmpty());
    QVERIFY(!user.value("u_api_token").toString().isEmpty());
    const QString uid = SRLoginModel::currentUid().toString();

    auto prepared = call([&](CloudClient* c, Answer* a) {
        c->prepareUploadWithPackageName("com.zeph.demo", "ios", uid, a, "success", "error");
    });
    QVERIFY2(prepared->ok, qPrintable(prepared->failure.value("message").toString()));
    const QString shortcut = prepared->data.value("shortcutUrl").toString();
    QVERIFY(!shortcut.isEmpty());
    // No app has this package name yet, so there is a proposed short link but no earlier app to
    // take settings from.
    QVERIFY(!prepared->data.contains("parentApp"));

    auto free
        = call([&](CloudClient* c, Answer* a) { c->getApplicationKeyByShortcut(shortcut, a, "success", "error"); });
    QVERIFY(free->ok);
    // A free link is answered as a success with an empty key. After the upload the same question
    // returns a key that is not empty.
    QCOMPARE(free->data.value("appKey"), QVariant(""));

    QMap<QString, QString> fields = uploadFields(user, shortcut);
    // Settings that differ from the defaults, so that the second prepare can be seen to return
    // these and not standard values.
    fields["installType"] = "2";
    fields["password"] = "pin-1";
    const HttpAnswer uploaded = upload(fields, m_ipa);
    QCOMPARE(uploaded.status, 200);
    QCOMPARE(uploaded.json.value("code").toInt(), 0);
    QCOMPARE(uploaded.json.value("data").toMap().value("appShortcutUrl"), QVariant(shortcut));

    // The build is stored whole, with its size and SHA-256; no partial file is left.
    QFile ipa(m_ipa);
    QVERIFY(ipa.open(QIODevice::ReadOnly));
    const QByteArray sha256 = QCryptographicHash::hash(ipa.readAll(), QCryptographicHash::Sha256).toHex();
    const QList<QStringList> builds = query("SELECT size, sha256, file, version, build, fields FROM builds");
    // Counts the builds of the whole shared service, so this test has to run before any other
    // upload to it. Qt Test runs the slots in the order of their declaration, and this one stands
    // first.
    QCOMPARE(builds.size(), 1);
    QCOMPARE(builds[0][0].toLongLong(), ipa.size());
    QCOMPARE(builds[0][1].toUtf8(), sha256);
    // The path comes from the row itself, so the check also proves that the database points at the
    // stored file.
    QFile stored(builds[0][2]);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(QCryptographicHash::hash(stored.readAll(), QCryptographicHash::Sha256).toHex(), sha256);
    QCOMPARE(builds[0][3], QString("1.4"));
    QCOMPARE(builds[0][4], QString("140"));
    QVERIFY(builds[0][5].contains("updateDescription"));
    // The upload's fields are kept with the build, but the API key that came among them must not
    // be.
    QVERIFY(!builds[0][5].contains(user.value("userAPIKey").toString()));
    // A package is received in this folder and leaves it when it is published, so after a finished
    // upload it is empty.
    QVERIFY(QDir(m_service->dataDir() + "/uploads").isEmpty());

    auto again = call([&](CloudClient* c, Answer* a) {
        c->prepareUploadWithPackageName("com.zeph.demo", "ios", uid, a, "success", "error");
    });
    QVERIFY(again->ok);
    // The proposed link is now the one the app was published under, and parentApp carries the
    // settings of that upload for the next one.
    QCOMPARE(again->data.value("shortcutUrl"), QVariant(shortcut));
    const QVariantMap parent = again->data.value("parentApp").toMap();
    QCOMPARE(parent.value("a_password"), QVariant("pin-1"));
    QCOMPARE(parent.value("a_install_type"), QVariant("2"));
    QCOMPARE(parent.value("a_description"), QVariant("第一版"));
    QVERIFY(parent.contains("a_publish_range"));

    auto taken
        = call([&](CloudClient* c, Answer* a) { c->getApplicationKeyByShortcut(shortcut, a, "success", "error"); });
    QVERIFY(!taken->data.value("appKey").toString().isEmpty());

    // The app's page and its icon.
    const HttpAnswer page = get(shortcut);
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.contains("演示"));
    QVERIFY(page.body.contains(">1.4<"));
    QVERIFY(page.body.contains(">140<"));
    // Compared byte for byte: the icon is the one taken from the package, not a new encoding of
    // it.
    QCOMPARE(get(shortcut + "/icon.png").body, m_icon);
}

void TestDevService::androidPackageIsReadForItsPage()
{
    const QString apk = m_files.filePath("Example.apk");
    Fixtures::Apk fixture;
    fixture.package = "com.zeph.android";
    fixture.versionName = "3.1";
    fixture.versionCode = "31";
    // Returns the reason of a failure and an empty string on success, hence the check for empty.
    const QString failure = Fixtures::writeAPK(apk, fixture);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QVariantMap user = signIn("android@zeph.test");
    // No prepare first: the package name comes from the package itself.
    QCOMPARE(upload(uploadFields(user, "droid"), apk).json.value("code").toInt(), 0);
    const QString uid = user.value("userKey").toString();
    auto prepared = call([&](CloudClient* c, Answer* a) {
        c->prepareUploadWithPackageName("com.zeph.android", "android", uid, a, "success", "error");
    });
    // The app was created by the upload alone, so finding it under this package name shows that
    // the name was read from the manifest.
    QCOMPARE(prepared->data.value("shortcutUrl"), QVariant("droid"));
    QVERIFY(prepared->data.value("parentApp").toMap().contains("a_install_type"));
    const HttpAnswer page = get("droid");
    QVERIFY(page.body.contains(">3.1<"));
    QVERIFY(page.body.contains(">31<"));
    QVERIFY(page.body.contains("Android"));
}

void TestDevService::registrationIsChecked_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    // The code expected in the failure; an empty one means that the registration must succeed.
    QTest::addColumn<QString>("code");
    QTest::newRow("malformed address") << "no-at-sign.example"
                                       << "n"
                                       << "secret1"
                                       << "1001";
    // A syntactically plausible address is refused as well, with the same code as one that has no
    // "@".
    QTest::newRow("one-letter top-level domain") << "a@b.c"
                                                 << "n"
                                                 << "secret1"
                                                 << "1001";
    // The name is two blanks, not an empty text, so blanks alone have to count as no name.
    QTest::newRow("empty name") << "name@zeph.test"
                                << "  "
                                << "secret1"
                                << "1003";
    QTest::newRow("five characters") << "short@zeph.test"
                                     << "n"
                                     << "12345"
                                     << "1004";
    // The lower bound of the password length: six characters pass where five in the row above
    // fail.
    QTest::newRow("six characters pass") << "six@zeph.test"
                                         << "n"
                                         << "123456"
                                         << "";
    QTest::newRow("six chinese characters pass") << "six-cn@zeph.test"
                                                 << "n"
                                                 << "一二三四五六"
                                                 << "";
}

void TestDevService::registrationIsChecked()
{
    QFETCH(QString, email);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, code);
    auto answer
        = call([&](CloudClient* c, Answer* a) { c->registWithUserName(name, email, password, a, "success", "error"); });
    // One comparison serves both kinds of row: success is expected exactly when no code is given.
    QCOMPARE(answer->ok, code.isEmpty());
    if (!code.isEmpty()) {
        QCOMPARE(answer->failure.value("code"), QVariant(code));
        QVERIFY(!answer->failure.value("message").toString().isEmpty());
    }
}

void TestDevService::wrongPasswordAndUnknownAddress()
{
    QVERIFY(!signIn("taken@zeph.test").isEmpty());
    auto again = call([](CloudClient* c, Answer* a) {
        // The same address in another case. It must count as taken, or one address could get two
        // accounts.
        c->registWithUserName("x", "TAKEN@zeph.test", "another1", a, "success", "error");
    });
    QCOMPARE(again->failure.value("code"), QVariant("1002"));
    auto wrong = call(
        [](CloudClient* c, Answer* a) { c->loginWithEmail("taken@zeph.test", "secret2", a, "success", "error"); });
    QCOMPARE(wrong->failure.value("code"), QVariant("1005"));
    QVERIFY(!wrong->failure.value("message").toString().isEmpty());
    auto unknown = call(
        [](CloudClient* c, Answer* a) { c->loginWithEmail("nobody@zeph.test", "secret1", a, "success", "error"); });
    QCOMPARE(unknown->failure, wrong->failure); // the same answer: addresses are not revealed here
}

void TestDevService::keysAndTokensAreChecked_data()
{
    // An empty column means the right value of the signed-in user, so each row spoils one thing at
    // a time. "default" in the key column stands for the built-in key.
    QTest::addColumn<QString>("apiKey");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("code");
    QTest::newRow("right key, uid and token") << ""
                                              << ""
                                              << ""
                                              << "";
    QTest::newRow("wrong token") << ""
                                 << "0123456789abcdef0123456789abcdef"
                                 << ""
                                 << "12";
    QTest::newRow("uid of nobody") << ""
                                   << ""
                                   << "ffffffffffffffffffffffffffffffff"
                                   << "12";
    QTest::newRow("unknown key") << "00000000000000000000000000000000"
                                 << ""
                                 << ""
                                 << "10";
    QTest::newRow("built-in key for a user call") << "default"
                                                  << ""
                                                  << ""
                                                  << "11";
}

void TestDevService::keysAndTokensAreChecked()
{
    QFETCH(QString, apiKey);
    QFETCH(QString, token);
    QFETCH(QString, uid);
    QFETCH(QString, code);
    QVariantMap user = signIn(QStringLiteral("keys%1@zeph.test").arg(++m_users));
    QVERIFY(!user.isEmpty());
    if (!token.isEmpty()) {
        // The token is changed in the record before it is stored as the login, because the client
        // sends what the stored login holds.
        user["u_api_token"] = token;
    }
    // For "default" no user key is stored at all, and the service must then answer with 11, the
    // code for a built-in key in a call that needs a user. A made-up key gets 10 instead.
    const QString key = apiKey == "default" ? QString()
        : apiKey.isEmpty()                  ? user.value("userAPIKey").toString()
                                            : apiKey;
    SRLoginModel::setLoginWithUId(uid.isEmpty() ? user.value("userKey").toString() : uid, key, user);
    // Read back from the stored login, so the row with the id of nobody changes the session and
    // the uKey parameter together and the two do not contradict each other.
    const QString uKey = SRLoginModel::currentUid().toString();
    auto answer = call([&](CloudClient* c, Answer* a) {
        c->prepareUploadWithPackageName("com.zeph.keys", "android", uKey, a, "success", "error");
    });
    QCOMPARE(answer->ok, code.isEmpty());
    // On success failure is empty and its code reads as an empty string, which is what the passing
    // row expects.
    QCOMPARE(answer->failure.value("code").toString(), code);
}

void TestDevService::shortLinkTakenByAnotherApp()
{
    const QVariantMap owner = signIn("owner@zeph.test");
    QCOMPARE(upload(uploadFields(owner, "owned-link"), m_ipa).json.value("code").toInt(), 0);
    const QVariantMap other = signIn("other@zeph.test");
    // Sent in another case on purpose: links that differ just in case are the same link, so the
    // second user gets a conflict.
    const HttpAnswer refused = upload(uploadFields(other, "OWNED-link"), m_ipa);
    QCOMPARE(refused.status, 409);
    QCOMPARE(refused.json.value("code").toInt(), 2001);
    QVERIFY(!refused.json.value("message").toString().isEmpty());
    // The owner's own app takes a new build under the same link.
    QCOMPARE(upload(uploadFields(owner, "owned-link"), m_ipa).json.value("code").toInt(), 0);
    // Two builds: the owner's first and second upload. The refused one in between must not have
    // added a third to the app.
    QCOMPARE(query("SELECT count(*) FROM builds b JOIN apps a ON a.app_key = b.app_key WHERE a.shortcut = 'owned-link'")
                 .value(0)
                 .value(0),
        QString("2"));
}

void TestDevService::uploadRefusals_data()
{
    // A small notation for what to spoil: "-name" removes a field, "name=value" sets one, "big"
    // swaps in an oversized file, and an empty text changes nothing.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");
    QTest::newRow("missing osVersion") << "-osVersion" << true << 400 << 2003;
    QTest::newRow("missing updateDescription") << "-updateDescription" << true << 400 << 2003;
    QTest::newRow("unknown key") << "_api_key=0123456789abcdef0123456789abcdef" << true << 401 << 10;
    QTest::newRow("built-in key") << "_api_key=default" << true << 401 << 11;
    QTest::newRow("uKey of someone else") << "uKey=ffffffffffffffffffffffffffffffff" << true << 403 << 12;
    QTest::newRow("password install without password") << "installType=2" << true << 400 << 2008;
    QTest::newRow("malformed short link") << "shortcut=a/b" << true << 400 << 2002;
    QTest::newRow("no file part") << "" << false << 400 << 2006;
    QTest::newRow("body over the size limit") << "big" << true << 413 << 2004;
}

void TestDevService::uploadRefusals()
{
    QFETCH(QString, change);
    QFETCH(bool, withFile);
    QFETCH(int, status);
    QFETCH(int, code);
    // A new user and link per row, so that a row cannot be refused for something an earlier row
    // left behind.
    const QVariantMap user = signIn(QStringLiteral("refusal%1@zeph.test").arg(++m_users));
    QMap<QString, QString> fields = uploadFields(user, QStringLiteral("refused-%1").arg(m_users));
    if (change.startsWith('-')) {
        fields.remove(change.mid(1));
    } else if (change.contains('=')) {
        const QString name = change.section('=', 0, 0);
        // Takes what follows the first "=", so a value may contain further ones. The word
        // "default" is replaced by the configured built-in key.
        const QString value = change.section('=', 1);
        fields[name] = value == "default" ? Configuration::instance().defaultApiKey : value;
    }
    QString file = withFile ? m_ipa : QString();
    if (change == "big") { // over --max-upload, sent without "Expect: 100-continue"
        file = m_files.filePath("big.ipa");
        // The file object lives in this block alone; leaving it flushes and closes the file before
        // upload() opens the path again.
        QFile big(file);
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(5000000, 'b'));
    }
    // Other tests have published builds to the same service, so the count is compared with its
    // value before the attempt and not with zero.
    const int buildsBefore = query("SELECT count(*) FROM builds").value(0).value(0).toInt();
    const HttpAnswer answer = upload(fields, file);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.json.value("code").toInt(), code);
    QVERIFY(!answer.json.value("message").toString().isEmpty());
    QCOMPARE(query("SELECT count(*) FROM builds").value(0).value(0).toInt(), buildsBefore);
    QVERIFY(QDir(m_service->dataDir() + "/uploads").isEmpty());
}

void TestDevService::refusedOnHeadersBeforeTheBody_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("contentType");
    // This length is announced and not sent. The test writes no body, so an answer can rest on the
    // headers alone.
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("status");
    const QByteArray multipart = "multipart/form-data; boundary=xyz";
    QTest::newRow("declared length over the limit")
        << QByteArray("/apiv1/app/upload") << multipart << qint64(50000000) << 413;
    // A key may also be named in the address. There it is known before the body, so a wrong one is
    // refused at once.
    QTest::newRow("wrong key in the address")
        << QByteArray("/apiv1/app/upload?_api_key=0000") << multipart << qint64(1000) << 401;
    QTest::newRow("not a multipart body")
        << QByteArray("/apiv1/app/upload") << QByteArray("application/json") << qint64(1000) << 400;
    // 20,000,000 bytes are announced for a login: requests other than uploads have to be held to a
    // limit too.
    QTest::newRow("an API request is small")
        << QByteArray("/apiv1/user/login") << QByteArray("application/x-www-form-urlencoded") << qint64(20000000)
        << 413;
}

void TestDevService::refusedOnHeadersBeforeTheBody()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, contentType);
    QFETCH(qint64, length);
    QFETCH(int, status);
    QSslSocket socket;
    socket.setSslConfiguration(NetworkAccess::sslConfiguration());
    socket.connectToHostEncrypted("127.0.0.1", m_service->port());
    QVERIFY2(socket.waitForEncrypted(10000), qPrintable(socket.errorString()));
    // With "Expect: 100-continue" a client waits for leave to send the body. The first line must
    // therefore be the refusal: an interim "HTTP/1.1 100" would fail the check at the end.
    socket.write("POST " + target + " HTTP/1.1\r\nHost: " + m_service->host().toUtf8() + "\r\nContent-Type: "
        + contentType + "\r\nContent-Length: " + QByteArray::number(length) + "\r\nExpect: 100-continue\r\n\r\n");
    QByteArray answer;
    while (!answer.contains("\r\n\r\n") && socket.waitForReadyRead(10000)) {
        answer += socket.readAll();
    }
    QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status)), answer.constData());
}

// Cuts the connection in the middle of the package. The service must then drop the partial file
// and create neither an app nor a build.
void TestDevService::cutStreamLeavesNoBuild()
{
    const QVariantMap user = signIn("cut@zeph.test");
    QSslSocket socket;
    socket.setSslConfiguration(NetworkAccess::sslConfiguration());
    socket.connectToHostEncrypted("127.0.0.1", m_service->port());
    QVERIFY2(socket.waitForEncrypted(10000), qPrintable(socket.errorString()));
    QByteArray head;
    const QMap<QString, QString> fields = uploadFields(user, "cut-link");
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        head += "--b0undary\r\nContent-Disposition: form-data; name=\"" + it.key().toUtf8() + "\"\r\n\r\n"
            + it.value().toUtf8() + "\r\n";
    }
    head += "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cut.ipa\"\r\n"
            "Content-Type: application/iphone-package-archive\r\n\r\n";
    // The announced 2,900,000 bytes stay below the limit of 3,000,000, so the request is not
    // refused for its size. About a million are sent, which leaves the service waiting in the
    // middle of the file part.
    socket.write("POST /apiv1/app/upload HTTP/1.1\r\nHost: " + m_service->host().toUtf8()
        + "\r\nContent-Type: multipart/form-data; boundary=b0undary\r\nContent-Length: 2900000\r\n\r\n" + head);
    socket.write(QByteArray(1000000, 'z'));
    QDir uploads(m_service->dataDir() + "/uploads");
    // The stand-in is writing the file when the stream is cut.
    QTRY_VERIFY_WITH_TIMEOUT((socket.waitForBytesWritten(50), !uploads.isEmpty()), 10000);
    // abort() drops the connection at once instead of sending what is still buffered, as a lost
    // network would.
    socket.abort();
    QTRY_VERIFY_WITH_TIMEOUT(uploads.isEmpty(), 10000);
    QCOMPARE(query("SELECT count(*) FROM apps WHERE shortcut = 'cut-link'").value(0).value(0), QString("0"));
    QCOMPARE(get("cut-link").status, 404);
}

void TestDevService::passwordPageGuardsTheDownload()
{
    const QVariantMap user = signIn("pages@zeph.test");
    QMap<QString, QString> fields = uploadFields(user, "locked");
    fields["installType"] = "2";
    fields["password"] = "open sesame";
    // A name with markup shows whether the page escapes it. The prompt must contain the escaped
    // text and not the raw tag.
    fields["name"] = "<b>Bold & co</b>";
    QCOMPARE(upload(fields, m_ipa).json.value("code").toInt(), 0);

    const HttpAnswer prompt = get("locked");
    QVERIFY(prompt.body.contains("type=\"password\""));
    QVERIFY(!prompt.body.contains("id=\"download\""));
    QVERIFY(prompt.body.contains("&lt;b&gt;Bold &amp; co&lt;/b&gt;"));
    QVERIFY(!prompt.body.contains("<b>Bold"));
    // The download address is known, but without a ticket it answers 403. The app is not hidden,
    // in contrast to install type "3", which gives 404.
    QCOMPARE(get("locked/download").status, 403);

    const HttpAnswer wrong = get("locked", "password=nope");
    QVERIFY(wrong.body.contains("wrongPassword"));
    // The form body is URL-encoded, so "%20" has to be decoded to the blank in "open sesame"
    // before the passwords are compared.
    const HttpAnswer right = get("locked", "password=open%20sesame");
    const int at = right.body.indexOf("href=\"/locked/download?ticket=");
    QVERIFY2(at >= 0, right.body.constData());
    // The text href="/ is 7 characters long, so the cut starts behind the slash that get() puts
    // back, and it ends at the next quote. The ticket stays part of the link.
    const QByteArray link = right.body.mid(at + 7, right.body.indexOf('"', at + 7) - at - 7);
    const HttpAnswer download = get(QString::fromUtf8(link)); // the link without its leading "/"
    QCOMPARE(download.status, 200);
    QFile ipa(m_ipa);
    QVERIFY(ipa.open(QIODevice::ReadOnly));
    QCOMPARE(download.body, ipa.readAll());

    // Short links sit directly under the root, next to fixed pages such as this one, which must
    // still be found there.
    QCOMPARE(get("help").status, 200);
    QCOMPARE(get("about/termofservice").status, 200);
    QCOMPARE(get("no-such-link").status, 404);
}

void TestDevService::forgetPasswordIsRecorded()
{
    QVERIFY(!signIn("forgot@zeph.test").isEmpty());
    auto known
        = call([](CloudClient* c, Answer* a) { c->findPasswordWithEmail("forgot@zeph.test", a, "success", "error"); });
    QVERIFY(known->ok);
    auto unknown
        = call([](CloudClient* c, Answer* a) { c->findPasswordWithEmail("nobody@zeph.test", a, "success", "error"); });
    QCOMPARE(unknown->failure.value("code"), QVariant("1006"));
    auto malformed = call([](CloudClient* c, Answer* a) { c->findPasswordWithEmail("nobody", a, "success", "error"); });
    QCOMPARE(malformed->failure.value("code"), QVariant("1001"));
    // The whole table is compared, so the unknown and the malformed address must have left no row,
    // and no other test may ask this service for a reset.
    QCOMPARE(query("SELECT email FROM password_resets"), (QList<QStringList> { { "forgot@zeph.test" } }));
}

void TestDevService::launchesAreRecorded()
{
    // Before login the built-in key is enough; signed in, the user is recorded.
    auto first = call([](CloudClient* c, Answer* a) { c->setFirstLaunchWithDelegate(a, "success", "error"); });
    QVERIFY(first->ok);
    const QVariantMap user = signIn("launch@zeph.test");
    auto launch = call([](CloudClient* c, Answer* a) { c->setLaunchLogWithDelegate(a, "success", "error"); });
    QVERIFY(launch->ok);
    const QList<QStringList> rows = query("SELECT kind, uid, type FROM launches ORDER BY id");
    // The uid is empty because init() cleared the login and nobody had signed in yet. The later
    // launch carries the id of the user.
    QVERIFY(rows.contains(QStringList { "firstLaunch", "", "mac" }));
    QVERIFY(rows.contains(QStringList { "launch", user.value("userKey").toString(), "mac" }));
}

void TestDevService::newestVersion_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("newer");
    QTest::newRow("older") << "1.9.9" << true;
    // The newest version is 2.0.10. As text "2.0.9" would sort after it; compared part by part 9
    // is less than 10, so it is older.
    QTest::newRow("older by a two-digit part") << "2.0.9" << true;
    QTest::newRow("same") << "2.0.10" << false;
    QTest::newRow("same, shorter") << "2.0.10.0" << false;
    QTest::newRow("newer") << "2.1" << false;
}

void TestDevService::newestVersion()
{
    QFETCH(QString, version);
    QFETCH(bool, newer);
    m_versioned->use();
    auto answer = call([&](CloudClient* c, Answer* a) { c->checkNewestVersion(version, a, "success", "error"); });
    // The client is pointed back before the first check, since a failing check leaves the function
    // at once.
    m_service->use();
    QVERIFY(answer->ok);
    // A version that is up to date is still a success. Whether the address is then absent or empty
    // makes no difference here, as both read as an empty string.
    QCOMPARE(answer->data.value("d_down_url").toString(),
        newer ? QString("https://downloads.zeph.test/zeph.dmg") : QString());
}

void TestDevService::otherOperationsAnswerAFailure()
{
    // An operation that the service does not offer must fail in an orderly way, with the path in
    // its message, so that a test which reaches for it sees what is missing.
    auto other = call([](CloudClient* c, Answer* a) { c->listAllUserOffCellByPage(1, a, "success", "error"); });
    QCOMPARE(other->failure.value("code"), QVariant("404"));
    QVERIFY(other->failure.value("message").toString().contains("user/listAll"));
    auto constants = call([](CloudClient* c, Answer* a) { c->getConfigConstants(a, "success", "error"); });
    QVERIFY(constants->ok);
    QVERIFY(constants->data.contains("maxUploadSize"));
}

void TestDevService::passwordsAreNeverStoredInClear()
{
    // Long and unusual, so that finding it in a file cannot be chance.
    const QString password = "unmistakable-password-42";
    QVERIFY(!signIn("clear@zeph.test", password).isEmpty());
    const QList<QStringList> rows
        = query("SELECT iterations, length(salt), length(hash) FROM users WHERE email = 'clear@zeph.test'");
    // Each user has a salt of 16 and a hash of 32, made with 100,000 iterations. The numbers are
    // text because query() returns text.
    QCOMPARE(rows, (QList<QStringList> { { "100000", "16", "32" } }));
    // The pattern also takes in the files that SQLite keeps beside the database, where recent
    // writes can stand before they reach the main file.
    for (const QString& name : QDir(m_service->dataDir()).entryList({ "service.sqlite*" }, QDir::Files)) {
        QFile file(m_service->dataDir() + "/" + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains(password.toUtf8()), qPrintable(name));
    }
}

void TestDevService::seededUserAndCleanStop()
{
    ZephTest::DevService service({ "--seed-user", "seed@zeph.test:seedpass1:种子" });
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    service.use();
    auto login = call(
        [](CloudClient* c, Answer* a) { c->loginWithEmail("seed@zeph.test", "seedpass1", a, "success", "error"); });
    // The service here is local and ends with the test, so the client is turned back to the shared
    // one before any check can return early.
    m_service->use();
    QVERIFY(login->ok);
    QCOMPARE(login->data.value("userName"), QVariant("种子"));
    QVERIFY(service.stop());
    // The log must name the request and its status but not the password, neither from the command
    // line nor from the login.
    QVERIFY(service.log().contains("POST /apiv1/user/login -> 200"));
    QVERIFY(!service.log().contains("seedpass1"));
}

void TestDevService::failedStorePublishesNoBuild_data()
{
    QTest::addColumn<bool>("fullDisk"); // the commit is refused; otherwise the file cannot be put in place
    QTest::addColumn<bool>("knownApp"); // the app has a build already
    QTest::newRow("full disk, new app") << true << false;
    QTest::newRow("full disk, known app") << true << true;
    QTest::newRow("file not put in place, new app") << false << false;
    QTest::newRow("file not put in place, known app") << false << true;
}

// Makes the last step of an upload fail in one of two ways, for a new and for a known app, and
// checks that rows, files and page are as they were before. The fault is then lifted and the same
// upload has to succeed.
void TestDevService::failedStorePublishesNoBuild()
{
    QFETCH(bool, fullDisk);
    QFETCH(bool, knownApp);
    // Both are needed: signIn() goes through the client, while upload(), get() and query() go to
    // m_current.
    m_current = m_faulty.get();
    m_faulty->use();
    const QVariantMap user = signIn(QStringLiteral("store%1@zeph.test").arg(++m_users));
    QVERIFY(!user.isEmpty());
    const QString shortcut = QStringLiteral("store-%1").arg(m_users);
    const QByteArray count = "SELECT count(*) FROM builds b JOIN apps a ON a.app_key = b.app_key WHERE a.shortcut = '"
        + shortcut.toUtf8() + "'";
    const QByteArray description = "SELECT description FROM apps WHERE shortcut = '" + shortcut.toUtf8() + "'";
    // The earlier build is published while the fault is still off.
    if (knownApp) {
        QCOMPARE(upload(uploadFields(user, shortcut), m_ipa).json.value("code").toInt(), 0);
    }
    const QString before = query(count.constData()).value(0).value(0);
    const QDir data(m_faulty->dataDir());
    // The names of the files are kept, not their number, so a replaced file would be noticed as
    // well.
    const QStringList filesBefore = QDir(data.filePath("builds")).entryList(QDir::Files);

    QFile full(m_diskFull);
    if (fullDisk) {
        QVERIFY(full.open(QIODevice::WriteOnly));
    } else { // a file where the builds folder should be
        // The folder is moved aside and an ordinary file takes its name. The package can still be
        // received, but nothing can be put below a path that is a file.
        QVERIFY(QDir().rename(data.filePath("builds"), data.filePath("builds-aside")));
        QFile blocker(data.filePath("builds"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QMap<QString, QString> fields = uploadFields(user, shortcut);
    fields["updateDescription"] = "never published";
    const HttpAnswer refused = upload(fields, m_ipa);
    // The fault is undone before the checks, so a failing one does not leave the shared service
    // broken for the next row.
    if (fullDisk) {
        QVERIFY(full.remove());
    } else {
        QVERIFY(QFile::remove(data.filePath("builds")));
        QVERIFY(QDir().rename(data.filePath("builds-aside"), data.filePath("builds")));
    }
    // A failed store is an error of the server, so the answer lies in 500 to 599 and not among the
    // refusals of a bad request.
    QVERIFY2(refused.status >= 500 && refused.status < 600, refused.body.constData());
    QVERIFY(refused.json.value("code").toInt() > 0);
    QVERIFY(!refused.json.value("message").toString().isEmpty());
    QCOMPARE(query(count.constData()).value(0).value(0), before);
    QCOMPARE(QDir(data.filePath("builds")).entryList(QDir::Files), filesBefore);
    QVERIFY(QDir(data.filePath("uploads")).isEmpty());
    // The app row is updated together with the new build. A known app must have kept its old
    // description, and a new app must have no row at all.
    QCOMPARE(query(description.constData()), knownApp ? (QList<QStringList> { { "第一版" } }) : QList<QStringList>());
    QCOMPARE(get(shortcut).status, knownApp ? 200 : 404);

    // Room again: the same upload goes through whole.
    QCOMPARE(upload(fields, m_ipa).json.value("code").toInt(), 0);
    QCOMPARE(get(shortcut).status, 200);
    QCOMPARE(query(description.constData()), (QList<QStringList> { { "never published" } }));
}

void TestDevService::fullDiskFailsEveryWrite_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("table"); // where the write would have gone
    QTest::newRow("sign-up") << "apiv1/user/register"
                             << "users";
    QTest::newRow("launch report") << "apiv1/desktop/launchLog"
                                   << "launches";
    QTest::newRow("password reset") << "apiv1/user/forgetPassword"
                                    << "password_resets";
    QTest::newRow("upload prepare") << "apiv1/app/uploadPrepare"
                                    << "prepares";
}

void TestDevService::fullDiskFailsEveryWrite()
{
    QFETCH(QString, path);
    QFETCH(QString, table);
    m_current = m_faulty.get();
    // Created before the fault is turned on, because it needs a commit itself. The request goes
    // straight to the service, so the client's target does not matter here.
    const QVariantMap user = m_faulty->createUser(QStringLiteral("writes%1@zeph.test").arg(++m_users), "secret1");
    QVERIFY(!user.isEmpty());
    // One form holds the fields of the four requests together. The address in it is new, as the
    // sign-up needs; otherwise that request would be refused for a taken address before it reached
    // the write.
    const QVariantMap form { { "_api_key", user.value("userAPIKey") }, { "_uId", user.value("userKey") },
        { "_token", user.value("u_api_token") }, { "uKey", user.value("userKey") }, { "type", "ios" },
        { "packageName", "com.zeph.full" }, { "email", QStringLiteral("new%1@zeph.test").arg(m_users) },
        { "name", "n" }, { "password", "secret1" } };
    // The variant with the built-in key, used by all but the prepare, which needs the key of a
    // user.
    QVariantMap signUp = form;
    signUp.insert("_api_key", Configuration::instance().defaultApiKey);
    // A reset is recorded for a known address only, so here the address of the existing user takes
    // the place of the new one.
    if (table == "password_resets") {
        signUp.insert("email", user.value("userEmail"));
    }
    const QString count = QStringLiteral("SELECT count(*) FROM %1").arg(table);
    const QString before = query(count.toUtf8().constData()).value(0).value(0);
    QFile full(m_diskFull);
    QVERIFY(full.open(QIODevice::WriteOnly));
    int status = 0;
    const QVariantMap answer = m_faulty->post(path, table == "prepares" ? form : signUp, &status);
    // Turned off right after the request, so that room is back whatever the checks below find.
    QVERIFY(full.remove());
    QVERIFY2(status >= 500 && status < 600, qPrintable(QString::number(status)));
    QVERIFY(answer.value("code").toInt() > 0);
    QVERIFY(!answer.value("message").toString().isEmpty());
    QCOMPARE(query(count.toUtf8().constData()).value(0).value(0), before);
}

void TestDevService::deepNestingPackageIsRefused()
{
    const QVariantMap user = signIn("deep@zeph.test");
    const QString deep = m_files.filePath("Deep.ipa");
    // A level takes 7 characters to open and 8 to close, so 250,000 levels make a property list of
    // 3,750,000 bytes. Packed it is below 100,000 bytes and passes the size limit; a reader that
    // went one call deeper per level could run out of stack.
    constexpr int depth = 250000;
    QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    plist += QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth) + "</plist>\n";
    QVERIFY(Fixtures::writeZip(deep, { Fixtures::file("Payload/Deep.app/Info.plist", plist) }));
    QVERIFY(QFileInfo(deep).size() < 100000);

    const HttpAnswer refused = upload(uploadFields(user, "deep-link"), deep);
    // The package is answered as a bad request. A process that had died would give no status at
    // all.
    QCOMPARE(refused.status, 400);
    QVERIFY(refused.json.value("code").toInt() > 0);
    QVERIFY(!refused.json.value("message").toString().isEmpty());
    QCOMPARE(query("SELECT count(*) FROM apps WHERE shortcut = 'deep-link'").value(0).value(0), QString("0"));
    QVERIFY(QDir(m_service->dataDir() + "/uploads").isEmpty());
    // Still serving.
    QCOMPARE(upload(uploadFields(user, "deep-link"), m_ipa).json.value("code").toInt(), 0);
}

void TestDevService::slowConnectionsLeaveItServing()
{
    // Heads may take long here: what is measured is whether other requests get through meanwhile.
    ZephTest::DevService service({ "--header-timeout", "600" });
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    service.use();
    // Declared before the timer below, so the timer is destroyed first and cannot fire on clients
    // that are gone.
    std::vector<std::unique_ptr<SlowClient>> slow;
    for (int i = 0; i < 20; ++i) {
        slow.push_back(std::make_unique<SlowClient>(service.port()));
    }
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, this, [&] {
        for (const auto& client : slow) {
            client->nextLine();
        }
    });
    trickle.start(500);
    // Waits with the event loop running, which drives the handshakes and the timer. Measuring
    // before the 20 clients are in the middle of their heads would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(slow.cbegin(), slow.cend(), [](const auto& client) { return client->sending(); }), 30000);

    QElapsedTimer clock;
    clock.start();
    int status = 0;
    const QVariantMap answer
        = service.post("apiv1/config/constants", { { "_api_key", Configuration::instance().defaultApiKey } }, &status);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(status, 200);
    QCOMPARE(answer.value("code").toInt(), 0);
    // Answered while every slow connection was still sending its head and none had an answer.
    for (const auto& client : slow) {
        // If a slow connection had been cut or answered meanwhile, the request might have got
        // through because of that, and the measurement would not count.
        QVERIFY(!client->closed);
        QCOMPARE(client->socket.bytesAvailable(), 0);
    }
    // The time is reported and not checked, as it depends on the machine.
    qInfo("A request among 20 slow connections was answered in %lld ms", static_cast<long long>(elapsed));
}

void TestDevService::slowHeadIsCut()
{
    // A line comes every 200 ms, so the connection is never silent for long. A limit on silence
    // would not end it; the 3 seconds have to count for the head as a whole.
    ZephTest::DevService service({ "--header-timeout", "3" });
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    service.use();
    SlowClient client(service.port());
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, &client, &SlowClient::nextLine);
    trickle.start(200);
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, 30000);
    QVERIFY(client.started);
    QVERIFY(client.lines > 0);
    // A service that took the cut head for a complete request would have sent the page.
    QVERIFY(!client.socket.readAll().startsWith("HTTP/1.1 200"));

    // A head sent at once is answered; the kept-alive connection is then let go when idle.
    QSslSocket prompt;
    prompt.setSslConfiguration(NetworkAccess::sslConfiguration());
    bool promptClosed = false;
    connect(&prompt, &QSslSocket::disconnected, this, [&] { promptClosed = true; });
    prompt.connectToHostEncrypted(QStringLiteral("127.0.0.1"), service.port());
    QVERIFY2(prompt.waitForEncrypted(20000), qPrintable(prompt.errorString()));
    prompt.write("GET /help HTTP/1.1\r\nHost: " + service.host().toUtf8() + "\r\n\r\n");
    QByteArray answer;
    // Each try adds what has arrived since the last one, so the end of the page is found even if
    // the answer comes in pieces.
    QTRY_VERIFY_WITH_TIMEOUT((answer += prompt.readAll()).contains("</html>"), 20000);
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.left(200).constData());
    // The answer must not announce a close. The end that is awaited next is then the service
    // letting go of an idle connection and not part of this request.
    QVERIFY(!answer.toLower().contains("connection: close"));
    QTRY_VERIFY_WITH_TIMEOUT(promptClosed, 30000);
}

void TestDevService::dataFolderIsPrivate_data()
{
    QTest::addColumn<bool>("leftByAnEarlierRun");
    QTest::newRow("after uploads") << false;
    QTest::newRow("open files left by an earlier run") << true;
}

// Covers two ways in which files could be readable by others: made so by an upload, or found so at
// start. The first row uses the shared service with whatever earlier tests stored in it, the
// second a folder prepared by hand.
void TestDevService::dataFolderIsPrivate()
{
    QFETCH(bool, leftByAnEarlierRun);
    if (!leftByAnEarlierRun) {
        const QVariantMap user = signIn("modes@zeph.test");
        QCOMPARE(upload(uploadFields(user, "modes"), m_ipa).json.value("code").toInt(), 0);
        // Makes sure that an icon is stored as well, so the modes of both kinds of files are
        // looked at.
        QVERIFY(!QDir(m_service->dataDir() + "/builds").entryList({ "*.png" }, QDir::Files).isEmpty());
        const QStringList open = notPrivate(m_service->dataDir());
        QVERIFY2(open.isEmpty(), qPrintable(open.join('\n')));
        return;
    }
    // The data folder exists before the service is started, which gives the test room to fill it
    // as an earlier run might have.
    ZephTest::DevService service;
    QVERIFY(QDir(service.dataDir()).mkpath("builds"));
    QFile old(service.dataDir() + "/builds/old.ipa");
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.close();
    // These flags are mode 0755 for the folder; the file below gets 0644. Both let others read.
    QVERIFY(QFile::setPermissions(service.dataDir(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther));
    QVERIFY(QFile::setPermissions(
        old.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    // Proves that the prepared folder does fail the check, so that passing it after the start
    // means something.
    QVERIFY(!notPrivate(service.dataDir()).isEmpty());
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    const QStringList open = notPrivate(service.dataDir());
    QVERIFY2(open.isEmpty(), qPrintable(open.join('\n')));
}

void TestDevService::defaultApiKeyFromTheSettings_data()
{
    QTest::addColumn<QByteArray>("variable"); // ZEPH_DEFAULT_API_KEY, or nothing for the shipped setting
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("otherKey");
    // Read from the settings file itself, so the test follows when the shipped key is changed.
    const QString shipped
        = QSettings(Resources::path("zeph.conf"), QSettings::IniFormat).value("default_api_key").toString();
    const QString mine = "00112233445566778899aabbccddeeff";
    QTest::newRow("shipped setting") << QByteArray() << shipped << mine;
    QTest::newRow("overridden by the environment") << mine.toUtf8() << mine << shipped;
}

void TestDevService::defaultApiKeyFromTheSettings()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, key);
    QFETCH(QString, otherKey);
    // Also catches a missing setting: the key would be empty and the row would otherwise test
    // nothing.
    QCOMPARE(key.size(), 32);
    if (!variable.isEmpty()) {
        qputenv("ZEPH_DEFAULT_API_KEY", variable);
    }
    ZephTest::DevService service({}, false);
    QString error;
    const bool started = service.start(&error);
    // Cleared before the check, which would return on a failure and let the variable reach
    // services started later.
    qunsetenv("ZEPH_DEFAULT_API_KEY");
    QVERIFY2(started, qPrintable(error));
    int status = 0;
    QCOMPARE(service.post("apiv1/desktop/firstLaunch", { { "_api_key", key }, { "type", "mac" } }, &status)
                 .value("code")
                 .toInt(),
        0);
    QCOMPARE(status, 200);
    // The other key must be unknown, code 10. The environment therefore replaces the key of the
    // settings and does not add a second one.
    QCOMPARE(service.post("apiv1/desktop/firstLaunch", { { "_api_key", otherKey }, { "type", "mac" } })
                 .value("code")
                 .toInt(),
        10);
}

void TestDevService::privateBuildIsForItsOwner_data()
{
    QTest::addColumn<QString>("asker"); // whose session the page request carries
    QTest::newRow("anonymous") << "";
    QTest::newRow("another user") << "other";
    QTest::newRow("the owner") << "owner";
}

// Publishes a build with install type "3" and asks for its page with no session, with the session
// of another user and with the owner's. Anyone but the owner must get the same 404 as for a link
// that does not exist.
void TestDevService::privateBuildIsForItsOwner()
{
    QFETCH(QString, asker);
    const QVariantMap owner = signIn(QStringLiteral("private%1@zeph.test").arg(++m_users));
    const QString shortcut = QStringLiteral("private-%1").arg(m_users);
    QMap<QString, QString> fields = uploadFields(owner, shortcut);
    fields["installType"] = "3";
    QCOMPARE(upload(fields, m_ipa).json.value("code").toInt(), 0);
    // The other user signs in after the upload. That changes the stored login but not the owner's
    // record, which is passed around by value.
    const QVariantMap session = asker == "owner" ? owner
        : asker == "other"                       ? signIn(QStringLiteral("private%1-other@zeph.test").arg(m_users))
                                                 : QVariantMap();
    // Left null when nobody asks, and get() then sends a GET. With a session the three values are
    // posted as a form.
    QByteArray form;
    if (!session.isEmpty()) {
        form = "_api_key=" + session.value("userAPIKey").toByteArray() + "&_uId="
            + session.value("userKey").toByteArray() + "&_token=" + session.value("u_api_token").toByteArray();
    }
    const HttpAnswer page = get(shortcut, form);
    // Without a ticket of the owner, the build's files do not exist for anyone.
    QCOMPARE(get(shortcut + "/download").status, 404);
    QCOMPARE(get(shortcut + "/icon.png").status, 404);
    // A made-up ticket must be treated like none: 404 again, without a hint that the link is in
    // use.
    QCOMPARE(get(shortcut + "/download?ticket=" + QString(64, 'a')).status, 404);
    if (asker != "owner") {
        QCOMPARE(page.status, 404);
        QVERIFY(!page.body.contains("演示"));
        return;
    }
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.contains("演示"));
    const QByteArray prefix = "href=\"/" + shortcut.toUtf8() + "/download?ticket=";
    const qsizetype at = page.body.indexOf(prefix);
    QVERIFY2(at >= 0, page.body.constData());
    // Cuts the ticket out from behind the prefix up to the closing quote. The page is the one
    // place where the owner gets it.
    const QByteArray ticket
        = page.body.mid(at + prefix.size(), page.body.indexOf('"', at + prefix.size()) - at - prefix.size());
    const HttpAnswer download = get(shortcut + "/download?ticket=" + ticket);
    QCOMPARE(download.status, 200);
    QFile ipa(m_ipa);
    QVERIFY(ipa.open(QIODevice::ReadOnly));
    QCOMPARE(download.body, ipa.readAll());
    // The icon is named with the same ticket as the download, as a page could not load it
    // otherwise.
    QVERIFY(page.body.contains("/icon.png?ticket=" + ticket));
    QCOMPARE(get(shortcut + "/icon.png?ticket=" + ticket).body, m_icon);
}

void TestDevService::uploadSessionIsCheckedBeforeTheBody_data()
{
    QTest::addColumn<bool>("inAddress"); // the session is named in the address; otherwise among the fields
    QTest::addColumn<QString>("token"); // "random", "none" (the user id alone), "other" (another user's), "right"
    QTest::newRow("random token in the address") << true << "random";
    QTest::newRow("user id without a token in the address") << true << "none";
    QTest::newRow("another user's token in the address") << true << "other";
    QTest::newRow("random token among the fields") << false << "random";
    QTest::newRow("the right session in the address") << true << "right";
}

// A wrong session named in the address has to be refused from the head alone. One named among the
// fields can be judged only after they have arrived. Neither may leave a build.
void TestDevService::uploadSessionIsCheckedBeforeTheBody()
{
    QFETCH(bool, inAddress);
    QFETCH(QString, token);
    const QVariantMap user = signIn(QStringLiteral("session%1@zeph.test").arg(++m_users));
    QVERIFY(!user.isEmpty());
    const QString shortcut = QStringLiteral("session-%1").arg(m_users);
    // For "other" a second user is registered and their valid token taken. It is a real token, but
    // it does not belong to the id sent with it. For "none" the value stays empty and is left out
    // of the address.
    const QString value = token == "random" ? QStringLiteral("0123456789abcdef0123456789abcdef")
        : token == "other"
        ? signIn(QStringLiteral("session%1-other@zeph.test").arg(m_users)).value("u_api_token").toString()
        : token == "right" ? user.value("u_api_token").toString()
                           : QString();
    // Starts with "?", since upload() and the request written by hand append it directly to the
    // path.
    QByteArray address
        = "?_api_key=" + user.value("userAPIKey").toByteArray() + "&_uId=" + user.value("userKey").toByteArray();
    if (token != "none") {
        address += "&_token=" + value.toUtf8();
    }
    const QByteArray builds = "SELECT count(*) FROM builds";
    const QString before = query(builds.constData()).value(0).value(0);
    // The counterpart to the refusals: the same form of address with the right token publishes, so
    // the rows above are refused for the token and not for naming a session there.
    if (token == "right") {
        const HttpAnswer published = upload(uploadFields(user, shortcut), m_ipa, address);
        QCOMPARE(published.status, 200);
        QCOMPARE(published.json.value("code").toInt(), 0);
        return;
    }
    if (!inAddress) {
        QMap<QString, QString> fields = uploadFields(user, shortcut);
        // The key and the uKey of the upload are right. Just the added session is wrong, and it
        // must not be ignored because the rest would do.
        fields["_uId"] = user.value("userKey").toString();
        fields["_token"] = value;
        const HttpAnswer refused = upload(fields, m_ipa);
        QCOMPARE(refused.status, 401);
        QCOMPARE(refused.json.value("code").toInt(), 12);
        QVERIFY(!refused.json.value("message").toString().isEmpty());
        QCOMPARE(query(builds.constData()).value(0).value(0), before);
        return;
    }
    // The head alone: the answer comes without a byte of the body.
    const auto socket = connectTls(m_service->port());
    QVERIFY(socket);
    // Announces 2,000,000 bytes, which is below the size limit, and sends none. A service that
    // read the body first would still be waiting when readAnswer() gives up.
    socket->write("POST /apiv1/app/upload" + address + " HTTP/1.1\r\nHost: " + m_service->host().toUtf8()
        + "\r\nContent-Type: multipart/form-data; boundary=b0undary\r\nContent-Length: 2000000\r\n\r\n");
    const QByteArray answer = readAnswer(*socket, 10000);
    QVERIFY2(answer.startsWith("HTTP/1.1 401"), answer.constData());
    QCOMPARE(jsonOf(answer).value("code").toInt(), 12);
    QVERIFY(!jsonOf(answer).value("message").toString().isEmpty());
    QCOMPARE(query(builds.constData()).value(0).value(0), before);
    QCOMPARE(get(shortcut).status, 404);
}

void TestDevService::packageOfAnotherAppIsRefused_data()
{
    QTest::addColumn<QString>("first"); // the app's package: "ipa", "apk"
    QTest::addColumn<QString>("second"); // then sent to its short link: "ipa", "other-ipa", "apk"
    QTest::newRow("iOS package to an Android app") << "apk"
                                                   << "ipa";
    QTest::newRow("Android package to an iOS app") << "ipa"
                                                   << "apk";
    QTest::newRow("another identifier on the same platform") << "ipa"
                                                             << "other-ipa";
}

// The first upload ties the short link to one package on one platform. A second package from the
// same user to the same link is a conflict if the platform or the identifier differs.
void TestDevService::packageOfAnotherAppIsRefused()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    const QString apk = m_files.filePath("Other.apk");
    Fixtures::Apk fixture;
    fixture.package = "com.zeph.other.android";
    QVERIFY(Fixtures::writeAPK(apk, fixture).isEmpty());
    const QString otherIpa = m_files.filePath("Other.ipa");
    // Version 9.9 occurs in this package alone, so finding it on the page would show that the
    // refused package had replaced the app's data.
    makeIpa(otherIpa, "com.zeph.other", "9.9", "99");
    const QMap<QString, QString> files { { "ipa", m_ipa }, { "apk", apk }, { "other-ipa", otherIpa } };

    const QVariantMap user = signIn(QStringLiteral("identity%1@zeph.test").arg(++m_users));
    const QString shortcut = QStringLiteral("identity-%1").arg(m_users);
    QCOMPARE(upload(uploadFields(user, shortcut), files[first]).json.value("code").toInt(), 0);
    const QByteArray count = "SELECT count(*) FROM builds b JOIN apps a ON a.app_key = b.app_key WHERE a.shortcut = '"
        + shortcut.toUtf8() + "'";
    const HttpAnswer refused = upload(uploadFields(user, shortcut), files[second]);
    QCOMPARE(refused.status, 409);
    QCOMPARE(refused.json.value("code").toInt(), 2011);
    // The link in the message tells the user which app the package was sent to.
    QVERIFY2(refused.json.value("message").toString().contains(shortcut), refused.body.constData());
    QCOMPARE(query(count.constData()).value(0).value(0), QString("1"));
    QVERIFY(!get(shortcut).body.contains(">9.9<"));
    QVERIFY(QDir(m_service->dataDir() + "/uploads").isEmpty());
}

void TestDevService::crashWhilePublishingLeavesItConsistent_data()
{
    QTest::addColumn<QString>("step"); // where the process is killed; empty: the file is lost while it is stopped
    QTest::addColumn<bool>("published");
    QTest::newRow("killed with the file written") << "file-written" << false;
    QTest::newRow("killed with the file moved in place") << "file-moved" << false;
    QTest::newRow("killed with the rows committed") << "rows-committed" << true;
    QTest::newRow("file lost while stopped") << "" << false;
}

// Kills the service at a chosen step of publishing, or removes a stored file while it is stopped,
// and starts it again on the same data. Database and folder must then agree in both directions,
// and an interrupted build is either published whole or not at all.
void TestDevService::crashWhilePublishingLeavesItConsistent()
{
    QFETCH(QString, step);
    QFETCH(bool, published);
    ZephTest::DevService service;
    if (!step.isEmpty()) {
        qputenv("ZEPH_DEVSERVICE_CRASH_AT", step.toUtf8());
    }
    QString error;
    const bool started = service.start(&error);
    // Cleared after the first start, so the second start below runs without the crash point and so
    // do later tests.
    qunsetenv("ZEPH_DEVSERVICE_CRASH_AT");
    QVERIFY2(started, qPrintable(error));
    m_current = &service;
    service.use();
    const QVariantMap user = service.createUser("crash@zeph.test", "secret1");
    QVERIFY(!user.isEmpty());
    // When the process is killed the connection breaks and the answer is of no use, so it is
    // looked at in the row without a crash only.
    const HttpAnswer answer = upload(uploadFields(user, "crash"), m_ipa);
    if (step.isEmpty()) {
        QCOMPARE(answer.json.value("code").toInt(), 0);
        QVERIFY(service.stop());
        // The path is read from the database, which is still there after the stop. The row now
        // names a file that does not exist.
        QVERIFY(QFile::remove(query("SELECT file FROM builds").value(0).value(0)));
    } else {
        QVERIFY(service.waitForEnd(10000));
        // Confirms that the process ended at the intended step and not for another reason.
        QVERIFY(service.log().contains("killed at " + step.toUtf8()));
    }

    QVERIFY2(service.start(&error), qPrintable(error));
    service.use();
    // Collects the file names that the rows refer to. The first loop proves that each named file
    // exists, the second that the folder holds nothing that no row names.
    QSet<QString> named;
    for (const QStringList& row : query("SELECT file, icon FROM builds")) {
        QVERIFY2(QFileInfo(row[0]).isFile(), qPrintable(row[0]));
        named << QFileInfo(row[0]).fileName();
        if (!row[1].isEmpty()) {
            QVERIFY2(QFileInfo(row[1]).isFile(), qPrintable(row[1]));
            named << QFileInfo(row[1]).fileName();
        }
    }
    for (const QString& name : QDir(service.dataDir() + "/builds").entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        QVERIFY2(named.contains(name), qPrintable(name));
    }
    QVERIFY(QDir(service.dataDir() + "/uploads").isEmpty());
    // The commit of the rows decides. Killed before it, the app is gone even if the file was
    // already moved; killed after it, the build counts as published.
    QCOMPARE(query("SELECT count(*) FROM apps WHERE shortcut = 'crash'").value(0).value(0), published ? "1" : "0");
    QCOMPARE(get("crash").status, published ? 200 : 404);
    // In these two cases files and rows disagree at the start: a file without a row, or a row
    // without its file. The log must say that something was changed; the other rows do not ask for
    // it.
    if (step.isEmpty() || step == "file-moved") {
        QVERIFY2(service.log().contains("repaired"), service.log().constData());
    }
    // Serving again: the same upload goes through whole.
    QCOMPARE(upload(uploadFields(user, "crash"), m_ipa).json.value("code").toInt(), 0);
    QCOMPARE(get("crash").status, 200);
}

void TestDevService::malformedBodyIsAnswered_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<int>("extraLength"); // declared beyond what is sent
    QTest::addColumn<QByteArray>("body");
    const QByteArray multipart = "multipart/form-data; boundary=b0undary";
    // A field that opens with a boundary but has none after its value, so its end is not marked.
    const QByteArray field
        = "--b0undary\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\n" + QByteArray(1000, 'x');
    QTest::newRow("upload shorter than its length") << QByteArray("/apiv1/app/upload") << multipart << 50000 << field;
    // The length is right here, and the fault is in the body alone: the service has read
    // everything and finds no closing boundary.
    QTest::newRow("upload whose field never ends") << QByteArray("/apiv1/app/upload") << multipart << 0 << field;
    // "email=a" has 7 bytes and 5,007 are announced, so the service waits for 5,000 bytes that do
    // not come.
    QTest::newRow("API request shorter than its length")
        << QByteArray("/apiv1/user/login") << QByteArray("application/x-www-form-urlencoded") << 5000
        << QByteArray("email=a");
}

void TestDevService::malformedBodyIsAnswered()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, contentType);
    QFETCH(int, extraLength);
    QFETCH(QByteArray, body);
    // A read timeout of 2 seconds keeps the wait short and well inside the 15 seconds that the
    // client allows for the answer.
    ZephTest::DevService service({ "--read-timeout", "2" });
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    service.use();
    const auto socket = connectTls(service.port());
    QVERIFY(socket);
    socket->write("POST " + target + " HTTP/1.1\r\nHost: " + service.host().toUtf8() + "\r\nContent-Type: "
        + contentType + "\r\nContent-Length: " + QByteArray::number(body.size() + extraLength) + "\r\n\r\n" + body);
    // The client keeps the connection open: the answer comes when the read times out.
    const QByteArray answer = readAnswer(*socket, 15000);
    QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.constData());
    QVERIFY(jsonOf(answer).value("code").toInt() > 0);
    QVERIFY(!jsonOf(answer).value("message").toString().isEmpty());
}

void TestDevService::slowClientsOverHttpDoNotStarve()
{
    // More slow clients than workers: a normal request gets through once their heads are cut.
    ZephTest::DevService service({ "--http", "--header-timeout", "2" });
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    std::vector<std::unique_ptr<SlowClient>> slow;
    for (int i = 0; i < 70; ++i) {
        // Plain HTTP, to match the option "--http" of this service.
        slow.push_back(std::make_unique<SlowClient>(service.port(), true));
    }
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, this, [&] {
        for (const auto& client : slow) {
            client->nextLine();
        }
    });
    trickle.start(300);
    // The normal request is sent only once the 70 slow ones have begun their heads; before that it
    // might simply be the first to be served.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(slow.cbegin(), slow.cend(), [](const auto& client) { return client->sending(); }), 30000);
    QTcpSocket normal;
    normal.connectToHost(QStringLiteral("127.0.0.1"), service.port());
    QVERIFY(normal.waitForConnected(10000));
    normal.write("GET /help HTTP/1.1\r\nHost: " + service.host().toUtf8() + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT((answer += normal.readAll()).contains("</html>"), 20000);
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.left(200).constData());
    // Each is cut at its own deadline, those that waited for a worker later; a loaded machine takes its time.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(slow.cbegin(), slow.cend(), [](const auto& client) { return client->closed; }), 90000);
    for (const auto& client : slow) {
        // A slow client may have been sent an error before the close, but not the page it had
        // begun to ask for.
        QVERIFY(!client->socket.readAll().startsWith("HTTP/1.1 200"));
    }
}

void TestDevService::keptAliveSlowHeadIsCut()
{
    ZephTest::DevService service({ "--header-timeout", "2" });
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    service.use();
    const auto socket = connectTls(service.port());
    QVERIFY(socket);
    bool closed = false;
    connect(socket.get(), &QSslSocket::disconnected, this, [&] { closed = true; });
    socket->write("GET /help HTTP/1.1\r\nHost: " + service.host().toUtf8() + "\r\n\r\n");
    // Reads the first answer to its last byte. Whatever the socket holds at the end of the test
    // can then only belong to the second request.
    const QByteArray first = readAnswer(*socket, 10000);
    QVERIFY2(first.startsWith("HTTP/1.1 200"), first.left(200).constData());
    QVERIFY(!first.toLower().contains("connection: close"));

    // The second request on the kept-alive connection trickles its head.
    socket->write("GET /help HTTP/1.1\r\n");
    int lines = 0;
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, this, [&] {
        // The service closes at a moment of its own, and the timer may still fire after that.
        if (!closed) {
            socket->write("X-Slow: " + QByteArray::number(++lines) + "\r\n");
        }
    });
    trickle.start(200);
    QTRY_VERIFY_WITH_TIMEOUT(closed, 20000);
    // Lines are 200 ms apart, so more than five of them mean over a second of sending.
    QVERIFY2(lines > 5, qPrintable(QString::number(lines))); // sent past the keep-alive time, still cut
    QVERIFY(!socket->readAll().contains("HTTP/1.1"));
}

void TestDevService::headDeadlineIsTenSecondsByDefault()
{
    ZephTest::DevService service; // without --header-timeout
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    service.use();
    QElapsedTimer clock;
    // Started before the connection is made, so the handshake is included and the measured time
    // can be longer than the deadline, but not much shorter.
    clock.start();
    SlowClient client(service.port());
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, &client, &SlowClient::nextLine);
    trickle.start(500);
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, 30000);
    const qint64 elapsed = clock.elapsed();
    QVERIFY(client.started);
    // The window allows for about 10 seconds with a little slack below, and more above for a slow
    // machine.
    QVERIFY2(elapsed >= 9500 && elapsed < 20000, qPrintable(QString::number(elapsed)));
}

// The deadline for the head must end with the head. If it went on running, an upload over a slow
// line would be cut although it keeps sending.
void TestDevService::slowBodyAfterAQuickHeadIsNotCut()
{
    ZephTest::DevService service({ "--header-timeout", "2" });
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    service.use();
    const QVariantMap user = service.createUser("slow-body@zeph.test", "secret1");
    QVERIFY(!user.isEmpty());
    QFile ipa(m_ipa);
    QVERIFY(ipa.open(QIODevice::ReadOnly));
    const QByteArray package = ipa.readAll();
    const QByteArray head = multipartHead(uploadFields(user, "slow-body"), "b0undary");
    const QByteArray tail = "\r\n--b0undary--\r\n";
    const auto socket = connectTls(service.port());
    QVERIFY(socket);
    // The length covers the fields, the package and the closing boundary. The head of the request
    // and the text fields go out in one write, well inside the 2 seconds.
    socket->write("POST /apiv1/app/upload HTTP/1.1\r\nHost: " + service.host().toUtf8()
        + "\r\nContent-Type: multipart/form-data; boundary=b0undary\r\nContent-Length: "
        + QByteArray::number(head.size() + package.size() + tail.size()) + "\r\n\r\n" + head);
    // The body takes twice the head's deadline.
    constexpr int kChunks = 16;
    int sent = 0;
    QTimer drip;
    connect(&drip, &QTimer::timeout, this, [&] {
        // Rounded up so that 16 pieces cover the package. For 1,000 bytes the size is 1,015 / 16 =
        // 63; fifteen pieces carry 945 bytes and mid() gives the last one the remaining 55.
        const qsizetype size = (package.size() + kChunks - 1) / kChunks;
        socket->write(package.mid(sent * size, size));
        if (++sent == kChunks) {
            // The closing boundary follows the last piece at once and completes the announced
            // length; without it the service would go on waiting.
            socket->write(tail);
            drip.stop();
        }
    });
    drip.start(250);
    QTRY_VERIFY_WITH_TIMEOUT(sent == kChunks, 20000);
    const QByteArray answer = readAnswer(*socket, 20000);
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
    QCOMPARE(jsonOf(answer).value("code").toInt(), 0);
}

ZEPH_TEST_CORE_MAIN(TestDevService)
#include "tst_devservice.moc"
