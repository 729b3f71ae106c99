// SPDX-License-Identifier: GPL-3.0-or-later
// The login window and the publish form read over a real accessibility bus, as a screen reader
// reads them: a private D-Bus session, an X server, the accessibility bus of at-spi2-core and
// the program on the xcb platform with its accessibility bridge, read by pyatspi.
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "platform/Localization.h"
#include "testsupport/GuiTestSupport.h"
#include "upload/SLUploadDelegate.h"
#include "upload/SLUploadViewController.h"
#include "upload/SLUploadWindowController.h"
#include "widgets/NavigationStack.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <cstdio>

namespace {

// Limit in milliseconds for each start-up wait: the pyatspi probe, the start of a process, its
// first line of output and the name on the bus.
constexpr int kStartMs = 20000;
// Handed to the reader script as its last argument. readWindow() waits ten seconds longer, (30 +
// 10) * 1000 = 40000 ms, before it kills the reader.
constexpr int kReadSeconds = 30;

// The child side of readWindow(): the same executable, started with "--subject", shows one window
// and then stays in its event loop until the parent kills it. Anything but "login" in @p which
// brings up the publish form.
int runSubject(int argc, char** argv, const QString& which)
{
    ZephTest::prepareEnvironment();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ZephTest::setUpApplication();
    ZephTest::resetDefaults();
    NavigationStack::setAnimationDuration(0);
    // Declared outside the branches so that the window made in one of them lives through
    // app.exec(), and after app so that it is destroyed before the application object.
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<ZephTest::UploadWindow> form;
    if (which == QLatin1String("login")) {
        delegate = std::make_unique<AppDelegate>();
        delegate->applicationDidFinishLaunching();
    } else {
        form = std::make_unique<ZephTest::UploadWindow>();
        form->showDemoForm();
    }
    // readWindow() waits for a line that begins with this word before it starts the reader.
    std::printf("ready\n");
    // Standard output is a pipe here and therefore buffered in full. Unflushed, the line would
    // stay in the buffer while exec() runs, and the parent would give up after 20 seconds.
    std::fflush(stdout);
    return app.exec();
}

using Node = QJsonObject;

// A node without a "states" entry gives an empty list, since toArray() of a missing value is an
// empty array.
QStringList states(const Node& node)
{
    QStringList out;
    for (const QJsonValue& state : node.value("states").toArray()) {
        out << state.toString();
    }
    return out;
}

// Flattens the tree depth first, a parent before its children, so that the checks can search a
// plain list instead of walking the tree again.
void collectNodes(const Node& node, QList<Node>* out)
{
    out->append(node);
    for (const QJsonValue& child : node.value("children").toArray()) {
        collectNodes(child.toObject(), out);
    }
}

/** The shown nodes of @p role whose name begins with @p name. */
QList<Node> shownNodes(const QList<Node>& nodes, const QString& role, const QString& name)
{
    QList<Node> found;
    for (const Node& node : nodes) {
        // The name is compared by its beginning, so one with more behind the expected text, such
        // as a colon, still counts. Nodes that exist but are not on the screen lack "showing" and
        // are left out.
        if (node.value("role").toString() == role && node.value("name").toString().startsWith(name)
            && states(node).contains("showing")) {
            found << node;
        }
    }
    return found;
}

// Joins the names from the node's labelled-by relation. A node without a label gives an empty
// string, so the startsWith() checks on a label fail for it.
QString labelsOf(const Node& node)
{
    QStringList names;
    for (const QJsonValue& label : node.value("labelledBy").toArray()) {
        names << label.toString();
    }
    return names.join(", ");
}

} // namespace

// The bus, the display and the launcher are started once and shared by the tests, while each test
// starts a window of its own through readWindow() and cleanup() ends it. The helpers build on one
// another, so they start in the order bus, display, launcher and stop in reverse.
class TestScreenReader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void loginWindowReads();
    void publishFormReads();

