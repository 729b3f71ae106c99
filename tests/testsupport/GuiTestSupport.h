// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "testsupport/TestSupport.h"
#include "upload/DeviceInstallHost.h"
#include "upload/SLUploadDelegate.h"
#include "widgets/Alert.h"
#include "widgets/FilePanel.h"

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QUrl>

class SLAppInfoViewController;
class SLUploadViewController;
class SLUploadWindowController;

namespace ZephTest {

/**
 * Answers every alert without showing it and keeps what was asked. Answers come from the
 * queue given to answerNext, then the first button.
 */
class AlertRecorder final
{
public:
    AlertRecorder();
    ~AlertRecorder();
    AlertRecorder(const AlertRecorder&) = delete;
    AlertRecorder& operator=(const AlertRecorder&) = delete;

    void answerNext(int returnCode) { m_answers.append(returnCode); }
    const QList<AlertRequest>& alerts() const { return m_alerts; }
    void clear() { m_alerts.clear(); }

private:
    QList<AlertRequest> m_alerts;
    QList<int> m_answers;
};

/** Answers open and save panels with queued paths (an empty list cancels), keeping the requests. */
class FilePanelRecorder final
{
public:
    FilePanelRecorder();
    ~FilePanelRecorder();
    FilePanelRecorder(const FilePanelRecorder&) = delete;
    FilePanelRecorder& operator=(const FilePanelRecorder&) = delete;

    void answerNext(const QStringList& paths) { m_answers.append(paths); }
    const QList<FilePanelRequest>& requests() const { return m_requests; }

private:
    QList<FilePanelRequest> m_requests;
    QList<QStringList> m_answers;
};

/** Keeps the addresses that would have opened in the browser, for the schemes given, while it lives. */
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    explicit UrlCatcher(const QStringList& schemes = { QStringLiteral("https"), QStringLiteral("http") });
    ~UrlCatcher() override;

    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }

private:
    QStringList m_schemes;
};

/** The install host of a test: keeps the packages it is asked to install. */
struct RecordingInstallHost final : DeviceInstallHost
{
    ~RecordingInstallHost() override { leave(); }
    void installOnDevice(const QString& packagePath, QWidget*) override { packages.append(packagePath); }
    QStringList packages;
};

/** The upload window as the welcome view opens it; showDemoForm fills its publish form with a demo app. */
class UploadWindow : public QObject, public SLUploadDelegate
{
    Q_OBJECT
    Q_INTERFACES(SLUploadDelegate)
public:
    UploadWindow();
    ~UploadWindow() override;
    void showDemoForm();
    void closeUpdateWindow() override;
    SLAppInfoViewController* form() const;

    QPointer<SLUploadViewController> controller;
    QPointer<SLUploadWindowController> window;
};

} // namespace ZephTest

/** main() for widget tests, run offscreen. */
#define ZEPH_TEST_MAIN(TestObject)                                                                                     \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        ZephTest::prepareEnvironment();                                                                                \
        QApplication app(argc, argv);                                                                                  \
        QApplication::setQuitOnLastWindowClosed(false);                                                                \
        ZephTest::setUpApplication();                                                                                  \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
