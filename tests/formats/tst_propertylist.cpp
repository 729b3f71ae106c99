// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/PropertyList.h"
#include "testsupport/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtEndian>

namespace {
// Checks how PropertyList reads, writes and refuses property lists in XML and binary form. The
// free functions build the inputs: a tree of mixed value kinds, XML nested to a given depth, and
// binary lists assembled byte by byte so that their references can be shared, cyclic or out of
// range. In the binary builders an object's position in the list is its reference number and
// object 0 is the root, so inserting an object shifts the references after it. The test slots hand
// these bytes to the reader and compare the value, or look for a phrase in the error text.
QVariantMap sampleTree()
{
    // Values sit at the edges of the formats: 9007199254740993 is 2^53 + 1, which a detour through
    // double would round, and the 1999 date lies before the 2001 epoch of binary lists, so it is
    // stored as a negative number. The byte array passes its length of 10 because it starts with a
    // NUL.
    return { { "string", QStringLiteral("演示 & <tag> \"quoted\"") }, { "negative", qint64(-5) },
        { "large", qint64(9007199254740993LL) }, { "zero", qint64(0) }, { "real", 3.25 }, { "yes", true },
        { "no", false }, { "date", QDateTime(QDate(2024, 2, 29), QTime(13, 45, 7), QTimeZone::utc()) },
        { "before 2001", QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59), QTimeZone::utc()) },
        { "data", QByteArray("\x00\xff\x7f binary", 10) }, { "empty list", QVariantList() },
        { "list", QVariantList { qint64(1), QStringLiteral("two"), QVariantMap { { "three", 3.5 } } } },
        { "nested",
            QVariantMap { { "CFBundlePrimaryIcon",
                QVariantMap { { "CFBundleIconFiles", QVariantList { "AppIcon60x60" } } } } } } };
}

/** A binary property list written by hand: @p objects in order, references of @p refSize bytes. */
QByteArray binaryPlist(const QList<QByteArray>& objects, int refSize = 4)
{
    QByteArray out("bplist00");
    // Offsets count from the start of the file, so the first object is at 8, right after the
    // header.
    QList<quint32> offsets;
    for (const QByteArray& object : objects) {
        offsets << quint32(out.size());
        out += object;
    }
    // Taken before the offsets are appended, as the trailer must point at the start of the table.
    // For one empty array the object is at 8, the table at 9, and the whole list is 9 + 4 + 32 =
    // 45 bytes.
    const quint64 table = quint64(out.size());
    for (quint32 offset : offsets) {
        char be[4];
        qToBigEndian(offset, be);
        out.append(be, 4);
    }
    QByteArray trailer(32, '\0');
    // Width of one table entry in bytes; it must agree with the four bytes appended per offset
    // above.
    trailer[6] = 4;
    trailer[7] = char(refSize);
    qToBigEndian(quint64(objects.size()), trailer.data() + 8);
    // Index of the root object: callers put the root first.
    qToBigEndian(quint64(0), trailer.data() + 16);
    qToBigEndian(table, trailer.data() + 24);
    return out + trailer;
}

// Builds one array object for binaryPlist. The reference width must be the one given to
// binaryPlist, since the reader learns it from the trailer alone.
QByteArray arrayObject(const QList<quint32>& refs, int refSize = 4)
{
    QByteArray object;
    // The low half of the marker byte holds counts up to 14. The value 15 says that the count
    // follows as an integer object, here a four-byte one, so 15 references already take the long
    // form.
    if (refs.size() < 15) {
        object.append(char(0xA0 | refs.size()));
    } else {
        object.append(char(0xAF));
        object.append(char(0x12));
        char be[4];
        qToBigEndian(quint32(refs.size()), be);
        object.append(be, 4);
    }
    for (quint32 ref : refs) {
        char be[4];
        qToBigEndian(ref, be);
        // Keeps the low-order bytes, which come last in big-endian order: with a width of 1,
        // reference 7 is 00 00 00 07 and just the 07 is copied. A reference too large for the
        // width would lose its upper bytes.
        object.append(be + 4 - refSize, refSize);
    }
    return object;
}

/** Arrays nested @p depth deep (the outermost counts as one). */
QByteArray deepBinary(int depth)
{
    QList<QByteArray> objects;
    // Each array refers to the next and the last is empty: depth 3 gives [1], [2], []. A depth
    // below 1 still yields one array.
    for (int i = 0; i < depth - 1; ++i) {
        objects << arrayObject({ quint32(i + 1) });
    }
    objects << arrayObject({});
    return binaryPlist(objects);
}

