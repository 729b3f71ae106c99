// SPDX-License-Identifier: GPL-3.0-or-later
// The upload flow against a fake transport: what each stage does with each kind of answer,
// cancelling at every stage, and the window and the command ending alike.
#include "FakeTransport.h"
#include "PackageFixtures.h"
#include "UploadHarness.h"
#include "account/SRLoginModel.h"
#include "packages/InspectionJob.h"
#include "platform/Localization.h"
#include "service/Configuration.h"
#include "testsupport/GuiTestSupport.h"
#include "upload/HeadlessUpload.h"
#include "upload/PublishSettings.h"
#include "upload/SLAppInfoViewController.h"
#include "upload/UploadFlow.h"
#include "widgets/NavigationStack.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

using Result = UploadOutcome::Result;
using Replies = QList<ServiceReply>;
using Uploads = QList<UploadResult>;
using Failure = UploadResult::Failure;

namespace {
// The id the tests sign in with. The login, its userKey in init() and the answer in the sign-in
// rows share it, so that they describe the same user.
const QString kUid = QStringLiteral("0123456789abcdef0123456789abcdef");

// The record given straight to prepare() or setRecord(), which lets a test skip the inspection.
// Its packageName is the bundle identifier that initTestCase() writes into the package, so a check
// of lastPackageName holds whichever way the flow was started.
QVariantMap identity()
{
    return { { "appName", "Demo" }, { "packageName", "org.zeph.flow" }, { "appVersion", "1.0" }, { "appBuild", "7" } };
}

// The prepare answer that sends the flow through the short link check: with no parentApp in it,
// upload() first asks about the chosen link, and the calls read "prepare", "check chosen",
// "upload".
ServiceReply newApp()
{
    return ServiceReply::answer(QVariantMap { { "shortcutUrl", "flow-link" } });
}

// The prepare answer with a parentApp, which makes the flow skip the short link check: the calls
// go from "prepare" straight to "upload". Its install type "1" is one that upload() takes without
// a password.
ServiceReply knownApp()
{
    return ServiceReply::answer(
        QVariantMap { { "shortcutUrl", "known-link" }, { "parentApp", QVariantMap { { "a_install_type", "1" } } } });
}

// A reply of kind NoAnswer. The flow sends the request again after a pause, up to three times for
// each stage, whereas a refused reply is not sent again.
ServiceReply noAnswer()
{
    return ServiceReply::noAnswer({ { "code", "100" }, { "message", "网络请求错误，请稍后重试" } });
}

// The check's answer that lets the upload go on. The row with the appKey "k" is the opposite case
// and stops the flow as taken.
ServiceReply freeLink()
{
    return ServiceReply::answer(QVariantMap { { "appKey", "" } });
}

// A 503 without an envelope, given before the whole body was sent, so that a resend is allowed.
// The argument is in seconds while the flow reports its pauses in milliseconds: busy(1) gives a
// pause of 1000.
UploadResult busy(int retryAfter)
{
    return FakeTransport::noEnvelope(503, false, retryAfter);
}

/** What a driver that uploads as soon as it may saw of one flow. */
struct Run
{
    QString end; ///< "published", "refused", ..., or what stopped it before an upload
    // Filled only by the finished signal. A run that ends as taken, or with a prepare that got no
    // answer, leaves it as constructed.
    UploadOutcome outcome;
    // Milliseconds, in the order the flow announced them and across its stages, so a count that
    // starts again shows as 5, 10, 5, 10, 20.
    QList<int> pauses;
    // A copy of the fake's own list, made while the fake still exists.
    QStringList calls;
};

// Turns a result into the word the rows expect. The switch has no default, so a compiler can warn
// when a result is added without a name. A value that matches no case gives an empty string, and
// drive() would then go on waiting, because it takes an empty end for a run still under way.
QString nameOf(Result result)
{
    switch (result) {
    case Result::Published:
        return "published";
    case Result::Refused:
        return "refused";
    case Result::TransportFailure:
        return "transport";
    case Result::ProxyFailure:
        return "proxy";
    case Result::MayBePublished:
        return "may be published";
    case Result::Cancelled:
        return "cancelled";
    }
    return {};
}
} // namespace

// Most tests here queue answers in a FakeTransport, start a flow and compare what it announced and
// asked for. Each slot ending in _data supplies the rows of the slot named before it. Qt Test runs
// initTestCase() once, and init() again before each row, so rows share the package file but
// neither settings nor sign-in.
class TestUploadFlow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void stages_data();
    void stages();
    void cancelAtEachStage_data();
    void cancelAtEachStage();
    void uploadOnlyWhenReady();
    void retryAfterOfTheLongestPauseIsWaitedOut();
    void windowAndCommandAgree_data();
    void windowAndCommandAgree();
    void startTakesPackagesOnly_data();
    void startTakesPackagesOnly();
    void signInRetriesLikeTheRoad_data();
    void signInRetriesLikeTheRoad();
    void progressIsMeasuredByTheFlow();
    void startingSettings_data();
    void startingSettings();
    void formCommandAndUploadAgainStartAlike();

private:
    /** Runs a flow on @p fake to its end, uploading with a short link as soon as it is prepared. */
    Run drive(FakeTransport* fake);

    // Holds the package and is removed with its contents when the test object goes, so m_ipa is
    // valid for the whole run.
    QTemporaryDir m_dir;
    QString m_ipa;
};

void TestUploadFlow::initTestCase()
{
    NavigationStack::setAnimationDuration(0);
    // Sets the first pause to 5 ms. The pauses double from there, which is where the 5, 10, 20 in
    // the rows come from; another value here means changing those rows as well.
    // cancelAtEachStage() replaces it with a policy of its own.
    qputenv("ZEPH_RETRY_PAUSE_MS", "5");
    // A real package is written because some tests have the flow inspect it and others compare
    // upload progress with its size.
    Fixtures::App app;
    app.info = Fixtures::infoPlist({ { "CFBundleIdentifier", "org.zeph.flow" }, { "CFBundleDisplayName", "Flow" } });
    m_ipa = m_dir.filePath("Flow.ipa");
    QVERIFY(Fixtures::writeIPA(m_ipa, { app }));
}

void TestUploadFlow::init()
{
    // The defaults are cleared before the sign-in, not after it, so that what an earlier row
    // stored is gone and the new login stays.
    ZephTest::resetDefaults();
    SRLoginModel::setLoginWithUId(kUid, "user-api-key", { { "userKey", kUid }, { "userName", "Dev" } });
}

