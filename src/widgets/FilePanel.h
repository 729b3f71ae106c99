// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

/** @brief An open or save panel: what it asks for. */
struct FilePanelRequest
{
    enum Kind { Open, Save };
    Kind kind = Open;
    QString title;
    QString directory;
    QString fileName; ///< proposed name (save panels)
    QStringList allowedTypes; ///< file extensions without the dot; empty means any
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
    QPointer<QWidget> window;
};

/**
 * @brief Open and save panels. The answer is the chosen paths, empty when cancelled.
 * Tests install a responder that answers without showing anything.
 */
class FilePanel final
{
public:
    using Responder = std::function<QStringList(const FilePanelRequest&)>;
    static QStringList runModal(const FilePanelRequest& request);
    static void setResponder(Responder responder);
};
