// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/FilePanel.h"

#include <QFileDialog>

namespace {
// Turns a request into a Qt file dialog, waits for it and returns the chosen paths, or an empty
// list when it is not accepted. A responder, once set, answers every later call instead and no
// dialog is made.
FilePanel::Responder& responder()
{
    static FilePanel::Responder instance;
    return instance;
}
} // namespace

void FilePanel::setResponder(Responder r)
{
    responder() = std::move(r);
}

QStringList FilePanel::runModal(const FilePanelRequest& request)
{
    if (responder()) {
        return responder()(request);
    }
    QFileDialog dialog(request.window, request.title, request.directory);
    if (request.kind == FilePanelRequest::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.selectFile(request.fileName);
    } else if (request.canChooseDirectories && !request.canChooseFiles) {
        dialog.setFileMode(QFileDialog::Directory);
    } else {
        dialog.setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!request.allowedTypes.isEmpty()) {
        // The types "png" and "jpg" become the single filter "*.png *.jpg", which shows both at
        // once. Without types no filter is set.
        QStringList patterns;
        for (const QString& type : request.allowedTypes) {
            patterns << QStringLiteral("*.%1").arg(type);
        }
        dialog.setNameFilter(patterns.join(' '));
    }
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.selectedFiles();
}
