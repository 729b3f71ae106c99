// SPDX-License-Identifier: GPL-3.0-or-later
#include "SinkServer.h"
#include "UploadTestServer.h"
#include "account/SRLoginModel.h"
#include "platform/Localization.h"
#include "service/Configuration.h"
#include "testsupport/TestSupport.h"
#include "upload/CurlLibrary.h"
#include "upload/RetryPolicy.h"
#include "upload/UploadForm.h"
#include "upload/Uploader.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>

// Runs uploads over the loopback interface and checks what reaches the server, what comes back to
// the caller and what the retry rules make of it; a few table tests check the form-building
// functions alone. An upload test builds an UploadRequest from fixed settings and a generated
// package, hands it to Uploader::start and waits for the finished signal. The UploadResult it
// carries is then read from the signal spy and often passed to RetryPolicy::forUpload.
// UploadTestServer records the parts it receives, while SinkServer plays the awkward peers that
// stall, cut, drip or flood. The spy has to exist before start, and the temporary folder and
// certificate made in initTestCase serve the whole run.
Q_DECLARE_METATYPE(RetryPolicy::UploadRetry)

namespace {
const QString kUid = QStringLiteral("0123456789abcdef0123456789abcdef");

// The name outside ASCII and the line break in the description are there to show that both survive
// the form and the trip to the server.
QVariantMap settings()
{
    return { { "installType", "2" }, { "name", QStringLiteral("演示应用") }, { "shortcut", "demo-link" },
        { "password", "s3cret" }, { "description", "line one\nline two" } };
}

QStringList names(const UploadForm::Fields& fields)
{
    QStringList list;
    for (const auto& field : fields) {
        list << field.first;
    }
    return list;
}

// A missing field gives a marker instead of an empty string, because an empty value is a
// legitimate result: uKey is expected to be present but empty when nobody is signed in. With
// duplicate names the first one wins.
QString value(const UploadForm::Fields& fields, const QString& name)
{
    for (const auto& field : fields) {
        if (field.first == name) {
            return field.second;
        }
    }
    return QStringLiteral("<absent>");
}
// Reads the first emission only, so call it after a successful wait; on a spy that caught nothing,
// first() has no element to return.
UploadResult resultOf(const QSignalSpy& finished)
{
    return finished.first().at(0).value<UploadResult>();
}
} // namespace

// The class has Q_OBJECT in a .cpp file, so the .moc include at the end has to stay or the build
// breaks. Qt Test runs the private slots in the order they are declared, and a slot ending in
// _data supplies the rows for the slot of the same name without that ending.
class TestUploader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Runs before each test and before each data row. The second row of formFields depends on it:
    // the login stored by the first row must be gone for the built-in key to appear.
    void init() { ZephTest::resetDefaults(); }

    void formFields_data();
    void formFields();
    void contentType_data();
    void contentType();
    void progressValue_data();
    void progressValue();

    void sendsFieldsInOrderThenTheFile();
    void answers_data();
    void answers();
    void retryAfterInBothForms_data();
    void retryAfterInBothForms();
    void drippedAnswerEndsAtItsDeadline();
    void floodedAnswerIsCut();
    void redirectIsNotFollowed();
    void unusableUploadHostSendsNothing();
    void verifiesCertificates_data();
    void verifiesCertificates();
    void connectionCutInTheBody();
    void unreadableFile();
    void libcurlIsLoadedOrNamed();
    void cancelStopsAtOnceAndReportsNothing();
    void oneUploadAtATime();
    void progressIsThrottled();

private:
    QString makeFile(const QString& name, qint64 size);
    UploadRequest request(const QUrl& url, const QString& path) const;

    // Holds the generated packages and the certificate, and is deleted with the test object. Tests
    // that reuse a name, such as a.apk in each row of answers, overwrite the earlier file.
    QTemporaryDir m_dir;
    // The same certificate is presented by the HTTPS server and, in the trusting row, given to the
    // uploader as its CA file.
    QString m_certificate;
    QString m_key;
};

