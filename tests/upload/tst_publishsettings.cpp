// SPDX-License-Identifier: GPL-3.0-or-later
#include "testsupport/TestSupport.h"
#include "upload/PublishSettings.h"

using Problem = PublishSettings::Problem;
// Lets the test tables store a Problem in a column and QFETCH read it back.
Q_DECLARE_METATYPE(PublishSettings::Problem)

class TestPublishSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void check_data();
    void check();
    void shortLinkIsOneSegment_data();
    void shortLinkIsOneSegment();
};

// The install type is text, as it is in the settings map, so numbers out of range and words can be
// tried as well. Type 2 is the only row type that asks for a password.
void TestPublishSettings::check_data()
{
    QTest::addColumn<QString>("installType");
    QTest::addColumn<QString>("password");
    QTest::addColumn<Problem>("problem");
    QTest::newRow("public") << "1"
                            << "" << Problem::None;
    QTest::newRow("password given") << "2"
                                    << "secret" << Problem::None;
    // Blanks count as a password: only an empty one is missing, and the value is not trimmed.
    QTest::newRow("password of blanks") << "2"
                                        << "  " << Problem::None;
    QTest::newRow("password missing") << "2"
                                      << "" << Problem::PasswordMissing;
    QTest::newRow("private") << "3"
                             << "" << Problem::None;
    // A given password does not make an unknown type acceptable.
    QTest::newRow("beyond the form") << "7"
                                     << "secret" << Problem::UnknownInstallType;
    QTest::newRow("none selected") << "0"
                                   << "" << Problem::UnknownInstallType;
    QTest::newRow("negative") << "-1"
                              << "" << Problem::UnknownInstallType;
    QTest::newRow("not a number") << "two"
                                  << "secret" << Problem::UnknownInstallType;
    QTest::newRow("empty") << ""
                           << "" << Problem::UnknownInstallType;
}

void TestPublishSettings::check()
{
    QFETCH(QString, installType);
    QFETCH(QString, password);
    QFETCH(Problem, problem);
    // There is no shortcut key here, so these rows also show that settings without one pass.
    const QVariantMap settings { { "installType", installType }, { "password", password }, { "name", "Demo" } };
    QCOMPARE(PublishSettings::check(settings), problem);
    // The text is empty exactly when there is no problem, so every problem has something to show
    // the user.
    QCOMPARE(PublishSettings::problemText(problem).isEmpty(), problem == Problem::None);
}

void TestPublishSettings::shortLinkIsOneSegment_data()
{
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<bool>("taken");
    QTest::newRow("letters and digits") << "demo-2_x" << true;
    // An empty short link is valid, although it is no segment at all.
    QTest::newRow("empty: the service chooses") << "" << true;
    QTest::newRow("Chinese") << "演示" << true;
    QTest::newRow("a percent sign, encoded in the address") << "50%off" << true;
    // Dots are refused only when they are the whole link, as in the last two rows, where a URL
    // would resolve them as a folder.
    QTest::newRow("dots inside") << "v1.2" << true;
    QTest::newRow("a blank") << "my app" << false;
    QTest::newRow("a leading blank") << " demo" << false;
    QTest::newRow("a tab") << "demo\t" << false;
    // U+3000 is a blank outside ASCII, so a test for the plain space alone would let it through.
    QTest::newRow("an ideographic space") << QStringLiteral("演\u3000示") << false;
    QTest::newRow("a slash") << "demo/beta" << false;
    QTest::newRow("a backslash") << "demo\\beta" << false;
    // A question mark or a hash would end the path and begin the query or the fragment.
    QTest::newRow("a question mark") << "demo?x=1" << false;
    QTest::newRow("a hash") << "demo#top" << false;
    QTest::newRow("a control character") << QStringLiteral("de\u0007mo") << false;
    QTest::newRow("the folder itself") << "." << false;
    QTest::newRow("the folder above") << ".." << false;
}

void TestPublishSettings::shortLinkIsOneSegment()
{
    QFETCH(QString, shortcut);
    QFETCH(bool, taken);
    QCOMPARE(PublishSettings::isOneSegment(shortcut), taken);
    // Install type 1 needs no password, which leaves the short link as the only possible problem.
    const QVariantMap settings { { "installType", "1" }, { "shortcut", shortcut } };
    // check() must agree with isOneSegment() on each row, so the two cannot drift apart.
    QCOMPARE(PublishSettings::check(settings), taken ? Problem::None : Problem::ShortcutNotOneSegment);
    QCOMPARE(PublishSettings::problemText(PublishSettings::check(settings)).isEmpty(), taken);
}

ZEPH_TEST_CORE_MAIN(TestPublishSettings)
#include "tst_publishsettings.moc"
