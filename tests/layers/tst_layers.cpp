// SPDX-License-Identifier: GPL-3.0-or-later
// The layers of src/ run one way: a file includes only its own folder and the folders below it,
// and each layer's library links only the libraries of the layers below it.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <functional>

namespace {
// Lowest first; the same order as src/CMakeLists.txt.
const QStringList kLayers { "formats", "platform", "widgets", "service", "account", "packages", "upload", "history",
    "devicelog", "recent", "app" };

// The build has to define ZEPH_SOURCE_DIR as a string literal. The tests read the source tree
// itself when they run.
QString sourceDir()
{
    return QStringLiteral(ZEPH_SOURCE_DIR) + QStringLiteral("/src");
}

struct Include
{
    QString file; ///< relative to src/
    int line = 0;
    QString folder; ///< the folder of the included file
};

// Every `#include "folder/File.h"` of the program's sources.
QList<Include> includesOf(const QString& root)
{
    // Takes the first folder of the path. An include without a folder does not match, nor does one
    // behind //, because only blanks may come before the #.
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*[\"<]([a-z]+)/[^\">]+[\">]"));
    // Form files name the header of a custom widget in this element, which makes them depend on
    // its folder too.
    static const QRegularExpression header(QStringLiteral("<header>([a-z]+)/[^<]+</header>"));
    QList<Include> found;
    QDirIterator it(root, { "*.h", "*.cpp", "*.ui" }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // Stops the whole run: skipping the file would let a wrong include pass unnoticed.
            qFatal("cannot read %s", qPrintable(path));
        }
        const QString relative = QDir(root).relativeFilePath(path);
        int number = 0;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine());
            ++number;
            const QRegularExpressionMatch match = (path.endsWith(".ui") ? header : include).match(line);
            // System headers such as <sys/wait.h> match the pattern as well, but sys is no layer,
            // so they are dropped.
            if (match.hasMatch() && kLayers.contains(match.captured(1))) {
                // The path is relative to the root passed in. The callers pass a layer's folder,
                // so the failure message puts the layer in front.
                found.append({ relative, number, match.captured(1) });
            }
        }
    }
    return found;
}

// The layer of a target name: zeph_upload_gui -> upload.
QString layerOfTarget(const QString& target)
{
    // Cuts five characters without looking at them; the callers pass names that were matched with
    // the zeph_ prefix.
    QString name = target.mid(QStringLiteral("zeph_").size());
    if (name.endsWith("_gui")) {
        name.chop(4);
    }
    return name;
}
} // namespace

// Checks the layering by reading the sources as text, without building anything. kLayers is the
// one statement of the order, and a layer's rank is its index there. Includes are checked against
// that order and, separately, for cycles; the link lists in the CMake files are checked against
// the same order.
class TestLayers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyFolderIsALayer();
    void includesRunDownward_data();
    void includesRunDownward();
    void noCycleBetweenFolders();
    void librariesLinkDownward_data();
    void librariesLinkDownward();
};

void TestLayers::everyFolderIsALayer()
{
    const QStringList folders = QDir(sourceDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& folder : folders) {
        QVERIFY2(kLayers.contains(folder), qPrintable(folder + " is in no layer"));
    }
    // Every folder is a known layer, so equal counts mean that no layer lacks its folder.
    QCOMPARE(folders.size(), kLayers.size());
}

void TestLayers::includesRunDownward_data()
{
    QTest::addColumn<QString>("layer");
    for (const QString& layer : kLayers) {
        QTest::newRow(qPrintable(layer)) << layer;
    }
}

void TestLayers::includesRunDownward()
{
    QFETCH(QString, layer);
    // An equal rank is the layer's own folder and is allowed. For example, upload (6) may include
    // service (3) but not history (7).
    const int rank = kLayers.indexOf(layer);
    // Collected first and reported together, so one run names every wrong include.
    QStringList upward;
    for (const Include& include : includesOf(sourceDir() + "/" + layer)) {
        if (kLayers.indexOf(include.folder) > rank) {
            upward << QStringLiteral("%1/%2:%3 includes %4/")
                          .arg(layer, include.file)
                          .arg(include.line)
                          .arg(include.folder);
        }
    }
    QVERIFY2(upward.isEmpty(), qPrintable(upward.join('\n')));
}