// A failure here makes Qt Test skip all the test functions, so they can use the folder and the
// certificate without checking again.
void TestUploader::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(makeCertificate(m_dir.path(), &m_certificate, &m_key));
}

// Returns an empty path if the file cannot be created. The seed is fixed, so a given size has the
// same content in each run, and a size of 0 leaves an empty file.
QString TestUploader::makeFile(const QString& name, qint64 size)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(42);
    // fillRange counts 32-bit words, not bytes: 1,048,576 / 4 = 262,144 words cover the whole
    // block, leaving none of it uninitialised.
    generator.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    // Repeats the one block and shortens the last write. For 3 MiB + 17 bytes that is three full
    // blocks and then 17 bytes, after which left is negative and the loop ends.
    for (qint64 left = size; left > 0; left -= block.size()) {
        file.write(block.constData(), qMin<qint64>(left, block.size()));
    }
    return path;
}

// Does not open the file, so a path to nothing makes a valid request and the failure comes up in
// the upload itself; unreadableFile uses this. The fields are computed at the time of the call,
// from the login and configuration then in force.
UploadRequest TestUploader::request(const QUrl& url, const QString& path) const
{
    UploadRequest request;
    request.url = url;
    request.fields = UploadForm::fields(settings());
    request.filePath = path;
    request.fileName = UploadForm::fileName(path);
    request.contentType = UploadForm::contentType(request.fileName);
    return request;
}

void TestUploader::formFields_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("apiKey");
    QTest::addColumn<QString>("uKey");
    QTest::newRow("signed in") << true << "user-key-1234" << kUid;
    // Without a login the uKey field is still sent, with an empty value.
    QTest::newRow("no stored key: the built-in default") << false << Configuration::instance().defaultApiKey << "";
}

void TestUploader::formFields()
{
    QFETCH(bool, signedIn);
    QFETCH(QString, apiKey);
    QFETCH(QString, uKey);
    if (signedIn) {
        // Must come before fields(), which is given only the settings and takes the key and user
        // id from the stored login.
        SRLoginModel::setLoginWithUId(kUid, "user-key-1234", { { "userKey", kUid } });
    }
    const UploadForm::Fields fields = UploadForm::fields(settings());
    // Comparing whole lists catches a missing, extra or duplicate field as well as a changed
    // order. The names are in ascending order, with the underscore ahead of the lower-case
    // letters, and the setting called description goes out as updateDescription.
    QCOMPARE(names(fields),
        (QStringList { "_api_key", "clientVersion", "installType", "name", "osType", "osVersion", "password",
            "shortcut", "uKey", "updateDescription" }));
    QCOMPARE(value(fields, "_api_key"), apiKey);
    QCOMPARE(value(fields, "uKey"), uKey);
    QCOMPARE(value(fields, "clientVersion"), QCoreApplication::applicationVersion());
    QCOMPARE(value(fields, "osType"), QStringLiteral("1"));
    QCOMPARE(value(fields, "osVersion"), QSysInfo::productVersion());
    QCOMPARE(value(fields, "installType"), QStringLiteral("2"));
    QCOMPARE(value(fields, "name"), QStringLiteral("演示应用"));
    QCOMPARE(value(fields, "shortcut"), QStringLiteral("demo-link"));
    QCOMPARE(value(fields, "password"), QStringLiteral("s3cret"));
    QCOMPARE(value(fields, "updateDescription"), QStringLiteral("line one\nline two"));
    QCOMPARE(UploadForm::endpoint().toString(),
        QStringLiteral("https://%1/apiv1/app/upload").arg(Configuration::instance().uploadHost));
}

