// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/CloudClient.h"

#include <QMetaMethod>
#include <QPointer>
#include <QThread>
#include <utility>

namespace {
using F = CloudClient::Field;
// Marks a field whose value stands in the table itself. Argument indexes start at 0, so -1 cannot
// be mistaken for one.
constexpr int kFixed = -1;

// The API of the service as data: operation, method path, number of arguments before the
// completion target, and the form fields in the order they are collected (each from an
// argument by index, or a fixed value).
const QList<CloudClient::Operation> kOperations = {
    { "loginWithEmail", "user/login", 2, { F { "email", 0, nullptr }, F { "password", 1, nullptr } } },
    { "registWithUserName", "user/register", 3,
        { F { "email", 1, nullptr }, F { "name", 0, nullptr }, F { "password", 2, nullptr } } },
    { "findPasswordWithEmail", "user/forgetPassword", 1, { F { "email", 0, nullptr } } },
    { "prepareUploadWithPackageName", "app/uploadPrepare", 3,
        { F { "packageName", 0, nullptr }, F { "type", 1, nullptr }, F { "uKey", 2, nullptr } } },
    { "getApplicationKeyByShortcut", "app/getAppKeyByShortcut", 1, { F { "shortcut", 0, nullptr } } },
    { "checkNewestVersion", "desktop/checkNewestVersion", 1,
        { F { "releaseno", 0, nullptr }, F { "type", kFixed, "mac" } } },
    { "setLaunchLogWithDelegate", "desktop/launchLog", 0, { F { "type", kFixed, "mac" } } },
    { "setFirstLaunchWithDelegate", "desktop/firstLaunch", 0, { F { "type", kFixed, "mac" } } },
    { "getConfigConstants", "config/constants", 0, {} },
    { "userLogoutWithUId", "user/logout", 1, { F { "uId", 0, nullptr } } },
    { "listAllUserOffCellByPage", "user/listAll", 1, { F { "page", 0, nullptr } } },
    { "listAllUserOffCellByKeyword", "user/listAll", 2, { F { "page", 1, nullptr }, F { "keyword", 0, nullptr } } },
    { "listRecommendWithUId", "user/getRecommend", 1, { F { "uId", 0, nullptr } } },
    { "getNewJoinedUserNumberWithMaxUId", "user/newNumber", 1, { F { "uId", 0, nullptr } } },
    { "getAllUserCountOfCellwithDelegate", "user/allCount", 0, { F { "x", kFixed, "x" } } },
    { "contactAddWithUId1", "contact/add", 2, { F { "uId1", 0, nullptr }, F { "uId2", 1, nullptr } } },
    { "contactRemoveWithUid1", "contact/remove", 2, { F { "uId1", 0, nullptr }, F { "uId2", 1, nullptr } } },
    { "contactListWithUid", "contact/listAll", 1, { F { "uId", 0, nullptr } } },
    { "sendMobileValidCode", "user/sendMobileValidCode", 2, { F { "mobile", 0, nullptr }, F { "token", 1, nullptr } } },
    { "userLoginWithMobile", "user/login", 2, { F { "mobile", 0, nullptr }, F { "validCode", 1, nullptr } } },
    { "reportAddWithUID", "report/add", 3,
        { F { "content", 1, nullptr }, F { "uId", 0, nullptr }, F { "phone", 2, nullptr } } },
    { "searchApplicationWithName", "app/search", 2, { F { "page", 1, nullptr }, F { "keyword", 0, nullptr } } },
    { "getApplicationInfoWithKey", "app/view", 2, { F { "aKey", 0, nullptr }, F { "uKey", 1, nullptr } } },
    { "getApplicationHistoryVersionWithKey", "app/listAllHistoryVersions", 2,
        { F { "aKey", 0, nullptr }, F { "page", 1, nullptr } } },
    { "getApplicationCommentsWithKey", "app/listAllComments", 3,
        { F { "aKey", 0, nullptr }, F { "uKey", 1, nullptr }, F { "page", 2, nullptr } } },
    { "sendApplicationCommentWithKey", "app/addComment", 3,
        { F { "aKey", 0, nullptr }, F { "uKey", 1, nullptr }, F { "content", 2, nullptr } } },
    { "updateApplicationInfoWithAppKey", "app/update", 4,
        { F { "aKey", 0, nullptr }, F { "column", 1, nullptr }, F { "value", 2, nullptr }, F { "uKey", 3, nullptr } } },
    { "listMyPublishedAppWithUserKey", "user/listMyPublished", 2,
        { F { "uKey", 0, nullptr }, F { "page", 1, nullptr } } },
    { "listFollowedAppWithUserKey", "user/listFollowedApps", 2,
        { F { "uKey", 0, nullptr }, F { "page", 1, nullptr } } },
    { "followAppWithUserKey", "user/followApp", 2, { F { "uKey", 0, nullptr }, F { "aKey", 1, nullptr } } },
    { "unfollowAppWithUserKey", "user/unfollowApp", 2, { F { "uKey", 0, nullptr }, F { "aKey", 1, nullptr } } },
    { "deleteScreenshotWithKey", "app/removeScreenshot", 2, { F { "iKey", 0, nullptr }, F { "aKey", 1, nullptr } } },
    { "syncAppStoreWithAppKey", "app/syncAppStore", 2, { F { "aKey", 0, nullptr }, F { "uKey", 1, nullptr } } },
};

/** The first operation of @p target named @p name that takes one or two arguments. */
QMetaMethod findOperation(const QObject* target, const QByteArray& name)
{
    // The method list starts with those inherited from the base classes, so an inherited method of
    // the same name and a fitting parameter count is found before the target's own.
    const QMetaObject* meta = target->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        // Overloads with no parameter or with three and more are passed over, since invoke() can
        // supply only the value and the client.
        if (method.name() == name && (method.parameterCount() == 1 || method.parameterCount() == 2)) {
            return method;
        }
    }
    // A default-made QMetaMethod is invalid, which is how pass() learns that nothing matched.
    return {};
}

