// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/ServiceReply.h"
#include "testsupport/TestSupport.h"
#include "upload/RetryPolicy.h"
#include "upload/Uploader.h"

// Pins down when a failed request is tried again and how long the wait before it is. Most tests
// are table-driven: a _data method fills the rows, and the method of the same name runs once for
// each. Two of them judge plain failures, as a record or as a network cause. The upload tests add
// the question whether the whole body was sent, since the service may then have published the
// package although no answer came. The pause tests cover the doubling wait and the server's own
// Retry-After.
class TestRetryPolicy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void transportFailures_data();
    void transportFailures();
    void pausesDoubleUpToAMinute();
    void retryableCauses_data();
    void retryableCauses();
    void uploadVerdicts_data();
    void uploadVerdicts();
    void retryAfterUpToTheLimit_data();
    void retryAfterUpToTheLimit();
};

// Needed for columns of these enum types and for QFETCH to read them back.
Q_DECLARE_METATYPE(NetworkCause)
Q_DECLARE_METATYPE(RetryPolicy::UploadRetry)

void TestRetryPolicy::transportFailures_data()
{
    QTest::addColumn<QVariantMap>("failure");
    QTest::addColumn<bool>("retried");
    QTest::newRow("no answer") << QVariantMap { { "code", "100" }, { "message", "网络请求错误，请稍后重试" } } << true;
    // A gateway's page and an empty server error are told by the HTTP status in the record. The
    // same code 2 without a status, two rows down, is not retried.
    QTest::newRow("gateway page") << QVariantMap { { "code", "2" }, { "httpStatus", "502" } } << true;
    QTest::newRow("empty server error") << QVariantMap { { "code", "1" }, { "httpStatus", "503" } } << true;
    QTest::newRow("page of a 200 answer") << QVariantMap { { "code", "2" } } << false;
    // The service itself answered and refused, so the way there worked and the same request would
    // be refused again.
    QTest::newRow("service refusal") << QVariantMap { { "code", "7" }, { "message", "短链接已被占用" } } << false;
}

void TestRetryPolicy::transportFailures()
{
    QFETCH(QVariantMap, failure);
    QFETCH(bool, retried);
    QCOMPARE(RetryPolicy::isTransportFailure(failure), retried);
}

void TestRetryPolicy::pausesDoubleUpToAMinute()
{
    RetryPolicy policy;
    // The pause is 1000 ms doubled for each further attempt: 1000, 2000, 4000. The eighth would be
    // 128,000 and is held at 60,000.
    QCOMPARE(policy.pauseMs(1), 1000);
    QCOMPARE(policy.pauseMs(2), 2000);
    QCOMPARE(policy.pauseMs(3), 4000);
    QCOMPARE(policy.pauseMs(8), 60000);
    // Doubled 29 times, the pause would far exceed a 32-bit int, so the limit has to hold without
    // an overflow on the way.
    QCOMPARE(policy.pauseMs(30), 60000);
}

// Causes that may pass by themselves are retried, an unknown host and a proxy failure among them.
// A certificate, a redirect elsewhere or a wrong setting stays the same on the next try.
void TestRetryPolicy::retryableCauses_data()
{
    QTest::addColumn<NetworkCause>("cause");
    QTest::addColumn<bool>("retried");
    QTest::newRow("refused") << NetworkCause::ConnectionRefused << true;
    QTest::newRow("time-out") << NetworkCause::TimedOut << true;
    QTest::newRow("unknown host") << NetworkCause::UnknownHost << true;
    QTest::newRow("proxy") << NetworkCause::Proxy << true;
    QTest::newRow("cut") << NetworkCause::Cut << true;
    QTest::newRow("too large") << NetworkCause::AnswerTooLarge << true;
    QTest::newRow("certificate") << NetworkCause::UntrustedCertificate << false;
    QTest::newRow("redirect elsewhere") << NetworkCause::Redirected << false;
    QTest::newRow("setting") << NetworkCause::Configuration << false;
}

void TestRetryPolicy::retryableCauses()
{
    QFETCH(NetworkCause, cause);
    QFETCH(bool, retried);
    const ServiceReply reply = ServiceReply::transportFailure(cause, QStringLiteral("zeph.example:8443"));
    QCOMPARE(reply.isRetryable(), retried);
    // The record the name-based targets get says the same, and stays a failure of the way there.
    QCOMPARE(RetryPolicy::isRetryable(reply.failureRecord()), retried);
    QVERIFY(RetryPolicy::isTransportFailure(reply.failureRecord()));
    // The cause must survive the way into the record and back, or code that has only the record
    // would judge differently.
    QCOMPARE(ServiceReply::fromFailureRecord(reply.failureRecord()).cause, cause);
    // Each cause in its own words, with the host.
    QVERIFY2(reply.message().contains(QStringLiteral("zeph.example:8443")), qPrintable(reply.message()));
    // The general text for a network error must not stand in for the specific cause.
    QVERIFY(reply.message() != QStringLiteral("网络请求错误，请稍后重试"));
}

