// SPDX-License-Identifier: GPL-3.0-or-later
#include "account/SLLoginViewController.h"

#include "account/LoginShell.h"
#include "account/SRLoginModel.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "platform/Resources.h"
#include "service/CloudClient.h"
#include "service/CloudClientRequest.h"
#include "service/Configuration.h"
#include "service/DataCheck.h"
#include "ui_SLLoginViewController.h"
#include "widgets/Alert.h"
#include "widgets/SLView.h"
#include "widgets/WebOpener.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QStyle>
#include <QUrl>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace {

// Runs one view with three panels, for signing in, registering and recovering a password.
// m_loginStatus says which one is current, and finishButton and cancelButton act by it. Each
// request takes a CloudClient and names the methods for its answer; these show the outcome, and a
// good login is also stored, posted as a notification and passed to the LoginShell. For
// registration, four validity flags, updated while typing and again when a field is left, decide
// whether finishButton can be pressed.
const char* const kEmailPattern = "[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,6}";
constexpr int kImageSize = 16;

icu::UnicodeString aliasOf(const QString& text)
{
    // A read-only alias of the QString's UTF-16 buffer; it must not outlive @p text.
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

/** The compiled e-mail pattern, or null when ICU refuses it. */
const icu::RegexPattern* emailPattern()
{
    // Compiled once, on the first call. A failure is kept too: the pointer then stays null, and
    // validateEmail refuses each address from then on.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        const QString source = QString::fromLatin1(kEmailPattern);
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(aliasOf(source), 0, parseError, status));
        if (U_FAILURE(status)) {
            compiled.reset();
        }
        return compiled;
    }();
    return pattern.get();
}

bool isValid(const QString& text)
{
    return DataCheck::isValidString(text);
}

void startAnimation(QWidget* indicator)
{
    indicator->show();
}

// A stopped indicator is not displayed.
void stopAnimation(QWidget* indicator)
{
    indicator->hide();
}

QPixmap cautionImage(const QWidget* widget)
{
    return widget->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(kImageSize, kImageSize);
}