/** Calls @p method of @p target with @p value, converted to its first parameter's type, and @p client. */
void invoke(QObject* target, const QMetaMethod& method, const QVariant& value, CloudClient* client)
{
    // The declared type of the first parameter decides how the value travels: a QVariant parameter
    // takes it unchanged, another type needs a conversion first.
    const int type = method.parameterType(0);
    QVariant argument = value;
    if (type != QMetaType::QVariant && argument.metaType().id() != type) {
        // A map handed to a QVariantMap parameter skips this, as the types already agree. A
        // missing value meant for a QVariantMap does not convert, and the operation gets an empty
        // map instead.
        if (!argument.convert(QMetaType(type))) {
            argument = QVariant(QMetaType(type)); // an absent value arrives default-made
        }
    }
    // The meta-call reads this pointer as the address of an object of the parameter's type. For
    // QVariant that is the variant itself, for other types the value held inside it; passing the
    // variant's address for a map would make the callee read the wrong object.
    void* first = type == QMetaType::QVariant ? static_cast<void*>(&argument) : argument.data();
    // The type names must outlive the call: QGenericArgument keeps only the pointer.
    const QByteArray firstType = method.parameterTypeName(0);
    const QGenericArgument arg0(firstType.constData(), first);
    if (method.parameterCount() == 1) {
        // A direct call finishes before this function returns, so the pointers into the local
        // argument stay valid for as long as the operation uses them.
        method.invoke(target, Qt::DirectConnection, arg0);
        return;
    }
    // Pointer parameters are passed by the address of a pointer variable, so both forms need a
    // variable of their own. The assignment to QObject* converts the type properly, which a cast
    // through void* would not do.
    CloudClient* asClient = client;
    QObject* asObject = client;
    const QByteArray secondType = method.parameterTypeName(1);
    // The comparison is on the type's spelling in the target's meta-object. A target that declares
    // QObject* need not know the client's class.
    const bool wantsObject = secondType == "QObject*";
    void* second = wantsObject ? static_cast<void*>(&asObject) : static_cast<void*>(&asClient);
    method.invoke(target, Qt::DirectConnection, arg0, QGenericArgument(secondType.constData(), second));
}
} // namespace