// The rows pin the exact rule: a name ending in the lower-case letters ipa, with or without a dot,
// gets the iOS type, and the other names here get the Android type. So DEMO.IPA counts as Android
// and recipa as iOS.
void TestUploader::contentType_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("type");
    const QString ios = "application/iphone-package-archive";
    const QString android = "application/vnd.android.package-archive";
    QTest::newRow("ipa") << "/x/y/Demo.ipa"
                         << "Demo.ipa" << ios;
    QTest::newRow("apk") << "/x/Demo.apk"
                         << "Demo.apk" << android;
    QTest::newRow("capitals IPA") << "/x/DEMO.IPA"
                                  << "DEMO.IPA" << android;
    QTest::newRow("ends in ipa without a dot") << "/x/recipa"
                                               << "recipa" << ios;
    QTest::newRow("no folder") << "Demo.ipa"
                               << "Demo.ipa" << ios;
    QTest::newRow("blank in the name") << "/x/My App.ipa"
                                       << "My App.ipa" << ios;
}

void TestUploader::contentType()
{
    QFETCH(QString, path);
    QFETCH(QString, fileName);
    QFETCH(QString, type);
    QCOMPARE(UploadForm::fileName(path), fileName);
    QCOMPARE(UploadForm::contentType(UploadForm::fileName(path)), type);
}

// The file's share of the bar ends at 0.98. Half of the bytes gives 0.5 * 0.98 = 0.49, and
// 10,002,000 of 10,000,000 would give about 0.9802 but is held at 0.98. A size of 0 gives 0
// instead of a division by zero.
void TestUploader::progressValue_data()
{
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<double>("value");
    QTest::newRow("half of 10,000,000 bytes") << qint64(5000000) << quint64(10000000) << 0.49;
    QTest::newRow("nothing yet") << qint64(0) << quint64(10000000) << 0.0;
    QTest::newRow("all of the file") << qint64(10000000) << quint64(10000000) << 0.98;
    QTest::newRow("part headers beyond the file") << qint64(10002000) << quint64(10000000) << 0.98;
    QTest::newRow("empty file") << qint64(1200) << quint64(0) << 0.0;
}

void TestUploader::progressValue()
{
    QFETCH(qint64, sent);
    QFETCH(quint64, size);
    QFETCH(double, value);
    // QCOMPARE on doubles allows a tiny relative error, which shrinks to nothing at zero, so the
    // rows expecting 0.0 need exactly zero.
    QCOMPARE(UploadForm::progressValue(sent, size), value);
}

void TestUploader::sendsFieldsInOrderThenTheFile()
{
    UploadTestServer server;
    // The odd 17 bytes keep the size, 3,145,745, from being a multiple of a usual buffer size, so
    // a lost or padded last chunk would change the size and the hash. The blank in the name has to
    // arrive unchanged too.
    const QString path = makeFile("Sample App.ipa", 3 * 1024 * 1024 + 17);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray sha = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();

    Uploader uploader;
    QSignalSpy finished(&uploader, &Uploader::finished);
    const UploadRequest sent
        = request(QUrl(QStringLiteral("http://127.0.0.1:%1/apiv1/app/upload").arg(server.port())), path);
    QVERIFY(uploader.start(sent));
    QVERIFY(finished.wait(20000));
    QCOMPARE(resultOf(finished).error, QString());
    QCOMPARE(resultOf(finished).answer.value("data").toMap().value("appShortcutUrl").toString(), QStringLiteral("abc"));
    QVERIFY(!uploader.isRunning());

    const QList<ReceivedPart> parts = server.parts();
    // Ten fields and then the file. A mismatch leaves the test here, which keeps the indexes below
    // in range.
    QCOMPARE(parts.size(), 11);
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(parts[i].name, sent.fields[i].first);
        QCOMPARE(QString::fromUtf8(parts[i].value), sent.fields[i].second);
    }
    QCOMPARE(parts[10].name, QStringLiteral("file"));
    QCOMPARE(parts[10].fileName, QStringLiteral("Sample App.ipa"));
    QCOMPARE(parts[10].contentType, QStringLiteral("application/iphone-package-archive"));
    QCOMPARE(parts[10].size, file.size());
    QCOMPARE(parts[10].sha256, sha);
    // The hash of what was streamed, taken on the way out.
    QCOMPARE(resultOf(finished).sha256.toHex(), sha);
    QCOMPARE(resultOf(finished).fileBytes, file.size());
    QVERIFY(resultOf(finished).bodySent);
}

