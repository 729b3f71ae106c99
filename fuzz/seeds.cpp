// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpus of every fuzz target with the generators of the test fixtures:
// zeph-fuzz-seeds FOLDER makes FOLDER/<target>/<name>.
#include "formats/PropertyList.h"
#include "packages/PackageFixtures.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Builds inputs with the test fixtures and writes them through put, which counts each file it
// finishes. The writes in main are chained through ok: after the first failure no later seed is
// written, but the summary is still printed and the exit code becomes 1. Zips and APKs are first
// made in a temporary folder and then read back or handed to aapt. g_root must be set before the
// first put.
QString g_root;
int g_written = 0;

// Makes the target's folder when needed and replaces a file of the same name. A write of fewer
// bytes than given counts as a failure.
bool put(const QString& target, const QString& name, const QByteArray& bytes)
{
    const QString folder = g_root + '/' + target;
    QDir().mkpath(folder);
    QFile file(folder + '/' + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        return false;
    }
    ++g_written;
    return true;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool zipSeed(const QTemporaryDir& work, const QString& name, const QList<Fixtures::ZipEntry>& entries)
{
    const QString path = work.filePath(name + ".zip");
    return Fixtures::writeZip(path, entries) && put("zip", name, readAll(path));
}

// Mixes many plist types in one value: string, array, dictionary, boolean, date, bytes and
// integer. The date is a fixed UTC time.
QVariantMap profile()
{
    return { { "Name", "Demo Ad Hoc" }, { "ProvisionedDevices", QVariantList { "00008030-000A1B2C3D4E5F60" } },
        { "Entitlements",
            QVariantMap { { "get-task-allow", false }, { "application-identifier", "TEAM.com.example" } } },
        { "CreationDate", QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC) },
        { "DeveloperCertificates", QVariantList { QByteArray("\x30\x82\x01\x0a", 4) } }, { "TimeToLive", 365 } };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: zeph-fuzz-seeds FOLDER\n");
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir work;
    bool ok = work.isValid();

    // Zip archives: an .ipa, and the hostile entries the extraction must leave out.
    using Fixtures::file;
    Fixtures::App binaryApp;
    binaryApp.binaryPlist = true;
    binaryApp.files = { "AppIcon60x60@2x.png" };
    ok = ok && zipSeed(work, "ipa", Fixtures::ipaEntries({ Fixtures::App {} }));
    ok = ok && zipSeed(work, "ipa-binary-plist", Fixtures::ipaEntries({ binaryApp }));
    ok = ok && zipSeed(work, "stored", { Fixtures::folder("bin/"), file("bin/data", "stored data", false) });
    // Four names that try to leave the folder by a parent step, backslashes, a drive letter or an
    // absolute path, then a harmless one, so that there is also something to extract.
    ok = ok
        && zipSeed(work, "traversal",
            { file("../outside/escape.txt", "x"), file("..\\b\\c.txt", "x"), file("C:\\d.txt", "x"),
                file("/abs.txt", "x"), file("ok.txt", "ok") });
    // The second entry's path runs through the link made by the first, so extracting both in order
    // would put escape.txt outside the folder if the link were followed.
    ok = ok
        && zipSeed(work, "links",
            { Fixtures::symlink("Payload/link", "../../outside"), file("Payload/link/escape.txt", "x") });
    // The entry declares 16 bytes but holds 64, so a reader that believes the claim and one that
    // counts will disagree.
    Fixtures::ZipEntry lying = file("lying.bin", QByteArray(64, 'a'));
    lying.declaredSize = 16;
    ok = ok && zipSeed(work, "declared-size", { lying });
    // 0x82 is é in code page 437 but not valid UTF-8 by itself, so the name depends on how the
    // reader decodes unmarked names.
    Fixtures::ZipEntry cp437 = file("Payload/Caf\x82.app/Info.plist", PropertyList::writeXml(Fixtures::infoPlist()));
    ok = ok && zipSeed(work, "cp437-name", { cp437 });
    Fixtures::ZipEntry marked = file("Payload/\xe6\xbc\x94.app/Info.plist", "x");
    marked.utf8Name = true;
    ok = ok && zipSeed(work, "utf8-name", { marked });
    {
        // Does zipSeed's work by hand, because writeZip needs its third argument here.
        const QString path = work.filePath("zip64.zip");
        ok = ok && Fixtures::writeZip(path, Fixtures::ipaEntries({ binaryApp }), { true })
            && put("zip", "zip64", readAll(path));
    }

    // Property lists in both forms.
    const QVariantMap info = Fixtures::infoPlist(Fixtures::iconFiles({ "AppIcon60x60" }));
    ok = ok && put("plist", "info.xml", PropertyList::writeXml(info));
    ok = ok && put("plist", "info.bplist", PropertyList::writeBinary(info));
    ok = ok && put("plist", "profile.xml", PropertyList::writeXml(profile()));
    ok = ok && put("plist", "profile.bplist", PropertyList::writeBinary(profile()));
    ok = ok
        && put("plist", "array.bplist", PropertyList::writeBinary(QVariantList { 1, 2.5, true, "x", QVariantList {} }));
    // Hostile XML: past the prolog into the limits the reader counts.
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // A scan that takes the first ]> for the end of the doctype stops inside the quotes, and the
    // comment opened after it is closed only at the very end, behind 2000 arrays that are never
    // closed.
    ok = ok
        && put("plist", "doctype-trick.xml",
            head + "<!DOCTYPE x [ \"]>\" <!-- ]><plist>" + QByteArray("<array>").repeated(2000) + "</plist><!-- -->");
    ok = ok
        && put("plist", "doctype-subset.xml",
            head + "<!DOCTYPE plist [ <!ELEMENT plist ANY> <!ENTITY e \"x\"> ]><plist><string>&e;</string></plist>");
    ok = ok
        && put("plist", "deep.xml",
            head + "<plist>" + QByteArray("<array>").repeated(300) + QByteArray("</array>").repeated(300) + "</plist>");
    // Flat instead of deep: 9000 values in one array.
    ok = ok
        && put(
            "plist", "flood.xml", head + "<plist><array>" + QByteArray("<true/>").repeated(9000) + "</array></plist>");
    // Awkward spellings: a negative hex integer, a real near the top of the double range, a leap
    // day, base64 broken by a newline, markup characters in CDATA, and an empty dictionary.
    ok = ok
        && put("plist", "scalars.xml",
            head
                + "<plist><dict><key>i</key><integer>-0x10</integer><key>r</key><real>1e308</real><key>d</key>"
                  "<date>2024-02-29T13:45:07Z</date><key>b</key><data>AAEC\n/w==</data><key>c</key>"
                  "<string><![CDATA[<&>]]></string><key>k</key><dict/></dict></plist>");

    // Provisioning profiles: the plist between bytes that are not text.
    ok = ok && put("provision", "adhoc", Fixtures::profileBytes(profile()));
    // The same profile without its device list, the one difference from the adhoc seed.
    QVariantMap store = profile();
    store.remove("ProvisionedDevices");
    ok = ok && put("provision", "store", Fixtures::profileBytes(store));
    ok = ok && put("provision", "bare", PropertyList::writeXml(profile()));

    // Badging: what aapt says of the fixture APKs.
    const QList<Fixtures::Apk> apks { Fixtures::Apk {},
        Fixtures::Apk { "org.example.noicon", "Без значка", "3", "0.3", false } };
    for (int i = 0; ok && i < apks.size(); ++i) {
        const QString apk = work.filePath(QStringLiteral("app%1.apk").arg(i));
        const QString failure = Fixtures::writeAPK(apk, apks[i]);
        if (!failure.isEmpty()) {
            fprintf(stderr, "no APK: %s\n", qPrintable(failure));
            ok = false;
            break;
        }
        QProcess aapt;
        aapt.start("aapt", { "dump", "badging", apk });
        // waitForFinished is also false when aapt cannot be started or runs over 60 seconds, so a
        // machine without aapt fails here and gets none of the later seeds.
        ok = aapt.waitForFinished(60000) && aapt.exitCode() == 0
            && put("badging", QStringLiteral("apk%1").arg(i), aapt.readAllStandardOutput());
    }

    // aapt's own quoting: a bare ' inside the label, " and \ escaped.
    ok = ok
        && put("badging", "quotes",
            "package: name='org.example.quotes' versionCode='4' versionName='0.4'\n"
            "application-label:'Let's \\\"Go\\\" \\\\ now'\n"
            "application: label='Let's' icon='res/drawable/icon.png'\n");

    // Device console reads (the first byte is the length of each read).
    const QByteArray lines = "Jan 15 10:11:12 iPhone SpringBoard[55] <Notice>: hello\n"
                             "Jan  5 10:11:13 iPhone backboardd(CoreBrightness)[66] <Error>: world\n"
                             "\tcontinued line\n"
                             "Dec 31 23:59:59 iPhone kernel[0] <Debug>: \xe2\x86\x92 \xe4\xb8\xad\xe6\x96\x87\n";
    // 255 is more than the 193 bytes of lines, so one read takes them all.
    ok = ok && put("devicelog", "whole", '\xff' + lines);
    // Reads of 6 bytes cut the 193 into 33 pieces; the first is "Jan 15", so the timestamps arrive
    // broken.
    ok = ok && put("devicelog", "split", '\x06' + lines);
    // The QByteArray is needed: a char plus a bare literal would be pointer arithmetic, and the
    // leading zero byte would be lost.
    ok = ok
        && put("devicelog", "bytewise", '\x00' + QByteArray("\nJan 15 10:11:12 iPhone a[1] <Notice>: \xe4\xb8\xad\n"));

    // Service answers: Content-Type line, then the body.
    ok = ok
        && put("answer", "data",
            "application/json; charset=utf-8\n{\"code\":0,\"message\":\"\",\"data\":{\"list\":[1,2]}}");
    ok = ok && put("answer", "failure", "application/json\n{\"code\":\"1021\",\"message\":\"bad key\"}");
    // 0xE9 is é in Latin-1 but not valid UTF-8 here, so the charset matters.
    ok = ok && put("answer", "latin1", "text/html; charset=iso-8859-1\n{\"code\":1,\"message\":\"\xe9\"}");
    ok = ok && put("answer", "list", "\n[1,2,3]");
    ok = ok && put("answer", "html", "text/html\n<html>502</html>");

    // Upload answers.
    ok = ok && put("upload", "success", "{\"code\":0,\"data\":{\"appShortcutUrl\":\"abcd\",\"appKey\":\"k\"}}");
    ok = ok && put("upload", "failure", "{\"code\":1246,\"message\":\"too large\"}");
    // Valid JSON, but the object sits inside an array.
    ok = ok && put("upload", "not-object", "[{\"code\":0}]");

    fprintf(stderr, "seeds: %d files in %s\n", g_written, qPrintable(g_root));
    return ok ? 0 : 1;
}
