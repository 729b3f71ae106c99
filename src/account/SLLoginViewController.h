// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class SLLoginViewController;
}

class CloudClient;
class QAbstractButton;
class QLineEdit;
class QPushButton;
class SLView;

/**
 * @brief The login view: login, registration and password-recovery panels on one view.
 *
 * The registration and recovery panels come from the interface file too, but are kept
 * apart from the view until they are first needed. Return clicks the button that holds
 * the Return key equivalent (see hasReturnKeyEquivalent), as a default button does.
 * Password text is never logged, and the password fields are emptied once a request
 * carrying them has been handed to the service client.
 */
class SLLoginViewController final : public QWidget
{
    Q_OBJECT
public:
    enum LoginStatus : qint32 {
        LoginPanel = 1,
        FindPasswordPanel = 2,
        RegisterPanel = 3,
    };

    /** Length a password must exceed. */
    static constexpr int kShortestRejectedPassword = 5;

    explicit SLLoginViewController(QWidget* parent = nullptr);
    ~SLLoginViewController() override;

    /** The window that holds this view; its alerts are sheets on it. */
    QWidget* mainWindow() const { return m_mainWindow; }
    void setMainWindow(QWidget* window) { m_mainWindow = window; }

    Ui::SLLoginViewController* ui() const { return m_ui.get(); }
    SLView* loginView() const;
    SLView* registerView() const { return m_registerView; }
    SLView* findPasswordView() const { return m_findPasswordView; }

    qint32 loginStatus() const { return m_loginStatus; }
    bool emailAdressValide() const { return m_emailAdressValide; }
    bool nameValide() const { return m_nameValide; }
    bool passwordValide() const { return m_passwordValide; }
    bool confirmPasswordValide() const { return m_confirmPasswordValide; }
    bool registViewAdded() const { return m_registViewAdded; }
    bool findPasswordViewAdded() const { return m_findPasswordViewAdded; }
    /** The service client of the latest request (null before the first one). */
    CloudClient* cloudClient() const { return m_cloudClient.get(); }
    /** True when Return clicks @p button. */
    bool hasReturnKeyEquivalent(const QAbstractButton* button) const;

    /**
     * Shows on @p window, as sheets, what the keyring did with the login (see
     * SRLoginModel::setKeyringNotice), for as long as @p context lives.
     */
    static void showKeyringNotices(QWidget* window, QObject* context);

    /** True when the whole of @p email matches the e-mail pattern (ICU syntax). */
    static bool validateEmail(const QString& email);

    // Actions of the interface.
    void loginButtonClicked();
    void finishedButtonClicked();
    void cancelButtonClicked();
    void findPasswordClicked();
    void agreementButtonClicked();

    void regist();
    void findPassword();
    void clearRegistInformation();
    void validFailed(const QString& message);

    // Text-field delegate: called for every edit and at the end of editing of the
    // registration and recovery fields.
    void controlTextDidChange(QLineEdit* field);
    void controlTextDidEndEditing(QLineEdit* field);

    // Hover over findPasswordButton.
    void mouseEntered();
    void mouseExited();

    // Completion operations of the service client.
    Q_INVOKABLE void loginSuccess(const QVariant& data);
    Q_INVOKABLE void loginError(const QVariantMap& failure);
    Q_INVOKABLE void registSuccess(const QVariant& data);
    Q_INVOKABLE void registError(const QVariantMap& failure);
    Q_INVOKABLE void findPasswordSuccess(const QVariant& data);
    Q_INVOKABLE void findPasswordError(const QVariantMap& failure);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void loadView();
    void setReturnKeyEquivalent(QPushButton* button, bool on);
    void showSheet(QWidget* window, const QString& title, const QString& message, const QStringList& buttons = {},
        std::function<void(int)> completion = {});
    void showRegisterView();
    void showFindPasswordView();
    void updateFinishButtonAfterEdit();
    void enableFinishButtonWhenAllValid();
    void setFindPasswordButtonColor(const QColor& color);
    void sendLogin(const QString& email, const QString& password);
    void sendRegist(const QString& name, const QString& email, const QString& password);
    void sendFindPassword(const QString& email);

    std::unique_ptr<Ui::SLLoginViewController> m_ui;
    QPointer<QWidget> m_mainWindow;
    // Owned by the controller until first put into the view, then by the view.
    std::unique_ptr<SLView> m_registerViewOwner;
    std::unique_ptr<SLView> m_findPasswordViewOwner;
    SLView* m_registerView = nullptr;
    SLView* m_findPasswordView = nullptr;
    std::unique_ptr<CloudClient> m_cloudClient;
    QString m_loginEmail; ///< the address of the login in flight, remembered when it succeeds

    qint32 m_loginStatus = LoginPanel;
    bool m_emailAdressValide = false;
    bool m_nameValide = false;
    bool m_passwordValide = false;
    bool m_confirmPasswordValide = false;
    bool m_registViewAdded = false;
    bool m_findPasswordViewAdded = false;
    QList<QPointer<QPushButton>> m_returnKeyButtons;
};
