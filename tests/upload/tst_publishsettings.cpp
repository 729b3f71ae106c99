// SPDX-License-Identifier: GPL-3.0-or-later
#include "testsupport/TestSupport.h"
#include "upload/PublishSettings.h"

using Problem = PublishSettings::Problem;
Q_DECLARE_METATYPE(PublishSettings::Problem)

class TestPublishSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void check_data();
    void check();
};

void TestPublishSettings::check_data()
{
    QTest::addColumn<QString>("installType");
    QTest::addColumn<QString>("password");
    QTest::addColumn<Problem>("problem");
    QTest::newRow("public") << "1"
                            << "" << Problem::None;
    QTest::newRow("password given") << "2"
                                    << "secret" << Problem::None;
    QTest::newRow("password of blanks") << "2"
                                        << "  " << Problem::None;
    QTest::newRow("password missing") << "2"
                                      << "" << Problem::PasswordMissing;
    QTest::newRow("private") << "3"
                             << "" << Problem::None;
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
    const QVariantMap settings { { "installType", installType }, { "password", password }, { "name", "Demo" } };
    QCOMPARE(PublishSettings::check(settings), problem);
    QCOMPARE(PublishSettings::problemText(problem).isEmpty(), problem == Problem::None);
}

ZEPH_TEST_CORE_MAIN(TestPublishSettings)
#include "tst_publishsettings.moc"
