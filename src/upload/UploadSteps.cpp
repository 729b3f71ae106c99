// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/UploadSteps.h"

#include "platform/Localization.h"
#include "service/DataCheck.h"
#include "upload/UploadForm.h"

// Turns the service's answers into record entries and decisions, and the publish settings into an
// upload request. The prepare answer leaves the flag urlCanbeModified in the record, which is read
// back later to decide whether the short link is checked before the upload. The request is put
// together from UploadForm's parts, and the upload's answer is reduced to success with a short
// link or failure with a text. The record passed in is the only thing changed here.
void UploadSteps::applyPrepareAnswer(QVariantMap& appInfo, const QVariant& data)
{
    // Data that is no map becomes an empty one: the record's other entries stay and the flag
    // becomes "1".
    const QVariantMap answer = data.toMap();
    if (answer.contains(QStringLiteral("shortcutUrl"))) {
        appInfo.insert(QStringLiteral("shortcutUrl"), answer.value(QStringLiteral("shortcutUrl")));
    }
    const QVariant parentApp = answer.value(QStringLiteral("parentApp"));
    if (DataCheck::isValidDictionary(parentApp)) {
        const QVariantMap parent = parentApp.toMap();
        const auto copyParent = [&appInfo, &parent](const QString& from, const QString& to) {
            // A key missing from the answer leaves the record's entry alone; a present one
            // replaces it, even with an empty value.
            if (parent.contains(from)) {
                appInfo.insert(to, parent.value(from));
            }
        };
        copyParent(QStringLiteral("a_password"), QStringLiteral("password"));
        copyParent(QStringLiteral("a_publish_range"), QStringLiteral("publishRange"));
        copyParent(QStringLiteral("a_install_type"), QStringLiteral("installType"));
        copyParent(QStringLiteral("a_description"), QStringLiteral("description"));
        // The app is already known to the service, so its link is not open to choice and no check
        // is made.
        appInfo.insert(QStringLiteral("urlCanbeModified"), QStringLiteral("0"));
    } else {
        appInfo.insert(QStringLiteral("urlCanbeModified"), QStringLiteral("1"));
    }
}

bool UploadSteps::shortcutCanBeModified(const QVariantMap& appInfo)
{
    bool ok = false;
    const int canModify = appInfo.value(QStringLiteral("urlCanbeModified")).toInt(&ok);
    // A missing or unreadable flag counts as no, so a record that never took a prepare answer
    // skips the check.
    return ok && canModify == 1;
}

bool UploadSteps::shortcutTaken(const QVariant& data)
{
    return DataCheck::isValidString(data.toMap().value(QStringLiteral("appKey")));
}

UploadRequest UploadSteps::request(const QVariantMap& settings, const QString& filePath)
{
    UploadRequest request;
    request.fields = UploadForm::fields(settings);
    request.fileName = UploadForm::fileName(filePath);
    // Needs the file name set just above.
    request.contentType = UploadForm::contentType(request.fileName);
    request.url = UploadForm::endpoint();
    request.filePath = filePath;
    request.fileFieldName = QStringLiteral("file");
    return request;
}

UploadSteps::Outcome UploadSteps::outcome(const QVariantMap& answer, const QString& error)
{
    Outcome result;
    // An error outweighs the answer, even one whose code is 0; the answer then only supplies the
    // message.
    if (!error.isEmpty()) {
        const QVariant message = answer.value(QStringLiteral("message"));
        // Without a message from the service the failure tells what went wrong on the way.
        result.text = QStringLiteral("%1：%2").arg(
            L("PublishFail"), DataCheck::isValidString(message) ? message.toString() : error);
        return result;
    }
    bool ok = false;
    const int code = answer.value(QStringLiteral("code")).toInt(&ok);
    // toInt() gives 0 for a missing code as well, so ok must be tested too or an unreadable answer
    // would pass as success.
    if (!ok || code != 0) {
        result.text = answer.value(QStringLiteral("message")).toString();
        if (!ok && result.text.isEmpty()) {
            result.text = QStringLiteral("%1：%2").arg(L("PublishFail"), L("UploadBadAnswer"));
        }
        return result;
    }
    result.succeeded = true;
    // Missing levels give an empty short link, and the upload still counts as succeeded.
    result.shortcut = answer.value(QStringLiteral("data")).toMap().value(QStringLiteral("appShortcutUrl")).toString();
    return result;
}