// Plays the user who uploads at once. It takes ownership of the fake, starts with prepare() and
// lets the signals carry the run on: prepared, or a refused prepare, leads to upload(), and the
// first handler to set run.end finishes the wait. The fake is destroyed with the flow on return,
// so the caller must not use its pointer afterwards.
Run TestUploadFlow::drive(FakeTransport* fake)
{
    UploadFlow flow;
    flow.setTransport(std::unique_ptr<UploadTransport>(fake));
    Run run;
    // The link "chosen" differs from the links in the service's answers, so a test can tell which
    // of the two a result was built from. It also shows up in the recorded call "check chosen".
    const QVariantMap settings { { "installType", "1" }, { "name", "Demo" }, { "shortcut", "chosen" },
        { "password", "" }, { "description", "" } };
    // The handlers are connected before prepare() is called, so that no signal of the run can be
    // lost.
    connect(&flow, &UploadFlow::prepared, &flow, [&] { flow.upload(settings); });
    connect(&flow, &UploadFlow::prepareFailed, &flow, [&](const ServiceReply& reply) {
        // A prepare that fails with an untrusted certificate also arrives as NoAnswer, as its row
        // in stages_data() expects, so it ends the run here instead of going on to an upload.
        if (reply.kind == ServiceReply::Kind::NoAnswer) {
            run.end = "prepare got no answer";
        } else {
            flow.upload(settings); // a refusal: on with what the inspection found
        }
    });
    // A taken link has to end the run here, since no upload follows it. When the link is free the
    // handler does nothing and the flow goes on to the upload by itself.
    connect(&flow, &UploadFlow::shortcutChecked, &flow, [&](const ServiceReply&, bool taken) {
        if (taken) {
            run.end = "taken";
        }
    });
    connect(&flow, &UploadFlow::retryPending, &flow,
        [&](UploadFlow::Stage, int, int, int pause, const QString&) { run.pauses << pause; });
    connect(&flow, &UploadFlow::finished, &flow, [&](const UploadOutcome& outcome) {
        run.outcome = outcome;
        run.end = nameOf(outcome.result);
    });
    flow.prepare(identity(), m_ipa);
    // The macro leaves its function with a plain return when the time is up, which does not fit a
    // function returning a Run. Inside the lambda it leaves only the lambda: drive() goes on and
    // hands back a Run with an empty end.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(!run.end.isEmpty(), 20000); }();
    QTest::qWait(20); // nothing more is asked for after the end
    // Read before the return, because the flow deletes the fake when it goes out of scope.
    run.calls = fake->calls;
    return run;
}