const QList<CloudClient::Operation>& CloudClient::operations()
{
    // The table is a constant at file scope, so the reference, and the row pointers from
    // operation(), stay good while the program runs.
    return kOperations;
}

const CloudClient::Operation* CloudClient::operation(const QString& name)
{
    // Compares whole names, case included: "loginWithEmail" is found, "loginwithemail" is not.
    // Names have to stay unique in the table, because the first match wins.
    for (const Operation& op : kOperations) {
        if (name == QLatin1String(op.name)) {
            return &op;
        }
    }
    return nullptr;
}

std::unique_ptr<CloudClient> CloudClient::getInstance()
{
    // Storing the result in the member that holds the previous client destroys that one, and its
    // destructor cancels the request it had under way.
    return std::make_unique<CloudClient>();
}

CloudClient::CloudClient(QObject* parent)
    : QObject(parent)
    , m_client(std::make_unique<CloudClientRequest>())
{
    // The request object reports back through this delegate and the three member pointers below.
    // They name virtual functions of the delegate interface, so calls through them arrive in this
    // class's overrides.
    m_client->delegate = this;
    m_client->finishSelector = &CloudClientRequestDelegate::finish;
    m_client->finishErrorSelector = &CloudClientRequestDelegate::finishError;
    // Typed completions depend on this one: finishReply() is the place where m_completion is run.
    m_client->replySelector = &CloudClientRequestDelegate::finishReply;
}

CloudClient::~CloudClient()
{
    // Cancelled here, while the client is still whole. The request object itself goes later, with
    // the members, and until then it has this client as its delegate.
    m_client->cancel();
}

CloudClientRequest* CloudClient::client() const
{
    // Ownership stays with the client; the pointer is good only as long as the client lives.
    return m_client.get();
}

bool CloudClient::call(const QString& name, const QStringList& arguments, Completion done)
{
    // Both checks come before anything is changed, so a refused call leaves a completion stored by
    // an earlier call in place.
    const Operation* op = operation(name);
    // The count check also guards the argument lookup below: every index in the table is smaller
    // than its row's argument count. A new row must keep to that.
    if (!op || arguments.size() != op->argumentCount) {
        return false;
    }
    // A QVariantMap is sorted by key, so the table's field order does not carry over into the
    // form, and a field name used twice in a row would keep only the last value.
    QVariantMap form;
    for (const Field& field : op->fields) {
        // For checkNewestVersion with "1.2", the first field takes argument 0 and gives releaseno
        // = "1.2"; the second is fixed and gives type = "mac".
        form.insert(QLatin1String(field.name),
            field.argument == kFixed ? QString::fromLatin1(field.fixedValue) : arguments.at(field.argument));
    }
    // Stored before the request starts, so that it is in place whenever the reply comes. It
    // replaces a completion still waiting from an earlier call, which would then never run; hence
    // one request per client.
    m_completion = std::move(done);
    // No completion target: the reply goes to m_completion (see finishReply).
    m_client->callMethodWithMod(QLatin1String(op->path), std::nullopt, form, {}, {}, {}, nullptr, {}, {});
    // True means that the request was handed over, not that it succeeded; the outcome comes
    // through the completion.
    return true;
}

// Turns the two operation names into a completion and goes the typed way. The reply then runs
// through finishReply(), the completion from byName(), finish() or finishError(), and at last
// pass(), which calls the target.
bool CloudClient::callOperation(const QString& name, const QStringList& arguments, QObject* target,
    const QByteArray& success, const QByteArray& failure)
{
    return call(name, arguments, byName(target, success, failure));
}