void TestLayers::noCycleBetweenFolders()
{
    // Independent of the order above: the folder graph itself has no cycle.
    QHash<QString, QSet<QString>> edges;
    for (const QString& layer : kLayers) {
        for (const Include& include : includesOf(sourceDir() + "/" + layer)) {
            // A folder may include its own files, which would otherwise count as a cycle of one.
            if (include.folder != layer) {
                edges[layer].insert(include.folder);
            }
        }
    }
    QHash<QString, int> state; // 0 unseen, 1 on the path, 2 done
    QStringList path;
    // Depth-first search. It is a std::function because the lambda has to call itself by name.
    std::function<bool(const QString&)> cyclic = [&](const QString& node) {
        state[node] = 1;
        path << node;
        for (const QString& next : edges.value(node)) {
            if (state.value(next) == 1) {
                path << next; // back to a folder on the path: the cycle closes
                // The path is left as it is, so the message can show the way round, such as a -> b
                // -> a.
                return true;
            }
            if (state.value(next) == 0 && cyclic(next)) {
                return true;
            }
        }
        // Reached only when nothing below this folder closes a cycle. The folder is marked done,
        // and later searches do not enter it again.
        path.removeLast();
        state[node] = 2;
        return false;
    };
    for (const QString& layer : kLayers) {
        if (state.value(layer) == 0) {
            QVERIFY2(!cyclic(layer), qPrintable("cycle: " + path.join(" -> ")));
        }
    }
}

void TestLayers::librariesLinkDownward_data()
{
    QTest::addColumn<QString>("layer");
    for (const QString& layer : kLayers) {
        QTest::newRow(qPrintable(layer)) << layer;
    }
}

void TestLayers::librariesLinkDownward()
{
    QFETCH(QString, layer);
    QFile file(sourceDir() + "/" + layer + "/CMakeLists.txt");
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QString text = QString::fromUtf8(file.readAll());
    // Reads a zeph_layer call up to its first closing parenthesis: the library's name, then the
    // rest of its arguments.
    static const QRegularExpression call(QStringLiteral("zeph_layer\\(\\s*(zeph_\\w+)([^)]*)\\)"));
    static const QRegularExpression target(QStringLiteral("\\bzeph_\\w+"));
    int libraries = 0;
    for (auto match = call.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch library = match.next();
        ++libraries;
        const QString name = library.captured(1);
        QCOMPARE(layerOfTarget(name), layer);
        // Everything after the first LINKS. A call without that word gives an empty text and so no
        // links to check.
        const QString links = library.captured(2).section(QStringLiteral("LINKS"), 1);
        for (auto it = target.globalMatch(links); it.hasNext();) {
            const QString linked = it.next().captured(0);
            const QString linkedLayer = layerOfTarget(linked);
            QVERIFY2(kLayers.contains(linkedLayer), qPrintable(name + " links " + linked + ", no layer's library"));
            // Strictly below, so two libraries of the same layer need the exception that follows:
            // zeph_upload_gui may link zeph_upload, but not the reverse.
            const bool below = kLayers.indexOf(linkedLayer) < kLayers.indexOf(layer);
            // A layer's window half may link its own display-free half, never the other way.
            const bool ownCore = linkedLayer == layer && name.endsWith("_gui") && !linked.endsWith("_gui");
            QVERIFY2(below || ownCore, qPrintable(name + " links " + linked + ", which is not below it"));
        }
    }
    // If the pattern matched no call, the loop would check nothing and the test would pass, so at
    // least one library is required.
    QVERIFY2(libraries > 0, qPrintable(layer + " defines no library"));
}

QTEST_APPLESS_MAIN(TestLayers)
#include "tst_layers.moc"