// Each row queues answers per request and names the calls, the end and the pauses they must lead
// to. A request is sent at most four times, once and then three resends with pauses of 5, 10 and
// 20 ms. Each stage counts its resends from zero. Answers left in a queue are deliberate in some
// rows: calls then proves that the flow did not ask for them.
void TestUploadFlow::stages_data()
{
    QTest::addColumn<Replies>("prepare");
    QTest::addColumn<Replies>("check");
    QTest::addColumn<Uploads>("uploads");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QList<int>>("pauses");

    const QStringList checkAndUpload { "prepare", "check chosen", "upload" };
    const QStringList knownUpload { "prepare", "upload" };
    const UploadResult ok = FakeTransport::published("flow-link");
    const UploadResult refused = FakeTransport::answered(200, { { "code", -1 }, { "message", "包名不符" } });
    // The argument of cut() says whether the whole body had gone out. With false the service
    // cannot have the package, so the flow may send it again. With true it may have published it,
    // so the flow stops and says so.
    const UploadResult cutEarly = FakeTransport::cut(false);
    const UploadResult cutLate = FakeTransport::cut(true);

    // The prepare request changes nothing: sent again while it gets no answer.
    QTest::newRow("prepare: new app, free link, published")
        << Replies { newApp() } << Replies { freeLink() } << Uploads { ok } << checkAndUpload << "published"
        << QList<int> {};
    // No check answers are queued, and calls has no "check chosen": a parentApp in the prepare
    // answer is enough to skip the check.
    QTest::newRow("prepare: known app skips the check")
        << Replies { knownApp() } << Replies {} << Uploads { ok } << knownUpload << "published" << QList<int> {};
    QTest::newRow("prepare: refused, uploads without a check")
        << Replies { ServiceReply::refused({ { "code", "3" }, { "message", "no" } }) } << Replies {} << Uploads { ok }
        << knownUpload << "published" << QList<int> {};
    // Two requests without an answer cost two pauses, 5 and 10, and the third request is answered.
    // The upload then follows with no pause of its own.
    QTest::newRow("prepare: no answer, then one")
        << Replies { noAnswer(), noAnswer(), knownApp() } << Replies {} << Uploads { ok }
        << QStringList { "prepare", "prepare", "prepare", "upload" } << "published" << QList<int> { 5, 10 };
    // Four unanswered requests use up the first attempt and its three resends. The flow then
    // reports prepareFailed, and drive() does not upload after that kind of failure.
    QTest::newRow("prepare: never an answer")
        << Replies { noAnswer(), noAnswer(), noAnswer(), noAnswer() } << Replies {} << Uploads {}
        << QStringList { "prepare", "prepare", "prepare", "prepare" } << "prepare got no answer"
        << QList<int> { 5, 10, 20 };

    QTest::newRow("check: taken stops before the upload")
        << Replies { newApp() } << Replies { ServiceReply::answer(QVariantMap { { "appKey", "k" } }) } << Uploads {}
        << QStringList { "prepare", "check chosen" } << "taken" << QList<int> {};
    // A refused check says nothing about the link being taken, so it must not block the upload. It
    // is not sent again either, hence the empty list of pauses.
    QTest::newRow("check: refused counts as free")
        << Replies { newApp() } << Replies { ServiceReply::refused({ { "code", "9" } }) } << Uploads { ok }
        << checkAndUpload << "published" << QList<int> {};
    QTest::newRow("check: no answer is sent again")
        << Replies { newApp() } << Replies { noAnswer(), freeLink() } << Uploads { ok }
        << QStringList { "prepare", "check chosen", "check chosen", "upload" } << "published" << QList<int> { 5 };
    // The check uses two resends (5, 10), and the upload still gets three of its own starting from
    // 5 again (5, 10, 20). A count shared between the stages would give up after the second cut
    // upload. The outcome adds them up: stages() expects five retries here.
    QTest::newRow("check: retries used, the upload still has all of its own")
        << Replies { newApp() } << Replies { noAnswer(), noAnswer(), freeLink() }
        << Uploads { cutEarly, cutEarly, cutEarly, ok }
        << QStringList { "prepare", "check chosen", "check chosen", "check chosen", "upload", "upload", "upload",
               "upload" }
        << "published" << QList<int> { 5, 10, 5, 10, 20 };
    // Three resends of the prepare and three of the check make six pauses, and the check starts at
    // 5 again, not at 40.
    QTest::newRow("prepare: retries used, the check still has all of its own")
        << Replies { noAnswer(), noAnswer(), noAnswer(), newApp() }
        << Replies { noAnswer(), noAnswer(), noAnswer(), freeLink() } << Uploads { ok }
        << QStringList { "prepare", "prepare", "prepare", "prepare", "check chosen", "check chosen", "check chosen",
               "check chosen", "upload" }
        << "published" << QList<int> { 5, 10, 20, 5, 10, 20 };
    // Unlike a prepare that gets no answer, a check that gets none does not end the run. After the
    // fourth attempt the flow uploads anyway and leaves the link to the service's answer.
    QTest::newRow("check: never an answer, the upload decides")
        << Replies { newApp() } << Replies { noAnswer(), noAnswer(), noAnswer(), noAnswer() } << Uploads { ok }
        << QStringList { "prepare", "check chosen", "check chosen", "check chosen", "check chosen", "upload" }
        << "published" << QList<int> { 5, 10, 20 };

    // The upload is sent again only while the service cannot have all of it.
    QTest::newRow("upload: refused") << Replies { knownApp() } << Replies {} << Uploads { refused } << knownUpload
                                     << "refused" << QList<int> {};
    // The status alone does not decide. A 500 that carries a code and a message is the service's
    // own word, so the result is a refusal and nothing is sent again. A 503 with an envelope is
    // treated differently, see the busy row below.
    QTest::newRow("upload: envelope on a 5xx is a refusal")
        << Replies { knownApp() } << Replies {}
        << Uploads { FakeTransport::answered(500, { { "code", 5 }, { "message", "存储失败" } }) } << knownUpload
        << "refused" << QList<int> {};
    QTest::newRow("upload: cut before the end, then published")
        << Replies { knownApp() } << Replies {} << Uploads { cutEarly, cutEarly, ok }
        << QStringList { "prepare", "upload", "upload", "upload" } << "published" << QList<int> { 5, 10 };
    QTest::newRow("upload: cut before the end every time")
        << Replies { knownApp() } << Replies {} << Uploads { cutEarly, cutEarly, cutEarly, cutEarly }
        << QStringList { "prepare", "upload", "upload", "upload", "upload" } << "transport" << QList<int> { 5, 10, 20 };
    // A failing proxy is retried like a cut connection, with the same three pauses, but the
    // outcome keeps it apart as a proxy failure.
    QTest::newRow("upload: a proxy that fails")
        << Replies { knownApp() } << Replies {}
        << Uploads { FakeTransport::cut(false, Failure::Proxy), FakeTransport::cut(false, Failure::Proxy),
               FakeTransport::cut(false, Failure::Proxy), FakeTransport::cut(false, Failure::Proxy) }
        << QStringList { "prepare", "upload", "upload", "upload", "upload" } << "proxy" << QList<int> { 5, 10, 20 };
    // The second answer would publish, but it must stay unused: the service may already have the
    // whole package, and a resend could publish it twice. The calls therefore hold one upload.
    QTest::newRow("upload: answer lost after the whole body")
        << Replies { knownApp() } << Replies {} << Uploads { cutLate, ok } << knownUpload << "may be published"
        << QList<int> {};
    // Same status as the next row, but here the body had gone out in full. That flag alone turns a
    // resend into "may be published".
    QTest::newRow("upload: 502 after the whole body")
        << Replies { knownApp() } << Replies {} << Uploads { FakeTransport::noEnvelope(502, true), ok } << knownUpload
        << "may be published" << QList<int> {};
    QTest::newRow("upload: 502 before the whole body")
        << Replies { knownApp() } << Replies {} << Uploads { FakeTransport::noEnvelope(502, false), ok }
        << QStringList { "prepare", "upload", "upload" } << "published" << QList<int> { 5 };
    // The wait the service asks for replaces the policy's first pause: one second becomes 1000 ms
    // instead of 5.
    QTest::newRow("upload: 503 with Retry-After")
        << Replies { knownApp() } << Replies {} << Uploads { busy(1), ok }
        << QStringList { "prepare", "upload", "upload" } << "published" << QList<int> { 1000 };
    // A 429 says the request was not taken on, so it is sent again even though the whole body had
    // gone out, where a 502 in the same position is not.
    QTest::newRow("upload: 429 after the whole body is still sent again")
        << Replies { knownApp() } << Replies {} << Uploads { FakeTransport::noEnvelope(429, true), ok }
        << QStringList { "prepare", "upload", "upload" } << "published" << QList<int> { 5 };
    // A 503 counts as busy even with an envelope, so it is sent again, and after the last resend
    // it ends as a transport failure and not as a refusal.
    QTest::newRow("upload: busy every time, with an answer")
        << Replies { knownApp() } << Replies {}
        << Uploads { FakeTransport::answered(503, { { "code", 503 }, { "message", "busy" } }),
               FakeTransport::answered(503, { { "code", 503 }, { "message", "busy" } }),
               FakeTransport::answered(503, { { "code", 503 }, { "message", "busy" } }),
               FakeTransport::answered(503, { { "code", 503 }, { "message", "busy" } }) }
        << QStringList { "prepare", "upload", "upload", "upload", "upload" } << "transport" << QList<int> { 5, 10, 20 };
    // A wait of an hour is beyond the longest pause of one minute. The flow neither shortens the
    // wait nor starts it: the run ends at once, with no pause announced and the second answer
    // unused.
    QTest::newRow("upload: Retry-After beyond the longest pause")
        << Replies { knownApp() } << Replies {} << Uploads { busy(3600), ok } << knownUpload << "transport"
        << QList<int> {};
    // A gateway's page after the whole package: the service behind it may have published it.
    QTest::newRow("upload: 200 that is not JSON") << Replies { knownApp() } << Replies {} << Uploads { [] {
        // Status 200 with the whole body sent, then marked as an answer that could not be read. A
        // success status is not enough for Published, since no link can be taken from such a page.
        UploadResult result = FakeTransport::noEnvelope(200, true);
        result.failure = Failure::BadAnswer;
        return result;
    }() } << knownUpload << "may be published" << QList<int> {};
    // Marks the limit from above: 61 seconds ends the run, while
    // retryAfterOfTheLongestPauseIsWaitedOut() shows that 60 seconds is still waited out.
    QTest::newRow("upload: Retry-After one second past the longest pause")
        << Replies { knownApp() } << Replies {} << Uploads { busy(61), ok } << knownUpload << "transport"
        << QList<int> {};
    QTest::newRow("upload: 429 after every resend is no refusal")
        << Replies { knownApp() } << Replies {}
        << Uploads { FakeTransport::noEnvelope(429, true), FakeTransport::noEnvelope(429, true),
               FakeTransport::noEnvelope(429, true), FakeTransport::noEnvelope(429, true) }
        << QStringList { "prepare", "upload", "upload", "upload", "upload" } << "transport" << QList<int> { 5, 10, 20 };
    QTest::newRow("upload: the check's resends leave the upload its own")
        << Replies { newApp() } << Replies { noAnswer(), noAnswer(), freeLink() }
        << Uploads { cutEarly, cutEarly, cutEarly, ok }
        << QStringList { "prepare", "check chosen", "check chosen", "check chosen", "upload", "upload", "upload",
               "upload" }
        << "published" << QList<int> { 5, 10, 5, 10, 20 };
    // A certificate that does not verify would not verify the next time either.
    QTest::newRow("prepare: untrusted certificate is not sent again")
        << Replies { ServiceReply::transportFailure(NetworkCause::UntrustedCertificate, "zeph.example") } << Replies {}
        << Uploads {} << QStringList { "prepare" } << "prepare got no answer" << QList<int> {};
    QTest::newRow("upload: untrusted certificate is not sent again")
        << Replies { knownApp() } << Replies {} << Uploads { [] {
               // A connection cut before the end would normally be sent again. Only the cause set
               // on the next line differs from cutEarly, so it must be the cause that stops the
               // resend.
               UploadResult result = FakeTransport::cut(false);
               result.cause = NetworkCause::UntrustedCertificate;
               return result;
           }() }
        << knownUpload << "transport" << QList<int> {};
}

