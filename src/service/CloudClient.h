// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "service/CloudClientRequest.h"
#include "service/ServiceReply.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

/**
 * @brief The service client: one operation per API method of the service.
 *
 * Usage: keep a fresh client per request in a member of your own and give it a completion
 * target with the names of two of its invokable operations (slots or Q_INVOKABLE):
 *
 * @code
 *   std::unique_ptr<CloudClient> m_cloudClient;
 *   ...
 *   m_cloudClient = CloudClient::getInstance();   // drops (and silences) any earlier request
 *   m_cloudClient->prepareUploadWithPackageName(packageName, "ios", uid,
 *                                               this, "prepareUploadSuccess", "prepareUploadError");
 *   ...
 *   Q_INVOKABLE void prepareUploadSuccess(const QVariant& data);        // the answer's "data"
 *   Q_INVOKABLE void prepareUploadError(const QVariantMap& failure);    // "code", "message"
 * @endcode
 *
 * A completion operation takes either one argument (the value) or two (the value and the
 * `CloudClient*` that delivered it); the first parameter may be declared `QVariant` or
 * `QVariantMap`. Operations with another number of parameters are never called. Each
 * operation returns at once; the answer arrives later on the main thread. A target that is
 * destroyed before the answer is not called; destroying the client aborts its request and
 * calls nothing. A completion operation may replace (and so destroy) the client that calls it.
 *
 * Typed calls take a completion instead, which gets the whole ServiceReply (data, refusal, or
 * why nothing came, with the proxy's failure in it):
 *
 * @code
 *   m_cloudClient->loginWithEmail(email, password, [this](const ServiceReply& reply) { ... });
 * @endcode
 *
 * The name-based operations are a thin adapter over the typed ones. One request per client at
 * a time: take a new client for every request.
 */
class CloudClient final : public QObject, public CloudClientRequestDelegate
{
    Q_OBJECT

public:
    /** One form field of an operation: from an argument (by index) or a fixed value. */
    struct Field
    {
        const char* name;
        int argument; ///< index into the operation's arguments; -1 for a fixed value
        const char* fixedValue; ///< used when argument is -1
    };

    /** One row of the operation table. */
    struct Operation
    {
        const char* name; ///< e.g. "loginWithEmail"
        const char* path; ///< API method path, e.g. "user/login"
        int argumentCount; ///< arguments before the completion target
        QList<Field> fields; ///< form fields in the order they are collected
    };

    /** Every API operation of the service, in table order. */
    static const QList<Operation>& operations();
    /** The table row named @p name, or nullptr. */
    static const Operation* operation(const QString& name);

    /** A new client with its own request object; there is no shared instance. */
    static std::unique_ptr<CloudClient> getInstance();

    explicit CloudClient(QObject* parent = nullptr);
    ~CloudClient() override;

    /** The owned request object (its delegate is this client). */
    CloudClientRequest* client() const;

    /** Receives the reply of a typed call; it may destroy the client that calls it. */
    using Completion = std::function<void(const ServiceReply&)>;

    /**
     * Starts the operation @p name of the table with its @p arguments as text; @p done gets
     * the reply. Returns false (and sends nothing) for an unknown name or a wrong number of
     * arguments.
     */
    bool call(const QString& name, const QStringList& arguments, Completion done);

    // Typed operations called by the program.
    void loginWithEmail(const QString& email, const QString& password, Completion done);
    void registWithUserName(const QString& userName, const QString& email, const QString& password, Completion done);
    void findPasswordWithEmail(const QString& email, Completion done);
    void prepareUploadWithPackageName(
        const QString& packageName, const QString& type, const QString& userKey, Completion done);
    void getApplicationKeyByShortcut(const QString& shortcut, Completion done);
    void checkNewestVersion(const QString& version, Completion done);
    void setLaunchLogWithDelegate(Completion done);
    void setFirstLaunchWithDelegate(Completion done);

    /**
     * Starts the operation @p name of the table with its @p arguments as text, in the
     * operation's argument order. Returns false (and sends nothing) for an unknown name or a
     * wrong number of arguments.
     */
    bool callOperation(const QString& name, const QStringList& arguments, QObject* target, const QByteArray& success,
        const QByteArray& failure);

    // CloudClientRequestDelegate: pass the result on to the completion target.
    void finish(const QVariantMap& context, const QVariant& data) override;
    void finishError(const QVariantMap& context, const QVariantMap& failure) override;
    void finishReply(const QVariantMap& context, const ServiceReply& reply) override;