// The failed column says whether error is set, which is separate from the verdict. A refusal
// inside a 200 answer is no error, while the 403 is one even though its message is read. The
// verdict turns on whether a JSON object came back: [1,2] is valid JSON but not an object, so it
// ranks with HTML and plain text.
void TestUploader::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("message");
    // After the whole package, anything that is not an envelope may have published it.
    QTest::addColumn<RetryPolicy::UploadRetry>("verdict");
    using Retry = RetryPolicy::UploadRetry;
    QTest::newRow("200 with JSON") << 200 << QByteArray(R"({"code":0,"message":"fine"})") << false << "fine"
                                   << Retry::No;
    QTest::newRow("200 with a refusal is still an answer")
        << 200 << QByteArray(R"({"code":-1,"message":"refused"})") << false << "refused" << Retry::No;
    QTest::newRow("200 with HTML") << 200 << QByteArray("<html>hi</html>") << true << "" << Retry::MayBePublished;
    QTest::newRow("200 with a JSON list") << 200 << QByteArray("[1,2]") << true << "" << Retry::MayBePublished;
    QTest::newRow("200 with nothing") << 200 << QByteArray() << true << "" << Retry::MayBePublished;
    QTest::newRow("403 with JSON is read")
        << 403 << QByteArray(R"({"code":7,"message":"taken"})") << true << "taken" << Retry::No;
    QTest::newRow("500 with text") << 500 << QByteArray("oops") << true << "" << Retry::MayBePublished;
}

void TestUploader::answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, failed);
    QFETCH(QString, message);
    UploadTestServer server;
    // Only a body that begins with an angle bracket is labelled HTML. The plain text and the empty
    // body go out labelled as JSON, so the uploader has to judge them by their content.
    server.answer(status, body, body.startsWith('<') ? "text/html" : "application/json");
    Uploader uploader;
    QSignalSpy finished(&uploader, &Uploader::finished);
    QVERIFY(uploader.start(request(
        QUrl(QStringLiteral("http://127.0.0.1:%1/apiv1/app/upload").arg(server.port())), makeFile("a.apk", 1000))));
    QVERIFY(finished.wait(20000));
    QCOMPARE(!resultOf(finished).error.isEmpty(), failed);
    QCOMPARE(resultOf(finished).answer.value("message").toString(), message);
    QFETCH(RetryPolicy::UploadRetry, verdict);
    QVERIFY(resultOf(finished).bodySent);
    QCOMPARE(RetryPolicy::forUpload(resultOf(finished)), verdict);
}

void TestUploader::retryAfterInBothForms_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("seconds"); // from now
    QTest::addColumn<int>("expected"); // -1: none
    QTest::newRow("seconds") << "seconds" << 120 << 120;
    QTest::newRow("exactly the longest pause") << "seconds" << 60 << 60;
    QTest::newRow("HTTP date") << "date" << 90 << 90;
    // A moment already past means no wait and gives 0, which must stay distinct from -1 for an
    // answer that names no time.
    QTest::newRow("HTTP date past") << "date" << -30 << 0;
    QTest::newRow("none") << "none" << 0 << -1;
}