// Runs one row through drive() and compares the end, the calls and the pauses. The outcome is
// looked at more closely only for the two results that carry a link.
void TestUploadFlow::stages()
{
    QFETCH(Replies, prepare);
    QFETCH(Replies, check);
    QFETCH(Uploads, uploads);
    QFETCH(QStringList, calls);
    QFETCH(QString, end);
    QFETCH(QList<int>, pauses);
    auto* fake = new FakeTransport;
    fake->prepareAnswers = prepare;
    fake->shortcutAnswers = check;
    fake->uploadAnswers = uploads;
    // A guarded pointer turns null when its object is destroyed, so after drive() has returned it
    // can tell whether the fake went with its flow.
    QPointer<FakeTransport> watch(fake);
    const Run run = drive(fake);
    QCOMPARE(run.end, end);
    QCOMPARE(run.calls, calls);
    QCOMPARE(run.pauses, pauses);
    QVERIFY(!watch); // the flow owned it
    if (run.outcome.result == Result::Published) {
        // The settings asked for "chosen", but the outcome must carry the link from the service's
        // answer.
        QCOMPARE(run.outcome.shortcut, QStringLiteral("flow-link"));
        // The outcome counts the resends of the whole run, not just the upload's. For the row
        // whose pauses are 5, 10, 5, 10, 20 that is five.
        QCOMPARE(run.outcome.retries, pauses.size());
        // The hash is compared as hex text: 32 bytes of 0x5a become 64 characters.
        QCOMPARE(run.outcome.sha256, QByteArray(32, '\x5a').toHex());
    }
    if (run.outcome.result == Result::MayBePublished) {
        // Without a readable answer there is no link from the service, so the page address is
        // built from the link the user chose, and the message names that address.
        QCOMPARE(run.outcome.pageUrl, Configuration::instance().pageUrl("chosen"));
        QCOMPARE(run.outcome.message, L("UploadMayBePublished").arg(run.outcome.pageUrl));
    }
}

// Lower side of the limit that the row with 61 seconds marks from above. The test checks that the
// long pause was announced, then cancels it instead of sitting through it.
void TestUploadFlow::retryAfterOfTheLongestPauseIsWaitedOut()
{
    auto* fake = new FakeTransport;
    fake->prepareAnswers = { knownApp() };
    fake->uploadAnswers = { busy(60), FakeTransport::published("flow-link") };
    UploadFlow flow;
    flow.setTransport(std::unique_ptr<UploadTransport>(fake));
    QSignalSpy pending(&flow, &UploadFlow::retryPending);
    QSignalSpy finished(&flow, &UploadFlow::finished);
    connect(&flow, &UploadFlow::prepared, &flow, [&] {
        flow.upload({ { "installType", "1" }, { "name", "Demo" }, { "shortcut", "chosen" }, { "password", "" },
            { "description", "" } });
    });
    flow.prepare(identity(), m_ipa);
    QTRY_COMPARE(pending.size(), 1);
    // The full minute is waited, the upload still on its way; one second more would end it (see stages).
    QCOMPARE(pending.first().at(3).toInt(), 60000);
    // A pause does not change the stage. The flow stays in Uploading and is not finished, although
    // nothing is being sent at that moment.
    QCOMPARE(flow.stage(), UploadFlow::Stage::Uploading);
    QVERIFY(finished.isEmpty());
    QCOMPARE(fake->calls, (QStringList { "prepare", "upload" }));
    flow.cancel();
}

// The column inPause separates waiting for an answer from waiting to send again, since both have
// the same stage. The column outcome says whether finished must be emitted on cancel.
void TestUploadFlow::cancelAtEachStage_data()
{
    QTest::addColumn<UploadFlow::Stage>("stage");
    QTest::addColumn<bool>("inPause");
    QTest::addColumn<bool>("outcome"); // a Cancelled outcome once the package was on its way
    QTest::newRow("inspecting") << UploadFlow::Stage::Inspecting << false << false;
    QTest::newRow("preparing") << UploadFlow::Stage::Preparing << false << false;
    QTest::newRow("pause before the prepare is sent again") << UploadFlow::Stage::Preparing << true << false;
    // The check belongs to the upload: it starts from upload(), so cancelling here already gives a
    // Cancelled outcome, where cancelling a prepare gives none.
    QTest::newRow("checking the short link") << UploadFlow::Stage::CheckingShortcut << false << true;
    QTest::newRow("uploading") << UploadFlow::Stage::Uploading << false << true;
    QTest::newRow("pause before the upload is sent again") << UploadFlow::Stage::Uploading << true << true;
}