private:
    bool startDaemon(QProcess& process, const QString& program, const QStringList& arguments);
    /** Starts the window @p which in a child and reads its tree; empty on failure. */
    QList<Node> readWindow(const QString& which);
    void checkEveryFocusableIsNamed(const QList<Node>& nodes);

    // Grows during initTestCase(): first the system's environment, then the bus address, then the
    // display. A process gets the state of the moment it was started.
    QProcessEnvironment m_environment;
    QProcess m_bus;
    QProcess m_display;
    QProcess m_launcher;
    // A member, not a local of readWindow(): the window has to stay up after reading, and
    // cleanup() must reach it even when a check has left the test function early.
    QProcess m_subject;
    QString m_python;
};

// True means that the process runs, not that it serves yet. The caller then waits for a line of
// output or, with the launcher, for a name on the bus.
bool TestScreenReader::startDaemon(QProcess& process, const QString& program, const QStringList& arguments)
{
    process.setProcessEnvironment(m_environment);
    // Keeps warnings on standard error out of the one line that is read from standard output as
    // the address or the display number.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    return process.waitForStarted(kStartMs);
}

void TestScreenReader::initTestCase()
{
    // What a Debian system with at-spi2-core, Xvfb and python3-pyatspi has (scripts/packages.txt).
    const QString dbus = QStandardPaths::findExecutable("dbus-daemon");
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    const QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
    // Looked up in /usr/bin alone: another python3 earlier in PATH, such as one of a virtual
    // environment, may not see the modules installed by the system's packages.
    m_python = QStandardPaths::findExecutable("python3", { "/usr/bin" });
    QVERIFY2(!dbus.isEmpty(), "dbus-daemon is missing");
    QVERIFY2(!xvfb.isEmpty(), "Xvfb is missing");
    QVERIFY2(QFileInfo(launcher).isExecutable(), "at-spi2-core is missing");
    QVERIFY2(!m_python.isEmpty(), "/usr/bin/python3 is missing");
    // Imports the module for real. Python exits with a code other than 0 when the import fails, so
    // a missing package is named here rather than showing up later as a window not found.
    QProcess probe;
    probe.start(m_python, { "-c", "import pyatspi" });
    QVERIFY(probe.waitForFinished(kStartMs));
    QVERIFY2(probe.exitCode() == 0, "python3-pyatspi is missing");

    m_environment = QProcessEnvironment::systemEnvironment();
    // A session of the test's own, so that nothing else on the bus sees or answers it.
    QVERIFY(startDaemon(m_bus, dbus,
        { "--nofork", "--print-address=1", "--config-file=" ZEPH_SOURCE_DIR "/scripts/session-bus.conf" }));
    // The daemon prints its address once on standard output, as --print-address=1 asks. Waiting
    // for a whole line keeps readLine() from returning part of it.
    QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), kStartMs);
    const QString address = QString::fromUtf8(m_bus.readLine()).trimmed();
    QVERIFY(!address.isEmpty());
    // Must be set before the launcher and the windows start, or they would join the user's session
    // instead of this one.
    m_environment.insert("DBUS_SESSION_BUS_ADDRESS", address);

    // With -displayfd the server picks a free display number itself and writes it to the given
    // descriptor when it is ready, so runs side by side do not collide.
    QVERIFY(startDaemon(m_display, xvfb, { "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24" }));
    QTRY_VERIFY_WITH_TIMEOUT(m_display.canReadLine(), kStartMs);
    const QString display = QString::fromUtf8(m_display.readLine()).trimmed();
    QVERIFY(!display.isEmpty());
    // The server writes the bare number: a line "5" becomes the display ":5".
    m_environment.insert("DISPLAY", ":" + display);

    QVERIFY(startDaemon(m_launcher, launcher, { "--launch-immediately" }));
    // Connects by address, because the private bus is only in m_environment and not in the
    // environment of this process, whose default session bus is another one.
    QDBusConnection bus = QDBusConnection::connectToBus(address, "screenreader-test");
    QVERIFY(bus.isConnected());
    // The launcher is not asked to print anything, so its name on the bus is the sign that it can
    // be used.
    QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered("org.a11y.Bus"), kStartMs);
    QDBusConnection::disconnectFromBus("screenreader-test");
}

