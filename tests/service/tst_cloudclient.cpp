// SPDX-License-Identifier: GPL-3.0-or-later
#include "FaultServer.h"
#include "service/CloudClient.h"
#include "service/Configuration.h"
#include "testsupport/DevService.h"
#include "testsupport/TestSupport.h"

#include <QImage>
#include <QPointer>
#include <functional>
#include <memory>

using Fields = QMap<QByteArray, QByteArray>;
using Call = std::function<void(CloudClient*, QObject*)>;
// Call has to be a metatype because addColumn() and QFETCH carry column values by type.
Q_DECLARE_METATYPE(Call)

/** A completion target with operations of every shape. */
class DispatchTarget : public QObject
{
    Q_OBJECT
public:
    // Stays empty until take() runs, so an empty string means that no operation was reached.
    QString called;
    QVariant value;
    // Typed as QObject* so that two() and twoObject(), which declare the client differently, can
    // be checked with the same comparison.
    QObject* client = nullptr;

    Q_INVOKABLE void one(const QVariant& v) { take("one", v, nullptr); }
    Q_INVOKABLE void oneMap(const QVariantMap& v) { take("oneMap", v, nullptr); }
    Q_INVOKABLE void two(const QVariant& v, CloudClient* c) { take("two", v, c); }
    Q_INVOKABLE void twoObject(const QVariantMap& v, QObject* c) { take("twoObject", v, c); }
    // The dispatch is expected to skip none() and three() because of their parameter counts. If
    // one ran, its name in called would break the comparison with "".
    Q_INVOKABLE void none() { take("none", {}, nullptr); }
    Q_INVOKABLE void three(const QVariant& v, CloudClient* c, int) { take("three", v, c); }

public Q_SLOTS:
    // A plain slot without Q_INVOKABLE: the lookup by name has to find slots as well as invokable
    // methods.
    void slotOne(const QVariant& v) { take("slotOne", v, nullptr); }

private:
    // Each operation passes its own name, so the test sees which one was picked and not merely
    // that something was called.
    void take(const char* name, const QVariant& v, QObject* c)
    {
        called = QLatin1String(name);
        value = v;
        client = c;
    }
};

// Checks CloudClient at both ends. On the way out, each operation has to become one POST with the
// right path and fields, as recorded by a local HTTPS server. On the way back, an outcome has to
// reach the method that the caller named, with the arguments its parameter count asks for. The
// server and the configuration are set up once in initTestCase() and shared by the cases, while
// each case takes its own client and target.
class TestCloudClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Runs before each data row too, so a count of one request refers to the current row alone.
    // The answer set in initTestCase() stays in force.
    void init() { m_server->requests.clear(); }

    void operationSendsItsFields_data();
    void operationSendsItsFields();
    void unknownOperationOrWrongArgumentsSendNothing();
    void resultReachesTheOperationByParameterCount_data();
    void resultReachesTheOperationByParameterCount();

private:
    // Declared before the fault server and so destroyed after it.
    std::unique_ptr<ZephTest::DevService> m_service;
    std::unique_ptr<FaultServer> m_server;
};

void TestCloudClient::initTestCase()
{
    ZephTest::resetDefaults();
    m_service = std::make_unique<ZephTest::DevService>();
    QString error;
    QVERIFY2(m_service->start(&error), qPrintable(error));
    // The fault server presents the certificate that the started service made, which is why
    // start() has to succeed first. The client accepts it through the CA file named below.
    m_server
        = std::make_unique<FaultServer>(m_service->dataDir() + "/server.pem", m_service->dataDir() + "/server.key");
    QVERIFY(m_server->listenLocal());
    // setAnswer() stays in force until it is replaced, so this success envelope serves each
    // request of the class and leads to the success operation.
    m_server->setAnswer(FaultServer::response(200, R"({"code":0,"data":{}})"));
    // The host is read after listenLocal(), and the reload comes last so that it picks up both
    // variables.
    qputenv("ZEPH_SERVICE_HOST", m_server->host().toUtf8());
    qputenv("ZEPH_CA_CERTIFICATES", m_service->caFile().toUtf8());
    Configuration::reload();
}