// Brings a flow to one stage, holds it there, cancels it and then feeds it late answers. It is
// held by leaving the fake's queue for that request empty, so no answer comes, or by a pause of a
// minute. After the cancel the late answers must cause no signal and no request.
void TestUploadFlow::cancelAtEachStage()
{
    QFETCH(UploadFlow::Stage, stage);
    QFETCH(bool, inPause);
    QFETCH(bool, outcome);
    UploadFlow flow;
    RetryPolicy policy;
    policy.firstPauseMs = 60000; // a pause that only the cancel ends
    flow.setRetryPolicy(policy);
    auto* fake = new FakeTransport;
    flow.setTransport(std::unique_ptr<UploadTransport>(fake));
    // Answers that bring the flow to the stage and leave it waiting there.
    fake->prepareAnswers << (stage == UploadFlow::Stage::Preparing ? noAnswer() : newApp());
    // To get as far as the upload the check must be answered. With inPause a cut connection then
    // starts the long pause; without it no upload answer is queued and the upload stays on its
    // way.
    if (stage == UploadFlow::Stage::Uploading) {
        fake->shortcutAnswers << freeLink();
        if (inPause) {
            fake->uploadAnswers << FakeTransport::cut(false);
        }
    }
    // The line above queued a reply without an answer, which would start a resend pause. Taking it
    // out again leaves the prepare waiting for its reply.
    if (stage == UploadFlow::Stage::Preparing && !inPause) {
        fake->prepareAnswers.clear();
    }
    // Runs upload() as soon as the prepare is answered, which leads on to the check and the
    // upload. In the inspecting and preparing rows it does not fire.
    connect(&flow, &UploadFlow::prepared, &flow, [&] {
        flow.upload({ { "shortcut", "chosen" }, { "installType", "1" } });
    });
    QSignalSpy retries(&flow, &UploadFlow::retryPending);
    QSignalSpy finished(&flow, &UploadFlow::finished);
    QSignalSpy inspected(&flow, &UploadFlow::inspected);
    if (stage == UploadFlow::Stage::Inspecting) {
        flow.inspect(m_ipa, m_dir.path());
    } else {
        flow.prepare(identity(), m_ipa);
    }
    // The inspection is not waited for: no event loop has run since inspect(), so the stage can be
    // compared straight away, before a result could be delivered.
    if (stage != UploadFlow::Stage::Inspecting) {
        QTRY_COMPARE(flow.stage(), stage);
        if (inPause) {
            // The stage is already right before the pause starts, so the retryPending signal is
            // what shows that the flow has reached the pause.
            QTRY_COMPARE(retries.size(), 1);
        } else {
            QTest::qWait(0); // any answer that was going to come has come
        }
    }
    QCOMPARE(flow.stage(), stage);
    // Marks where the cancel begins, so that the comparisons below see just the calls made from
    // then on.
    const qsizetype callsBefore = fake->calls.size();

    flow.cancel();
    // Checked without running the event loop: cancel() must have ended the run by the time it
    // returns.
    QVERIFY(!flow.isBusy());
    QCOMPARE(finished.size(), outcome ? 1 : 0);
    if (outcome) {
        QCOMPARE(finished.first().at(0).value<UploadOutcome>().result, Result::Cancelled);
    }
    // While inspecting, nothing has been asked of the transport yet, so there is nothing to cancel
    // there. At the other stages it must be told exactly once.
    const QStringList cancelled = stage == UploadFlow::Stage::Inspecting ? QStringList {} : QStringList { "cancel" };
    QCOMPARE(fake->calls.mid(callsBefore), cancelled);
    // A late answer of the transport is not taken for the current run.
    Q_EMIT fake->prepareFinished(knownApp());
    Q_EMIT fake->shortcutChecked(freeLink());
    Q_EMIT fake->uploadFinished(FakeTransport::published("late"));
    QTest::qWait(20);
    QCOMPARE(finished.size(), outcome ? 1 : 0);
    // The inspection works in the background and may finish after the cancel. Waiting for its
    // workers and then handling the events they posted gives a late result the chance to arrive,
    // so that the count of zero below means something.
    QVERIFY(InspectionJob::waitForWorkers(30000));
    QCoreApplication::processEvents();
    QCOMPARE(inspected.size(), 0);
    QCOMPARE(fake->calls.mid(callsBefore), cancelled);
}

// Walks one flow through the moments when upload() must say no: before a prepare, during it, with
// settings that do not hold, and while another upload is running. It then shows that a finished
// flow can upload again.
void TestUploadFlow::uploadOnlyWhenReady()
{
    UploadFlow flow;
    auto* fake = new FakeTransport;
    flow.setTransport(std::unique_ptr<UploadTransport>(fake));
    QVERIFY(!flow.upload({})); // nothing prepared
    fake->prepareAnswers << knownApp();
    fake->uploadAnswers << FakeTransport::cut(true) << FakeTransport::published("again");
    flow.prepare(identity(), m_ipa);
    // The fake's answer has not been handled yet, so the flow is still in Preparing although an
    // answer is queued.
    QVERIFY(!flow.upload({})); // still preparing
    QTRY_COMPARE(flow.stage(), UploadFlow::Stage::Ready);
    QSignalSpy finished(&flow, &UploadFlow::finished);
    // Bad settings are turned down before the transport is asked, as the unchanged list of calls
    // shows two lines further on. Type "7" is not offered, and type "2" needs a password.
    QVERIFY(!flow.upload({ { "shortcut", "known-link" }, { "installType", "7" } })); // no such install type
    QVERIFY(!flow.upload({ { "shortcut", "known-link" }, { "installType", "2" } })); // no password
    QCOMPARE(fake->calls, QStringList { "prepare" });
    QVERIFY(flow.upload({ { "shortcut", "known-link" }, { "installType", "1" } }));
    QVERIFY(!flow.upload({})); // one upload at a time
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).value<UploadOutcome>().result, Result::MayBePublished);
    // Sent again by hand, with the same record.
    QVERIFY(flow.upload({ { "shortcut", "known-link" }, { "installType", "1" } }));
    QTRY_COMPARE(finished.size(), 2);
    QCOMPARE(finished.last().at(0).value<UploadOutcome>().result, Result::Published);
    QCOMPARE(fake->calls, (QStringList { "prepare", "upload", "upload" }));
    QCOMPARE(fake->lastPackageName, QStringLiteral("org.zeph.flow"));
}

// The status column is the command's exit status: 0 for published, 3 for refused, 4 for a
// transport or proxy failure once the resends are used up, and 6 when the package may be
// published. Scripts can depend on these numbers, so they are written out here and not taken from
// the code under test.
void TestUploadFlow::windowAndCommandAgree_data()
{
    QTest::addColumn<Replies>("prepare");
    QTest::addColumn<Replies>("check");
    QTest::addColumn<Uploads>("uploads");
    QTest::addColumn<int>("status");
    const UploadResult ok = FakeTransport::published("flow-link");
    QTest::newRow("published") << Replies { newApp() } << Replies { freeLink() } << Uploads { ok } << 0;
    QTest::newRow("refused") << Replies { knownApp() } << Replies {}
                             << Uploads { FakeTransport::answered(200, { { "code", 4 }, { "message", "包名不符" } }) }
                             << 3;
    QTest::newRow("cut, then published") << Replies { knownApp() } << Replies {}
                                         << Uploads { FakeTransport::cut(false), ok } << 0;
    QTest::newRow("no answer after the whole body")
        << Replies { knownApp() } << Replies {} << Uploads { FakeTransport::noEnvelope(502, true) } << 6;
    QTest::newRow("transport failure after the resends")
        << Replies { knownApp() } << Replies {}
        << Uploads { FakeTransport::cut(false), FakeTransport::cut(false), FakeTransport::cut(false),
               FakeTransport::cut(false) }
        << 4;
    QTest::newRow("proxy failure") << Replies { knownApp() } << Replies {}
                                   << Uploads { FakeTransport::cut(false, Failure::Proxy),
                                          FakeTransport::cut(false, Failure::Proxy),
                                          FakeTransport::cut(false, Failure::Proxy),
                                          FakeTransport::cut(false, Failure::Proxy) }
                                   << 4;
}