void TestUploader::retryAfterInBothForms()
{
    QFETCH(QString, form);
    QFETCH(int, seconds);
    QFETCH(int, expected);
    QByteArray value;
    if (form == "seconds") {
        value = QByteArray::number(seconds);
    } else if (form == "date") {
        // The C locale gives the English day and month names that an HTTP date requires, whatever
        // the language of the machine.
        value = QLocale::c()
                    .toString(QDateTime::currentDateTimeUtc().addSecs(seconds), "ddd, dd MMM yyyy hh:mm:ss 'GMT'")
                    .toLatin1();
    }
    UploadTestServer server;
    server.answerNext(429, R"({"code":429,"message":"slow down"})", value);
    Uploader uploader;
    QSignalSpy finished(&uploader, &Uploader::finished);
    QVERIFY(uploader.start(request(
        QUrl(QStringLiteral("http://127.0.0.1:%1/apiv1/app/upload").arg(server.port())), makeFile("r.apk", 1000))));
    QVERIFY(finished.wait(20000));
    const int got = resultOf(finished).retryAfterSeconds;
    // 0 and -1 must match exactly. For the others, take 90 seconds counted from 12:00:00.9: the
    // date is written as 12:01:30, and read at 12:00:01.0 it is 89 seconds away, inside the
    // accepted 88 to 90.
    if (expected <= 0) {
        QCOMPARE(got, expected);
    } else {
        // A date is a second coarse, and the clock moves while the answer travels.
        QVERIFY2(got >= expected - 2 && got <= expected, qPrintable(QString::number(got)));
    }
}

void TestUploader::drippedAnswerEndsAtItsDeadline()
{
    SinkServer sink(SinkServer::Mode::Answer, 0);
    const QByteArray body = R"({"code":0,"data":{"appShortcutUrl":"drip"}})";
    // The answer is complete and well formed, so its slow arrival is the only thing that can make
    // this upload fail.
    sink.setAnswer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body,
        40);
    Uploader uploader;
    // Limits the answer as a whole. Bytes that keep trickling in must not extend it.
    uploader.setAnswerDeadline(600);
    QSignalSpy finished(&uploader, &Uploader::finished);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(uploader.start(request(
        QUrl(QStringLiteral("http://127.0.0.1:%1/apiv1/app/upload").arg(sink.port())), makeFile("d.apk", 100000))));
    QVERIFY(finished.wait(20000));
    const UploadResult result = resultOf(finished);
    QCOMPARE(result.cause, NetworkCause::TimedOut);
    QCOMPARE(
        result.error, NetworkFailure::text(NetworkCause::TimedOut, QStringLiteral("127.0.0.1:%1").arg(sink.port())));
    // The whole package went out: the service may have it.
    QVERIFY(result.bodySent);
    QCOMPARE(RetryPolicy::forUpload(result), RetryPolicy::UploadRetry::MayBePublished);
    // The wait above would accept up to 20 seconds, so this check is what shows that the deadline
    // ended the upload.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

void TestUploader::floodedAnswerIsCut()
{
    SinkServer sink(SinkServer::Mode::Answer, 0);
    // 512 * 1,048,576 = 536,870,912 bytes, announced in Content-Length and then really offered by
    // the sink.
    constexpr qint64 kHuge = qint64(512) << 20;
    sink.setAnswer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(kHuge)
            + "\r\n\r\n",
        0, kHuge);
    Uploader uploader;
    QSignalSpy finished(&uploader, &Uploader::finished);
    QVERIFY(uploader.start(request(
        QUrl(QStringLiteral("http://127.0.0.1:%1/apiv1/app/upload").arg(sink.port())), makeFile("f.apk", 1000))));
    QVERIFY(finished.wait(30000));
    const UploadResult result = resultOf(finished);
    QCOMPARE(result.cause, NetworkCause::AnswerTooLarge);
    QVERIFY(!result.hasAnswer);
    // 64 MiB is an eighth of what was offered. The margin allows for bytes already in the socket
    // buffers when the uploader hangs up; a client that read to the end would far exceed it.
    QVERIFY2(sink.flooded() < (64 << 20), qPrintable(QString::number(sink.flooded())));
}