/** Root [S, chain]: S is a 100-deep chain of arrays, and the chain of @p chain arrays ends in S again. */
QByteArray sharedSubtree(int chain)
{
    // S takes indexes 1 to 100 and the chain starts at 101, so the two references in the root
    // depend on the length of S.
    QList<QByteArray> objects { arrayObject({ 1, 101 }) };
    for (int i = 1; i < 100; ++i) {
        objects << arrayObject({ quint32(i + 1) });
    }
    objects << arrayObject({});
    for (int j = 0; j < chain; ++j) {
        const quint32 index = quint32(101 + j);
        // The last link goes back to index 1. With the root at depth 1 the chain ends at depth
        // chain + 1, and the second visit to S reaches down to chain + 101.
        objects << arrayObject({ j == chain - 1 ? 1u : index + 1 });
    }
    return binaryPlist(objects);
}

// Counts the array elements alone; the enclosing plist element is not part of the depth.
QByteArray deepXml(int depth)
{
    return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + QByteArray("<array>").repeated(depth)
        + QByteArray("</array>").repeated(depth) + "</plist>";
}

/** Each level holds the next one @p fanOut times: the expanded tree has fanOut^levels leaves. */
QByteArray referenceBomb(int levels, int fanOut)
{
    QList<QByteArray> objects;
    for (int i = 0; i < levels; ++i) {
        // All references of a level name the same object, so the bytes grow with levels times
        // fanOut while the expanded tree grows as a power. With 40 levels of 2, some 570 bytes
        // stand for 2^40 leaves.
        objects << arrayObject(QList<quint32>(fanOut, quint32(i + 1)));
    }
    objects << QByteArray("\x10\x07", 2); // the integer 7
    return binaryPlist(objects);
}
} // namespace

// A _data slot belongs to the test whose name it extends, so the two must be renamed together.
class TestPropertyList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void textThatXmlCannotCarry();
    void keyOrderIsKeptWhenAsked();
    void byteOrderMarkIsSkipped();
    void unreadableGivesNothing_data();
    void unreadableGivesNothing();
    void dictionaryFileWithKeys_data();
    void dictionaryFileWithKeys();

    void depthLimit_data();
    void depthLimit();
    void hostileInputIsRefusedQuickly_data();
    void hostileInputIsRefusedQuickly();
    void limitsAreCountedInTheParse_data();
    void limitsAreCountedInTheParse();
    void fileOfExactlyTheSizeLimit_data();
    void fileOfExactlyTheSizeLimit();
};

void TestPropertyList::roundTrip_data()
{
    QTest::addColumn<bool>("binary");
    QTest::newRow("xml") << false;
    QTest::newRow("binary") << true;
}

void TestPropertyList::roundTrip()
{
    QFETCH(bool, binary);
    const QByteArray bytes = binary ? PropertyList::writeBinary(sampleTree()) : PropertyList::writeXml(sampleTree());
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(bytes.startsWith("bplist00"), binary);
    QString error;
    const QVariant back = PropertyList::read(bytes, PropertyList::NoOptions, &error);
    QVERIFY2(back.isValid(), qPrintable(error));
    const QVariantMap map = back.toMap();
    const QVariantMap expected = sampleTree();
    // Compares entry by entry, so that a failure concerns one value; the size check after the loop
    // catches additional keys.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QCOMPARE(map.value(it.key()), it.value());
    }
    QCOMPARE(map.size(), expected.size());
    QCOMPARE(map.value("negative").toLongLong(), -5); // signed, not 2^64 - 5
}

void TestPropertyList::textThatXmlCannotCarry()
{
    // Read from a binary list (found by fuzz_plist): the XML form would be unreadable, so there is none.
    const QVariantMap value { { "name", QStringLiteral("a\u0001b") } };
    // XML 1.0 does not allow the character U+0001, not even as a character reference. The writer
    // answers with an empty array, while the binary form carries the same text unchanged.
    QCOMPARE(PropertyList::writeXml(value), QByteArray());
    const QByteArray binary = PropertyList::writeBinary(value);
    QCOMPARE(PropertyList::read(binary).toMap(), value);
    QString error;
    // The file variant must report the same refusal through its return value and the error text.
    QVERIFY(!PropertyList::writeXmlFile(QDir::temp().filePath("zeph-never-written.plist"), value, &error));
    QVERIFY(!error.isEmpty());
}