// Each row gives a call, the path after "/apiv1/" and the exact fields expected besides the three
// common parameters.
void TestCloudClient::operationSendsItsFields_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<Fields>("fields");
    // Taking the call as a Call parameter turns each lambda into the column's type before it is
    // streamed; a bare lambda would not match the column.
    auto row = [](const char* name, Call call, const char* path, Fields fields) {
        QTest::newRow(name) << call << QByteArray(path) << fields;
    };
    // The lambdas run later, in the test function. They copy these two pointers, which stay valid
    // because they point at string literals.
    const char* s = "one";
    const char* f = "oneMap";
    // Arguments are distinct so that a swapped field shows.
    row("loginWithEmail", [=](CloudClient* c, QObject* t) { c->loginWithEmail("e@x.org", "pw", t, s, f); },
        "user/login", { { "email", "e@x.org" }, { "password", "pw" } });
    row("registWithUserName",
        [=](CloudClient* c, QObject* t) { c->registWithUserName("Ann", "a@x.org", "secret", t, s, f); },
        "user/register", { { "email", "a@x.org" }, { "name", "Ann" }, { "password", "secret" } });
    row("findPasswordWithEmail", [=](CloudClient* c, QObject* t) { c->findPasswordWithEmail("f@x.org", t, s, f); },
        "user/forgetPassword", { { "email", "f@x.org" } });
    row("prepareUploadWithPackageName",
        [=](CloudClient* c, QObject* t) { c->prepareUploadWithPackageName("com.x.app", "ios", "uk", t, s, f); },
        "app/uploadPrepare", { { "packageName", "com.x.app" }, { "type", "ios" }, { "uKey", "uk" } });
    row("getApplicationKeyByShortcut",
        [=](CloudClient* c, QObject* t) { c->getApplicationKeyByShortcut("abc", t, s, f); }, "app/getAppKeyByShortcut",
        { { "shortcut", "abc" } });
    // The type "mac" is not among the arguments: the client adds it itself, as it does in the next
    // two rows.
    row("checkNewestVersion", [=](CloudClient* c, QObject* t) { c->checkNewestVersion("1.2.3", t, s, f); },
        "desktop/checkNewestVersion", { { "releaseno", "1.2.3" }, { "type", "mac" } });
    row("setLaunchLogWithDelegate", [=](CloudClient* c, QObject* t) { c->setLaunchLogWithDelegate(t, s, f); },
        "desktop/launchLog", { { "type", "mac" } });
    row("setFirstLaunchWithDelegate", [=](CloudClient* c, QObject* t) { c->setFirstLaunchWithDelegate(t, s, f); },
        "desktop/firstLaunch", { { "type", "mac" } });
    // Nothing is expected beyond the common parameters, yet the request is still a POST, as the
    // test checks for each row.
    row("getConfigConstants", [=](CloudClient* c, QObject* t) { c->getConfigConstants(t, s, f); }, "config/constants",
        {});
    row("userLogoutWithUId", [=](CloudClient* c, QObject* t) { c->userLogoutWithUId("u1", t, s, f); }, "user/logout",
        { { "uId", "u1" } });
    // A negative page has to go out unchanged as "-7", neither clamped nor dropped.
    row("listAllUserOffCellByPage", [=](CloudClient* c, QObject* t) { c->listAllUserOffCellByPage(-7, t, s, f); },
        "user/listAll", { { "page", "-7" } });
    // Shares its path with listAllUserOffCellByPage; the keyword field is what tells the two
    // requests apart.
    row("listAllUserOffCellByKeyword",
        [=](CloudClient* c, QObject* t) { c->listAllUserOffCellByKeyword("kw", 3, t, s, f); }, "user/listAll",
        { { "page", "3" }, { "keyword", "kw" } });
    row("listRecommendWithUId", [=](CloudClient* c, QObject* t) { c->listRecommendWithUId("u2", t, s, f); },
        "user/getRecommend", { { "uId", "u2" } });
    row("getNewJoinedUserNumberWithMaxUId",
        [=](CloudClient* c, QObject* t) { c->getNewJoinedUserNumberWithMaxUId("99", t, s, f); }, "user/newNumber",
        { { "uId", "99" } });
    // Takes no arguments of its own but still has to send the field x with the value x.
    row("getAllUserCountOfCellwithDelegate",
        [=](CloudClient* c, QObject* t) { c->getAllUserCountOfCellwithDelegate(t, s, f); }, "user/allCount",
        { { "x", "x" } });
    row("contactAddWithUId1", [=](CloudClient* c, QObject* t) { c->contactAddWithUId1("a", "b", t, s, f); },
        "contact/add", { { "uId1", "a" }, { "uId2", "b" } });
    row("contactRemoveWithUid1", [=](CloudClient* c, QObject* t) { c->contactRemoveWithUid1("c", "d", t, s, f); },
        "contact/remove", { { "uId1", "c" }, { "uId2", "d" } });
    row("contactListWithUid", [=](CloudClient* c, QObject* t) { c->contactListWithUid("u3", t, s, f); },
        "contact/listAll", { { "uId", "u3" } });
    row("sendMobileValidCode", [=](CloudClient* c, QObject* t) { c->sendMobileValidCode("138", "tok", t, s, f); },
        "user/sendMobileValidCode", { { "mobile", "138" }, { "token", "tok" } });
    // Posts to the same path as loginWithEmail, with mobile and validCode in place of email and
    // password.
    row("userLoginWithMobile", [=](CloudClient* c, QObject* t) { c->userLoginWithMobile("139", "0000", t, s, f); },
        "user/login", { { "mobile", "139" }, { "validCode", "0000" } });
    row("reportAddWithUID", [=](CloudClient* c, QObject* t) { c->reportAddWithUID("u4", "text", "phone", t, s, f); },
        "report/add", { { "content", "text" }, { "uId", "u4" }, { "phone", "phone" } });
    // 5000000000 is above 4294967295, the largest 32-bit value, so a page narrowed on the way
    // would arrive as another number.
    row("searchApplicationWithName",
        [=](CloudClient* c, QObject* t) { c->searchApplicationWithName("nm", 5000000000LL, t, s, f); }, "app/search",
        { { "page", "5000000000" }, { "keyword", "nm" } });
    row("getApplicationInfoWithKey",
        [=](CloudClient* c, QObject* t) { c->getApplicationInfoWithKey("ak", "uk", t, s, f); }, "app/view",
        { { "aKey", "ak" }, { "uKey", "uk" } });
    row("getApplicationHistoryVersionWithKey",
        [=](CloudClient* c, QObject* t) { c->getApplicationHistoryVersionWithKey("ak", 2, t, s, f); },
        "app/listAllHistoryVersions", { { "aKey", "ak" }, { "page", "2" } });
    row("getApplicationCommentsWithKey",
        [=](CloudClient* c, QObject* t) { c->getApplicationCommentsWithKey("ak", "uk", 4, t, s, f); },
        "app/listAllComments", { { "aKey", "ak" }, { "uKey", "uk" }, { "page", "4" } });
    // The empty fourth argument must leave no trace among the fields.
    row("sendApplicationCommentWithKey",
        [=](CloudClient* c, QObject* t) { c->sendApplicationCommentWithKey("ak", "uk", "nice", {}, t, s, f); },
        "app/addComment", { { "aKey", "ak" }, { "uKey", "uk" }, { "content", "nice" } });
    row("updateApplicationInfoWithAppKey",
        [=](CloudClient* c, QObject* t) { c->updateApplicationInfoWithAppKey("ak", "col", "val", "uk", t, s, f); },
        "app/update", { { "aKey", "ak" }, { "column", "col" }, { "value", "val" }, { "uKey", "uk" } });
    row("listMyPublishedAppWithUserKey",
        [=](CloudClient* c, QObject* t) { c->listMyPublishedAppWithUserKey("uk", 6, t, s, f); }, "user/listMyPublished",
        { { "uKey", "uk" }, { "page", "6" } });
    row("listFollowedAppWithUserKey",
        [=](CloudClient* c, QObject* t) { c->listFollowedAppWithUserKey("uk", 7, t, s, f); }, "user/listFollowedApps",
        { { "uKey", "uk" }, { "page", "7" } });
    // The user key comes first here and the app key first in syncAppStoreWithAppKey below; the two
    // rows pin both orders.
    row("followAppWithUserKey", [=](CloudClient* c, QObject* t) { c->followAppWithUserKey("uk", "ak", t, s, f); },
        "user/followApp", { { "uKey", "uk" }, { "aKey", "ak" } });
    row("unfollowAppWithUserKey", [=](CloudClient* c, QObject* t) { c->unfollowAppWithUserKey("uk", "ak", t, s, f); },
        "user/unfollowApp", { { "uKey", "uk" }, { "aKey", "ak" } });
    row("deleteScreenshotWithKey", [=](CloudClient* c, QObject* t) { c->deleteScreenshotWithKey("ik", "ak", t, s, f); },
        "app/removeScreenshot", { { "iKey", "ik" }, { "aKey", "ak" } });
    row("syncAppStoreWithAppKey", [=](CloudClient* c, QObject* t) { c->syncAppStoreWithAppKey("ak", "uk", t, s, f); },
        "app/syncAppStore", { { "aKey", "ak" }, { "uKey", "uk" } });
}

