// SPDX-License-Identifier: GPL-3.0-or-later
#include "testsupport/GuiTestSupport.h"

#include "upload/SLAppInfoViewController.h"
#include "upload/SLUploadViewController.h"
#include "upload/SLUploadWindowController.h"

#include <QDesktopServices>

namespace ZephTest {

AlertRecorder::AlertRecorder()
{
    // The lambda holds this object's address, so it must be taken out again before the recorder
    // goes. The request is kept before the answer is picked: with one code queued and two alerts
    // raised, the first gets the queued code and the second the first button.
    Alert::setResponder([this](const AlertRequest& request) {
        m_alerts.append(request);
        return m_answers.isEmpty() ? Alert::FirstButtonReturn : m_answers.takeFirst();
    });
}

AlertRecorder::~AlertRecorder()
{
    // An empty responder goes in, not the one installed earlier, so recorders do not nest.
    Alert::setResponder({});
}

FilePanelRecorder::FilePanelRecorder()
{
    FilePanel::setResponder([this](const FilePanelRequest& request) {
        m_requests.append(request);
        return m_answers.isEmpty() ? QStringList() : m_answers.takeFirst();
    });
}

FilePanelRecorder::~FilePanelRecorder()
{
    FilePanel::setResponder({});
}

UrlCatcher::UrlCatcher(const QStringList& schemes)
    : m_schemes(schemes)
{
    for (const QString& scheme : m_schemes) {
        // The handler is called by name through the meta-object, so open() must stay a slot that
        // takes one QUrl.
        QDesktopServices::setUrlHandler(scheme, this, "open");
    }
}

UrlCatcher::~UrlCatcher()
{
    for (const QString& scheme : m_schemes) {
        QDesktopServices::unsetUrlHandler(scheme);
    }
}

UploadWindow::UploadWindow()
{
    controller = new SLUploadViewController;
    controller->setBeginView("1");
    controller->setDelegate(this);
    window = new SLUploadWindowController;
    // Closing only hides the window, so a test can still look at it afterwards; the destructor
    // deletes it.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setContentView(controller->view());
    window->showWindow();
}

UploadWindow::~UploadWindow()
{
    delete window;
}

void UploadWindow::showDemoForm()
{
    controller->appInfo() = { { "appName", "DemoApp" }, { "packageName", "org.zeph.demo" }, { "appVersion", "2.1" },
        { "appBuild", "305" }, { "fileSize", "1.50MB" }, { "createdDate", "2026-03-05 14:07" },
        { "shortcutUrl", "demo" }, { "urlCanbeModified", "1" } };
    controller->showApplicationInfo();
}

// Called through the delegate interface set in the constructor.
void UploadWindow::closeUpdateWindow()
{
    window->close();
}

SLAppInfoViewController* UploadWindow::form() const
{
    return controller->appInfoViewController();
}

} // namespace ZephTest