void TestUploader::redirectIsNotFollowed()
{
    // A live listener at the redirect target, so that following the redirect would show as a
    // connection. A 307 keeps the method and body, which means a client that followed it would
    // send the whole package there.
    SinkServer elsewhere(SinkServer::Mode::Answer, 0);
    SinkServer sink(SinkServer::Mode::Answer, 0);
    sink.setAnswer("HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.1:"
        + QByteArray::number(elsewhere.port()) + "/apiv1/app/upload\r\nContent-Length: 0\r\n\r\n");
    Uploader uploader;
    QSignalSpy finished(&uploader, &Uploader::finished);
    QVERIFY(uploader.start(request(
        QUrl(QStringLiteral("http://127.0.0.1:%1/apiv1/app/upload").arg(sink.port())), makeFile("x.apk", 1000))));
    QVERIFY(finished.wait(20000));
    QCOMPARE(resultOf(finished).httpStatus, 307L);
    // The body is empty here as well, yet unlike the empty 200 in answers a redirect does not
    // count as possibly published.
    QCOMPARE(RetryPolicy::forUpload(resultOf(finished)), RetryPolicy::UploadRetry::No);
    QVERIFY(!elsewhere.connected());
}

void TestUploader::unusableUploadHostSendsNothing()
{
    SinkServer sink(SinkServer::Mode::Answer, 0);
    // 99999 is above 65535, the highest port number. The request itself points at a working sink,
    // so the refusal can come only from the configuration.
    qputenv("ZEPH_UPLOAD_HOST", "127.0.0.1:99999");
    Configuration::reload();
    Uploader uploader;
    QSignalSpy finished(&uploader, &Uploader::finished);
    // start still returns true; the configuration error arrives through finished like other
    // failures.
    QVERIFY(uploader.start(request(
        QUrl(QStringLiteral("http://127.0.0.1:%1/apiv1/app/upload").arg(sink.port())), makeFile("u.apk", 1000))));
    QVERIFY(finished.wait(20000));
    // Undone before the result is checked, because a failing check returns at once and would leave
    // the bad host in place for the tests that follow.
    qunsetenv("ZEPH_UPLOAD_HOST");
    Configuration::reload();
    const UploadResult result = resultOf(finished);
    QCOMPARE(result.cause, NetworkCause::Configuration);
    QVERIFY2(
        result.error.contains("upload_host") && result.error.contains("ZEPH_UPLOAD_HOST"), qPrintable(result.error));
    QCOMPARE(RetryPolicy::forUpload(result), RetryPolicy::UploadRetry::No);
    QVERIFY(!sink.connected());
}

void TestUploader::verifiesCertificates_data()
{
    QTest::addColumn<bool>("trustTheServer");
    QTest::newRow("the extra CA file trusts it") << true;
    QTest::newRow("an unknown certificate is refused") << false;
}

void TestUploader::verifiesCertificates()
{
    QFETCH(bool, trustTheServer);
    UploadTestServer server(m_certificate, m_key);
    Uploader uploader;
    uploader.setCaCertificates(trustTheServer ? m_certificate : QString());
    QSignalSpy finished(&uploader, &Uploader::finished);
    QVERIFY(uploader.start(request(
        QUrl(QStringLiteral("https://127.0.0.1:%1/apiv1/app/upload").arg(server.port())), makeFile("b.ipa", 200000))));
    QVERIFY(finished.wait(20000));
    const UploadResult result = resultOf(finished);
    if (trustTheServer) {
        QCOMPARE(result.error, QString());
        // Shows that the request got through over TLS. In the other row the count stays 0, because
        // the handshake fails before any HTTP is sent.
        QCOMPARE(server.requests(), 1);
    } else {
        // Our words for the user, the library's in the detail.
        QCOMPARE(result.error,
            NetworkFailure::text(
                NetworkCause::UntrustedCertificate, QStringLiteral("127.0.0.1:%1").arg(server.port())));
        QCOMPARE(result.cause, NetworkCause::UntrustedCertificate);
        // Never sent again: the same certificate would come back.
        QCOMPARE(RetryPolicy::forUpload(result), RetryPolicy::UploadRetry::No);
        QVERIFY2(result.detail.contains("certificate", Qt::CaseInsensitive), qPrintable(result.detail));
        QCOMPARE(server.requests(), 0);
    }
}

