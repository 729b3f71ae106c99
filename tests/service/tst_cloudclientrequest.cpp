// SPDX-License-Identifier: GPL-3.0-or-later
#include "FaultServer.h"
#include "account/SRLoginModel.h"
#include "service/CloudClient.h"
#include "service/CloudClientRequest.h"
#include "service/Configuration.h"
#include "service/NetworkAccess.h"
#include "service/ServiceReply.h"
#include "testsupport/DevService.h"
#include "testsupport/TestSupport.h"

#include <QElapsedTimer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <sys/resource.h>
#include <zlib.h>

namespace {
// Goes into the configuration in initTestCase(). The digests in genSig_data() were made with it,
// so a change here means computing them again.
const QString kSalt = QStringLiteral("0123456789abcdefghi");

// Compresses in a single deflate() call, for answers sent with "Content-Encoding: gzip".
QByteArray gzip(const QByteArray& data)
{
    z_stream stream {};
    // 31 is the largest window, 15 bits, plus 16, which makes zlib write a gzip header and trailer
    // instead of its own format.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() is an upper limit for the compressed size, so Z_FINISH can complete in one
    // call and no loop is needed.
    QByteArray out(static_cast<int>(deflateBound(&stream, static_cast<uLong>(data.size()))) + 32, '\0');
    // The cast only suits zlib's non-const pointer type; deflate() reads the input and does not
    // write to it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts off the unused rest of the buffer, which would otherwise follow the gzip trailer as
    // zero bytes.
    out.resize(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Kept outside Target because a count inside the object would be gone with it. cleanup() compares
// it with 0 after each case.
int g_callsOnDestroyedTargets = 0;
} // namespace

/** A completion target that records what it is given. */
class Target : public QObject
{
    Q_OBJECT
public:
    int successes = 0;
    int failures = 0;
    QVariant data;
    QVariantMap failure;
    // Once false it stays false, so one delivery on a wrong thread shows even if later ones are
    // right.
    bool onMainThread = true;
    // Runs inside the delivery, before the counters go up. targetMayReplaceItsClient() uses it to
    // destroy the client in the middle of its own call.
    std::function<void()> then;

    ~Target() override { destroyed_ = true; }

    // The tests name this method and error() as text, so both have to be invokable through the
    // meta-object.
    Q_INVOKABLE void success(const QVariant& value)
    {
        record();
        ++successes;
        data = value;
    }
    Q_INVOKABLE void error(const QVariantMap& value)
    {
        record();
        ++failures;
        failure = value;
    }
    // Cases wait on the sum of both outcomes and then check which one came. An unexpected failure
    // thus ends the wait at once instead of running into its time-out.
    int answers() const { return successes + failures; }

private:
    void record()
    {
        if (destroyed_) {
            ++g_callsOnDestroyedTargets;
        }
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        if (then) {
            then();
        }
    }
    bool destroyed_ = false;
};

// Tests CloudClientRequest from its static helpers up to whole requests over TLS. The helper cases
// compare encoding, signature and decoding with fixed values. The network cases set an answer or a
// fault on the local server, send a request through a fresh client and check what the target was
// told and what the server recorded. init() puts the shared server, the stored login and the
// service host back before each case, so a case may change them freely; changes to other variables
// it has to undo itself.
class TestCloudClientRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void urlEncodeValue_data();
    void urlEncodeValue();
    void urlEncodeLeavesInvalidValues_data();
    void urlEncodeLeavesInvalidValues();
    void md5Hash_data();
    void md5Hash();
    void genSig_data();
    void genSig();
    void decodeAnswer_data();
    void decodeAnswer();

    void formPostCarriesCommonParameters_data();
    void formPostCarriesCommonParameters();
    void commonParameterReplacesFormField();
    void absentFormIsPlainGet();
    void partsMakeAMultipartBody();
    void cookiesAreExplicitAndTheJarIsLeftAlone();
    void headersAddToHost();
    void answersOverTheNetwork_data();
    void answersOverTheNetwork();
    void statusDoesNotDecide_data();
    void statusDoesNotDecide();
    void bodyCutAfterTheStatusIsNetworkFailure();
    void stalledAnswerTimesOut();
    void refusedConnectionIsNetworkFailure();
    void untrustedCertificateIsRefused();
    void requestWithUrlIsPlainGet();
    void answerIsReadToItsLimit_data();
    void answerIsReadToItsLimit();
    void largeAnswerEndsWithBoundedMemory_data();
    void largeAnswerEndsWithBoundedMemory();
    void drippingAnswerEndsAtTheDeadline();
    void inflatedAnswerCountsToo();
    void redirectStaysWithinTheOrigin();
    void unknownHostIsNamed();
    void unusableServiceHostIsNotAsked_data();
    void unusableServiceHostIsNotAsked();
    void typedCallGetsTheWholeReply();

    void droppingTheClientAbortsAndSilences();
    void cancelSilences();
    void destroyedTargetIsNeverCalled();
    void targetMayReplaceItsClient();

private:
    void answer(const QByteArray& raw) { m_server->setAnswer(raw); }
    /** Sends one request that the server answers with @p raw and checks what the target was told
     * (with @p data, also the data a success brought). */
    void expectAnswer(const QByteArray& raw, bool success, const QVariantMap& failure, const QVariant& data = {});
    // Status 200 with the default content type, for cases where just the JSON matters.
    static QByteArray envelope(const QByteArray& json) { return FaultServer::response(200, json); }
    /** The failure record of a failure of the way to the fault server. */
    QVariantMap transport(NetworkCause cause) const
    {
        // The expected record comes from ServiceReply itself, so the cases check the cause and the
        // host without repeating the message text.
        return ServiceReply::transportFailure(cause, m_server->host()).failureRecord();
    }
    /** Sets the service host (and reloads the configuration) for one case. */
    static void useServiceHost(const QString& host)
    {
        // The variable has to be set before the reload that reads it. init() puts the fault
        // server's host back before the next case.
        qputenv("ZEPH_SERVICE_HOST", host.toUtf8());
        Configuration::reload();
    }

    std::unique_ptr<ZephTest::DevService> m_service;
    std::unique_ptr<FaultServer> m_server;
};

void TestCloudClientRequest::initTestCase()
{
    // The stand-in makes the certificates; the fault server presents its server certificate.
    m_service = std::make_unique<ZephTest::DevService>();
    QString error;
    QVERIFY2(m_service->start(&error), qPrintable(error));
    m_server
        = std::make_unique<FaultServer>(m_service->dataDir() + "/server.pem", m_service->dataDir() + "/server.key");
    // Must come before host() is used below.
    QVERIFY(m_server->listenLocal());
    qputenv("ZEPH_SERVICE_HOST", m_server->host().toUtf8());
    qputenv("ZEPH_CA_CERTIFICATES", m_service->caFile().toUtf8());
    qputenv("ZEPH_SIGNATURE_SALT", kSalt.toUtf8());
    Configuration::reload();
}

// Runs before each data row as well. Answers left over from queueAnswer() are not cleared here, so
// a case that queues answers has to use them up.
void TestCloudClientRequest::init()
{
    // Drops the login that formPostCarriesCommonParameters() stores; later cases expect the
    // default key and an empty _uId.
    ZephTest::resetDefaults();
    useServiceHost(m_server->host());
    m_server->requests.clear();
    m_server->setStall(false);
    m_server->setDrip(0);
    // An empty head and zero bytes are the values the server starts with, so no streamed answer
    // carries over to the next case.
    m_server->setStream({}, 0);
    answer(envelope(R"({"code":0,"data":{"ok":true}})"));
}

void TestCloudClientRequest::cleanup()
{
    // Checked after each case, so a late call is noticed in cases that test something else too.
    QCOMPARE(g_callsOnDestroyedTargets, 0);
}

void TestCloudClientRequest::urlEncodeValue_data()
{
    // Expected values made with Python's urllib.parse.quote(value, safe='-_.~').
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("space") << "hello world"
                           << "hello%20world";
    QTest::newRow("ampersand and equals") << "a&b=c"
                                          << "a%26b%3Dc";
    QTest::newRow("unreserved kept") << "AZaz09-_.~"
                                     << "AZaz09-_.~";
    QTest::newRow("reserved escaped") << "!*'();:@&=+$,/?%#[]"
                                      << "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D";
    // Two characters of three UTF-8 bytes each give six escapes.
    QTest::newRow("chinese") << "张三"
                             << "%E5%BC%A0%E4%B8%89";
    // A line feed within text is escaped; a string that is nothing but a line feed is left alone,
    // as urlEncodeLeavesInvalidValues() shows.
    QTest::newRow("line feed inside") << "line\nbreak"
                                      << "line%0Abreak";
    QTest::newRow("tab") << "tab\there"
                         << "tab%09here";
    QTest::newRow("two-byte") << "é"
                              << "%C3%A9";
    // QString holds this character as two UTF-16 units, which have to be encoded together as four
    // UTF-8 bytes.
    QTest::newRow("outside the BMP") << "😀"
                                     << "%F0%9F%98%80";
    QTest::newRow("blank passes the string test") << " "
                                                  << "%20";
}

void TestCloudClientRequest::urlEncodeValue()
{
    QFETCH(QString, value);
    QFETCH(QString, encoded);
    QCOMPARE(CloudClientRequest::urlEncodeValue(value), encoded);
    // The QVariant overload has to agree with the QString one and give its result back as a
    // string.
    QCOMPARE(CloudClientRequest::urlEncodeValue(QVariant(value)), QVariant(encoded));
}

// Values that are not usable strings have to come back unchanged, in value and in type.
void TestCloudClientRequest::urlEncodeLeavesInvalidValues_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("empty") << QVariant(QString(""));
    QTest::newRow("lone line feed") << QVariant(QString("\n"));
    QTest::newRow("number") << QVariant(42);
    // A null value and an absent one are different variants, and the two must not be mixed up.
    QTest::newRow("null") << QVariant::fromValue(nullptr);
    QTest::newRow("absent") << QVariant();
}