void TestPropertyList::keyOrderIsKeptWhenAsked()
{
    // Neither level is in alphabetical order, so a sorting container such as QVariantMap on the
    // way would show up as a changed order.
    const QByteArray xml = "<plist version=\"1.0\"><dict><key>method</key><string>ad-hoc</string>"
                           "<key>compileBitcode</key><false/><key>inner</key><dict><key>z</key><integer>1</integer>"
                           "<key>a</key><integer>2</integer></dict></dict></plist>";
    const QVariant ordered = PropertyList::read(xml, PropertyList::KeepKeyOrder);
    QCOMPARE(ordered.userType(), qMetaTypeId<PlistDictionary>());
    PlistDictionary dict = ordered.value<PlistDictionary>();
    QCOMPARE(dict.keys(), QStringList({ "method", "compileBitcode", "inner" }));
    QCOMPARE(dict.value("inner").value<PlistDictionary>().keys(), QStringList({ "z", "a" }));

    // Replacing the value of an existing key must keep its place, while a new key goes to the end.
    // The positions compared below prove both, with the inner keys z and a falling between
    // compileBitcode and teamID.
    dict.insert("method", QStringLiteral("enterprise"));
    dict.insert("teamID", QStringLiteral("ABCDE12345"));
    const QByteArray written = PropertyList::writeXml(QVariant::fromValue(dict));
    const qsizetype method = written.indexOf("<key>method</key>");
    const qsizetype bitcode = written.indexOf("<key>compileBitcode</key>");
    const qsizetype z = written.indexOf("<key>z</key>");
    const qsizetype a = written.indexOf("<key>a</key>");
    const qsizetype team = written.indexOf("<key>teamID</key>");
    QVERIFY(method >= 0 && method < bitcode && bitcode < z && z < a && a < team);
    QVERIFY(written.contains("<string>enterprise</string>"));

    // Without the option the same bytes give ordinary maps at both levels, and toMap on an ordered
    // dictionary must make its inner dictionary reachable as a map too.
    const QVariantMap plain = PropertyList::read(xml).toMap();
    QCOMPARE(plain.value("inner").toMap().value("a").toLongLong(), 2);
    QCOMPARE(dict.toMap().value("inner").toMap().value("z").toLongLong(), 1);
}

void TestPropertyList::byteOrderMarkIsSkipped()
{
    // The three bytes are the UTF-8 byte order mark, put in front of otherwise ordinary writer
    // output.
    const QByteArray xml = "\xEF\xBB\xBF" + PropertyList::writeXml(QVariantMap { { "CFBundleName", "Demo" } });
    QCOMPARE(PropertyList::read(xml).toMap().value("CFBundleName").toString(), QStringLiteral("Demo"));
}

void TestPropertyList::unreadableGivesNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("CFBundleName = Demo;");
    QTest::newRow("broken xml") << QByteArray("<plist><dict><key>a</key><string>b</dict>");
    // Eight bytes leave no room for the 32-byte trailer.
    QTest::newRow("binary head only") << QByteArray("bplist00");
    // The last 32 of the 48 bytes are read as the trailer, so its sizes, counts and offsets are
    // all absurdly large.
    QTest::newRow("binary with a bad trailer") << QByteArray("bplist00").append(40, '\xff');
    // The list holds one object, so the only valid reference is 0.
    QTest::newRow("binary reference out of range") << binaryPlist({ arrayObject({ 7 }) });
    // { 7: "a" }: libplist failed an assertion on the integer key (found by fuzz_plist).
    QTest::newRow("binary dictionary keyed by an integer")
        << binaryPlist({ QByteArray("\xD1\x00\x00\x00\x01\x00\x00\x00\x02", 9), QByteArray("\x10\x07", 2),
               QByteArray("\x51"
                          "a",
                   2) });
    // The dictionary object has one pair: key reference 1 and value reference 2, four bytes each.
    // Object 1 is a two-character string, "a" and NUL. Literals are split after the marker because
    // a hex escape would swallow a following "a" as another digit.
    QTest::newRow("binary dictionary key with a NUL")
        << binaryPlist({ QByteArray("\xD1\x00\x00\x00\x01\x00\x00\x00\x02", 9),
               QByteArray("\x52"
                          "a\0",
                   3),
               QByteArray("\x51"
                          "a",
                   2) });
    // The key is a single UTF-16 unit of value zero, which takes the reader through its other
    // string encoding.
    QTest::newRow("binary dictionary UTF-16 key with a NUL")
        << binaryPlist({ QByteArray("\xD1\x00\x00\x00\x01\x00\x00\x00\x02", 9), QByteArray("\x61\0\0", 3),
               QByteArray("\x51"
                          "a",
                   2) });
}

