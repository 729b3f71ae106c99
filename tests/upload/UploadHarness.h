// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "testsupport/GuiTestSupport.h"
#include "upload/SLUploadDelegate.h"
#include "upload/SLUploadViewController.h"
#include "upload/SLUploadWindowController.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

/** The upload window as the welcome view opens it, with the welcome view's closeUpdateWindow. */
class UploadHarness : public QObject, public SLUploadDelegate
{
    Q_OBJECT
    Q_INTERFACES(SLUploadDelegate)
public:
    // The controller gets its begin view and its delegate before view() is asked for, and the
    // window is shown last, with its content in place.
    explicit UploadHarness(const QString& beginView)
    {
        controller = new SLUploadViewController;
        controller->setBeginView(beginView);
        controller->setDelegate(this);
        window = new SLUploadWindowController;
        // Keeps the window alive after close(), so a test can still look at it. The destructor
        // deletes it instead.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->setContentView(controller->view());
        window->showWindow();
    }
    ~UploadHarness() override { delete window; }

    void closeUpdateWindow() override
    {
        ++closeRequests;
        window->close();
    }

    // Guarded pointers: they turn null when the object is deleted elsewhere, and deleting a null
    // window is harmless.
    QPointer<SLUploadViewController> controller;
    QPointer<SLUploadWindowController> window;
    int closeRequests = 0;
};

using UrlCatcher = ZephTest::UrlCatcher;