void TestCloudClientRequest::urlEncodeLeavesInvalidValues()
{
    QFETCH(QVariant, value);
    const QVariant result = CloudClientRequest::urlEncodeValue(value);
    // Compared separately because QVariant treats equal numbers of different types as equal, so a
    // 42 that came back as another number type would pass the second check.
    QCOMPARE(result.metaType(), value.metaType());
    QCOMPARE(result, value);
}

void TestCloudClientRequest::md5Hash_data()
{
    // Expected values made with `openssl dgst -md5`.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("digest");
    // No input still has a digest; an empty string as the result would be wrong.
    QTest::newRow("empty") << QByteArray() << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("abc") << QByteArray("abc") << "900150983cd24fb0d6963f7d28e17f72";
    // The function hashes bytes, so the caller chooses the encoding, here UTF-8.
    QTest::newRow("utf-8") << QString("张三").toUtf8() << "615db57aa314529aaa0fbe95b3e95bd3";
}

void TestCloudClientRequest::md5Hash()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, digest);
    QCOMPARE(CloudClientRequest::md5Hash(bytes), digest);
}

void TestCloudClientRequest::genSig_data()
{
    // Expected values: `openssl dgst -md5` of the sorted, encoded pairs followed by the salt.
    QTest::addColumn<QVariantMap>("parameters");
    QTest::addColumn<QString>("signature");
    // The map sorts by key whatever the order written here, so a comes before b, and the blank in
    // "1 x" is signed as %20.
    QTest::newRow("b and a, space in a value")
        << QVariantMap { { "b", "2" }, { "a", "1 x" } } << "ae7419e4751dafb5272dc257568ea138";
    // The empty _uId still takes part in the signature, and "p&ss word" goes in as p%26ss%20word.
    QTest::newRow("empty value left as it is") << QVariantMap { { "_uId", "" }, { "email", "dev@example.org" },
        { "password", "p&ss word" } } << "5172f647bb1b483723ac51a465b0e1e4";
    // By character code the order is B (0x42), _ (0x5F), a (0x61). Sorting without regard to case
    // would put a first and give another digest.
    QTest::newRow("case-sensitive order")
        << QVariantMap { { "B", "upper" }, { "a", "lower" }, { "_", "u" } } << "f95b6148502438d26bad937f539fb71f";
    QTest::newRow("utf-8 value") << QVariantMap { { "k", "张三" } } << "11ec46dfe019215b7bb71d0262de1164";
}

void TestCloudClientRequest::genSig()
{
    QFETCH(QVariantMap, parameters);
    QFETCH(QString, signature);
    // The salt is no argument: it comes from the configuration loaded in initTestCase().
    QCOMPARE(CloudClientRequest::genSig(parameters), signature);
}