void TestPropertyList::unreadableGivesNothing()
{
    QFETCH(QByteArray, bytes);
    QString error;
    QVERIFY(!PropertyList::read(bytes, PropertyList::NoOptions, &error).isValid());
    // A refusal must come with a reason, whatever the kind of damage.
    QVERIFY(!error.isEmpty());
    QVERIFY(PropertyList::readDictionaryFile("/nonexistent/Info.plist").isEmpty());
}

void TestPropertyList::dictionaryFileWithKeys_data()
{
    QTest::addColumn<bool>("binary");
    QTest::newRow("xml") << false;
    QTest::newRow("binary") << true;
}

void TestPropertyList::dictionaryFileWithKeys()
{
    QFETCH(bool, binary);
    // Holds an empty string on purpose: a key that is present with an empty value must not be
    // treated as absent.
    const QVariantMap record { { "CFBundleIdentifier", "com.example.demo" }, { "CFBundleDisplayName", "" },
        { "CFBundleIcons", QVariantMap { { "CFBundlePrimaryIcon", QVariantList { "AppIcon" } } } },
        { "UIDeviceFamily", QVariantList { qint64(1), qint64(2) } } };
    QTemporaryDir folder;
    const QString path = folder.filePath("Info.plist");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(binary ? PropertyList::writeBinary(record) : PropertyList::writeXml(record));
    // Closing flushes the buffered bytes, without which the reads below could see a shorter file.
    file.close();

    // Starts as true so that the check after the call proves the reader cleared it.
    bool missing = true;
    QCOMPARE(PropertyList::readDictionaryFile(path, {}, &missing), record);
    QVERIFY(!missing);
    // Only the keys asked for, with the same values as the whole record; absent keys stay absent.
    const QVariantMap some
        = PropertyList::readDictionaryFile(path, { "CFBundleDisplayName", "CFBundleIcons", "CFBundleName" });
    QCOMPARE(some, (QVariantMap { { "CFBundleDisplayName", "" }, { "CFBundleIcons", record.value("CFBundleIcons") } }));

    // Absent is told apart from present but unreadable.
    QVERIFY(
        PropertyList::readDictionaryFile(folder.filePath("info.plist"), { "CFBundleIdentifier" }, &missing).isEmpty());
    QVERIFY(missing);
    // An absent parent folder is reported like an absent file.
    QVERIFY(PropertyList::readDictionaryFile(folder.filePath("none/Info.plist"), {}, &missing).isEmpty());
    QVERIFY(missing);
    // A folder exists at the path but cannot be read as a file. The flag is still true from the
    // previous call, so the reader has to clear it.
    QVERIFY(QDir(folder.path()).mkdir("Folder.plist"));
    QVERIFY(PropertyList::readDictionaryFile(folder.filePath("Folder.plist"), {}, &missing).isEmpty());
    QVERIFY(!missing);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The two rows fail differently: the binary one is a well-formed list whose root is an array
    // instead of a dictionary, the XML one stops in the middle of an element. Both give an empty
    // map with the file counted as present.
    file.write(binary ? PropertyList::writeBinary(QVariantList { "not a record" }) : QByteArray("<plist><dict><key>a"));
    file.close();
    QVERIFY(PropertyList::readDictionaryFile(path, { "a" }, &missing).isEmpty());
    QVERIFY(!missing);
}

