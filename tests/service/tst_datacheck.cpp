// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/DataCheck.h"
#include "testsupport/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

// Holds a table of variants against three checks of DataCheck: for a string, a dictionary and an
// array. validity_data() fills the table with a value and the three expected verdicts, and Qt Test
// runs validity() once per row. Each row passes through the three checks, so a record also proves
// that it is taken for neither a string nor a list.
class TestDataCheck : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void validity_data();
    void validity();
};

void TestDataCheck::validity_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("string");
    QTest::addColumn<bool>("dictionary");
    QTest::addColumn<bool>("array");

    // Parsed from JSON so that the variant is the one a service answer would carry: the key is
    // there and its value is null, unlike the absent row's QVariant().
    const QVariant jsonNull = QJsonDocument::fromJson(R"({"v": null})").object().toVariantMap().value("v");

    QTest::newRow("absent") << QVariant() << false << false << false;
    QTest::newRow("json null") << jsonNull << false << false << false;
    QTest::newRow("empty string") << QVariant(QString("")) << false << false << false;
    QTest::newRow("null QString") << QVariant(QString()) << false << false << false;
    QTest::newRow("lone line feed") << QVariant(QString("\n")) << false << false << false;
    // One line feed counts as empty but two do not, so the rule is about that exact text and not
    // about trimming white space.
    QTest::newRow("two line feeds") << QVariant(QString("\n\n")) << true << false << false;
    QTest::newRow("blank") << QVariant(QString(" ")) << true << false << false;
    QTest::newRow("zero text") << QVariant(QString("0")) << true << false << false;
    QTest::newRow("number") << QVariant(42) << false << false << false;
    QTest::newRow("bytes") << QVariant(QByteArray("abc")) << false << false << false;
    QTest::newRow("empty record") << QVariant(QVariantMap()) << false << false << false;
    QTest::newRow("record") << QVariant(QVariantMap { { "a", 1 } }) << false << true << false;
    QTest::newRow("json record") << QVariant(QJsonDocument::fromJson(R"({"a": null})").object().toVariantMap()) << false
                                 << true << false;
    QTest::newRow("empty list") << QVariant(QVariantList()) << false << false << false;
    QTest::newRow("list") << QVariant(QVariantList { 1 }) << false << false << true;
    // Entries are counted, not inspected: one null string still makes a list of length one.
    QTest::newRow("list of one empty string") << QVariant(QVariantList { QString() }) << false << false << true;
}

void TestDataCheck::validity()
{
    QFETCH(QVariant, value);
    QFETCH(bool, string);
    QFETCH(bool, dictionary);
    QFETCH(bool, array);
    QCOMPARE(DataCheck::isValidString(value), string);
    QCOMPARE(DataCheck::isValidDictionary(value), dictionary);
    QCOMPARE(DataCheck::isValidArray(value), array);
}

ZEPH_TEST_CORE_MAIN(TestDataCheck)
#include "tst_datacheck.moc"