// The rows pin these rules: a blank body fails with code 1, and a body that does not look like
// JSON fails with code 2. Otherwise a whole code above 0 is a failure, and a code of 0, below 0 or
// absent is a success. Failure codes are passed on as text, whether the answer held a number or a
// string.
void TestCloudClientRequest::decodeAnswer_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QVariantMap>("failure");

    const QString empty = CloudClientRequest::kEmptyAnswerMessage;
    const QString malformed = CloudClientRequest::kMalformedAnswerMessage;
    const QVariantMap record { { "k", "v" } };
    QTest::newRow("empty") << QByteArray() << QByteArray() << false << QVariant()
                           << QVariantMap { { "code", "1" }, { "message", empty } };
    QTest::newRow("only blanks and line breaks") << QByteArray(" \r\n\t\n ") << QByteArray() << false << QVariant()
                                                 << QVariantMap { { "code", "1" }, { "message", empty } };
    // The content type does not matter for this verdict: the plain "OK" in the next row, which has
    // none, ends the same way.
    QTest::newRow("html page") << QByteArray("<html><body>502 Bad Gateway</body></html>") << QByteArray("text/html")
                               << false << QVariant() << QVariantMap { { "code", "2" }, { "message", malformed } };
    QTest::newRow("plain text") << QByteArray("OK") << QByteArray() << false << QVariant()
                                << QVariantMap { { "code", "2" }, { "message", malformed } };
    QTest::newRow("blanks around a success") << QByteArray("\n  {\"code\":0,\"data\":{\"k\":\"v\"}}  \n")
                                             << QByteArray() << true << QVariant(record) << QVariantMap();
    QTest::newRow("code text 0") << QByteArray(R"({"code":"0","data":{"k":"v"}})") << QByteArray() << true
                                 << QVariant(record) << QVariantMap();
    QTest::newRow("code -1") << QByteArray(R"({"code":-1,"data":"x"})") << QByteArray() << true << QVariant("x")
                             << QVariantMap();
    QTest::newRow("code missing") << QByteArray(R"({"data":[1]})") << QByteArray() << true
                                  << QVariant(QVariantList { 1 }) << QVariantMap();
    // Absent data gives an invalid variant, whereas a JSON null in the next row gives a null
    // value; callers can tell them apart.
    QTest::newRow("data missing") << QByteArray(R"({"code":0})") << QByteArray() << true << QVariant() << QVariantMap();
    QTest::newRow("data null") << QByteArray(R"({"code":0,"data":null})") << QByteArray() << true
                               << QVariant::fromValue(nullptr) << QVariantMap();
    // The data of a failed answer is not handed out, even when the envelope has some.
    QTest::newRow("code 1") << QByteArray(R"({"code":1,"message":"坏了","data":{}})") << QByteArray() << false
                            << QVariant() << QVariantMap { { "code", "1" }, { "message", "坏了" } };
    QTest::newRow("code text 2") << QByteArray(R"({"code":"2","message":"no"})") << QByteArray() << false << QVariant()
                                 << QVariantMap { { "code", "2" }, { "message", "no" } };
    // Without a message the record has no message key at all, rather than an empty one.
    QTest::newRow("failure without message")
        << QByteArray(R"({"code":500})") << QByteArray() << false << QVariant() << QVariantMap { { "code", "500" } };
    // Found by fuzz_answer: converting these to 64 bits was undefined.
    QTest::newRow("code beyond 64 bits") << QByteArray(R"({"code":2.5e51,"message":"x"})") << QByteArray() << false
                                         << QVariant()
                                         << QVariantMap { { "code", "9223372036854775807" }, { "message", "x" } };
    // A huge negative code has to stay negative and so count as a success.
    QTest::newRow("negative code beyond 64 bits")
        << QByteArray(R"({"code":-1e300,"data":1})") << QByteArray() << true << QVariant(1) << QVariantMap();
    // The text is not cut to 1: a fraction makes the whole answer malformed, with code 2.
    QTest::newRow("code text 1.5 is no whole number")
        << QByteArray(R"({"code":"1.5","message":"x","data":1})") << QByteArray() << false << QVariant()
        << QVariantMap { { "code", "2" }, { "message", malformed } };
    // Cut to a whole number this would be 0 and pass as a success, so it has to be refused
    // instead.
    QTest::newRow("code 0.5 is no whole number")
        << QByteArray(R"({"code":0.5,"data":1})") << QByteArray() << false << QVariant()
        << QVariantMap { { "code", "2" }, { "message", malformed } };
    // The number's value counts and not its spelling, so 3.0 becomes the code "3".
    QTest::newRow("code 3.0 is whole") << QByteArray(R"({"code":3.0,"message":"x"})") << QByteArray() << false
                                       << QVariant() << QVariantMap { { "code", "3" }, { "message", "x" } };
    QTest::newRow("code text -2 is success")
        << QByteArray(R"({"code":"-2","data":"d"})") << QByteArray() << true << QVariant("d") << QVariantMap();
    QTest::newRow("code text with a blank") << QByteArray(R"({"code":" 3","message":"x"})") << QByteArray() << false
                                            << QVariant() << QVariantMap { { "code", "3" }, { "message", "x" } };
    // Unlike "1.5", text that is no number at all counts as 0 and so as a success.
    QTest::newRow("unparsable code text reads 0")
        << QByteArray(R"({"code":"abc","data":1})") << QByteArray() << true << QVariant(1) << QVariantMap();
    // The opening brace is enough to pass as JSON, and the failed parse then leaves neither code
    // nor data: a success without data. Truncated answers therefore have to be caught before
    // decoding, which bodyCutAfterTheStatusIsNetworkFailure() checks.
    QTest::newRow("invalid json that looks like json")
        << QByteArray("{not json") << QByteArray() << true << QVariant() << QVariantMap();
    // A list has no code and no data member, so it too ends as a success without data.
    QTest::newRow("top-level list") << QByteArray("[1,2]") << QByteArray() << true << QVariant() << QVariantMap();
    // The byte E9 is é in Latin-1 but no valid UTF-8 at this place, so the row passes only if the
    // named charset is used.
    QTest::newRow("latin-1 named by the answer")
        << QByteArray("{\"code\":3,\"message\":\"caf\xe9\"}") << QByteArray("application/json; charset=ISO-8859-1")
        << false << QVariant() << QVariantMap { { "code", "3" }, { "message", QString::fromUtf8("café") } };
    QTest::newRow("unknown charset reads utf-8")
        << QByteArray(R"({"code":4,"message":"张三"})") << QByteArray("application/json; charset=x-unknown") << false
        << QVariant() << QVariantMap { { "code", "4" }, { "message", "张三" } };
}

void TestCloudClientRequest::decodeAnswer()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(bool, success);
    QFETCH(QVariant, data);
    QFETCH(QVariantMap, failure);
    // Both start out empty, so the comparisons also show that the output not meant for this
    // outcome was left alone.
    QVariant gotData;
    QVariantMap gotFailure;
    QCOMPARE(CloudClientRequest::decodeAnswer(body, contentType, &gotData, &gotFailure), success);
    QCOMPARE(gotData, data);
    QCOMPARE(gotFailure, failure);
}

void TestCloudClientRequest::formPostCarriesCommonParameters_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("loggedOut");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("apiKey");
    QTest::addColumn<QString>("token");
    // Read from the configuration instead of written out, so the rows hold whatever default key is
    // in use.
    const QString defaultKey = Configuration::instance().defaultApiKey;
    const QString uid = "0123456789abcdef0123456789abcdef";
    QTest::newRow("no stored login") << false << false << "" << defaultKey << "";
    QTest::newRow("signed in") << true << false << uid << "user-key-1"
                               << "token-1";
    // After a logout the stored id is "0" (it passes the string test) and the key is gone.
    QTest::newRow("logged out") << true << true << "0" << defaultKey << "token-1";
}