// Gives the same answers to the command and to the window and compares the two outcomes. The
// command runs to its end first, because its status decides which log messages the window is
// expected to write.
void TestUploadFlow::windowAndCommandAgree()
{
    QFETCH(Replies, prepare);
    QFETCH(Replies, check);
    QFETCH(Uploads, uploads);
    QFETCH(int, status);
    // Makes a new fake for each side. Each flow owns and deletes its transport, so one object
    // cannot serve both.
    const auto fakeFor = [&] {
        auto* fake = new FakeTransport;
        fake->prepareAnswers = prepare;
        fake->shortcutAnswers = check;
        fake->uploadAnswers = uploads;
        return fake;
    };

    // The command.
    HeadlessUpload command;
    command.flow()->setTransport(std::unique_ptr<UploadTransport>(fakeFor()));
    QSignalSpy commandEnd(command.flow(), &UploadFlow::finished);
    HeadlessUpload::Options options;
    options.path = m_ipa;
    // The same link is typed into the window's form below when its field is enabled. With
    // different links the page addresses of the two outcomes could differ for reasons that have
    // nothing to do with the flow.
    options.shortcut = "flow-link";
    // Stated explicitly because the rows queue four answers for a failing upload: one attempt and
    // three resends.
    options.retries = 3;
    QCOMPARE(command.run(options), status);
    QCOMPARE(commandEnd.size(), 1);
    const auto byCommand = commandEnd.first().at(0).value<UploadOutcome>();
    QCOMPARE(HeadlessUpload::exitStatus(byCommand.result), status);

    // The window.
    ZephTest::AlertRecorder alerts;
    // The reply is queued before the upload starts, so that it is ready when the alert opens and
    // the test does not hang on it.
    alerts.answerNext(Alert::SecondButtonReturn + 1); // the last button of any alert here
    UploadHarness harness("1");
    SLUploadViewController* controller = harness.controller;
    controller->flow()->setTransport(std::unique_ptr<UploadTransport>(fakeFor()));
    QSignalSpy windowEnd(controller->flow(), &UploadFlow::finished);
    controller->ParseIPA(m_ipa);
    QTRY_VERIFY(controller->appInfoViewController());
    QLineEdit* shortcut = controller->appInfoViewController()->shortcutUrlTextField();
    // For a known app the link may be fixed and its field disabled. Its text is then left as the
    // form shows it, as a user would have to.
    if (shortcut->isEnabled()) {
        shortcut->setText("flow-link");
    }
    // In these cases the window logs two warnings. They are announced only then, because Qt Test
    // fails a test when a message it was told to ignore does not come.
    if (status != 0 && status != HeadlessUpload::Refused) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error: "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\{"));
    }
    QTest::mouseClick(controller->uploadButton(), Qt::LeftButton);
    QTRY_COMPARE(windowEnd.size(), 1);
    const auto byWindow = windowEnd.first().at(0).value<UploadOutcome>();

    QCOMPARE(byWindow.result, byCommand.result);
    QCOMPARE(byWindow.message, byCommand.message);
    QCOMPARE(byWindow.retries, byCommand.retries);
    QCOMPARE(byWindow.pageUrl, byCommand.pageUrl);
    // One alert for the whole run, however many resends it took. A published package gets the
    // alert about its page, any other end the text of the outcome itself.
    QTRY_COMPARE(alerts.alerts().size(), 1);
    QCOMPARE(alerts.alerts().first().messageText, status == 0 ? L("OpenURL") : byWindow.message);
}

// The type column holds what the flow reports after start(), including for a path it turned down:
// those rows expect "ios". The ending .apk is accepted in any case, .ipa only in small letters.
void TestUploadFlow::startTakesPackagesOnly_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<UploadFlow::Start>("start");
    QTest::addColumn<QString>("type");
    QTest::newRow("ipa") << "Flow.ipa" << UploadFlow::Start::Started << "ios";
    QTest::newRow("apk, any case") << "Flow.APK" << UploadFlow::Start::Started << "android";
    QTest::newRow("a folder") << "Flow.xcarchive" << UploadFlow::Start::NotAPackage << "ios";
    QTest::newRow("no package name") << "notes.txt" << UploadFlow::Start::NotAPackage << "ios";
    QTest::newRow("capitals IPA are no package name") << "FLOW.IPA" << UploadFlow::Start::NotAPackage << "ios";
}

void TestUploadFlow::startTakesPackagesOnly()
{
    QFETCH(QString, name);
    QFETCH(UploadFlow::Start, start);
    QFETCH(QString, type);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    // Except for the folder, each name gets a copy of the same valid package. The difference
    // between the rows is therefore the name, not the content.
    if (name.endsWith("xcarchive")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QVERIFY(QFile::copy(m_ipa, path));
    }
    UploadFlow flow;
    auto* fake = new FakeTransport;
    flow.setTransport(std::unique_ptr<UploadTransport>(fake));
    fake->prepareAnswers << knownApp();
    QSignalSpy prepared(&flow, &UploadFlow::prepared);
    QSignalSpy failed(&flow, &UploadFlow::inspectionFailed);
    QCOMPARE(flow.start(path), start);
    QCOMPARE(flow.type(), type);
    // A path that is turned down must leave no trace: the flow is still idle and the transport has
    // not been asked.
    if (start != UploadFlow::Start::Started) {
        QCOMPARE(flow.stage(), UploadFlow::Stage::Idle);
        QVERIFY(fake->calls.isEmpty());
        return;
    }
    // Read, then prepared by the flow itself: the driver only listens.
    QCOMPARE(flow.stage(), UploadFlow::Stage::Inspecting);
    // Waits for either end of the inspection, as the sum reaches 1 whichever signal comes. The
    // longer limit allows for reading a real package.
    QTRY_COMPARE_WITH_TIMEOUT(prepared.size() + failed.size(), 1, 30000);
    if (type == "ios") {
        QCOMPARE(prepared.size(), 1);
        QCOMPARE(fake->calls, QStringList { "prepare" });
        QCOMPARE(fake->lastPackageName, QStringLiteral("org.zeph.flow"));
        // The link of the prepare answer has been taken into the record, which at first held just
        // what the inspection found.
        QCOMPARE(flow.appInfo().value("shortcutUrl").toString(), QStringLiteral("known-link"));
        QCOMPARE(flow.stage(), UploadFlow::Stage::Ready);
    } else {
        QCOMPARE(failed.size(), 1); // an .ipa under an Android name is read by aapt, which refuses it
        QVERIFY(fake->calls.isEmpty());
    }
}