CloudClient::Completion CloudClient::byName(QObject* target, const QByteArray& success, const QByteArray& failure)
{
    // The context uses the request object's own keys, so pass() reads it the same way whether it
    // was built here or came from the request. The QPointer becomes null when the target is
    // destroyed.
    const QVariantMap context {
        { QLatin1String(CloudClientRequest::kContextTarget), QVariant::fromValue(QPointer<QObject>(target)) },
        { QLatin1String(CloudClientRequest::kContextSuccess), success },
        { QLatin1String(CloudClientRequest::kContextFailure), failure },
    };
    // The completion is kept in this client's m_completion and started from its finishReply(), so
    // the captured client exists when it begins. The target may destroy the client during the
    // call, so nothing here may use it afterwards.
    return [this, context](const ServiceReply& reply) {
        // Only an answer reaches the success operation; every other kind of reply goes to the
        // failure operation as a map.
        if (reply.kind == ServiceReply::Kind::Answer) {
            finish(context, reply.data);
        } else {
            finishError(context, reply.failureRecord());
        }
    };
}

void CloudClient::finishReply(const QVariantMap& context, const ServiceReply& reply)
{
    // call() passes neither a target nor a success name, and that marks a typed call. Testing the
    // target alone would not do: a named target destroyed in the meantime reads as null too, but
    // its success name is still there.
    const bool typed = !context.value(QLatin1String(CloudClientRequest::kContextTarget)).value<QPointer<QObject>>()
        && context.value(QLatin1String(CloudClientRequest::kContextSuccess)).toByteArray().isEmpty();
    // Replies with a named target take the base class's way, and so does a further reply after the
    // completion has been taken out.
    if (!typed || !m_completion) {
        CloudClientRequestDelegate::finishReply(context, reply);
        return;
    }
    // Moved out first: the completion may start the next call on this client, or destroy it.
    const Completion done = std::exchange(m_completion, nullptr);
    // The local copy keeps the function and its captures alive even when the completion destroys
    // this client. No member may be touched after this call.
    done(reply);
}

void CloudClient::finish(const QVariantMap& context, const QVariant& data)
{
    // Success and failure differ only in the context key under which the operation's name is
    // looked up.
    pass(context, CloudClientRequest::kContextSuccess, data);
}

void CloudClient::finishError(const QVariantMap& context, const QVariantMap& failure)
{
    pass(context, CloudClientRequest::kContextFailure, failure);
}

// Delivers a value to the target operation whose name the context holds under the given key. The
// name is resolved only now, when the reply is in, so a misspelt one shows up as a missing call
// and not as an error at the start.
void CloudClient::pass(const QVariantMap& context, const char* selectorKey, const QVariant& value)
{
    const QPointer<QObject> target
        = context.value(QLatin1String(CloudClientRequest::kContextTarget)).value<QPointer<QObject>>();
    if (!target) {
        return; // destroyed before its answer
    }
    const QMetaMethod method = findOperation(target, context.value(QLatin1String(selectorKey)).toByteArray());
    // An unknown name, or one whose overloads all have the wrong number of parameters, ends here
    // and the value is dropped.
    if (!method.isValid()) {
        return;
    }
    // In the target's own thread the operation runs at once, before pass() returns. It may destroy
    // this client, so the branch leaves without using a member again.
    if (target->thread() == QThread::currentThread()) {
        invoke(target, method, value, this);
        return;
    }
    // The queued call may run after this client is gone. The pointer is then null, and an
    // operation with two parameters gets a null client along with its value.
    QPointer<CloudClient> self(this);
    // Queued to the target's thread, so its operation runs there and needs that thread's event
    // loop. The method and value are captured by copy, because the context may be gone by then.
    QMetaObject::invokeMethod(
        target,
        [target, method, value, self] {
            if (target) {
                invoke(target, method, value, self);
            }
        },
        Qt::QueuedConnection);
}

// Each operation hands its arguments, as text in argument order, to the table.

void CloudClient::loginWithEmail(const QString& email, const QString& password, Completion done)
{
    // The result of call() can be ignored here and in the operations below: the name and the
    // number of arguments are fixed in the code and agree with the table. Changing a row means
    // changing its operations as well.
    call(QStringLiteral("loginWithEmail"), { email, password }, std::move(done));
}