// Scaled to fit 16 by 16 with its proportions kept: a 32 by 24 picture becomes 16 by 12.
QPixmap checkImage()
{
    return QPixmap(Resources::imagePath("Check"))
        .scaled(kImageSize, kImageSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Lets the layout hold the space of a hidden mark or button, so the fields round it do not jump
// when it appears.
void keepPlaceWhenHidden(QWidget* widget)
{
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

} // namespace

SLLoginViewController::SLLoginViewController(QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::SLLoginViewController>())
{
    loadView();
}

// Defined here, where the Ui class is complete, as the unique_ptr must be able to delete it.
SLLoginViewController::~SLLoginViewController() = default;

SLView* SLLoginViewController::loginView() const
{
    return m_ui->loginView;
}

void SLLoginViewController::loadView()
{
    Ui::SLLoginViewController& ui = *m_ui;
    ui.setupUi(this);
    setWindowTitle(L("Welcome"));
    m_loginStatus = LoginPanel;

    // The registration and recovery panels wait outside the view until they are first needed.
    m_registerView = ui.registerView;
    m_findPasswordView = ui.findPasswordView;
    for (SLView* panel : { m_registerView, m_findPasswordView }) {
        panel->hide();
        panel->setParent(nullptr);
    }
    // Without a parent nobody would delete the panels, so these owners hold them until the first
    // showing hands them to the layout.
    m_registerViewOwner.reset(m_registerView);
    m_findPasswordViewOwner.reset(m_findPasswordView);

    ui.loginTitleLabel->setText(L("LoginTitle"));
    ui.emailLabel->setText(L("Email"));
    ui.passwordLabel->setText(L("Password"));
    ui.loginButton->setText(L("LoginButton"));
    ui.findPasswordButton->setText(L("ForgotPassword"));
    ui.registTitleLabel->setText(L("SignUpTitle"));
    ui.registEmailLabel->setText(L("Email"));
    ui.nameLabel->setText(L("Name"));
    ui.registPasswordLabel->setText(L("Password"));
    ui.registConfirmPasswordLabel->setText(L("ConfirmPassword"));
    ui.agreementButton->setText(L("AgreeServiceTerm"));
    ui.findPasswordTitleLabel->setText(L("FindPasswordTitle"));
    ui.findPasswordHintLabel->setText(L("FindPasswordHint"));
    ui.findPasswordEmailLabel->setText(L("Email"));
    ui.finishButton->setText(L("SignUp"));
    ui.cancelButton->setText(L("Cancel"));
    ui.emailTextField->setPlaceholderText(L("EmailPlaceholder"));
    ui.registEmailTextField->setPlaceholderText(L("EmailPlaceholder"));
    ui.findPasswordEmailTextField->setPlaceholderText(L("EmailPlaceholder"));
    ui.registPasswordTextField->setPlaceholderText(L("PasswordPlaceholder"));

    // Hovering over findPasswordButton is reported at all times.
    ui.findPasswordButton->installEventFilter(this);

    ui.cancelButton->hide();
    stopAnimation(ui.loginIndicator);
    setTitleColor(ui.agreementButton, QColor(Qt::blue));
    ui.registCautionImage->setPixmap(cautionImage(this));
    // loginButton keeps this for good; finishButton gains and loses it with the other panels, and
    // keyPressEvent chooses between the two.
    setReturnKeyEquivalent(ui.loginButton, true);
    // The address of the last sign-in is offered again; the password never is.
    ui.emailTextField->setText(SRLoginModel::lastEmail());
    QWidget::setTabOrder(ui.emailTextField, ui.passwordTextField);
    QWidget::setTabOrder(ui.passwordTextField, ui.loginButton);

    for (QLabel* image :
        { ui.emailInvalidImage, ui.nameInvalidImage, ui.passwordInvalidImage, ui.confirmPasswrodInvalidImage }) {
        image->setPixmap(cautionImage(this));
    }
    // The list type is spelled out because the pointers have different classes, from which no
    // common type is deduced.
    for (QWidget* widget : std::initializer_list<QWidget*> { ui.emailInvalidImage, ui.nameInvalidImage,
             ui.passwordInvalidImage, ui.confirmPasswrodInvalidImage, ui.registCautionImage, ui.registErrorTextField,
             ui.registIndicator, ui.findPasswordImage, ui.findPasswordindicator, ui.loginIndicator, ui.loginLabel,
             ui.cancelButton, ui.findPasswordButton }) {
        keepPlaceWhenHidden(widget);
    }
    stopAnimation(ui.registIndicator);
    stopAnimation(ui.findPasswordindicator);

    // As on the Mac, clicking a button does not take the keyboard focus from a text field,
    // so a click does not end the editing of a registration field.
    for (QWidget* button :
        std::initializer_list<QWidget*> { ui.loginButton, ui.finishButton, ui.cancelButton, ui.agreementButton }) {
        button->setFocusPolicy(Qt::TabFocus);
    }

    connect(ui.loginButton, &QPushButton::clicked, this, &SLLoginViewController::loginButtonClicked);
    connect(ui.finishButton, &QPushButton::clicked, this, &SLLoginViewController::finishedButtonClicked);
    connect(ui.cancelButton, &QPushButton::clicked, this, &SLLoginViewController::cancelButtonClicked);
    connect(ui.findPasswordButton, &QPushButton::clicked, this, &SLLoginViewController::findPasswordClicked);
    connect(ui.agreementButton, &QCheckBox::clicked, this, &SLLoginViewController::agreementButtonClicked);

    // This controller is the delegate of the registration and recovery fields.
    for (QLineEdit* field : { ui.registEmailTextField, ui.nameTextField, ui.registPasswordTextField,
             ui.registConfirmPasswordTextField, ui.findPasswordEmailTextField }) {
        // textEdited comes only from the user's editing, not from setText() or clear(), so code
        // that empties a field must reset its flag itself.
        connect(field, &QLineEdit::textEdited, this, [this, field] { controlTextDidChange(field); });
        field->installEventFilter(this);
    }
}

// Only observes: the base class gets each event afterwards, so the button and the fields still
// handle it as usual.
bool SLLoginViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->findPasswordButton) {
        if (event->type() == QEvent::Enter) {
            mouseEntered();
        } else if (event->type() == QEvent::Leave) {
            mouseExited();
        }
    } else if (event->type() == QEvent::FocusOut) {
        auto* field = qobject_cast<QLineEdit*>(watched);
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Editing ends when the user moves on; not when the window or a menu takes the
        // focus for a while, nor when the field's panel is put away.
        if (field && field->isVisible() && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            controlTextDidEndEditing(field);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SLLoginViewController::keyPressEvent(QKeyEvent* event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the keypad carries a modifier of its own, which must not count: it works like plain
    // Return, while Shift+Return does not.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (isReturn && modifiers == Qt::NoModifier) {
        // The panel in front wins: finishButton before loginButton, whose panel may lie
        // beneath the recovery panel.
        for (QPushButton* button : { m_ui->finishButton, m_ui->loginButton }) {
            // A button that is out of sight or disabled is passed over. On the registration panel
            // with finishButton still disabled, loginButton is hidden too, so Return presses
            // nothing.
            if (hasReturnKeyEquivalent(button) && button->isVisible() && button->isEnabled()) {
                event->accept();
                button->click();
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

void SLLoginViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Typing goes into the e-mail field at once, at the start and after a logout alike.
    if (m_loginStatus == LoginPanel && !m_ui->passwordTextField->hasFocus()) {
        m_ui->emailTextField->setFocus(Qt::OtherFocusReason);
    }
}

void SLLoginViewController::showKeyringNotices(QWidget* window, QObject* context)
{
    // The notice handler can run long after this call, so both objects are held weakly: with the
    // context gone, the notice is dropped.
    const QPointer<QWidget> sheetWindow(window);
    const QPointer<QObject> guard(context);
    SRLoginModel::setKeyringNotice([sheetWindow, guard](SRLoginModel::KeyringProblem problem, const QString& detail) {
        if (!guard) {
            return;
        }
        AlertRequest request;
        request.messageText = L("KeyringTitle");
        request.informativeText
            = L(problem == SRLoginModel::KeyringProblem::Refused ? "KeyringRefused" : "KeyringUnreadable");
        request.detailedText = detail;
        Alert::beginSheet(sheetWindow, request, guard, {});
    });
}

void SLLoginViewController::setReturnKeyEquivalent(QPushButton* button, bool on)
{
    // Removing first keeps the button in the list at most once, even when it is switched on twice,
    // as repeated clicks on findPasswordButton do.
    m_returnKeyButtons.removeAll(button);
    if (on) {
        m_returnKeyButtons.append(button);
    }
    // The default-button look tells the user which button Return presses.
    button->setDefault(on);
}

bool SLLoginViewController::hasReturnKeyEquivalent(const QAbstractButton* button) const
{
    // A deleted button reads as null here and so matches no live one.
    for (const QPointer<QPushButton>& held : m_returnKeyButtons) {
        if (held == button) {
            return true;
        }
    }
    return false;
}

bool SLLoginViewController::validateEmail(const QString& email)
{
    const icu::RegexPattern* pattern = emailPattern();
    if (!pattern) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Must be a named variable: the matcher refers to this text instead of copying it, so it has
    // to live until matches() is done.
    const icu::UnicodeString input = aliasOf(email);
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status)) {
        return false;
    }
    // matches() demands the whole text; a match of a part of it does not count.
    const bool whole = matcher->matches(status);
    return U_SUCCESS(status) && whole;
}

// A null window falls back to the one this view is in, so callers can pass m_mainWindow unchecked.
void SLLoginViewController::showSheet(QWidget* window, const QString& title, const QString& message,
    const QStringList& buttons, std::function<void(int)> completion)
{
    AlertRequest request;
    request.messageText = title;
    request.informativeText = message;
    request.buttons = buttons;
    Alert::beginSheet(window ? window : this->window(), request, this, std::move(completion));
}

void SLLoginViewController::mouseEntered()
{
    setFindPasswordButtonColor(QColor(Qt::blue));
}

void SLLoginViewController::mouseExited()
{
    setFindPasswordButtonColor(QColor(Qt::red));
}

// Changes a copy of the button's own palette, so its other colours stay. The background fill is
// switched on to paint the area in the Button colour.
void SLLoginViewController::setFindPasswordButtonColor(const QColor& color)
{
    QPushButton* button = m_ui->findPasswordButton;
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, color);
    palette.setColor(QPalette::ButtonText, QColor(Qt::white));
    button->setPalette(palette);
    button->setAutoFillBackground(true);
}

// Logging in.

void SLLoginViewController::loginButtonClicked()
{
    Ui::SLLoginViewController& ui = *m_ui;
    const QString email = ui.emailTextField->text();
    // Hidden while the attempt runs; shown again when it fails, when the user needs it most.
    ui.findPasswordButton->hide();
    // Each way out without a request must bring findPasswordButton back; once a request runs,
    // loginError does it.
    if (!isValid(email)) {
        showSheet(m_mainWindow, L("LoginFailedTitle"), L("InputEmail"));
        ui.findPasswordButton->show();
        return;
    }
    // The minimum length for passwords is not applied here, only when registering.
    if (!isValid(ui.passwordTextField->text())) {
        showSheet(m_mainWindow, L("LoginFailedTitle"), L("InputPassword"));
        ui.findPasswordButton->show();
        return;
    }
    startAnimation(ui.loginIndicator);
    ui.loginLabel->setText(L("Login"));
    ui.loginLabel->show();
    sendLogin(email, ui.passwordTextField->text());
    ui.passwordTextField->clear();
}

void SLLoginViewController::loginSuccess(const QVariant& data)
{
    const QVariantMap record = data.toMap();
    // Without a user id there is no login to record: treat it as the malformed answer it is.
    if (!DataCheck::isValidDictionary(data) || !DataCheck::isValidString(record.value("userKey"))) {
        // loginError also stops the indicator and tells the user, so this path ends like a refused
        // login.
        loginError(cloudFailureRecord(2, CloudClientRequest::kMalformedAnswerMessage));
        return;
    }
    // Stored before anyone is told, so that receivers of the notification and the shell already
    // find the login recorded.
    SRLoginModel::setLoginWithUId(record.value("userKey").toString(), record.value("userAPIKey").toString(), record);
    // The address that was sent, not the field's text, which may have been edited while the answer
    // was awaited.
    SRLoginModel::setLastEmail(m_loginEmail);
    stopAnimation(m_ui->loginIndicator);
    NotificationCenter::defaultCenter()->post(NotificationNames::LoginSuccess);
    if (LoginShell* shell = LoginShell::current()) {
        shell->loginDidSucceed();
    }
}

// Takes both the failures of the request and the record loginSuccess builds for a malformed
// answer. A record without a message gives a sheet with an empty text.
void SLLoginViewController::loginError(const QVariantMap& failure)
{
    stopAnimation(m_ui->loginIndicator);
    m_ui->loginLabel->hide();
    m_ui->findPasswordButton->show();
    showSheet(m_mainWindow, L("LoginFailedTitle"), failure.value("message").toString());
}

// Switching panels.

void SLLoginViewController::showRegisterView()
{
    // The panel enters the layout once: release() gives up the ownership, so a second pass would
    // add null.
    if (!m_registViewAdded) {
        // Given the login panel's place: the same cell of the panel area.
        m_ui->panelArea->addWidget(m_registerViewOwner.release(), 0, 0);
        m_registViewAdded = true;
    }
    m_registerView->show();
    // The panels share one cell, so the raised one covers the rest.
    m_registerView->raise();
}

void SLLoginViewController::showFindPasswordView()
{
    if (!m_findPasswordViewAdded) {
        m_ui->panelArea->addWidget(m_findPasswordViewOwner.release(), 0, 0);
        m_findPasswordViewAdded = true;
    }
    m_findPasswordView->show();
    m_findPasswordView->raise();
}

void SLLoginViewController::finishedButtonClicked()
{
    Ui::SLLoginViewController& ui = *m_ui;
    // One button, three jobs: on the login panel it opens registration, on the other two it
    // submits the form.
    switch (m_loginStatus) {
    case RegisterPanel:
        regist();
        break;
    case FindPasswordPanel:
        findPassword();
        break;
    case LoginPanel:
        // The view keeps the focus, so that no registration field starts (and, on leaving,
        // ends) an editing session before the user goes into it.
        setFocus(Qt::OtherFocusReason);
        ui.loginView->hide();
        showRegisterView();
        // Set again because an earlier success may have changed the label to Back.
        ui.cancelButton->setText(L("Cancel"));
        ui.cancelButton->show();
        // Stays off until controlTextDidChange or controlTextDidEndEditing finds all four flags
        // true.
        ui.finishButton->setEnabled(false);
        ui.finishButton->setText(L("SignUp"));
        setReturnKeyEquivalent(ui.finishButton, true);
        clearRegistInformation();
        m_loginStatus = RegisterPanel;
        break;
    default:
        break;
    }
}

void SLLoginViewController::clearRegistInformation()
{
    Ui::SLLoginViewController& ui = *m_ui;
    ui.registErrorTextField->clear();
    ui.nameTextField->clear();
    ui.registPasswordTextField->clear();
    ui.registConfirmPasswordTextField->clear();
    // The emptied fields are no longer valid, and the marks and message of an earlier visit
    // go with them; only the kept e-mail address keeps its flag and mark.
    ui.registErrorTextField->hide();
    ui.registCautionImage->hide();
    ui.nameInvalidImage->hide();
    ui.passwordInvalidImage->hide();
    ui.confirmPasswrodInvalidImage->hide();
    // Emptying the fields runs no check, so the flags are reset by hand. With the kept address
    // still valid, three fields remain to be filled before finishButton comes on.
    m_nameValide = false;
    m_passwordValide = false;
    m_confirmPasswordValide = false;
}

void SLLoginViewController::findPasswordClicked()
{
    Ui::SLLoginViewController& ui = *m_ui;
    if (m_loginStatus == LoginPanel) {
        // loginView stays shown beneath, unlike when registering.
        showFindPasswordView();
    }
    stopAnimation(ui.findPasswordindicator);
    ui.cancelButton->show();
    ui.finishButton->setText(L("Commit"));
    setReturnKeyEquivalent(ui.finishButton, true);
    m_loginStatus = FindPasswordPanel;
    ui.findPasswordEmailTextField->setFocus(Qt::OtherFocusReason);
}

// Leads back to the login panel from either of the others; registSuccess comes through here too
// when its sheet is answered.
void SLLoginViewController::cancelButtonClicked()
{
    Ui::SLLoginViewController& ui = *m_ui;
    if (m_loginStatus == FindPasswordPanel) {
        m_findPasswordView->hide();
    } else if (m_loginStatus == RegisterPanel) {
        m_registerView->hide();
    }
    ui.finishButton->setText(L("SignUp"));
    ui.loginView->show();
    ui.cancelButton->hide();
    // Registration may have left it disabled, and on the login panel it is the way into
    // registration.
    ui.finishButton->setEnabled(true);
    setReturnKeyEquivalent(ui.finishButton, false);
    m_loginStatus = LoginPanel;
}

void SLLoginViewController::agreementButtonClicked()
{
    // The box has already toggled when this runs; regist reads its state later, and here only the
    // terms page opens.
    WebOpener::open(QUrl(Configuration::instance().pageUrl(QStringLiteral("about/termofservice"))), window());
}

// Checks of the registration fields.

void SLLoginViewController::controlTextDidChange(QLineEdit* field)
{
    // Runs at each edit: it hides the mark of the edited field and recomputes its flag, but does
    // not complain. Messages wait for controlTextDidEndEditing.
    Ui::SLLoginViewController& ui = *m_ui;
    const QString t = field->text();
    if (field == ui.registEmailTextField) {
        ui.emailInvalidImage->hide();
        m_emailAdressValide = isValid(t) && validateEmail(t);
    } else if (field == ui.findPasswordEmailTextField) {
        ui.findPasswordImage->hide();
        ui.findPasswordResultTextField->clear();
    } else if (field == ui.nameTextField) {
        ui.nameInvalidImage->hide();
        m_nameValide = isValid(t);
    } else if (field == ui.registPasswordTextField) {
        ui.passwordInvalidImage->hide();
        const QString c = ui.registConfirmPasswordTextField->text();
        // With a confirmation present, the password counts only if both agree; with none yet, its
        // length alone decides. A text of exactly kShortestRejectedPassword characters is too
        // short, one more is enough.
        if (isValid(c)) {
            m_passwordValide = isValid(t) && t == c && t.size() > kShortestRejectedPassword;
        } else {
            m_passwordValide = isValid(t) && t.size() > kShortestRejectedPassword;
        }
        // The confirmation's flag depends on this text too. Changing a password that matched turns
        // both flags off at once; typing the match again turns both on, if it is long enough.
        if (isValid(c) && c == t) {
            m_confirmPasswordValide = c.size() > kShortestRejectedPassword;
            if (m_confirmPasswordValide) {
                ui.confirmPasswrodInvalidImage->hide();
            }
        } else {
            m_confirmPasswordValide = false;
        }
    } else if (field == ui.registConfirmPasswordTextField) {
        ui.confirmPasswrodInvalidImage->hide();
        const QString p = ui.registPasswordTextField->text();
        m_confirmPasswordValide = isValid(t) && t == p && t.size() > kShortestRejectedPassword;
        // The mirror image of the password branch: an edit here can validate the password, or
        // withdraw its flag when the two differ.
        if (isValid(p) && p == t) {
            m_passwordValide = p.size() > kShortestRejectedPassword;
            if (m_passwordValide) {
                ui.passwordInvalidImage->hide();
            }
        } else {
            m_passwordValide = false;
        }
    }
    // The recovery field comes through here as well, and the registration flags must not switch
    // finishButton off while it serves that panel.
    if (m_loginStatus == RegisterPanel) {
        if (m_emailAdressValide && m_nameValide && m_passwordValide && m_confirmPasswordValide) {
            enableFinishButtonWhenAllValid();
        } else {
            ui.finishButton->setEnabled(false);
        }
    }
}

void SLLoginViewController::controlTextDidEndEditing(QLineEdit* field)
{
    // Runs when the user leaves a field. A failed check leaves the flag as the last edit or reset
    // set it, and the mark follows the flag.
    Ui::SLLoginViewController& ui = *m_ui;
    const QString t = field->text();
    if (field == ui.registEmailTextField) {
        if (isValid(t) && validateEmail(t)) {
            m_emailAdressValide = true;
        } else {
            validFailed(L(isValid(t) ? "EmailIllegal" : "EmailEmpty"));
        }
        ui.emailInvalidImage->setHidden(m_emailAdressValide);
    } else if (field == ui.nameTextField) {
        if (isValid(t)) {
            m_nameValide = true;
        } else {
            validFailed(L("NameEmpty"));
        }
        ui.nameInvalidImage->setHidden(m_nameValide);
    } else if (field == ui.registPasswordTextField) {
        // Judged without the confirmation: a mismatch is reported at the confirmation field.
        if (isValid(t) && t.size() > kShortestRejectedPassword) {
            m_passwordValide = true;
        } else {
            validFailed(L(isValid(t) ? "PasswordTooShort" : "PasswordEmpty"));
        }
        ui.passwordInvalidImage->setHidden(m_passwordValide);
    } else if (field == ui.registConfirmPasswordTextField) {
        // The reasons are tried in order, so a confirmation that is both too short and different
        // is reported as too short.
        if (isValid(t) && t.size() > kShortestRejectedPassword && t == ui.registPasswordTextField->text()) {
            m_confirmPasswordValide = true;
        } else if (!isValid(t)) {
            validFailed(L("PasswordEmpty"));
        } else if (t.size() <= kShortestRejectedPassword) {
            validFailed(L("PasswordTooShort"));
        } else {
            validFailed(L("PasswordWrong"));
        }
        ui.confirmPasswrodInvalidImage->setHidden(m_confirmPasswordValide);
    }
    // This can only switch the button on; switching it off is left to controlTextDidChange. The
    // error message is hidden by the same call, so it stays until all four fields are right, not
    // just the one it was about.
    if (m_emailAdressValide && m_nameValide && m_passwordValide && m_confirmPasswordValide) {
        enableFinishButtonWhenAllValid();
    }
}

void SLLoginViewController::enableFinishButtonWhenAllValid()
{
    m_ui->finishButton->setEnabled(true);
    m_ui->registCautionImage->hide();
    m_ui->registErrorTextField->hide();
}

void SLLoginViewController::validFailed(const QString& message)
{
    m_ui->registErrorTextField->show();
    m_ui->registCautionImage->show();
    m_ui->registErrorTextField->setText(message);
}

// Registering.

void SLLoginViewController::regist()
{
    Ui::SLLoginViewController& ui = *m_ui;
    // The agreement is not among the four flags, so finishButton can be on with the box unticked.
    // Returning before anything is cleared keeps the typed passwords.
    if (!ui.agreementButton->isChecked()) {
        showSheet(m_mainWindow, L("SignUpFailedTitle"), L("ConfirmServiceTerm"));
        return;
    }
    startAnimation(ui.registIndicator);
    sendRegist(ui.nameTextField->text(), ui.registEmailTextField->text(), ui.registPasswordTextField->text());
    // The passwords are not kept once sent; the user types them again after a failure.
    ui.registPasswordTextField->clear();
    ui.registConfirmPasswordTextField->clear();
    m_passwordValide = false;
    m_confirmPasswordValide = false;
    // Also keeps a second click from sending the registration twice; typing both passwords again
    // is what switches it back on.
    ui.finishButton->setEnabled(false);
}

void SLLoginViewController::registSuccess(const QVariant&)
{
    Ui::SLLoginViewController& ui = *m_ui;
    ui.registErrorTextField->setText(L("SignUpFinish"));
    ui.registErrorTextField->show();
    ui.cancelButton->setText(L("Back"));
    ui.registCautionImage->setPixmap(checkImage());
    ui.registCautionImage->show();
    stopAnimation(ui.registIndicator);
    // The registration is done, so Return must not press finishButton any more.
    setReturnKeyEquivalent(ui.finishButton, false);
    showSheet(
        window(), L("SignUpSuccessTitle"), L("SignUpSuccess"), { QStringLiteral("确定") }, [this](int returnCode) {
            // The sheet's one button takes the same way back as cancelButton; another return code
            // leaves the panel as it is.
            if (returnCode == Alert::FirstButtonReturn) {
                cancelButtonClicked();
            }
        });
}

void SLLoginViewController::registError(const QVariantMap& failure)
{
    Ui::SLLoginViewController& ui = *m_ui;
    // Set anew each time, since a registration that succeeded has left a check mark here.
    ui.registCautionImage->setPixmap(cautionImage(this));
    ui.registCautionImage->show();
    ui.registErrorTextField->setText(failure.value("message").toString());
    ui.registErrorTextField->show();
    stopAnimation(ui.registIndicator);
}

// Recovering a password.

void SLLoginViewController::findPassword()
{
    Ui::SLLoginViewController& ui = *m_ui;
    const QString email = ui.findPasswordEmailTextField->text();
    // validateEmail also refuses an empty text, so no separate check is needed before sending.
    if (!validateEmail(email)) {
        // loadView gives this image no picture, so each outcome sets its own.
        ui.findPasswordImage->setPixmap(cautionImage(this));
        ui.findPasswordImage->show();
        ui.findPasswordResultTextField->setText(L("EmailIllegal"));
        return;
    }
    startAnimation(ui.findPasswordindicator);
    sendFindPassword(email);
}

void SLLoginViewController::findPasswordSuccess(const QVariant&)
{
    Ui::SLLoginViewController& ui = *m_ui;
    // The panel stays open; cancelButton, now labelled Back, leaves it.
    ui.findPasswordResultTextField->setText(L("EmailSent"));
    ui.cancelButton->setText(L("Back"));
    ui.findPasswordImage->setPixmap(checkImage());
    ui.findPasswordImage->show();
    stopAnimation(ui.findPasswordindicator);
}

void SLLoginViewController::findPasswordError(const QVariantMap& failure)
{
    Ui::SLLoginViewController& ui = *m_ui;
    // Text and mark stay until the next outcome or until the address is edited, when
    // controlTextDidChange clears them.
    ui.findPasswordResultTextField->setText(failure.value("message").toString());
    ui.findPasswordImage->setPixmap(cautionImage(this));
    ui.findPasswordImage->show();
    stopAnimation(ui.findPasswordindicator);
}

// Requests to the service. Each takes a new client, which drops (and silences) the one before.

void SLLoginViewController::sendLogin(const QString& email, const QString& password)
{
    m_loginEmail = email;
    m_cloudClient = CloudClient::getInstance();
    // The answer methods are given by name in strings, which the compiler does not check: renaming
    // loginSuccess or loginError must be repeated here.
    m_cloudClient->loginWithEmail(email, password, this, "loginSuccess", "loginError");
}

void SLLoginViewController::sendRegist(const QString& name, const QString& email, const QString& password)
{
    m_cloudClient = CloudClient::getInstance();
    m_cloudClient->registWithUserName(name, email, password, this, "registSuccess", "registError");
}

void SLLoginViewController::sendFindPassword(const QString& email)
{
    m_cloudClient = CloudClient::getInstance();
    m_cloudClient->findPasswordWithEmail(email, this, "findPasswordSuccess", "findPasswordError");
}