void TestPropertyList::depthLimit_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    // Paired rows on both sides of the limit catch an error of one in either direction, for each
    // format separately.
    QTest::newRow("xml 256 deep") << deepXml(PropertyList::maxDepth) << true;
    QTest::newRow("xml 257 deep") << deepXml(PropertyList::maxDepth + 1) << false;
    QTest::newRow("binary 256 deep") << deepBinary(PropertyList::maxDepth) << true;
    QTest::newRow("binary 257 deep") << deepBinary(PropertyList::maxDepth + 1) << false;
    // A shared subtree of height 100, reached first at depth 2 and again below a chain.
    QTest::newRow("shared subtree within the limit on every path") << sharedSubtree(100) << true;
    // The first path ends at depth 101, the second at 160 + 101 = 261, above 256. With a chain of
    // 100 it ends at 201. A reader that remembers S as already checked, without its height, would
    // accept this row.
    QTest::newRow("shared subtree too deep on its second path") << sharedSubtree(160) << false;
}

void TestPropertyList::depthLimit()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QString error;
    QCOMPARE(PropertyList::read(bytes, PropertyList::NoOptions, &error).isValid(), accepted);
    if (!accepted) {
        // Makes sure that the depth caused the refusal and not some other defect of the input.
        QVERIFY2(error.contains("nesting"), qPrintable(error));
    }
}

void TestPropertyList::hostileInputIsRefusedQuickly_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("xml nested 200,000 deep") << deepXml(200000);
    // Deep enough that a reader recursing once per level without a limit could exhaust the stack.
    QTest::newRow("binary nested 100,000 deep") << deepBinary(100000);
    QTest::newRow("shared references 2^40") << referenceBomb(40, 2);
    // Comes to about 1.5 billion leaves, wide rather than deep: eight levels stay far below the
    // depth limit, so that limit alone cannot stop it.
    QTest::newRow("shared references 14^8") << referenceBomb(8, 14);
    // The only array contains itself, so following references would never end.
    QTest::newRow("reference cycle") << binaryPlist({ arrayObject({ 0 }) });
    QTest::newRow("larger than the cap") << QByteArray(PropertyList::maxBytes + 1, ' ');
    // The value of b is "/>", so the tag opens an array. A scanner that ignores which quote opened
    // a value takes the double quote inside a as a start, ends it at b=", and then sees "/>" as
    // the end of an empty element, missing 100,000 levels.
    QTest::newRow("quoted slash hiding an element")
        << "<plist><array>" + QByteArray("<array a='\"' b=\"/>\">").repeated(100000) + "</plist>";
}

void TestPropertyList::hostileInputIsRefusedQuickly()
{
    QFETCH(QByteArray, bytes);
    QElapsedTimer timer;
    // Started after the row is fetched, so building the large input is not part of the measured
    // time.
    timer.start();
    QString error;
    QVERIFY(!PropertyList::read(bytes, PropertyList::NoOptions, &error).isValid());
    QVERIFY(!error.isEmpty());
    // A hang guard, not a speed goal: unguarded, these run for tens of seconds or crash.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
}