void TestUploader::connectionCutInTheBody()
{
    SinkServer sink(SinkServer::Mode::Cut, 256 * 1024);
    Uploader uploader;
    QSignalSpy finished(&uploader, &Uploader::finished);
    // 8 MiB is far more than the 256 KiB given to the sink, so the uploader is still sending when
    // the connection breaks. A body small enough for the socket buffers could count as sent before
    // the cut was noticed.
    QVERIFY(uploader.start(request(QUrl(QStringLiteral("http://127.0.0.1:%1/apiv1/app/upload").arg(sink.port())),
        makeFile("cut.ipa", 8 * 1024 * 1024))));
    QVERIFY(finished.wait(20000));
    const QString error = resultOf(finished).error;
    QVERIFY(!error.isEmpty());
    QVERIFY(resultOf(finished).answer.isEmpty());
    QCOMPARE(resultOf(finished).failure, UploadResult::Failure::Transport);
    QVERIFY(!resultOf(finished).bodySent); // so the service cannot have all of it
}

void TestUploader::unreadableFile()
{
    UploadTestServer server;
    Uploader uploader;
    QSignalSpy finished(&uploader, &Uploader::finished);
    // missing.ipa is never created. start accepts the request all the same, and the error comes
    // with finished, before the server has seen a request.
    QVERIFY(uploader.start(request(QUrl(QStringLiteral("http://127.0.0.1:%1/apiv1/app/upload").arg(server.port())),
        m_dir.filePath("missing.ipa"))));
    QVERIFY(finished.wait(20000));
    QVERIFY(!resultOf(finished).error.isEmpty());
    QCOMPARE(server.requests(), 0);
}

void TestUploader::libcurlIsLoadedOrNamed()
{
    QString error;
    const CurlLibrary* curl = CurlLibrary::standard(&error);
    QVERIFY2(curl, qPrintable(error));
    QVERIFY(error.isEmpty());
    // Creating a handle, setting an option and freeing it shows that the resolved functions can
    // really be called; nothing is transferred.
    CURL* easy = curl->easy_init();
    QVERIFY(easy);
    QCOMPARE(curl->easy_setopt(easy, CURLOPT_URL, "https://127.0.0.1/"), CURLE_OK);
    curl->easy_cleanup(easy);
    QCOMPARE(CurlLibrary::standard(), curl); // loaded once

    // What cannot be had is named: the file, or the function a library lacks.
    QVERIFY(!CurlLibrary::load(QStringLiteral("zeph-no-such-library"), 4, &error));
    QVERIFY2(error.contains(QLatin1String("zeph-no-such-library")), qPrintable(error));
    // On Unix-like systems z with version 1 is zlib: the library loads but has no curl_easy_init,
    // so the error names the function and not the file. The test needs zlib on the machine for
    // this.
    QVERIFY(!CurlLibrary::load(QStringLiteral("z"), 1, &error));
    QVERIFY2(error.contains(QLatin1String("curl_easy_init")), qPrintable(error));
}