void TestCloudClientRequest::formPostCarriesCommonParameters()
{
    QFETCH(bool, signedIn);
    QFETCH(bool, loggedOut);
    QFETCH(QString, uid);
    QFETCH(QString, apiKey);
    QFETCH(QString, token);
    if (signedIn) {
        // The login is stored before the request is made, since the request takes its common
        // parameters from there.
        SRLoginModel::setLoginWithUId(
            "0123456789abcdef0123456789abcdef", "user-key-1", { { "userName", "x" }, { "u_api_token", "token-1" } });
    }
    // Comes after the login on purpose: the row expects the user id and key to be replaced while
    // token-1 is still sent.
    if (loggedOut) {
        SRLoginModel::setLogout();
    }
    auto client = CloudClient::getInstance();
    Target target;
    // The address and password hold a plus, an ampersand, a blank and a non-ASCII letter, the
    // characters that a form body most easily garbles.
    client->loginWithEmail("dev+1@example.org", "p&ss wörd+", &target, "success", "error");
    QTRY_COMPARE(target.answers(), 1);
    QCOMPARE(target.successes, 1);
    QCOMPARE(target.data, QVariant(QVariantMap { { "ok", true } }));
    QVERIFY(target.onMainThread);

    QCOMPARE(m_server->requests.size(), 1);
    const FaultServer::Received request = m_server->requests.first();
    QCOMPARE(request.method, "POST");
    QCOMPARE(request.target, "/apiv1/user/login");
    QCOMPARE(request.headers.value("host"), m_server->host().toUtf8());
    QVERIFY(request.headers.value("content-type").startsWith("application/x-www-form-urlencoded"));
    const QMap<QByteArray, QByteArray> expected { { "email", "dev+1@example.org" },
        { "password", QString("p&ss wörd+").toUtf8() }, { "_uId", uid.toUtf8() }, { "_api_key", apiKey.toUtf8() },
        { "_token", token.toUtf8() } };
    // An exact comparison: a further field in the request would fail it as well.
    QCOMPARE(request.fields(), expected);
    // Form decoders read a bare plus as a blank, so "dev+1" has to travel as dev%2B1 and a blank
    // as %20.
    QVERIFY2(!request.body.contains('+') && !request.body.contains(' '), request.body.constData());
}

void TestCloudClientRequest::commonParameterReplacesFormField()
{
    CloudClientRequest request;
    Target target;
    // Takes the place of CloudClient to test the request object alone. Both outcomes count, so the
    // wait below ends whichever comes.
    struct Delegate : CloudClientRequestDelegate
    {
        int calls = 0;
        void finish(const QVariantMap&, const QVariant&) override { ++calls; }
        void finishError(const QVariantMap&, const QVariantMap&) override { ++calls; }
    } delegate;
    request.delegate = &delegate;
    request.finishSelector = &CloudClientRequestDelegate::finish;
    request.finishErrorSelector = &CloudClientRequestDelegate::finishError;
    // The form tries to set _api_key and _uId itself; the values of the request have to win, and
    // the unrelated field a has to pass through.
    request.callMethodWithMod("x/y", QVariantMap { { "q", "1" } },
        QVariantMap { { "_api_key", "mine" }, { "_uId", "me" }, { "a", "b" } }, {}, {}, {}, &target, "success",
        "error");
    QTRY_COMPARE(delegate.calls, 1);
    // value(0) gives an empty record if no request arrived, so the checks below fail instead of
    // reading past the list.
    const auto fields = m_server->requests.value(0).fields();
    QCOMPARE(fields.value("_api_key"), Configuration::instance().defaultApiKey.toUtf8());
    // Nobody is logged in, so the common value is empty, and even an empty value replaces the "me"
    // of the form.
    QCOMPARE(fields.value("_uId"), QByteArray(""));
    QCOMPARE(fields.value("a"), "b");
    QVERIFY(!fields.contains("q")); // query parameters are not sent
    QCOMPARE(m_server->requests.value(0).target, "/apiv1/x/y");
}

void TestCloudClientRequest::absentFormIsPlainGet()
{
    auto client = CloudClient::getInstance();
    Target target;
    // std::nullopt for the form means a GET without a body. An empty map is a different case and
    // makes a POST, as cookiesAreExplicitAndTheJarIsLeftAlone() checks.
    client->client()->callMethodWithMod(
        "config/constants", std::nullopt, std::nullopt, {}, {}, {}, &target, "success", "error");
    QTRY_COMPARE(target.successes, 1);
    const FaultServer::Received request = m_server->requests.value(0);
    QCOMPARE(request.method, "GET");
    QCOMPARE(request.target, "/apiv1/config/constants");
    QVERIFY(request.body.isEmpty());
    QCOMPARE(request.headers.value("host"), m_server->host().toUtf8());
}

void TestCloudClientRequest::partsMakeAMultipartBody()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("build.ipa"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("IPA-BYTES");
    // Closing writes the buffered bytes out, so the request finds the complete file.
    file.close();
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);

    auto client = CloudClient::getInstance();
    client->client()->images = { image };
    Target target;
    // missing.ipa was never created; it has to be left out without making the request fail.
    client->client()->callMethodWithMod("app/addComment", std::nullopt, QVariantMap { { "content", "好 app" } },
        { file.fileName(), dir.filePath("missing.ipa") }, {}, {}, &target, "success", "error");
    QTRY_COMPARE(target.successes, 1);
    const FaultServer::Received request = m_server->requests.value(0);
    QVERIFY(request.headers.value("content-type").startsWith("multipart/form-data"));
    QCOMPARE(request.fields().value("content"), QString("好 app").toUtf8());
    QCOMPARE(request.fields().value("_api_key"), Configuration::instance().defaultApiKey.toUtf8());
    QList<FaultServer::Part> files;
    // Plain fields are parts too but carry no file name. This leaves the uploads, in the order
    // they were sent.
    for (const FaultServer::Part& part : request.parts()) {
        if (!part.fileName.isEmpty()) {
            files << part;
        }
    }
    QCOMPARE(files.size(), 2); // the missing file is skipped
    QCOMPARE(files[0].name, "Filedata");
    QCOMPARE(files[0].fileName, "build.ipa");
    QCOMPARE(files[0].data, "IPA-BYTES");
    // Images follow the files. An image has no name of its own and is sent as image.jpg.
    QCOMPARE(files[1].name, "image[]");
    QCOMPARE(files[1].fileName, "image.jpg");
    QCOMPARE(files[1].contentType, "image/jpeg");
    // JPEG data starts with the bytes FF D8. Decoding it as well shows that the picture is
    // complete and not just well begun.
    QVERIFY(files[1].data.startsWith("\xFF\xD8"));
    QVERIFY(!QImage::fromData(files[1].data, "JPEG").isNull());
}