// Same counting as for the requests in stages_data(): pauses of 5, 10 and 20 ms, at most three
// resends, and no resend after a refusal.
void TestUploadFlow::signInRetriesLikeTheRoad_data()
{
    QTest::addColumn<Replies>("answers");
    QTest::addColumn<QList<int>>("pauses");
    QTest::addColumn<ServiceReply::Kind>("end");
    const ServiceReply user = ServiceReply::answer(QVariantMap { { "userKey", kUid } });
    QTest::newRow("answered at once") << Replies { user } << QList<int> {} << ServiceReply::Kind::Answer;
    QTest::newRow("no answer twice, then one")
        << Replies { noAnswer(), noAnswer(), user } << QList<int> { 5, 10 } << ServiceReply::Kind::Answer;
    QTest::newRow("never an answer") << Replies { noAnswer(), noAnswer(), noAnswer(), noAnswer() }
                                     << QList<int> { 5, 10, 20 } << ServiceReply::Kind::NoAnswer;
    QTest::newRow("a refusal is not sent again")
        << Replies { ServiceReply::refused({ { "code", "2" }, { "message", "密码错误" } }) } << QList<int> {}
        << ServiceReply::Kind::Refused;
}

// The sign-in request belongs to the caller: signIn() takes a function that sends it, and
// signInAnswered() brings the reply back. The flow decides whether to call the function again
// after a pause. The second half shows that these resends are carried into the upload that
// follows.
void TestUploadFlow::signInRetriesLikeTheRoad()
{
    QFETCH(Replies, answers);
    QFETCH(QList<int>, pauses);
    QFETCH(ServiceReply::Kind, end);
    UploadFlow flow;
    auto* fake = new FakeTransport;
    flow.setTransport(std::unique_ptr<UploadTransport>(fake));
    QList<int> seen;
    QList<UploadFlow::Stage> stages;
    connect(&flow, &UploadFlow::retryPending, &flow, [&](UploadFlow::Stage stage, int, int, int pause, const QString&) {
        stages << stage;
        seen << pause;
    });
    QSignalSpy ended(&flow, &UploadFlow::signInEnded);
    int sent = 0;
    flow.signIn([&] {
        const ServiceReply answer = answers.value(sent++);
        // The reply is posted through the event loop instead of being given inside the call. The
        // flow is therefore still in SigningIn when signIn() returns, which the next checks rely
        // on.
        QTimer::singleShot(0, &flow, [&flow, answer] { flow.signInAnswered(answer); });
    });
    QCOMPARE(flow.stage(), UploadFlow::Stage::SigningIn);
    QVERIFY(flow.isBusy());
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(ended.first().at(0).value<ServiceReply>().kind, end);
    QCOMPARE(seen, pauses);
    QCOMPARE(stages, QList<UploadFlow::Stage>(pauses.size(), UploadFlow::Stage::SigningIn));
    // One request more than there were pauses: after two pauses, three were sent.
    QCOMPARE(sent, pauses.size() + 1);
    QCOMPARE(flow.stage(), UploadFlow::Stage::Idle);
    // Without a successful sign-in there is no upload to go on to, so the count of retries is
    // checked just for the answered rows.
    if (end != ServiceReply::Kind::Answer) {
        return;
    }
    // The sign-in's retries are the run's: the outcome counts them with the upload's.
    fake->prepareAnswers << knownApp();
    fake->uploadAnswers << FakeTransport::cut(false) << FakeTransport::published("flow-link");
    QSignalSpy finished(&flow, &UploadFlow::finished);
    connect(&flow, &UploadFlow::prepared, &flow, [&] { flow.upload(flow.startingSettings()); });
    QCOMPARE(flow.start(m_ipa), UploadFlow::Start::Started);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    const auto outcome = finished.first().at(0).value<UploadOutcome>();
    QCOMPARE(outcome.result, Result::Published);
    // The one cut upload adds one resend to those of the sign-in. With sign-in pauses of 5 and 10
    // the outcome must say 3.
    QCOMPARE(outcome.retries, pauses.size() + 1);
}

// Drives the transport's progress signal by hand and checks what the flow makes of it. The
// transport reports bytes of the request body, the flow reports bytes of the package file.
void TestUploadFlow::progressIsMeasuredByTheFlow()
{
    UploadFlow flow;
    auto* fake = new FakeTransport; // the upload never ends by itself
    flow.setTransport(std::unique_ptr<UploadTransport>(fake));
    // Puts a record in place without a prepare, which is enough for upload() to be accepted.
    flow.setRecord(identity(), m_ipa);
    QList<UploadProgress> reports;
    connect(&flow, &UploadFlow::progress, &flow, [&](const UploadProgress& progress) { reports << progress; });
    QVERIFY(flow.upload({ { "installType", "1" }, { "shortcut", "s" } }));
    const qint64 size = QFileInfo(m_ipa).size();
    // The total is known before the first report, because it is the size of the file and not a
    // number from the transport.
    QCOMPARE(flow.uploadProgress().total(), size);
    QCOMPARE(flow.uploadProgress().sent(), 0);
    // The transport counts body bytes (fields and part headers too); the report counts the file's.
    Q_EMIT fake->uploadProgress(size / 4, size + 500);
    Q_EMIT fake->uploadProgress(size / 2, size + 500);
    // The body is 500 bytes longer than the file here, so near the end more bytes have gone out
    // than the file has. The report must stop at the file's size: size + 400 becomes size.
    Q_EMIT fake->uploadProgress(size + 400, size + 500);
    QCOMPARE(reports.size(), 3);
    QCOMPARE(reports.at(1).sent(), size / 2);
    QCOMPARE(reports.at(1).total(), size);
    // Half of the file's size is 50 percent, measured against the file. Measured against the
    // longer body it would come out slightly lower.
    QCOMPARE(reports.at(1).percent(), 50);
    QCOMPARE(reports.last().sent(), size);
    QVERIFY(reports.last().elapsedMs() >= reports.first().elapsedMs());
    QCOMPARE(flow.uploadProgress().text(), reports.last().text());
    // A resend starts the count again, after its pause.
    Q_EMIT fake->uploadFinished(FakeTransport::cut(false));
    QTRY_COMPARE(flow.uploadProgress().sent(), 0);
    QCOMPARE(flow.uploadProgress().total(), size);
    flow.cancel();
}