void CloudClient::registWithUserName(
    const QString& userName, const QString& email, const QString& password, Completion done)
{
    // The position decides the form field: the table takes email from index 1 and name from index
    // 0. Reordering this list alone would send the user name as the email.
    call(QStringLiteral("registWithUserName"), { userName, email, password }, std::move(done));
}

void CloudClient::findPasswordWithEmail(const QString& email, Completion done)
{
    call(QStringLiteral("findPasswordWithEmail"), { email }, std::move(done));
}

void CloudClient::prepareUploadWithPackageName(
    const QString& packageName, const QString& type, const QString& userKey, Completion done)
{
    call(QStringLiteral("prepareUploadWithPackageName"), { packageName, type, userKey }, std::move(done));
}

void CloudClient::getApplicationKeyByShortcut(const QString& shortcut, Completion done)
{
    call(QStringLiteral("getApplicationKeyByShortcut"), { shortcut }, std::move(done));
}

void CloudClient::checkNewestVersion(const QString& version, Completion done)
{
    // Only the version is passed; the table adds the fixed type field.
    call(QStringLiteral("checkNewestVersion"), { version }, std::move(done));
}

void CloudClient::setLaunchLogWithDelegate(Completion done)
{
    // The empty list matches the row's count of 0, so the form holds just the fixed field.
    call(QStringLiteral("setLaunchLogWithDelegate"), {}, std::move(done));
}

void CloudClient::setFirstLaunchWithDelegate(Completion done)
{
    call(QStringLiteral("setFirstLaunchWithDelegate"), {}, std::move(done));
}

// Uses the same table row as the typed overload; only the way back differs, through operations
// named on the target. The same holds for the pairs that follow, up to
// setFirstLaunchWithDelegate().
void CloudClient::loginWithEmail(const QString& email, const QString& password, QObject* target,
    const QByteArray& success, const QByteArray& failure)
{
    callOperation(QStringLiteral("loginWithEmail"), { email, password }, target, success, failure);
}

void CloudClient::registWithUserName(const QString& userName, const QString& email, const QString& password,
    QObject* target, const QByteArray& success, const QByteArray& failure)
{
    callOperation(QStringLiteral("registWithUserName"), { userName, email, password }, target, success, failure);
}

void CloudClient::findPasswordWithEmail(
    const QString& email, QObject* target, const QByteArray& success, const QByteArray& failure)
{
    callOperation(QStringLiteral("findPasswordWithEmail"), { email }, target, success, failure);
}

void CloudClient::prepareUploadWithPackageName(const QString& packageName, const QString& type, const QString& userKey,
    QObject* target, const QByteArray& success, const QByteArray& failure)
{
    callOperation(
        QStringLiteral("prepareUploadWithPackageName"), { packageName, type, userKey }, target, success, failure);
}

void CloudClient::getApplicationKeyByShortcut(
    const QString& shortcut, QObject* target, const QByteArray& success, const QByteArray& failure)
{
    callOperation(QStringLiteral("getApplicationKeyByShortcut"), { shortcut }, target, success, failure);
}

void CloudClient::checkNewestVersion(
    const QString& version, QObject* target, const QByteArray& success, const QByteArray& failure)
{
    callOperation(QStringLiteral("checkNewestVersion"), { version }, target, success, failure);
}

void CloudClient::setLaunchLogWithDelegate(QObject* target, const QByteArray& success, const QByteArray& failure)
{
    callOperation(QStringLiteral("setLaunchLogWithDelegate"), {}, target, success, failure);
}

void CloudClient::setFirstLaunchWithDelegate(QObject* target, const QByteArray& success, const QByteArray& failure)
{
    callOperation(QStringLiteral("setFirstLaunchWithDelegate"), {}, target, success, failure);
}

void CloudClient::getConfigConstants(QObject* target, const QByteArray& success, const QByteArray& failure)
{
    // This row has neither arguments nor fields, so the form goes out empty.
    callOperation(QStringLiteral("getConfigConstants"), {}, target, success, failure);
}