// Runs after each test, a failed one too. The window does not end by itself, and waiting for its
// end leaves m_subject ready for the next start().
void TestScreenReader::cleanup()
{
    if (m_subject.state() != QProcess::NotRunning) {
        m_subject.kill();
        m_subject.waitForFinished();
    }
}

void TestScreenReader::cleanupTestCase()
{
    // The reverse of the start order. A helper that was never started, because initTestCase()
    // stopped early, is in the state NotRunning and is skipped. terminate() lets a process tidy
    // up, and kill() follows after five seconds.
    for (QProcess* process : { &m_launcher, &m_display, &m_bus }) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished();
            }
        }
    }
}

// Starts this executable as the window, waits for its "ready", runs the reader on its process id
// and turns the JSON it prints into a flat list. On failure the window is left running for
// cleanup().
QList<Node> TestScreenReader::readWindow(const QString& which)
{
    QProcessEnvironment environment = m_environment;
    environment.insert("QT_QPA_PLATFORM", "xcb");
    // Qt otherwise switches its bridge on only when the desktop reports an assistive tool in use,
    // and on this private bus none does.
    environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    environment.insert("QT_ACCESSIBILITY", "1");
    m_subject.setProcessEnvironment(environment);
    m_subject.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_subject.start(QCoreApplication::applicationFilePath(), { "--subject", which });
    if (!m_subject.waitForStarted(kStartMs)) {
        qWarning("the window did not start");
        return {};
    }
    // The wait also ends when the child has died, so a crash fails at once and not after 20
    // seconds. readLine() then returns nothing and the check for "ready" fails.
    if (!QTest::qWaitFor(
            [this] { return m_subject.canReadLine() || m_subject.state() == QProcess::NotRunning; }, kStartMs)
        || !m_subject.readLine().startsWith("ready")) {
        qWarning("the window did not come up");
        return {};
    }
    QProcess reader;
    reader.setProcessEnvironment(m_environment);
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start(m_python,
        { ZEPH_SOURCE_DIR "/tests/app/atspi_reader.py", QString::number(m_subject.processId()),
            QString::number(kReadSeconds) });
    // The window answers the reader on its event loop, which this loop does not run: wait in a loop of its own.
    if (!QTest::qWaitFor([&reader] { return reader.state() == QProcess::NotRunning; }, (kReadSeconds + 10) * 1000)
        || reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        // Also reached when the reader has ended by itself with an error; the two calls then have
        // nothing left to do.
        reader.kill();
        reader.waitForFinished();
        qWarning("the reader found no window");
        return {};
    }
    const QByteArray said = reader.readAllStandardOutput();
    // Prints the raw tree into the test log, for looking up the role or name a node really has
    // when a check fails.
    if (qEnvironmentVariableIsSet("ZEPH_DUMP_TREE")) {
        qWarning("%s", said.constData());
    }
    const QJsonDocument tree = QJsonDocument::fromJson(said);
    QList<Node> nodes;
    collectNodes(tree.object(), &nodes);
    return nodes;
}

// Collects the roles of the offenders before it fails, so one run lists them together. A name made
// of blanks counts as missing, and hidden nodes are not looked at.
void TestScreenReader::checkEveryFocusableIsNamed(const QList<Node>& nodes)
{
    QStringList unnamed;
    for (const Node& node : nodes) {
        const QStringList said = states(node);
        if (said.contains("focusable") && said.contains("showing")
            && node.value("name").toString().trimmed().isEmpty()) {
            unnamed << node.value("role").toString();
        }
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable("focusable without a name: " + unnamed.join(", ")));
}

