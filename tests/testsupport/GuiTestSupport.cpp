// SPDX-License-Identifier: GPL-3.0-or-later
#include "testsupport/GuiTestSupport.h"

#include <QDesktopServices>

namespace ZephTest {

AlertRecorder::AlertRecorder()
{
    Alert::setResponder([this](const AlertRequest& request) {
        m_alerts.append(request);
        return m_answers.isEmpty() ? Alert::FirstButtonReturn : m_answers.takeFirst();
    });
}

AlertRecorder::~AlertRecorder()
{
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
        QDesktopServices::setUrlHandler(scheme, this, "open");
    }
}

UrlCatcher::~UrlCatcher()
{
    for (const QString& scheme : m_schemes) {
        QDesktopServices::unsetUrlHandler(scheme);
    }
}

} // namespace ZephTest