void CloudClient::userLogoutWithUId(
    const QString& uid, QObject* target, const QByteArray& success, const QByteArray& failure)
{
    callOperation(QStringLiteral("userLogoutWithUId"), { uid }, target, success, failure);
}

void CloudClient::listAllUserOffCellByPage(
    qint32 page, QObject* target, const QByteArray& success, const QByteArray& failure)
{
    // Numbers travel as decimal text, so page 3 becomes "3". This operation and the keyword search
    // below share one API path and differ in the keyword field.
    callOperation(QStringLiteral("listAllUserOffCellByPage"), { QString::number(page) }, target, success, failure);
}

void CloudClient::listAllUserOffCellByKeyword(
    const QString& keyword, qint32 page, QObject* target, const QByteArray& success, const QByteArray& failure)
{
    // The keyword is argument 0 and the page argument 1, while the table lists the page field
    // first; the indexes there undo the difference.
    callOperation(
        QStringLiteral("listAllUserOffCellByKeyword"), { keyword, QString::number(page) }, target, success, failure);
}

void CloudClient::listRecommendWithUId(
    const QString& uid, QObject* target, const QByteArray& success, const QByteArray& failure)
{
    callOperation(QStringLiteral("listRecommendWithUId"), { uid }, target, success, failure);
}

void CloudClient::getNewJoinedUserNumberWithMaxUId(
    const QString& maxUid, QObject* target, const QByteArray& success, const QByteArray& failure)
{
    // The highest id is sent in the plain uId field, like the id in listRecommendWithUId(); the
    // API path tells the two requests apart.
    callOperation(QStringLiteral("getNewJoinedUserNumberWithMaxUId"), { maxUid }, target, success, failure);
}

void CloudClient::getAllUserCountOfCellwithDelegate(
    QObject* target, const QByteArray& success, const QByteArray& failure)
{
    callOperation(QStringLiteral("getAllUserCountOfCellwithDelegate"), {}, target, success, failure);
}

void CloudClient::contactAddWithUId1(
    const QString& uid1, const QString& uid2, QObject* target, const QByteArray& success, const QByteArray& failure)
{
    // The two ids go to uId1 and uId2 by position, and both are strings, so the compiler would not
    // notice them being swapped.
    callOperation(QStringLiteral("contactAddWithUId1"), { uid1, uid2 }, target, success, failure);
}

void CloudClient::contactRemoveWithUid1(
    const QString& uid1, const QString& uid2, QObject* target, const QByteArray& success, const QByteArray& failure)
{
    callOperation(QStringLiteral("contactRemoveWithUid1"), { uid1, uid2 }, target, success, failure);
}

void CloudClient::contactListWithUid(
    const QString& uid, QObject* target, const QByteArray& success, const QByteArray& failure)
{
    callOperation(QStringLiteral("contactListWithUid"), { uid }, target, success, failure);
}

void CloudClient::sendMobileValidCode(
    const QString& mobile, const QString& token, QObject* target, const QByteArray& success, const QByteArray& failure)
{
    callOperation(QStringLiteral("sendMobileValidCode"), { mobile, token }, target, success, failure);
}

void CloudClient::userLoginWithMobile(const QString& mobile, const QString& validCode, QObject* target,
    const QByteArray& success, const QByteArray& failure)
{
    // Goes to the same API path as the email login; the service sees the fields mobile and
    // validCode in place of email and password.
    callOperation(QStringLiteral("userLoginWithMobile"), { mobile, validCode }, target, success, failure);
}

void CloudClient::reportAddWithUID(const QString& uid, const QString& content, const QString& contact, QObject* target,
    const QByteArray& success, const QByteArray& failure)
{
    // The contact text is sent in the field named phone, and the content is taken from index 1.
    callOperation(QStringLiteral("reportAddWithUID"), { uid, content, contact }, target, success, failure);
}

void CloudClient::searchApplicationWithName(
    const QString& name, qint64 page, QObject* target, const QByteArray& success, const QByteArray& failure)
{
    // The name is sent as the keyword field.
    callOperation(
        QStringLiteral("searchApplicationWithName"), { name, QString::number(page) }, target, success, failure);
}