void TestCloudClientRequest::cookiesAreExplicitAndTheJarIsLeftAlone()
{
    QNetworkCookieJar* jar = NetworkAccess::manager()->cookieJar();
    const QUrl url(QStringLiteral("https://%1/").arg(m_server->host()));
    // This cookie matches the server's address, so a request that used the jar would send it
    // along.
    QNetworkCookie stored("stored", "from-jar");
    stored.setDomain("127.0.0.1");
    jar->setCookiesFromUrl({ stored }, url);
    // The answer tries to set a cookie as well, which must not end up in the jar.
    answer(FaultServer::response(200, R"({"code":0})", "application/json", "Set-Cookie: fromserver=1; Path=/\r\n"));

    auto client = CloudClient::getInstance();
    Target target;
    client->client()->callMethodWithMod("a/b", std::nullopt, QVariantMap(), {}, QVariantMap { { "session", "a b&c" } },
        {}, &target, "success", "error");
    QTRY_COMPARE(target.successes, 1);
    const QByteArray cookie = m_server->requests.value(0).headers.value("cookie");
    // The whole header is compared: the given cookie in percent-encoding, and nothing from the
    // jar.
    QCOMPARE(cookie, "session=a%20b%26c");
    const QList<QNetworkCookie> inJar = jar->cookiesForUrl(url);
    // Just the cookie put there above, so the Set-Cookie of the answer was not stored.
    QCOMPARE(inJar.size(), 1);
    QCOMPARE(inJar.first().name(), "stored");
    // An empty form record is present: a POST with the common parameters only.
    QCOMPARE(m_server->requests.value(0).method, "POST");
    // keys() comes in sorted order, so the expected list has to be written that way too.
    QCOMPARE(m_server->requests.value(0).fields().keys(), (QList<QByteArray> { "_api_key", "_token", "_uId" }));
}

void TestCloudClientRequest::headersAddToHost()
{
    auto client = CloudClient::getInstance();
    Target target;
    // The trailing dot makes the given Host differ from the one sent by default, so the check can
    // tell whether it was replaced. The connection still goes to the address in the URL.
    client->client()->callMethodWithMod("a/b", std::nullopt, QVariantMap(), {}, {},
        QVariantMap { { "X-Extra", "1" }, { "Host", m_server->host() + "." } }, &target, "success", "error");
    QTRY_COMPARE(target.answers(), 1);
    QCOMPARE(m_server->requests.value(0).headers.value("x-extra"), "1");
    QCOMPARE(m_server->requests.value(0).headers.value("host"), (m_server->host() + ".").toUtf8());
}

// Data functions run after initTestCase(), so transport() can already ask the server for its host.
void TestCloudClientRequest::answersOverTheNetwork_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QVariantMap>("failure");
    QTest::newRow("empty body") << FaultServer::response(
        200, "") << false << QVariantMap { { "code", "1" }, { "message", CloudClientRequest::kEmptyAnswerMessage } };
    // A failure without a usable envelope gets an httpStatus entry from status 500 upwards. The
    // 403 row below has none, and neither has the 500 row whose envelope could be read.
    QTest::newRow("html error page") << FaultServer::response(502, "<html>Bad Gateway</html>", "text/html") << false
                                     << QVariantMap { { "code", "2" },
                                            { "message", CloudClientRequest::kMalformedAnswerMessage },
                                            { "httpStatus", "502" } };
    QTest::newRow("empty server error") << FaultServer::response(503, "") << false
                                        << QVariantMap { { "code", "1" },
                                               { "message", CloudClientRequest::kEmptyAnswerMessage },
                                               { "httpStatus", "503" } };
    QTest::newRow("html client error") << FaultServer::response(403, "<html>Forbidden</html>", "text/html") << false
                                       << QVariantMap { { "code", "2" },
                                              { "message", CloudClientRequest::kMalformedAnswerMessage } };
    QTest::newRow("http error with an envelope") << FaultServer::response(500, R"({"code":7,"message":"维护中"})")
                                                 << false << QVariantMap { { "code", "7" }, { "message", "维护中" } };
    // A readable envelope outweighs the status, so even a 404 can be a success.
    QTest::newRow("http 404 with a success envelope")
        << FaultServer::response(404, R"({"code":0,"data":1})") << true << QVariantMap();
    // The body has to be inflated before it is decoded; the code "-1" then makes it a success.
    QTest::newRow("gzip answer") << FaultServer::response(
        200, gzip(R"({"code":"-1","data":{"z":1}})"), "application/json", "Content-Encoding: gzip\r\n")
                                 << true << QVariantMap();
    QTest::newRow("connection closed without an answer") << QByteArray() << false << transport(NetworkCause::Cut);
}

// One request from sending to verdict, for the table-driven cases. A failed check leaves this
// helper but not its caller, so callers should have nothing after it that relies on its success.
void TestCloudClientRequest::expectAnswer(
    const QByteArray& raw, bool success, const QVariantMap& failure, const QVariant& data)
{
    answer(raw);
    auto client = CloudClient::getInstance();
    Target target;
    client->getConfigConstants(&target, "success", "error");
    QTRY_COMPARE(target.answers(), 1);
    QCOMPARE(target.successes, success ? 1 : 0);
    // Successful rows pass an empty record, which also proves that error() was not called.
    QCOMPARE(target.failure, failure);
    QVERIFY(target.onMainThread);
    // An invalid variant means that the caller has no expectation about the data.
    if (data.isValid()) {
        QCOMPARE(target.data, data);
    }
}

void TestCloudClientRequest::answersOverTheNetwork()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, success);
    QFETCH(QVariantMap, failure);
    expectAnswer(raw, success, failure);
}

void TestCloudClientRequest::statusDoesNotDecide_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QVariantMap>("failure");
    const QVariantMap malformed { { "code", "2" }, { "message", CloudClientRequest::kMalformedAnswerMessage } };
    // Client and server errors side by side: both have to give the same result when the body is an
    // envelope.
    for (const int status : { 400, 401, 404, 418, 429, 500, 502, 503 }) {
        const QByteArray name = QByteArray::number(status);
        QTest::newRow(name + " with a failure envelope")
            << FaultServer::response(status, R"({"code":7,"message":"服务说不"})") << false
            << QVariantMap { { "code", "7" }, { "message", "服务说不" } };
        QTest::newRow(name + " with a success envelope")
            << FaultServer::response(status, R"({"code":0,"data":{"ok":true}})") << true << QVariantMap();
        QVariantMap page = malformed;
        // With 429 the gateway page gives just code and message; with 502 the record also has
        // httpStatus "502".
        if (status >= 500) {
            page.insert("httpStatus", QString::fromLatin1(name));
        }
        QTest::newRow(name + " with a gateway page")
            << FaultServer::response(status, "<html>" + name + "</html>", "text/html") << false << page;
    }
}