// The record is what the package and the prepare gave, the preset is what a user or an earlier
// upload asked for. The settings column is what the two must combine to.
void TestUploadFlow::startingSettings_data()
{
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<QVariantMap>("preset");
    QTest::addColumn<QVariantMap>("settings");
    // The urlCanbeModified entry decides whether a preset link counts. With "1" the preset "mine"
    // replaces "given"; with "0" the known app keeps "kept".
    const QVariantMap newApp { { "appName", "Demo" }, { "shortcutUrl", "given" }, { "urlCanbeModified", "1" } };
    const QVariantMap known { { "appName", "Demo" }, { "shortcutUrl", "kept" }, { "urlCanbeModified", "0" },
        { "installType", "2" }, { "password", "from-service" }, { "description", "old notes" } };
    // Fills in the five keys each time, because the comparison is of whole maps: a key left out
    // would fail as surely as a wrong value.
    const auto settings
        = [](const char* type, const char* name, const char* shortcut, const char* password, const char* description) {
              return QVariantMap { { "installType", type }, { "name", name }, { "shortcut", shortcut },
                  { "password", password }, { "description", description } };
          };
    QTest::newRow("new app") << newApp << QVariantMap {} << settings("1", "Demo", "given", "", "");
    QTest::newRow("known app: the service's settings, never its old notes")
        << known << QVariantMap {} << settings("2", "Demo", "kept", "from-service", "");
    QTest::newRow("prepare failed: the package alone")
        << QVariantMap { { "appName", "Demo" } } << QVariantMap {} << settings("1", "Demo", "", "", "");
    QTest::newRow("an install type the form does not offer starts at the first") << QVariantMap { { "appName", "Demo" },
        { "installType", "7" } } << QVariantMap {} << settings("1", "Demo", "", "", "");
    // The number 2 is not accepted in place of the text "2", although "2" is a type on offer. The
    // settings fall back to "1".
    QTest::newRow("an install type that is no text starts at the first") << QVariantMap { { "appName", "Demo" },
        { "installType", 2 } } << QVariantMap {} << settings("1", "Demo", "", "", "");
    QTest::newRow("preset over a new app") << newApp
                                           << QVariantMap { { "name", "Again" }, { "shortcut", "mine" },
                                                  { "installType", "3" }, { "description", "notes" } }
                                           << settings("3", "Again", "mine", "", "notes");
    // The preset is applied key by key: its password replaces the service's, its link is ignored,
    // and the install type it does not mention stays "2".
    QTest::newRow("a preset short link does not move a known app")
        << known << QVariantMap { { "shortcut", "mine" }, { "password", "new" } }
        << settings("2", "Demo", "kept", "new", "");
    // An unknown type from the record is replaced by "1", one from the preset is not. It goes
    // through unchanged, and upload() then turns it down, as uploadOnlyWhenReady() shows for the
    // same "7".
    QTest::newRow("a preset install type goes as given, for the check to judge")
        << newApp << QVariantMap { { "installType", "7" } } << settings("7", "Demo", "given", "", "");
}

void TestUploadFlow::startingSettings()
{
    QFETCH(QVariantMap, record);
    QFETCH(QVariantMap, preset);
    QFETCH(QVariantMap, settings);
    UploadFlow flow;
    flow.setRecord(record, m_ipa);
    flow.setPresetSettings(preset);
    // The rule is checked twice, through the flow and by calling it directly, so the flow cannot
    // drift away from the function it shares with others.
    QCOMPARE(flow.startingSettings(), settings);
    QCOMPARE(PublishSettings::starting(record, preset), settings);
}

void TestUploadFlow::formCommandAndUploadAgainStartAlike()
{
    // One prepare answer of a known app; the command with its options, the window sent again
    // with a history row's settings: each uploads what the same rule gives.
    const QVariantMap preset { { "name", "Again" }, { "installType", "3" }, { "description", "notes" } };
    // The service's install type "2" is overridden by the preset's "3", while the password "pw"
    // has no counterpart in the preset and must survive. The last three comparisons check this
    // mix.
    const auto fakeFor = [] {
        auto* fake = new FakeTransport;
        fake->prepareAnswers << ServiceReply::answer(QVariantMap { { "shortcutUrl", "known-link" },
            { "parentApp", QVariantMap { { "a_install_type", "2" }, { "a_password", "pw" } } } });
        fake->uploadAnswers << FakeTransport::published("known-link");
        return fake;
    };

    HeadlessUpload command;
    auto* commandFake = fakeFor();
    command.flow()->setTransport(std::unique_ptr<UploadTransport>(commandFake));
    HeadlessUpload::Options options;
    options.path = m_ipa;
    // These three options repeat the values of the preset above. They have to be changed together,
    // or the two uploads differ.
    options.name = "Again";
    options.installType = "3";
    options.description = "notes";
    QCOMPARE(command.run(options), 0);

    ZephTest::AlertRecorder alerts;
    alerts.answerNext(Alert::SecondButtonReturn);
    UploadHarness harness("1");
    SLUploadViewController* controller = harness.controller;
    auto* windowFake = fakeFor();
    controller->flow()->setTransport(std::unique_ptr<UploadTransport>(windowFake));
    // Set before the package is read, so that the form is filled from the preset when it appears.
    controller->setPresetSettings(preset);
    controller->ParseIPA(m_ipa);
    QTRY_VERIFY_WITH_TIMEOUT(controller->appInfoViewController(), 30000);
    SLAppInfoViewController* form = controller->appInfoViewController();
    // Compared before the click: the untouched form must already hold what the flow's own rule
    // gives.
    QCOMPARE(form->getApplicationSetting(), controller->flow()->startingSettings());
    QTest::mouseClick(controller->uploadButton(), Qt::LeftButton);
    QTRY_COMPARE(alerts.alerts().size(), 1);

    QCOMPARE(windowFake->uploads.size(), 1);
    QCOMPARE(commandFake->uploads.size(), 1);
    // Compares the fields that were actually sent. Equal settings alone would not show that both
    // sides build the same request from them.
    QCOMPARE(windowFake->uploads.first().fields, commandFake->uploads.first().fields);
    QCOMPARE(command.flow()->settings(), controller->flow()->settings());
    QCOMPARE(controller->flow()->settings().value("installType").toString(), QStringLiteral("3"));
    QCOMPARE(controller->flow()->settings().value("password").toString(), QStringLiteral("pw"));
    // Neither the options nor the preset name a link, so the known app's own link must be the one
    // that is used.
    QCOMPARE(controller->flow()->settings().value("shortcut").toString(), QStringLiteral("known-link"));
}

ZEPH_TEST_MAIN(TestUploadFlow)
#include "tst_uploadflow.moc"