void TestPropertyList::limitsAreCountedInTheParse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason"); // "" when the list is read
    const QByteArray head = "<?xml version=\"1.0\"?>";
    // The enclosing array is a node as well, so a count of n makes n + 1 nodes. That is why the
    // row at the limit passes maxNodes - 1.
    const auto trues
        = [](qint64 count) { return "<plist><array>" + QByteArray("<true/>").repeated(count) + "</array></plist>"; };
    // A scanner that ends "<!...>" at its first ">" reads all of this as one comment.
    QTest::newRow("DOCTYPE hiding deep nesting") << head + "<!DOCTYPE x [ \"]>\" <!-- ]><plist>"
            + QByteArray("<array>").repeated(200000) + QByteArray("</array>").repeated(200000) + "</plist><!-- -->"
                                                 << "not a property list";
    // Here the DOCTYPE is well formed, so parsing gets past it and the depth of 300 is what must
    // be reported.
    QTest::newRow("DOCTYPE with an internal subset, then deep nesting")
        << head + "<!DOCTYPE plist [ <!ELEMENT plist ANY> ]><plist>" + QByteArray("<array>").repeated(300)
            + QByteArray("</array>").repeated(300) + "</plist>"
        << "nesting deeper than 256";
    QTest::newRow("nodes at the limit") << trues(PropertyList::maxNodes - 1) << "";
    QTest::newRow("one node past the limit") << trues(PropertyList::maxNodes) << "more than 1000000 nodes";
    QTest::newRow("nine million nodes") << trues(9000000) << "more than 1000000 nodes";
    // 500,000 keys, as many values and the dictionary make 1,000,001 nodes. The key is the same
    // each time, so counting the entries of the finished map would find just one.
    QTest::newRow("keys count as nodes") << "<plist><dict>"
            + QByteArray("<key>k</key><true/>").repeated(PropertyList::maxNodes / 2) + "</dict></plist>"
                                         << "more than 1000000 nodes";
    // Each entity repeats the previous one ten times: 16 characters in a become 160,000 in e, and
    // four uses of e make 640,000 from a few hundred bytes.
    QTest::newRow("entity expansion") << head
            + "<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
              "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
              "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]><plist><string>&e;&e;&e;&e;</string></plist>"
                                      << "not a property list";
    QTest::newRow("two root values") << QByteArray("<plist><true/><false/></plist>") << "more than one root value";
    QTest::newRow("text between values") << QByteArray("<plist><array>x<true/></array></plist>") << "text outside";
    QTest::newRow("unknown element") << QByteArray("<plist><set/></plist>") << "unknown element";
    QTest::newRow("key without a value") << QByteArray("<plist><dict><key>a</key></dict></plist>") << "key without";
    // With the usual external DTD the parser cannot know every entity: an unknown one is no empty value.
    const QByteArray doctype = head
        + "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";
    // With no DTD at all, XML makes an undeclared entity a syntax error, so the general message is
    // expected here and the specific one in the next two rows.
    QTest::newRow("undeclared entity between values")
        << QByteArray("<plist><array>&x;</array></plist>") << "not a property list";
    QTest::newRow("undeclared entity between values, external DTD") << doctype + "<plist><array>&x;</array></plist>"
                                                                    << "entity";
    // Dropping the entity silently would turn the text into "ab".
    QTest::newRow("undeclared entity in a string, external DTD") << doctype + "<plist><string>a&x;b</string></plist>"
                                                                 << "entity";
    // Exactly at the limits is read; one more is refused.
    const auto sharedTrues = [](qint64 count) {
        // Two objects suffice, as all references name the same true value; the limit therefore has
        // to count references and not stored objects.
        return binaryPlist({ arrayObject(QList<quint32>(count, 1)), QByteArray(1, '\x09') });
    };
    QTest::newRow("binary nodes at the limit") << sharedTrues(PropertyList::maxNodes - 1) << "";
    QTest::newRow("binary one node past the limit") << sharedTrues(PropertyList::maxNodes) << "more than 1000000 nodes";
    const QByteArray small = "<plist><true/></plist>";
    // Whitespace is allowed after the root element, so padding changes the size without changing
    // the value.
    QTest::newRow("input of exactly the size limit")
        << small + QByteArray(PropertyList::maxBytes - small.size(), ' ') << "";
}

void TestPropertyList::limitsAreCountedInTheParse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QString error;
    const QVariant value = PropertyList::read(bytes, PropertyList::NoOptions, &error);
    if (reason.isEmpty()) {
        QVERIFY2(value.isValid(), qPrintable(error));
    } else {
        QVERIFY(!value.isValid());
        // Reasons are matched as fragments, which leaves the error text free to carry further
        // detail.
        QVERIFY2(error.contains(reason), qPrintable(error));
    }
}

void TestPropertyList::fileOfExactlyTheSizeLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("read");
    QTest::newRow("at the limit") << PropertyList::maxBytes << true;
    QTest::newRow("one byte past") << PropertyList::maxBytes + 1 << false;
}

void TestPropertyList::fileOfExactlyTheSizeLimit()
{
    QFETCH(qint64, size);
    QFETCH(bool, read);
    QTemporaryDir folder;
    const QString path = folder.filePath("Info.plist");
    const QByteArray small = "<plist><dict><key>CFBundleName</key><string>Demo</string></dict></plist>";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Checks the written length too, since a short write would leave a file of another size and
    // the row would no longer test the limit.
    QCOMPARE(file.write(small + QByteArray(size - small.size(), '\n')), size);
    file.close();
    QString error;
    const QVariant value = PropertyList::readFile(path, PropertyList::NoOptions, &error);
    // Past the limit the file must be refused although its list is valid and the extra byte is a
    // mere newline.
    QCOMPARE(value.isValid(), read);
    if (read) {
        QCOMPARE(value.toMap().value("CFBundleName").toString(), QStringLiteral("Demo"));
    }
}

ZEPH_TEST_CORE_MAIN(TestPropertyList)
#include "tst_propertylist.moc"
