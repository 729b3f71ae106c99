// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/WebOpener.h"

#include "platform/Localization.h"
#include "widgets/Alert.h"
#include "widgets/WebAddressView.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

// Hands an address to a browser by one of two routes and raises an alert when neither takes it.
// open() turns away an invalid URL, then either runs an external program, whose exit status is
// judged later, or asks QDesktopServices, which answers at once. Failures on both routes end in
// sayNotOpened(). The caller's callback, when given, may therefore run before open() returns or
// later from the event loop.
Q_LOGGING_CATEGORY(lcBrowser, "zeph.browser")

namespace {
// An opener still running after this has handed the address on (some run the browser itself).
constexpr int kOpenerTimeLimitMs = 10000;
constexpr qsizetype kOpenerOutputLimit = 4096;

QString& chosenOpener()
{
    static QString program;
    return program;
}

/** The program to run, or "" to go through the platform. */
QString openerProgram()
{
    if (!chosenOpener().isEmpty()) {
        return chosenOpener();
    }
    // Other platform plugins fall through to the empty result, which sends open() to
    // QDesktopServices.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"))) {
        const QString found = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        // The bare name is returned even when nothing was found: the start then fails and leads to
        // the alert.
        return found.isEmpty() ? QStringLiteral("xdg-open") : found;
    }
    return {};
}

// With a window this returns while the sheet is still open; without one it blocks until the alert
// is answered.
void sayNotOpened(const QUrl& url, QWidget* window, const std::function<void()>& done, const QString& detail)
{
    const QString address = url.toString();
    qCWarning(lcBrowser).noquote() << "No browser opened" << address << detail;
    AlertRequest request { L("OpenURLFailed"), L("OpenURLFailedInfo"), {}, window != nullptr, window };
    request.detailedText = detail;
    request.accessoryView = new WebAddressView(address, window);
    if (window) {
        // The view starts as a child of the window, so an explicit hide keeps it from appearing
        // there.
        request.accessoryView->hide();
        Alert::beginSheet(window, request, window, [done](int) {
            if (done) {
                done();
            }
        });
        return;
    }
    Alert::runModal(request);
    // A shown alert took the view with it; an answered one left it here.
    if (request.accessoryView) {
        request.accessoryView->deleteLater();
    }
    if (done) {
        done();
    }
}

void runOpener(const QString& program, const QUrl& url, QWidget* window, const std::function<void()>& done)
{
    // Owned by the application, not the window, so closing the window does not end the opener.
    auto* process = new QProcess(QCoreApplication::instance());
    auto output = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false);
    QPointer<QWidget> owner(window);
    const bool onWindow = window != nullptr;
    const auto end = [=](bool opened, const QString& detail) {
        // The exit, a failed start and the time limit can each report; the first one wins. An exit
        // with status 3 after 12 s changes nothing, because the limit answered at 10 s.
        if (*answered) {
            return;
        }
        *answered = true;
        if (opened) {
            if (done) {
                done();
            }
            return;
        }
        // A window that went meanwhile leaves the alert on its own.
        sayNotOpened(url, onWindow ? owner.data() : nullptr, done, detail);
    };
    process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(process, &QProcess::readyRead, process, [process, output] {
        output->append(process->readAll());
        // Keeps the tail, where the last error stands: 5000 bytes lose their first 904.
        if (output->size() > kOpenerOutputLimit) {
            output->remove(0, output->size() - kOpenerOutputLimit);
        }
    });
    QObject::connect(
        process, &QProcess::finished, process, [process, output, end, program](int code, QProcess::ExitStatus status) {
            // Two tails can add up to 8192 bytes, so the text is cut again below.
            output->append(process->readAll().right(kOpenerOutputLimit));
            const bool opened = status == QProcess::NormalExit && code == 0;
            end(opened,
                QStringLiteral("%1 ended with status %2\n%3")
                    .arg(program)
                    .arg(status == QProcess::NormalExit ? code : -1)
                    .arg(QString::fromLocal8Bit(output->right(kOpenerOutputLimit)).trimmed()));
            process->deleteLater();
        });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, end, program](QProcess::ProcessError error) {
        // No finished signal follows a failed start, so it is answered and cleaned up here; a
        // crash also arrives through finished.
        if (error == QProcess::FailedToStart) {
            end(false, QStringLiteral("%1 cannot be started: %2").arg(program, process->errorString()));
            process->deleteLater();
        }
    });
    // The process is the timer's context, so deleting it cancels the call. Reaching the limit does
    // not stop the opener.
    QTimer::singleShot(kOpenerTimeLimitMs, process, [end] { end(true, {}); });
    // Started last, so that no early signal is missed. The address is passed without a shell and
    // needs no quoting.
    process->start(program, { url.toString(QUrl::FullyEncoded) });
}
} // namespace

void WebOpener::setOpenerProgram(const QString& program)
{
    chosenOpener() = program;
}

bool WebOpener::open(const QUrl& url, QWidget* window, const std::function<void()>& done)
{
    if (!url.isValid()) {
        sayNotOpened(url, window, done, QStringLiteral("not a valid address"));
        return false;
    }
    if (const QString program = openerProgram(); !program.isEmpty()) {
        runOpener(program, url, window, done);
        // True here means only that the opener was launched; its failure is told later by the
        // alert.
        return true;
    }
    if (QDesktopServices::openUrl(url)) {
        if (done) {
            done();
        }
        return true;
    }
    sayNotOpened(url, window, done, {});
    return false;
}