void TestCloudClientRequest::statusDoesNotDecide()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, success);
    QFETCH(QVariantMap, failure);
    expectAnswer(raw, success, failure, success ? QVariant(QVariantMap { { "ok", true } }) : QVariant());
}

void TestCloudClientRequest::bodyCutAfterTheStatusIsNetworkFailure()
{
    // The first half of a success envelope would read as a success with no data.
    QByteArray raw = FaultServer::response(200, R"({"code":0,"data":{"ok":true}})");
    // Content-Length still promises 29 bytes, but 17 are sent: {"code":0,"data": and no more.
    // Decoded as it stands, that would count as a success, so the missing bytes have to be noticed
    // first.
    raw.chop(12);
    answer(raw);
    auto client = CloudClient::getInstance();
    Target target;
    client->getConfigConstants(&target, "success", "error");
    QTRY_COMPARE(target.answers(), 1);
    QCOMPARE(target.failure, transport(NetworkCause::Cut));
}

void TestCloudClientRequest::stalledAnswerTimesOut()
{
    // The request is read and the connection stays open, so nothing but the client's own deadline
    // can end the wait.
    m_server->setStall(true);
    auto client = CloudClient::getInstance();
    // Pins the default of one minute before shortening it, so that the case does not have to wait
    // that long.
    QCOMPARE(client->client()->deadline, std::chrono::milliseconds(60000));
    client->client()->deadline = std::chrono::milliseconds(300);
    Target target;
    client->getConfigConstants(&target, "success", "error");
    QTRY_COMPARE_WITH_TIMEOUT(target.answers(), 1, 10000);
    QCOMPARE(target.failure, transport(NetworkCause::TimedOut));
}

void TestCloudClientRequest::refusedConnectionIsNetworkFailure()
{
    // Port 0 makes the system pick a free port. After close() nobody listens there, and a
    // connection to it is refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    const QString host = QStringLiteral("127.0.0.1:%1").arg(port);
    useServiceHost(host);
    auto client = CloudClient::getInstance();
    Target target;
    client->getConfigConstants(&target, "success", "error");
    QTRY_COMPARE(target.answers(), 1);
    // transport() would name the fault server, so the record is built for the closed port instead.
    QCOMPARE(target.failure, ServiceReply::transportFailure(NetworkCause::ConnectionRefused, host).failureRecord());
    QVERIFY(target.failure.value("message").toString().contains(host));
    // A service that is down may come back, so this failure may be retried, unlike an untrusted
    // certificate.
    QVERIFY(ServiceReply::fromFailureRecord(target.failure).isRetryable());
}

void TestCloudClientRequest::untrustedCertificateIsRefused()
{
    // Without the stand-in's CA the certificate is unknown: no request reaches the server.
    qputenv("ZEPH_CA_CERTIFICATES", "");
    Configuration::reload();
    NetworkAccess::setFactory(nullptr); // no kept-alive connection from earlier cases
    auto client = CloudClient::getInstance();
    Target target;
    client->getConfigConstants(&target, "success", "error");
    QTRY_COMPARE(target.answers(), 1);
    // Put back before the first check, because a failed QCOMPARE returns at once and init()
    // restores the host but not the CA file. Otherwise the following cases would fail too.
    qputenv("ZEPH_CA_CERTIFICATES", m_service->caFile().toUtf8());
    Configuration::reload();
    NetworkAccess::setFactory(nullptr); // drop the connection opened without the CA
    QCOMPARE(target.failure, transport(NetworkCause::UntrustedCertificate));
    // The message has to name the setting that can cure the failure.
    QVERIFY(target.failure.value("message").toString().contains("ZEPH_CA_CERTIFICATES"));
    // Sending again would meet the same certificate.
    QVERIFY(!ServiceReply::fromFailureRecord(target.failure).isRetryable());
    QVERIFY(m_server->requests.isEmpty());
}

void TestCloudClientRequest::requestWithUrlIsPlainGet()
{
    // Both outcomes store the context, so the wait ends on a failure too, and the missing data
    // then fails the comparison.
    struct Delegate : CloudClientRequestDelegate
    {
        QVariantMap context;
        QVariant data;
        void finish(const QVariantMap& c, const QVariant& d) override
        {
            context = c;
            data = d;
        }
        void finishError(const QVariantMap& c, const QVariantMap&) override { context = c; }
    } delegate;
    CloudClientRequest request;
    request.delegate = &delegate;
    request.finishSelector = &CloudClientRequestDelegate::finish;
    request.finishErrorSelector = &CloudClientRequestDelegate::finishError;
    answer(envelope(R"({"code":0,"data":"page"})"));
    // Takes a complete URL instead of a path under /apiv1/. The caller's context has to come back
    // unchanged.
    request.requestWithUrl(QStringLiteral("https://%1/some/page?x=1").arg(m_server->host()), { { "mine", 7 } });
    QTRY_VERIFY(!delegate.context.isEmpty());
    QCOMPARE(delegate.context, (QVariantMap { { "mine", 7 } }));
    QCOMPARE(delegate.data, QVariant("page"));
    const FaultServer::Received got = m_server->requests.value(0);
    QCOMPARE(got.method, "GET");
    // The query of the URL is kept as it is, and no common parameters are added.
    QCOMPARE(got.target, "/some/page?x=1");
    QVERIFY(!got.target.contains("_api_key"));
}

void TestCloudClientRequest::droppingTheClientAbortsAndSilences()
{
    m_server->setStall(true);
    auto first = CloudClient::getInstance();
    auto second = CloudClient::getInstance();
    Target firstTarget, secondTarget;
    first->getConfigConstants(&firstTarget, "success", "error");
    // Waits until the server has read the request, so that the client is dropped with a request
    // under way and not before it was sent.
    QTRY_COMPARE(m_server->requests.size(), 1);
    const int disconnectedBefore = m_server->disconnected;
    first.reset();
    QTRY_VERIFY(m_server->disconnected > disconnectedBefore); // the request was aborted

    m_server->setStall(false);
    // A second client has to go on working after the first is gone. Its answer also gives the
    // event loop time in which a late call to firstTarget would show.
    second->getConfigConstants(&secondTarget, "success", "error");
    QTRY_COMPARE(secondTarget.successes, 1);
    QCOMPARE(firstTarget.answers(), 0);
}

void TestCloudClientRequest::cancelSilences()
{
    m_server->setStall(true);
    auto client = CloudClient::getInstance();
    Target target;
    client->getConfigConstants(&target, "success", "error");
    QTRY_COMPARE(m_server->requests.size(), 1);
    QVERIFY(client->client()->isRunning());
    const int disconnectedBefore = m_server->disconnected;
    client->client()->cancel();
    // cancel() takes effect at once: the request counts as ended before the event loop runs again.
    QVERIFY(!client->client()->isRunning());
    QTRY_VERIFY(m_server->disconnected > disconnectedBefore);
    // The same client can carry the next request.
    m_server->setStall(false);
    client->getConfigConstants(&target, "success", "error");
    // Both requests share one target, so exactly one answer means that the cancelled request
    // reported nothing, not even a failure.
    QTRY_COMPARE(target.answers(), 1);
}