// The expected texts come from L() in this process and the shown ones from the child, so both must
// run in the same language; each calls ZephTest::setUpApplication() for that.
void TestScreenReader::loginWindowReads()
{
    const QList<Node> nodes = readWindow("login");
    QVERIFY(!nodes.isEmpty());
    QVERIFY2(!shownNodes(nodes, "frame", L("AppTitle")).isEmpty(), "no window titled with the program's name");

    // The e-mail field: named and labelled by its label, and where the typing goes.
    const QList<Node> email = shownNodes(nodes, "text", L("Email"));
    // A second match would mean an ambiguous field. The comparison also guards first() below,
    // since it leaves the function when the list is empty.
    QCOMPARE(email.size(), 1);
    QVERIFY2(labelsOf(email.first()).startsWith(L("Email")), qPrintable(labelsOf(email.first())));
    QVERIFY(states(email.first()).contains("focused"));
    // The password field is read as one, never with its text.
    const QList<Node> password = shownNodes(nodes, "password text", L("Password"));
    QCOMPARE(password.size(), 1);
    QVERIFY2(labelsOf(password.first()).startsWith(L("Password")), qPrintable(labelsOf(password.first())));

    const QList<Node> login = shownNodes(nodes, "push button", L("LoginButton"));
    QCOMPARE(login.size(), 1);
    // The button that the Enter key presses in this window.
    QVERIFY(states(login.first()).contains("is default"));
    const QList<Node> forgot = shownNodes(nodes, "push button", L("ForgotPassword"));
    QCOMPARE(forgot.size(), 1);
    QVERIFY(states(forgot.first()).contains("focusable"));
    checkEveryFocusableIsNamed(nodes);
}

void TestScreenReader::publishFormReads()
{
    const QList<Node> nodes = readWindow("publish");
    QVERIFY(!nodes.isEmpty());
    // A window of its own, not a filler inside another.
    QVERIFY2(!shownNodes(nodes, "frame", L("AppTitle")).isEmpty(), "the upload window is not a window");

    // Cuts a colon, ASCII or full-width (U+FF1A), and blanks behind it from the end of a label:
    // "Name: " becomes "Name". The result is a prefix of the accessible name whether or not that
    // keeps the colon.
    const auto labelText = [](const char* key) {
        QString text = L(key);
        text.remove(QRegularExpression(QStringLiteral("[\\x{FF1A}:]\\s*$")));
        return text;
    };
    const QList<Node> name = shownNodes(nodes, "text", labelText("AppNameTitle"));
    QCOMPARE(name.size(), 1);
    QVERIFY(states(name.first()).contains("focused"));
    QVERIFY2(labelsOf(name.first()).startsWith(labelText("AppNameTitle")), qPrintable(labelsOf(name.first())));
    const QList<Node> link = shownNodes(nodes, "text", labelText("ShortcutTitle"));
    QCOMPARE(link.size(), 1);
    QVERIFY2(!link.first().value("description").toString().isEmpty(), "the short link's address prefix is not told");
    // On Linux a combo box is named by its value; its label comes with the labelled-by relation.
    const QList<Node> type = shownNodes(nodes, "combo box", L("InstallTypePublic"));
    QCOMPARE(type.size(), 1);
    QVERIFY2(labelsOf(type.first()).startsWith(labelText("InstallTypeTitle")), qPrintable(labelsOf(type.first())));
    QCOMPARE(shownNodes(nodes, "text", labelText("DescriptionTitle")).size(), 1);
    QCOMPARE(shownNodes(nodes, "image", L("AppIconDescription")).size(), 1);
    QCOMPARE(shownNodes(nodes, "push button", L("Upload")).size(), 1);
    checkEveryFocusableIsNamed(nodes);
}

int main(int argc, char** argv)
{
    // Exactly this form makes the process the window to be read. With other arguments it is the
    // test itself, and they go on to QTest.
    if (argc == 3 && qstrcmp(argv[1], "--subject") == 0) {
        // Passes 1 as the argument count, so QApplication sees the program's name alone and not
        // the two words meant for this test.
        return runSubject(1, argv, QString::fromLocal8Bit(argv[2]));
    }
    ZephTest::prepareEnvironment();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ZephTest::setUpApplication();
    TestScreenReader tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_screenreader.moc"
