// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/WebOpener.h"

#include "platform/Localization.h"
#include "widgets/Alert.h"
#include "widgets/WebAddressView.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QWidget>

Q_LOGGING_CATEGORY(lcBrowser, "zeph.browser")

bool WebOpener::open(const QUrl& url, QWidget* window, const std::function<void()>& done)
{
    if (url.isValid() && QDesktopServices::openUrl(url)) {
        if (done) {
            done();
        }
        return true;
    }
    const QString address = url.toString();
    qCWarning(lcBrowser).noquote() << "No browser opened" << address;
    AlertRequest request { L("OpenURLFailed"), L("OpenURLFailedInfo"), {}, window != nullptr, window };
    request.accessoryView = new WebAddressView(address, window);
    if (window) {
        request.accessoryView->hide();
        Alert::beginSheet(window, request, window, [done](int) {
            if (done) {
                done();
            }
        });
    } else {
        Alert::runModal(request);
        // A shown alert took the view with it; an answered one left it here.
        if (request.accessoryView) {
            request.accessoryView->deleteLater();
        }
        if (done) {
            done();
        }
    }
    return false;
}