void TestCloudClient::operationSendsItsFields()
{
    QFETCH(Call, call);
    QFETCH(QByteArray, path);
    QFETCH(Fields, fields);
    auto client = CloudClient::getInstance();
    DispatchTarget target;
    call(client.get(), &target);
    // The wait runs the event loop, which client and server both need to make progress. A failed
    // request would set "oneMap" instead and so not pass.
    QTRY_COMPARE(target.called, QString("one"));
    QCOMPARE(m_server->requests.size(), 1);
    const FaultServer::Received request = m_server->requests.first();
    QCOMPARE(request.method, "POST");
    QCOMPARE(request.target, "/apiv1/" + path);
    Fields sent = request.fields();
    // The values of the common parameters are not this test's concern, so their presence is
    // enough. Once they are removed, the comparison below is exact and a surplus field fails as
    // surely as a missing one.
    for (const char* common : { "_uId", "_api_key", "_token" }) {
        QVERIFY2(sent.contains(common), common);
        sent.remove(common);
    }
    QCOMPARE(sent, fields);
}

void TestCloudClient::unknownOperationOrWrongArgumentsSendNothing()
{
    auto client = CloudClient::getInstance();
    DispatchTarget target;
    // callOperation() reports a name it does not know, or an argument list of the wrong length, by
    // returning false.
    QVERIFY(!client->callOperation("noSuchOperation", {}, &target, "one", "oneMap"));
    QVERIFY(!client->callOperation("loginWithEmail", { "only-email" }, &target, "one", "oneMap"));
    QVERIFY(!client->client()->isRunning());
    // A valid call on the same client shows that the refusals left it usable. Waiting for its
    // answer also gives a stray request time to arrive, so the count of one below means that the
    // refused calls sent nothing.
    QVERIFY(client->callOperation("findPasswordWithEmail", { "a@b.cd" }, &target, "one", "oneMap"));
    QTRY_COMPARE(target.called, QString("one"));
    QCOMPARE(m_server->requests.size(), 1);
}