void TestCloudClientRequest::destroyedTargetIsNeverCalled()
{
    auto client = CloudClient::getInstance();
    auto* target = new Target;
    client->getConfigConstants(target, "success", "error");
    // The target goes before the event loop has run, so the answer is bound to come after its end.
    // The request is still expected to reach the server.
    delete target;
    QTRY_COMPARE(m_server->requests.size(), 1);
    QTRY_VERIFY(!client->client()->isRunning()); // the answer came and went
    QCOMPARE(g_callsOnDestroyedTargets, 0);
}

void TestCloudClientRequest::targetMayReplaceItsClient()
{
    // Captured by reference below, so the hook replaces the very client that is calling it.
    std::unique_ptr<CloudClient> client = CloudClient::getInstance();
    Target target;
    int round = 0;
    target.then = [&] {
        // Replacing the client destroys the one whose answer is being delivered.
        client = CloudClient::getInstance();
        // The first two answers each start another request and the third does not, which gives
        // three requests and three successes. The new request goes through the new client, since
        // the old one is already destroyed.
        if (++round < 3) {
            client->getConfigConstants(&target, "success", "error");
        }
    };
    client->getConfigConstants(&target, "success", "error");
    QTRY_COMPARE(target.successes, 3);
    QCOMPARE(m_server->requests.size(), 3);
}

void TestCloudClientRequest::answerIsReadToItsLimit_data()
{
    QTest::addColumn<int>("padding");
    QTest::addColumn<bool>("read");
    const QByteArray json = R"({"code":0,"data":{"ok":true}})";
    const int limit = 1000;
    // The JSON has 29 bytes, so 971 blanks make exactly 1000 and 972 make 1001. The limit itself
    // is still allowed.
    QTest::newRow("exactly the limit") << limit - int(json.size()) << true;
    QTest::newRow("one byte more") << limit - int(json.size()) + 1 << false;
}

void TestCloudClientRequest::answerIsReadToItsLimit()
{
    QFETCH(int, padding);
    QFETCH(bool, read);
    // Blanks after the JSON change the size but not the meaning.
    answer(envelope(R"({"code":0,"data":{"ok":true}})" + QByteArray(padding, ' ')));
    auto client = CloudClient::getInstance();
    // Pins the default of 4 MiB. The limit set next has to match the one used in the data
    // function.
    QCOMPARE(client->client()->answerLimit, qsizetype(4 << 20));
    client->client()->answerLimit = 1000;
    Target target;
    client->getConfigConstants(&target, "success", "error");
    QTRY_COMPARE(target.answers(), 1);
    if (read) {
        QCOMPARE(target.data, QVariant(QVariantMap { { "ok", true } }));
    } else {
        QCOMPARE(target.failure, transport(NetworkCause::AnswerTooLarge));
    }
}

void TestCloudClientRequest::largeAnswerEndsWithBoundedMemory_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<qint64>("bytes");
    // 512 MiB, 128 times the default limit. The length declared below is two bytes more, for the
    // {" that the head already brings.
    constexpr qint64 kHuge = qint64(512) << 20;
    // Declared whole, and without a length at all (read until the server closes).
    QTest::newRow("content length") << QByteArray(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(kHuge + 2)
        + "\r\n\r\n{\"") << kHuge;
    QTest::newRow("until closed") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: "
                                                "close\r\n\r\n{\"")
                                  << kHuge;
}

void TestCloudClientRequest::largeAnswerEndsWithBoundedMemory()
{
    QFETCH(QByteArray, head);
    QFETCH(qint64, bytes);
    // The filler continues the string opened by {" in the head, so the body looks like the start
    // of valid JSON for as long as it is read.
    m_server->setStream(head, bytes, 'x');
    rusage before {};
    // ru_maxrss is the peak of the whole process and does not fall again, so the difference taken
    // below is how much this case raised it.
    getrusage(RUSAGE_SELF, &before);
    auto client = CloudClient::getInstance();
    Target target;
    client->loginWithEmail("dev@example.org", "pw", &target, "success", "error");
    QTRY_COMPARE_WITH_TIMEOUT(target.answers(), 1, 30000);
    QCOMPARE(target.failure, transport(NetworkCause::AnswerTooLarge));
    rusage after {};
    getrusage(RUSAGE_SELF, &after);
    // The answer was dropped near its limit: neither sent whole nor held.
    QVERIFY2(m_server->streamed < (64 << 20), qPrintable(QString::number(m_server->streamed)));
    // Linux counts ru_maxrss in KiB, so this allows 64 MiB: ample room above the 4 MiB limit, but
    // far below the 512 MiB on offer. The server runs in the same process and is measured along
    // with the client.
    QVERIFY2(after.ru_maxrss - before.ru_maxrss < 64 * 1024,
        qPrintable(QString::number(after.ru_maxrss - before.ru_maxrss)));
}

void TestCloudClientRequest::inflatedAnswerCountsToo()
{
    // 64 MiB of blanks after an envelope's first brace, sent as some 64 KiB of gzip: counted
    // inflated, or refused by Qt's own bound on inflating, whichever comes first.
    answer(FaultServer::response(
        200, gzip("{" + QByteArray(64 << 20, ' ')), "application/json", "Content-Encoding: gzip\r\n"));
    auto client = CloudClient::getInstance();
    Target target;
    client->getConfigConstants(&target, "success", "error");
    // Inflating that much takes time, hence the longer wait.
    QTRY_COMPARE_WITH_TIMEOUT(target.answers(), 1, 20000);
    // The target is told the same cause whichever of the two bounds was met.
    QCOMPARE(target.failure, transport(NetworkCause::AnswerTooLarge));
}

void TestCloudClientRequest::drippingAnswerEndsAtTheDeadline()
{
    // A byte every 20 ms: the whole answer would take several seconds, each byte well within
    // any inactivity time-out.
    m_server->setDrip(20);
    // The body has 229 bytes, which take about 4.6 seconds at 20 ms each, far beyond the 800 ms
    // set below.
    answer(envelope(R"({"code":0,"data":{"ok":true}})" + QByteArray(200, ' ')));
    auto client = CloudClient::getInstance();
    client->client()->deadline = std::chrono::milliseconds(800);
    Target target;
    QElapsedTimer clock;
    clock.start();
    client->getConfigConstants(&target, "success", "error");
    QTRY_COMPARE_WITH_TIMEOUT(target.answers(), 1, 20000);
    QCOMPARE(target.failure, transport(NetworkCause::TimedOut));
    // Less than the body alone would need, so the request did not simply wait for the answer to
    // finish.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    // The other side of the check: the request must not give up before its deadline either.
    QVERIFY(client->client()->deadline.count() <= clock.elapsed());
}