void CloudClient::getApplicationInfoWithKey(const QString& appKey, const QString& userKey, QObject* target,
    const QByteArray& success, const QByteArray& failure)
{
    callOperation(QStringLiteral("getApplicationInfoWithKey"), { appKey, userKey }, target, success, failure);
}

void CloudClient::getApplicationHistoryVersionWithKey(
    const QString& appKey, qint64 page, QObject* target, const QByteArray& success, const QByteArray& failure)
{
    callOperation(QStringLiteral("getApplicationHistoryVersionWithKey"), { appKey, QString::number(page) }, target,
        success, failure);
}

void CloudClient::getApplicationCommentsWithKey(const QString& appKey, const QString& userKey, qint64 page,
    QObject* target, const QByteArray& success, const QByteArray& failure)
{
    callOperation(QStringLiteral("getApplicationCommentsWithKey"), { appKey, userKey, QString::number(page) }, target,
        success, failure);
}

void CloudClient::sendApplicationCommentWithKey(const QString& appKey, const QString& userKey, const QString& content,
    const QList<QImage>& images, QObject* target, const QByteArray& success, const QByteArray& failure)
{
    // The arguments of an operation are text only, so the images are put on the request object
    // directly. This has to come before callOperation(), which starts the request.
    m_client->images = images;
    callOperation(
        QStringLiteral("sendApplicationCommentWithKey"), { appKey, userKey, content }, target, success, failure);
}

void CloudClient::updateApplicationInfoWithAppKey(const QString& appKey, const QString& column, const QString& value,
    const QString& userKey, QObject* target, const QByteArray& success, const QByteArray& failure)
{
    // One column and its new value are sent per call, so changing two columns takes two calls,
    // each with a client of its own.
    callOperation(QStringLiteral("updateApplicationInfoWithAppKey"), { appKey, column, value, userKey }, target,
        success, failure);
}

void CloudClient::listMyPublishedAppWithUserKey(
    const QString& userKey, qint64 page, QObject* target, const QByteArray& success, const QByteArray& failure)
{
    callOperation(
        QStringLiteral("listMyPublishedAppWithUserKey"), { userKey, QString::number(page) }, target, success, failure);
}

void CloudClient::listFollowedAppWithUserKey(
    const QString& userKey, qint64 page, QObject* target, const QByteArray& success, const QByteArray& failure)
{
    callOperation(
        QStringLiteral("listFollowedAppWithUserKey"), { userKey, QString::number(page) }, target, success, failure);
}

void CloudClient::followAppWithUserKey(const QString& userKey, const QString& appKey, QObject* target,
    const QByteArray& success, const QByteArray& failure)
{
    // The user key comes first here, but second in getApplicationInfoWithKey() and
    // syncAppStoreWithAppKey(). Both keys are strings, so a mix-up compiles and sends each under
    // the other's field.
    callOperation(QStringLiteral("followAppWithUserKey"), { userKey, appKey }, target, success, failure);
}

void CloudClient::unfollowAppWithUserKey(const QString& userKey, const QString& appKey, QObject* target,
    const QByteArray& success, const QByteArray& failure)
{
    callOperation(QStringLiteral("unfollowAppWithUserKey"), { userKey, appKey }, target, success, failure);
}

void CloudClient::deleteScreenshotWithKey(const QString& screenshotKey, const QString& appKey, QObject* target,
    const QByteArray& success, const QByteArray& failure)
{
    // The screenshot's key is sent as iKey, the application's as aKey.
    callOperation(QStringLiteral("deleteScreenshotWithKey"), { screenshotKey, appKey }, target, success, failure);
}

void CloudClient::syncAppStoreWithAppKey(const QString& appKey, const QString& userKey, QObject* target,
    const QByteArray& success, const QByteArray& failure)
{
    callOperation(QStringLiteral("syncAppStoreWithAppKey"), { appKey, userKey }, target, success, failure);
}