void TestUploader::cancelStopsAtOnceAndReportsNothing()
{
    SinkServer sink(SinkServer::Mode::Stall, 0);
    // 64 MiB is more than the socket buffers will take from a peer that does not read, so the
    // worker is sure to be blocked in mid-body when it is cancelled.
    const QString path = makeFile("stall.apk", 64 * 1024 * 1024);
    // Held by pointer so that its destruction, which joins the worker, can be timed on its own.
    auto uploader = std::make_unique<Uploader>();
    QSignalSpy finished(uploader.get(), &Uploader::finished);
    QSignalSpy progress(uploader.get(), &Uploader::progress);
    QVERIFY(
        uploader->start(request(QUrl(QStringLiteral("http://127.0.0.1:%1/apiv1/app/upload").arg(sink.port())), path)));
    QTRY_VERIFY_WITH_TIMEOUT(sink.connected() && !progress.isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(progress.size() >= 2, 20000); // stuck on a full socket by now

    uploader->cancel();
    // The uploader counts as idle as soon as cancel returns, even though the worker has yet to be
    // joined.
    QVERIFY(!uploader->isRunning());
    QElapsedTimer clock;
    clock.start();
    uploader.reset(); // joins the worker
    // A cancel that waited for the poll time-out (1 s) instead of waking the worker shows here.
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(finished.size(), 0);
    QFile file(path);
    QCOMPARE(file.size(), 64 * 1024 * 1024);
}

void TestUploader::oneUploadAtATime()
{
    SinkServer sink(SinkServer::Mode::Stall, 0);
    Uploader uploader;
    QSignalSpy finished(&uploader, &Uploader::finished);
    // The stalled sink keeps this upload from completing, so the second start certainly meets a
    // running one and must return false.
    const UploadRequest first = request(
        QUrl(QStringLiteral("http://127.0.0.1:%1/apiv1/app/upload").arg(sink.port())), makeFile("one.ipa", 4 << 20));
    QVERIFY(uploader.start(first));
    QVERIFY(!uploader.start(first));
    uploader.cancel();

    UploadTestServer server;
    // Accepted straight after cancel, with no wait for the first upload to wind down.
    QVERIFY(uploader.start(request(
        QUrl(QStringLiteral("http://127.0.0.1:%1/apiv1/app/upload").arg(server.port())), makeFile("two.ipa", 1000))));
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.size(), 1); // only the second upload reports
    QCOMPARE(resultOf(finished).error, QString());
}

void TestUploader::progressIsThrottled()
{
    SinkServer sink(SinkServer::Mode::Slow, 256 * 1024);
    const qint64 size = 16 * 1024 * 1024;
    Uploader uploader;
    QList<qint64> times;
    QList<qint64> sent;
    QElapsedTimer clock;
    clock.start();
    // Passing this as the context makes a report emitted on a worker thread run in the test's
    // thread, so the lists need no lock. The times are therefore those of delivery.
    connect(&uploader, &Uploader::progress, this, [&](qint64 bytes, qint64 total) {
        times << clock.elapsed();
        sent << bytes;
        // The total covers the whole request body, with the text fields and part headers, so it is
        // larger than the file. A failure here leaves only the lambda but still fails the test.
        QVERIFY(total > size);
    });
    QSignalSpy finished(&uploader, &Uploader::finished);
    QVERIFY(uploader.start(request(
        QUrl(QStringLiteral("http://127.0.0.1:%1/apiv1/app/upload").arg(sink.port())), makeFile("slow.ipa", size))));
    QVERIFY(finished.wait(60000));
    QCOMPARE(resultOf(finished).error, QString());
    QCOMPARE(
        resultOf(finished).answer.value("data").toMap().value("appShortcutUrl").toString(), QStringLiteral("slow"));
    // Three reports give at least two gaps to measure; with fewer than two the loop below would
    // pass without checking anything.
    QVERIFY2(times.size() >= 3, qPrintable(QString::number(times.size())));
    for (int i = 1; i < times.size(); ++i) {
        // Neighbouring reports must be at least 80 ms apart, and each must show more bytes than
        // the one before, so a report without progress also fails.
        QVERIFY2(times[i] - times[i - 1] >= 80, qPrintable(QStringLiteral("%1 ms apart").arg(times[i] - times[i - 1])));
        QVERIFY(sent[i] > sent[i - 1]);
    }
}

ZEPH_TEST_CORE_MAIN(TestUploader)
#include "tst_uploader.moc"
