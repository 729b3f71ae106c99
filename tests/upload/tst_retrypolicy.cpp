// SPDX-License-Identifier: GPL-3.0-or-later
#include "testsupport/TestSupport.h"
#include "upload/RetryPolicy.h"

class TestRetryPolicy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void transportFailures_data();
    void transportFailures();
    void pausesDoubleUpToAMinute();
};

void TestRetryPolicy::transportFailures_data()
{
    QTest::addColumn<QVariantMap>("failure");
    QTest::addColumn<bool>("retried");
    QTest::newRow("no answer") << QVariantMap { { "code", "100" }, { "message", "网络请求错误，请稍后重试" } } << true;
    QTest::newRow("gateway page") << QVariantMap { { "code", "2" }, { "httpStatus", "502" } } << true;
    QTest::newRow("empty server error") << QVariantMap { { "code", "1" }, { "httpStatus", "503" } } << true;
    QTest::newRow("page of a 200 answer") << QVariantMap { { "code", "2" } } << false;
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
    QCOMPARE(policy.pauseMs(1), 1000);
    QCOMPARE(policy.pauseMs(2), 2000);
    QCOMPARE(policy.pauseMs(3), 4000);
    QCOMPARE(policy.pauseMs(8), 60000);
    QCOMPARE(policy.pauseMs(30), 60000);
}

ZEPH_TEST_CORE_MAIN(TestRetryPolicy)
#include "tst_retrypolicy.moc"