void TestCloudClientRequest::redirectStaysWithinTheOrigin()
{
    // Same address and certificate but another port, which is enough to make it a different
    // origin. A certificate error therefore cannot be what keeps the request away.
    FaultServer other(m_service->dataDir() + "/server.pem", m_service->dataDir() + "/server.key");
    QVERIFY(other.listenLocal());
    // If a redirect were followed to this server, the target would get a success, and the case
    // would fail.
    other.setAnswer(envelope(R"({"code":0,"data":{"stolen":true}})"));
    const QByteArray toOther = "Location: https://" + other.host().toUtf8() + "/apiv1/user/login\r\n";
    const QByteArray sameOrigin = "Location: https://" + m_server->host().toUtf8() + "/apiv1/user/login2\r\n";

    // Within the origin the request is followed, with its fields.
    m_server->queueAnswer(FaultServer::response(307, "", "text/plain", sameOrigin));
    // The queued redirect answers the first request. The second gets the success envelope that
    // init() set.
    auto client = CloudClient::getInstance();
    Target target;
    client->loginWithEmail("dev@example.org", "secret-pw", &target, "success", "error");
    QTRY_COMPARE(target.answers(), 1);
    QCOMPARE(target.successes, 1);
    QCOMPARE(m_server->requests.size(), 2);
    QCOMPARE(m_server->requests.at(1).target, "/apiv1/user/login2");
    // Status 307 keeps the method and the body, so the password has to arrive again at the new
    // path.
    QCOMPARE(m_server->requests.at(1).fields().value("password"), "secret-pw");

    // To another host it is not: nothing reaches it, and asking again would not help.
    for (const int status : { 301, 302, 307, 308 }) {
        m_server->queueAnswer(FaultServer::response(status, "", "text/plain", toOther));
        // Each status gets a new client and target, so that the counts start from zero.
        client = CloudClient::getInstance();
        Target elsewhere;
        client->loginWithEmail("dev@example.org", "secret-pw", &elsewhere, "success", "error");
        QTRY_COMPARE(elsewhere.answers(), 1);
        // The record names the host that was asked, not the one the redirect pointed to.
        QCOMPARE(elsewhere.failure, transport(NetworkCause::Redirected));
        QVERIFY(!ServiceReply::fromFailureRecord(elsewhere.failure).isRetryable());
    }
    // Checked once at the end, for all four statuses together.
    QCOMPARE(other.requests.size(), 0);
}

void TestCloudClientRequest::unknownHostIsNamed()
{
    // The .invalid domain is reserved and does not resolve, so the lookup has to fail.
    const QString host = QStringLiteral("no-such-host.invalid");
    useServiceHost(host);
    auto client = CloudClient::getInstance();
    Target target;
    client->getConfigConstants(&target, "success", "error");
    // How long a failed lookup takes depends on the system's resolver, hence the generous wait.
    QTRY_COMPARE_WITH_TIMEOUT(target.answers(), 1, 30000);
    QCOMPARE(target.failure, ServiceReply::transportFailure(NetworkCause::UnknownHost, host).failureRecord());
    QVERIFY(target.failure.value("message").toString().contains(host));
}

void TestCloudClientRequest::unusableServiceHostIsNotAsked_data()
{
    QTest::addColumn<QString>("host");
    // Ports end at 65535.
    QTest::newRow("port 99999") << QStringLiteral("127.0.0.1:99999");
    QTest::newRow("empty") << QString();
    QTest::newRow("a space") << QStringLiteral("zeph example");
    // Without the path this is the fault server's own address, so a request sent in spite of the
    // path could show up in its list.
    QTest::newRow("a path") << QStringLiteral("%1/apiv1").arg(m_server->host());
}

void TestCloudClientRequest::unusableServiceHostIsNotAsked()
{
    QFETCH(QString, host);
    useServiceHost(host);
    auto client = CloudClient::getInstance();
    Target target;
    client->loginWithEmail("dev@example.org", "pw", &target, "success", "error");
    QCOMPARE(target.answers(), 0); // answered later, as every request
    QTRY_COMPARE(target.answers(), 1);
    // Its own cause, because the settings are at fault and not the network.
    QCOMPARE(target.failure.value("cause"), QVariant("configuration"));
    // The user can set the host in two places, and the message has to name both.
    const QString message = target.failure.value("message").toString();
    QVERIFY2(message.contains("service_host") && message.contains("ZEPH_SERVICE_HOST"), qPrintable(message));
    QVERIFY(!ServiceReply::fromFailureRecord(target.failure).isRetryable());
    QVERIFY(m_server->requests.isEmpty());
}

void TestCloudClientRequest::typedCallGetsTheWholeReply()
{
    answer(envelope(R"({"code":0,"data":{"ok":true}})"));
    auto client = CloudClient::getInstance();
    std::optional<ServiceReply> got;
    // This overload takes a function in place of a target and two method names, and passes the
    // whole reply. got outlives the call because the wait below ends in the same scope.
    client->loginWithEmail("dev@example.org", "pw", [&got](const ServiceReply& reply) { got = reply; });
    QTRY_VERIFY(got.has_value());
    QCOMPARE(got->kind, ServiceReply::Kind::Answer);
    QCOMPARE(got->data, QVariant(QVariantMap { { "ok", true } }));
    QCOMPARE(got->host, m_server->host());
    QCOMPARE(m_server->requests.value(0).fields().value("email"), "dev@example.org");

    // A readable failure envelope makes the reply Refused. The reply carries the 403 separately,
    // while the failure record stays as the service sent it.
    answer(FaultServer::response(403, R"({"code":7,"message":"不行"})"));
    got.reset();
    client->getApplicationKeyByShortcut("x", [&got](const ServiceReply& reply) { got = reply; });
    QTRY_VERIFY(got.has_value());
    QCOMPARE(got->kind, ServiceReply::Kind::Refused);
    QCOMPARE(got->failure, (QVariantMap { { "code", "7" }, { "message", "不行" } }));
    QCOMPARE(got->httpStatus, 403);

    // A 502 without an envelope is no answer of the service at all, so it counts as a server error
    // that may be retried.
    answer(FaultServer::response(502, "<html>bad gateway</html>", "text/html"));
    got.reset();
    // The completion may drop the client that calls it.
    client->checkNewestVersion("1.0", [&got, &client](const ServiceReply& reply) {
        // The reply is copied before the client is reset, and nothing is read after the reset,
        // which may take the reply and this function with it.
        got = reply;
        client.reset();
    });
    QTRY_VERIFY(got.has_value());
    QCOMPARE(got->kind, ServiceReply::Kind::NoAnswer);
    QCOMPARE(got->cause, NetworkCause::ServerError);
    QVERIFY(got->isRetryable());
    QVERIFY(!client);
}

ZEPH_TEST_CORE_MAIN(TestCloudClientRequest)
#include "tst_cloudclientrequest.moc"