// An empty name in the called column means that the target must stay untouched. Rows with success
// false go through finishError() instead of finish().
void TestCloudClient::resultReachesTheOperationByParameterCount_data()
{
    QTest::addColumn<QByteArray>("operation");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("called");
    QTest::addColumn<bool>("withClient");
    QTest::newRow("one argument: the data") << QByteArray("one") << true << "one" << false;
    QTest::newRow("a slot") << QByteArray("slotOne") << true << "slotOne" << false;
    QTest::newRow("one record argument: the failure") << QByteArray("oneMap") << false << "oneMap" << false;
    QTest::newRow("two arguments: data and client") << QByteArray("two") << true << "two" << true;
    QTest::newRow("two arguments, QObject client") << QByteArray("twoObject") << false << "twoObject" << true;
    QTest::newRow("no argument: never called") << QByteArray("none") << true << "" << false;
    QTest::newRow("three arguments: never called") << QByteArray("three") << false << "" << false;
    // DispatchTarget has no method of this name; the outcome has to be dropped quietly.
    QTest::newRow("no such operation") << QByteArray("missing") << true << "" << false;
}

void TestCloudClient::resultReachesTheOperationByParameterCount()
{
    QFETCH(QByteArray, operation);
    QFETCH(bool, success);
    QFETCH(QString, called);
    QFETCH(bool, withClient);
    auto client = CloudClient::getInstance();
    DispatchTarget target;
    // The context is built by hand, so the dispatch is tested without a request. Both outcomes
    // name the same operation, and the success column decides which entry is used.
    const QVariantMap context { { CloudClientRequest::kContextTarget, QVariant::fromValue(QPointer<QObject>(&target)) },
        { CloudClientRequest::kContextSuccess, operation }, { CloudClientRequest::kContextFailure, operation } };
    const QVariantMap value { { "code", "5" }, { "message", "m" } };
    if (success) {
        client->finish(context, value);
    } else {
        client->finishError(context, value);
    }
    // There is no wait here: finish() and finishError() have to call the target before they
    // return.
    QCOMPARE(target.called, called);
    if (!called.isEmpty()) {
        QCOMPARE(target.value, QVariant(value));
        // Operations with one parameter leave the pointer null; those with two must get the very
        // client that finished.
        QCOMPARE(target.client, withClient ? static_cast<QObject*>(client.get()) : nullptr);
    }
}

ZEPH_TEST_CORE_MAIN(TestCloudClient)
#include "tst_cloudclient.moc"