void TestRetryPolicy::uploadVerdicts_data()
{
    using Failure = UploadResult::Failure;
    using Retry = RetryPolicy::UploadRetry;
    // The failure travels as an int, as its enum has no metatype declared here, and
    // uploadVerdicts() casts it back.
    QTest::addColumn<int>("failure");
    QTest::addColumn<long>("status");
    QTest::addColumn<bool>("hasCode");
    QTest::addColumn<qint64>("bodyBytesSent");
    QTest::addColumn<NetworkCause>("cause");
    QTest::addColumn<Retry>("verdict");
    // Must stay equal to the 1000 that uploadVerdicts() compares with, or the rows for a complete
    // body change their meaning.
    constexpr qint64 kBody = 1000;
    // The typed parameters give each value its column's exact type. Streamed directly, a plain 0
    // would be an int and not match the long or qint64 column.
    const auto row
        = [](const char* name, Failure failure, long status, bool hasCode, qint64 sent, NetworkCause cause,
              Retry verdict) { QTest::newRow(name) << int(failure) << status << hasCode << sent << cause << verdict; };
    // With 999 of 1000 bytes sent the service cannot have the whole package, so sending it again
    // creates no duplicate. One byte more, in the next row, and it may be published already.
    row("cut before the last byte", Failure::Transport, 0, false, kBody - 1, NetworkCause::Cut, Retry::Resend);
    row("cut after the last byte", Failure::Transport, 0, false, kBody, NetworkCause::Cut, Retry::MayBePublished);
    // A status of 200 without the rest of the answer proves nothing about the outcome, so this is
    // as uncertain as a cut.
    row("answer too slow after the body", Failure::Transport, 200, false, kBody, NetworkCause::TimedOut,
        Retry::MayBePublished);
    // Nothing was sent, yet there is no retry: the cause decides before the byte count does.
    row("certificate", Failure::Transport, 0, false, 0, NetworkCause::UntrustedCertificate, Retry::No);
    row("setting", Failure::Transport, 0, false, 0, NetworkCause::Configuration, Retry::No);
    row("gateway page with 200 after the body", Failure::BadAnswer, 200, false, kBody, NetworkCause::None,
        Retry::MayBePublished);
    // These three rows share the status 500. Without an envelope the bytes sent decide; with one,
    // the service has spoken and its answer is final.
    row("500 without an envelope after the body", Failure::HttpStatus, 500, false, kBody, NetworkCause::None,
        Retry::MayBePublished);
    row("500 without an envelope before the body's end", Failure::HttpStatus, 500, false, 10, NetworkCause::None,
        Retry::Resend);
    row("500 with the service's envelope", Failure::HttpStatus, 500, true, kBody, NetworkCause::None, Retry::No);
    // 429 says that the request was turned away, so a resend is right even after a complete body.
    row("429 after the body", Failure::HttpStatus, 429, false, kBody, NetworkCause::None, Retry::Resend);
    row("404 of a gateway", Failure::HttpStatus, 404, false, kBody, NetworkCause::None, Retry::No);
    row("a redirect is not followed", Failure::HttpStatus, 307, false, kBody, NetworkCause::None, Retry::No);
}

void TestRetryPolicy::uploadVerdicts()
{
    QFETCH(int, failure);
    QFETCH(long, status);
    QFETCH(bool, hasCode);
    QFETCH(qint64, bodyBytesSent);
    QFETCH(NetworkCause, cause);
    QFETCH(RetryPolicy::UploadRetry, verdict);
    UploadResult result;
    result.failure = static_cast<UploadResult::Failure>(failure);
    result.httpStatus = status;
    result.bodyBytesSent = bodyBytesSent;
    // For example, 999 gives false and 1000 gives true.
    result.bodySent = bodyBytesSent >= 1000; // as the upload client counts it
    result.cause = cause;
    // Any code in the answer marks it as the service's own; this one is not zero, so it is a
    // refusal.
    if (hasCode) {
        result.answer = { { "code", 5 }, { "message", "busy" } };
        result.hasAnswer = true;
    }
    QCOMPARE(RetryPolicy::forUpload(result), verdict);
}

// The pauses are in milliseconds and for the second attempt, whose doubling pause is 2000.
void TestRetryPolicy::retryAfterUpToTheLimit_data()
{
    QTest::addColumn<long>("status");
    QTest::addColumn<int>("retryAfter");
    QTest::addColumn<int>("pause");
    QTest::newRow("none: the doubling pause") << 429L << -1 << 2000;
    // Zero is a real value and means at once; only -1 stands for no header.
    QTest::newRow("zero") << 429L << 0 << 0;
    QTest::newRow("exactly the limit is waited out") << 503L << 60 << 60000;
    // The limit is 60 seconds, inclusive. A longer wait is not shortened to 60: the result is -1,
    // and no further attempt follows.
    QTest::newRow("one second past the limit ends the retries") << 429L << 61 << -1;
    QTest::newRow("a day") << 429L << 86400 << -1;
    // The header counts for 429 and 503 in these rows. With 500 its 3600 seconds are ignored and
    // the doubling pause applies.
    QTest::newRow("not for a status that is no 'not now'") << 500L << 3600 << 2000;
}

void TestRetryPolicy::retryAfterUpToTheLimit()
{
    QFETCH(long, status);
    QFETCH(int, retryAfter);
    QFETCH(int, pause);
    UploadResult result;
    result.failure = UploadResult::Failure::HttpStatus;
    result.httpStatus = status;
    result.retryAfterSeconds = retryAfter;
    // The 2 is the attempt number, as in pauseMs(2).
    QCOMPARE(RetryPolicy().uploadPauseMs(result, 2), pause);
}

ZEPH_TEST_CORE_MAIN(TestRetryPolicy)
#include "tst_retrypolicy.moc"