    // Operations called by the program.
    void loginWithEmail(const QString& email, const QString& password, QObject* target, const QByteArray& success,
        const QByteArray& failure);
    void registWithUserName(const QString& userName, const QString& email, const QString& password, QObject* target,
        const QByteArray& success, const QByteArray& failure);
    void findPasswordWithEmail(
        const QString& email, QObject* target, const QByteArray& success, const QByteArray& failure);
    void prepareUploadWithPackageName(const QString& packageName, const QString& type, const QString& userKey,
        QObject* target, const QByteArray& success, const QByteArray& failure);
    void getApplicationKeyByShortcut(
        const QString& shortcut, QObject* target, const QByteArray& success, const QByteArray& failure);
    void checkNewestVersion(
        const QString& version, QObject* target, const QByteArray& success, const QByteArray& failure);
    void setLaunchLogWithDelegate(QObject* target, const QByteArray& success, const QByteArray& failure);
    void setFirstLaunchWithDelegate(QObject* target, const QByteArray& success, const QByteArray& failure);

    // Further operations of the service API.
    void getConfigConstants(QObject* target, const QByteArray& success, const QByteArray& failure);
    void userLogoutWithUId(const QString& uid, QObject* target, const QByteArray& success, const QByteArray& failure);
    void listAllUserOffCellByPage(qint32 page, QObject* target, const QByteArray& success, const QByteArray& failure);
    void listAllUserOffCellByKeyword(
        const QString& keyword, qint32 page, QObject* target, const QByteArray& success, const QByteArray& failure);
    void listRecommendWithUId(
        const QString& uid, QObject* target, const QByteArray& success, const QByteArray& failure);
    void getNewJoinedUserNumberWithMaxUId(
        const QString& maxUid, QObject* target, const QByteArray& success, const QByteArray& failure);
    void getAllUserCountOfCellwithDelegate(QObject* target, const QByteArray& success, const QByteArray& failure);
    void contactAddWithUId1(const QString& uid1, const QString& uid2, QObject* target, const QByteArray& success,
        const QByteArray& failure);
    void contactRemoveWithUid1(const QString& uid1, const QString& uid2, QObject* target, const QByteArray& success,
        const QByteArray& failure);
    void contactListWithUid(const QString& uid, QObject* target, const QByteArray& success, const QByteArray& failure);
    void sendMobileValidCode(const QString& mobile, const QString& token, QObject* target, const QByteArray& success,
        const QByteArray& failure);
    void userLoginWithMobile(const QString& mobile, const QString& validCode, QObject* target,
        const QByteArray& success, const QByteArray& failure);
    void reportAddWithUID(const QString& uid, const QString& content, const QString& contact, QObject* target,
        const QByteArray& success, const QByteArray& failure);
    void searchApplicationWithName(
        const QString& name, qint64 page, QObject* target, const QByteArray& success, const QByteArray& failure);
    void getApplicationInfoWithKey(const QString& appKey, const QString& userKey, QObject* target,
        const QByteArray& success, const QByteArray& failure);
    void getApplicationHistoryVersionWithKey(
        const QString& appKey, qint64 page, QObject* target, const QByteArray& success, const QByteArray& failure);
    void getApplicationCommentsWithKey(const QString& appKey, const QString& userKey, qint64 page, QObject* target,
        const QByteArray& success, const QByteArray& failure);
    void sendApplicationCommentWithKey(const QString& appKey, const QString& userKey, const QString& content,
        const QList<QImage>& images, QObject* target, const QByteArray& success, const QByteArray& failure);
    void updateApplicationInfoWithAppKey(const QString& appKey, const QString& column, const QString& value,
        const QString& userKey, QObject* target, const QByteArray& success, const QByteArray& failure);
    void listMyPublishedAppWithUserKey(
        const QString& userKey, qint64 page, QObject* target, const QByteArray& success, const QByteArray& failure);
    void listFollowedAppWithUserKey(
        const QString& userKey, qint64 page, QObject* target, const QByteArray& success, const QByteArray& failure);
    void followAppWithUserKey(const QString& userKey, const QString& appKey, QObject* target, const QByteArray& success,
        const QByteArray& failure);
    void unfollowAppWithUserKey(const QString& userKey, const QString& appKey, QObject* target,
        const QByteArray& success, const QByteArray& failure);
    void deleteScreenshotWithKey(const QString& screenshotKey, const QString& appKey, QObject* target,
        const QByteArray& success, const QByteArray& failure);
    void syncAppStoreWithAppKey(const QString& appKey, const QString& userKey, QObject* target,
        const QByteArray& success, const QByteArray& failure);

private:
    void pass(const QVariantMap& context, const char* selectorKey, const QVariant& value);
    /** The completion that passes a reply on to @p target's operations named @p success and @p failure. */
    Completion byName(QObject* target, const QByteArray& success, const QByteArray& failure);

    std::unique_ptr<CloudClientRequest> m_client;
    Completion m_completion;
};
