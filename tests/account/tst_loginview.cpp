// SPDX-License-Identifier: GPL-3.0-or-later
#include "account/SLLoginViewController.h"
#include "account/SRLoginModel.h"
#include "app/MainWindow.h"
#include "platform/Localization.h"
#include "service/CloudClientRequest.h"
#include "service/Configuration.h"
#include "testsupport/GuiTestSupport.h"
#include "ui_SLLoginViewController.h"
#include "widgets/SLView.h"

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {

using UrlCatcher = ZephTest::UrlCatcher;

/** Types @p text into @p field as the user would, with the focus in it. */
void type(QLineEdit* field, const QString& text)
{
    field->setFocus(Qt::MouseFocusReason);
    // What is typed next replaces the selection, so earlier text does not remain.
    field->selectAll();
    // Key clicks for an empty text would send nothing. Backspace deletes the selection as an edit
    // by the user, so the controller is told of the change.
    if (text.isEmpty()) {
        QTest::keyClick(field, Qt::Key_Backspace);
    } else {
        QTest::keyClicks(field, text);
    }
}

} // namespace

// Tests the login view in a bare MainWindow, without the application delegate and without a
// service. The tests stop at the point where a request would be sent, or hand an answer to the
// controller directly.
class TestLoginView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void emailPattern_data();
    void emailPattern();

    void loadedOnLoginPanel();
    void panelsAndStateTable();
    void returnKeyFollowsStateTable();
    void hoverColours();
    void emptyLoginFieldsAskFirst_data();
    void emptyLoginFieldsAskFirst();
    void loginAlertShowsItsTitle();

    void passwordLength_data();
    void passwordLength();
    void confirmationThatDiffers();
    void finishButtonFollowsValidity();
    void typingPasswordRechecksConfirmation();
    void endOfEditingMessages_data();
    void endOfEditingMessages();
    void reopeningRegistrationClearsIt();
    void agreementOpensTermsAndIsRequired();

    void recoveryWithIllFormedAddress();
    void loginAnswerWithoutUserIsAFailure_data();
    void loginAnswerWithoutUserIsAFailure();

private:
    // Valid only while the view exists, which here is from init() to cleanup().
    Ui::SLLoginViewController& ui() { return *m_controller->ui(); }
    /** Fills the registration panel; the fields end valid unless told otherwise. */
    void fillRegistration(const QString& email, const QString& name, const QString& password, const QString& confirm);

    std::unique_ptr<MainWindow> m_window;
    // Does not own the view and turns null when it is deleted.
    QPointer<SLLoginViewController> m_controller;
    std::unique_ptr<ZephTest::AlertRecorder> m_alerts;
};

void TestLoginView::init()
{
    // Comes before the view is made, so no remembered address fills its e-mail field.
    ZephTest::resetDefaults();
    m_alerts = std::make_unique<ZephTest::AlertRecorder>();
    m_window = std::make_unique<MainWindow>();
    m_controller = new SLLoginViewController;
    // Set before the view is added, so it already knows its window when it is shown.
    m_controller->setMainWindow(m_window.get());
    m_window->addSubview(m_controller);
    m_window->show();
    QApplication::setActiveWindow(m_window.get());
    // Many tests move the focus and expect the end of editing to be noticed, which needs an active
    // window.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestLoginView::cleanup()
{
    // The recorder outlasts the window, so an alert raised during its destruction would still be
    // caught.
    m_window.reset();
    m_alerts.reset();
}

// Expects the registration panel to be open. Each field is left for the next, which ends its
// editing, but the confirmation keeps the focus; a message about it appears only when the test
// moves on.
void TestLoginView::fillRegistration(
    const QString& email, const QString& name, const QString& password, const QString& confirm)
{
    type(ui().registEmailTextField, email);
    type(ui().nameTextField, name);
    type(ui().registPasswordTextField, password);
    type(ui().registConfirmPasswordTextField, confirm);
}

// The rows mark the edges of the pattern. The last part has two to six letters, so "museum" passes
// and "abcdefg" does not; digits are refused there. Before the @ the signs . _ % + and - are
// allowed, after it no underscore.
void TestLoginView::emailPattern_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "dev@example.org" << true;
    QTest::newRow("allowed before @") << "a.B_9%c+d-e@example.org" << true;
    QTest::newRow("sub-domains") << "dev@mail.example.co" << true;
    QTest::newRow("two letters at the end") << "dev@example.cn" << true;
    QTest::newRow("six letters at the end") << "dev@example.museum" << true;
    QTest::newRow("one letter at the end") << "dev@example.c" << false;
    QTest::newRow("seven letters at the end") << "dev@example.abcdefg" << false;
    QTest::newRow("underscore after @") << "dev@exa_mple.org" << false;
    QTest::newRow("digits at the end") << "dev@example.12" << false;
    QTest::newRow("no @") << "dev.example.org" << false;
    QTest::newRow("nothing before @") << "@example.org" << false;
    QTest::newRow("blank inside") << "d ev@example.org" << false;
    QTest::newRow("other character before @") << "dev!@example.org" << false;
    // The address inside the brackets is well-formed, so a search for a match anywhere in the text
    // would accept this row and the next.
    QTest::newRow("match of a part only") << "<dev@example.org>" << false;
    QTest::newRow("trailing text") << "dev@example.org and more" << false;
    // In many regular expression engines $ also matches before a final line feed, so this row
    // needs a pattern anchored at the very end.
    QTest::newRow("line feed at the end") << "dev@example.org\n" << false;
    QTest::newRow("non-ASCII letter") << "dév@example.org" << false;
    QTest::newRow("empty") << "" << false;
}

void TestLoginView::emailPattern()
{
    QFETCH(QString, email);
    QFETCH(bool, valid);
    QCOMPARE(SLLoginViewController::validateEmail(email), valid);
}

// Fixes the starting state that the other tests build on: login panel shown, nothing valid, the
// other two panels made but not yet placed.
void TestLoginView::loadedOnLoginPanel()
{
    QCOMPARE(m_controller->windowTitle(), L("Welcome"));
    // Shows that a translation was found; with the bare key returned, the comparison above would
    // pass as well.
    QVERIFY(m_controller->windowTitle() != QString("Welcome"));
    QCOMPARE(m_controller->loginStatus(), 1);
    // Empty fields count as invalid from the start, so the finish button cannot be enabled before
    // each one is filled.
    QVERIFY(!m_controller->emailAdressValide() && !m_controller->nameValide() && !m_controller->passwordValide()
        && !m_controller->confirmPasswordValide());
    QVERIFY(!m_controller->registViewAdded() && !m_controller->findPasswordViewAdded());
    // The two other panels are not in the view yet.
    QVERIFY(!m_controller->isAncestorOf(m_controller->registerView()));
    QVERIFY(!m_controller->isAncestorOf(m_controller->findPasswordView()));
    QVERIFY(qobject_cast<SLView*>(m_controller->loginView()));

    QVERIFY(ui().loginView->isVisible());
    QVERIFY(ui().cancelButton->isHidden());
    QVERIFY(ui().loginIndicator->isHidden());
    QCOMPARE(ui().agreementButton->palette().color(QPalette::ButtonText), QColor(Qt::blue));
    QVERIFY(!ui().registCautionImage->pixmap().isNull());
    QCOMPARE(ui().passwordTextField->echoMode(), QLineEdit::Password);
    QCOMPARE(ui().registPasswordTextField->echoMode(), QLineEdit::Password);
    QCOMPARE(ui().registConfirmPasswordTextField->echoMode(), QLineEdit::Password);
}

// Walks from panel to panel and checks the status and what goes with it: 1 is login, 2 recovery, 3
// registration. The finish and cancel buttons are shared, so their text, state and Return key have
// to change with the panel.
void TestLoginView::panelsAndStateTable()
{
    // Taken while the login panel is laid out; the other two must appear in exactly this place.
    const QRect loginFrame = ui().loginView->geometry();

    m_controller->finishedButtonClicked();
    QCOMPARE(m_controller->loginStatus(), 3);
    QVERIFY(m_controller->registViewAdded());
    QVERIFY(m_controller->registerView()->isVisible());
    QVERIFY(ui().loginView->isHidden());
    QCOMPARE(m_controller->registerView()->geometry(), loginFrame);
    QCOMPARE(ui().finishButton->text(), L("SignUp"));
    // The fields are still empty. The same button was enabled on the login panel, where it only
    // opens the registration.
    QVERIFY(!ui().finishButton->isEnabled());
    QVERIFY(m_controller->hasReturnKeyEquivalent(ui().finishButton));
    QCOMPARE(ui().cancelButton->text(), L("Cancel"));
    QVERIFY(ui().cancelButton->isVisible());

    m_controller->cancelButtonClicked();
    QCOMPARE(m_controller->loginStatus(), 1);
    QVERIFY(m_controller->registerView()->isHidden());
    QVERIFY(ui().loginView->isVisible());
    QVERIFY(ui().cancelButton->isHidden());
    // Has to be enabled again here, or the registration could be opened only once.
    QVERIFY(ui().finishButton->isEnabled());
    QCOMPARE(ui().finishButton->text(), L("SignUp"));
    // Return belongs to one button at a time; on the login panel that is the login button.
    QVERIFY(!m_controller->hasReturnKeyEquivalent(ui().finishButton));
    QVERIFY(m_controller->hasReturnKeyEquivalent(ui().loginButton));

    ui().findPasswordButton->click();
    QCOMPARE(m_controller->loginStatus(), 2);
    QVERIFY(m_controller->findPasswordViewAdded());
    QVERIFY(m_controller->findPasswordView()->isVisible());
    // Over the login panel, which stays as it is.
    QVERIFY(ui().loginView->isVisible());
    QCOMPARE(m_controller->findPasswordView()->geometry(), loginFrame);
    // Siblings are painted in the order of the child list, so the later one lies on top. The
    // recovery panel must come after the login panel, which stays visible beneath it.
    const QList<QObject*> order = m_controller->children();
    QVERIFY(order.indexOf(m_controller->findPasswordView()) > order.indexOf(ui().loginView));
    QCOMPARE(ui().finishButton->text(), L("Commit"));
    QVERIFY(ui().finishButton->isEnabled());
    QVERIFY(m_controller->hasReturnKeyEquivalent(ui().finishButton));
    QVERIFY(ui().cancelButton->isVisible());
    QVERIFY(ui().findPasswordindicator->isHidden());

    ui().cancelButton->click();
    QCOMPARE(m_controller->loginStatus(), 1);
    QVERIFY(m_controller->findPasswordView()->isHidden());

    // Each panel is put into the view once and later only shown.
    const int items = ui().panelArea->count();
    ui().finishButton->click();
    ui().cancelButton->click();
    ui().findPasswordButton->click();
    QCOMPARE(ui().panelArea->count(), items);
    // Login, registration and recovery.
    QCOMPARE(ui().panelArea->count(), 3);
}

// Goes through the panels in turn and presses Return in a field of each. The number of alerts
// tells which button answered.
void TestLoginView::returnKeyFollowsStateTable()
{
    // Login panel: Return logs in (and the empty address is asked for).
    QTest::keyClick(ui().emailTextField, Qt::Key_Return);
    QCOMPARE(m_alerts->alerts().size(), 1);
    QCOMPARE(m_alerts->alerts().first().messageText, L("LoginFailedTitle"));
    QCOMPARE(m_alerts->alerts().first().informativeText, L("InputEmail"));

    // Recovery: Return submits the recovery panel, not the login panel beneath it.
    m_controller->findPasswordClicked();
    type(ui().findPasswordEmailTextField, "bad@address");
    // Enter on the keypad is a key of its own and has to act like Return.
    QTest::keyClick(ui().findPasswordEmailTextField, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(ui().findPasswordResultTextField->text(), L("EmailIllegal"));
    // Still the one alert from before: with the empty login panel beneath, a second login attempt
    // would have added another.
    QCOMPARE(m_alerts->alerts().size(), 1);

    // Registration with invalid fields: the finish button is disabled and Return does nothing.
    m_controller->cancelButtonClicked();
    m_controller->finishedButtonClicked();
    type(ui().registEmailTextField, "dev@example.org");
    QTest::keyClick(ui().registEmailTextField, Qt::Key_Return);
    QCOMPARE(m_alerts->alerts().size(), 1);
    QCOMPARE(m_controller->loginStatus(), 3);

    // Valid fields: Return registers (here it stops at the agreement).
    fillRegistration("dev@example.org", "Wang", "secret1", "secret1");
    QVERIFY(ui().finishButton->isEnabled());
    QTest::keyClick(ui().registConfirmPasswordTextField, Qt::Key_Return);
    // The agreement is not ticked, so this alert proves that Return reached the finish button
    // without a request being sent.
    QCOMPARE(m_alerts->alerts().size(), 2);
    QCOMPARE(m_alerts->alerts().last().informativeText, L("ConfirmServiceTerm"));
}

// The events are sent directly, so the result does not depend on where the mouse pointer is.
void TestLoginView::hoverColours()
{
    QPushButton* button = ui().findPasswordButton;
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(button, &enter);
    QCOMPARE(button->palette().color(QPalette::Button), QColor(Qt::blue));
    // Without this flag the widget would not fill its background with the palette colour.
    QVERIFY(button->autoFillBackground());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    QCOMPARE(button->palette().color(QPalette::Button), QColor(Qt::red));
}

// With both fields empty only the e-mail address is asked for: it is checked first, and one alert
// names one fault.
void TestLoginView::emptyLoginFieldsAskFirst_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("key");
    QTest::newRow("no e-mail") << ""
                               << "secret"
                               << "InputEmail";
    QTest::newRow("no e-mail nor password") << ""
                                            << ""
                                            << "InputEmail";
    QTest::newRow("no password") << "dev@example.org"
                                 << ""
                                 << "InputPassword";
}

// Runs without a service, so the alert must come from the check of the fields alone. The progress
// indicator and its label therefore stay hidden.
void TestLoginView::emptyLoginFieldsAskFirst()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, key);
    type(ui().emailTextField, email);
    type(ui().passwordTextField, password);
    ui().loginButton->click();
    QCOMPARE(m_alerts->alerts().size(), 1);
    const AlertRequest alert = m_alerts->alerts().first();
    // A title says what failed, the text what to do.
    QCOMPARE(alert.messageText, L("LoginFailedTitle"));
    QVERIFY(!alert.messageText.isEmpty());
    QCOMPARE(alert.informativeText, L(key));
    QVERIFY(alert.sheet);
    QCOMPARE(alert.window.data(), m_window.get());
    // No button is named, which leaves the box with its standard one.
    QVERIFY(alert.buttons.isEmpty());
    QVERIFY(ui().loginIndicator->isHidden());
    QVERIFY(ui().loginLabel->isHidden());
    // The password is taken from the field only when it is sent; here the user keeps it and adds
    // what is missing.
    QCOMPARE(ui().passwordTextField->text(), password);
}

void TestLoginView::loginAlertShowsItsTitle()
{
    // The real box, not the recorder: wide enough for its title bar and with a heading.
    m_alerts.reset();
    // Serves as the title when the box has none of its own, and gives the width check below a text
    // of real length.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Zeph 上传助手"));
    ui().emailTextField->clear();
    ui().loginButton->click();
    QMessageBox* box = nullptr;
    // The box may appear only after the click has returned. The search is repeated on each try,
    // and the assignment keeps the box found for the checks that follow.
    QTRY_VERIFY((box = m_window->findChild<QMessageBox*>()) && box->isVisible());
    QCOMPARE(box->text(), L("LoginFailedTitle"));
    QCOMPARE(box->informativeText(), L("InputEmail"));
    // The name Qt gives to the label with the main text; the test depends on it.
    auto* heading = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(heading);
    QVERIFY(heading->font().bold());
    // A window without a title of its own can show the application's display name, so that is the
    // text that has to fit.
    const QString title = box->windowTitle().isEmpty() ? QGuiApplication::applicationDisplayName() : box->windowTitle();
    QVERIFY(!title.isEmpty());
    // The 100 pixels leave room beside the title for the rest of the title bar.
    QVERIFY2(
        box->width() >= box->fontMetrics().horizontalAdvance(title) + 100, qPrintable(QString::number(box->width())));
    box->button(QMessageBox::Ok)->click();
    // The box must be deleted once it is closed, not just hidden, or the window would collect one
    // for each alert.
    QTRY_VERIFY(!m_window->findChild<QMessageBox*>());
    // The name belongs to the whole process and would otherwise remain for the later tests.
    QGuiApplication::setApplicationDisplayName(QString());
}

// The limit lies between 5 and 6 and counts characters: the Chinese text has 6, though it takes 18
// bytes in UTF-8.
void TestLoginView::passwordLength_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("valid");
    QTest::newRow("5 characters") << "abcde" << false;
    QTest::newRow("6 characters") << "abcdef" << true;
    QTest::newRow("6 Chinese characters") << "密码密码密码" << true;
}

// Validity is kept up to date while typing, but the message appears only at the end of editing.
// The confirmation is still empty here and does not count against the password yet.
void TestLoginView::passwordLength()
{
    QFETCH(QString, password);
    QFETCH(bool, valid);
    m_controller->finishedButtonClicked();
    ui().registPasswordTextField->setFocus(Qt::MouseFocusReason);
    // Chinese text arrives through the input method, as it does from a real one.
    QInputMethodEvent input;
    input.setCommitString(password);
    QCoreApplication::sendEvent(ui().registPasswordTextField, &input);
    // Checked before the focus moves, so it is the input itself that updated the flag.
    QCOMPARE(m_controller->passwordValide(), valid);
    // Ends the editing of the password, which brings up the message and the image if it is too
    // short.
    ui().nameTextField->setFocus(Qt::TabFocusReason);
    QCOMPARE(m_controller->passwordValide(), valid);
    // Hidden exactly when the password is valid, so one comparison serves both kinds of row.
    QCOMPARE(ui().passwordInvalidImage->isHidden(), valid);
    QCOMPARE(ui().registErrorTextField->isHidden(), valid);
    if (!valid) {
        QCOMPARE(ui().registErrorTextField->text(), L("PasswordTooShort"));
        QVERIFY(ui().registCautionImage->isVisible());
    }
}

// The two passwords have 7 characters each and differ in the last one, so length cannot be the
// reason for the failure.
void TestLoginView::confirmationThatDiffers()
{
    m_controller->finishedButtonClicked();
    fillRegistration("dev@example.org", "Wang", "secret1", "secret2");
    QVERIFY(!m_controller->confirmPasswordValide());
    QVERIFY(ui().registErrorTextField->isHidden()); // nothing is said while typing
    // Leaving the confirmation is what triggers the message.
    ui().nameTextField->setFocus(Qt::TabFocusReason);
    QCOMPARE(ui().registErrorTextField->text(), L("PasswordWrong"));
    QVERIFY(ui().registErrorTextField->isVisible());
    QVERIFY(ui().confirmPasswrodInvalidImage->isVisible());
    QVERIFY(!ui().finishButton->isEnabled());
}

// Fills the panel, then spoils and repairs one field after another. After each step the button is
// checked at once, without leaving the field.
void TestLoginView::finishButtonFollowsValidity()
{
    m_controller->finishedButtonClicked();
    type(ui().registEmailTextField, "dev@example.org");
    type(ui().nameTextField, "Wang");
    type(ui().registPasswordTextField, "secret1");
    // Three valid fields are not enough while the confirmation is empty.
    QVERIFY(!ui().finishButton->isEnabled());
    type(ui().registConfirmPasswordTextField, "secret1");
    QVERIFY(ui().finishButton->isEnabled());

    // Each field in turn stops being valid, and the button follows.
    type(ui().registEmailTextField, "dev@example");
    QVERIFY(!ui().finishButton->isEnabled());
    type(ui().registEmailTextField, "dev@example.org");
    QVERIFY(ui().finishButton->isEnabled());
    type(ui().nameTextField, "");
    QVERIFY(!ui().finishButton->isEnabled());
    type(ui().nameTextField, "Li");
    QVERIFY(ui().finishButton->isEnabled());
    // Turns the confirmation into "secret", still long enough but no longer the same as "secret1".
    QTest::keyClick(ui().registConfirmPasswordTextField, Qt::Key_Backspace);
    QVERIFY(!ui().finishButton->isEnabled());
    QVERIFY(!m_controller->confirmPasswordValide());
    // The password was not touched, but a difference makes both fields invalid once a confirmation
    // has been typed.
    QVERIFY(!m_controller->passwordValide());
    QTest::keyClicks(ui().registConfirmPasswordTextField, "1");
    QVERIFY(ui().finishButton->isEnabled());
    // A fine panel hides the message line of an earlier fault.
    QVERIFY(ui().registErrorTextField->isHidden());
    QVERIFY(ui().registCautionImage->isHidden());
}

// The two fields are judged together, so an edit of the password also has to renew the verdict on
// the confirmation, which the user does not touch again.
void TestLoginView::typingPasswordRechecksConfirmation()
{
    m_controller->finishedButtonClicked();
    fillRegistration("dev@example.org", "Wang", "secret", "secret1");
    QVERIFY(!m_controller->passwordValide());
    QVERIFY(!m_controller->confirmPasswordValide());
    // The password catches up with the confirmation: both become valid at once.
    ui().registPasswordTextField->setFocus(Qt::MouseFocusReason);
    // Puts the cursor at the end without selecting anything, so the "1" is appended and "secret"
    // becomes "secret1". type() would replace the whole text.
    ui().registPasswordTextField->end(false);
    QTest::keyClicks(ui().registPasswordTextField, "1");
    QVERIFY(m_controller->passwordValide());
    QVERIFY(m_controller->confirmPasswordValide());
    QVERIFY(ui().confirmPasswrodInvalidImage->isHidden());
    QVERIFY(ui().finishButton->isEnabled());
    // And when it moves on, both fail.
    QTest::keyClicks(ui().registPasswordTextField, "2");
    QVERIFY(!m_controller->passwordValide());
    QVERIFY(!m_controller->confirmPasswordValide());
    QVERIFY(!ui().finishButton->isEnabled());
}

// Fields are given by object name, since the view of one run does not exist yet when the rows are
// built. An empty key means that no message is expected.
void TestLoginView::endOfEditingMessages_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::newRow("e-mail empty") << "registEmailTextField"
                                  << ""
                                  << "EmailEmpty";
    QTest::newRow("e-mail ill-formed") << "registEmailTextField"
                                       << "dev@example"
                                       << "EmailIllegal";
    QTest::newRow("name empty") << "nameTextField"
                                << ""
                                << "NameEmpty";
    QTest::newRow("password empty") << "registPasswordTextField"
                                    << ""
                                    << "PasswordEmpty";
    QTest::newRow("confirmation empty") << "registConfirmPasswordTextField"
                                        << ""
                                        << "PasswordEmpty";
    // The password is empty here, so the two differ as well; the length is reported first.
    QTest::newRow("confirmation short") << "registConfirmPasswordTextField"
                                        << "abc"
                                        << "PasswordTooShort";
    QTest::newRow("e-mail fine") << "registEmailTextField"
                                 << "dev@example.org"
                                 << "";
    QTest::newRow("name fine") << "nameTextField"
                               << "Wang"
                               << "";
}

// Edits one field, leaves it and looks at the message line. The other fields stay untouched and
// empty, and their faults must not be reported.
void TestLoginView::endOfEditingMessages()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, key);
    m_controller->finishedButtonClicked();
    // The search covers the children of the view, and the registration panel is among them only
    // after it has been opened.
    auto* edit = m_controller->findChild<QLineEdit*>(field);
    QVERIFY(edit);
    // For an empty text this sends a Backspace to a field that is already empty.
    type(edit, text);
    ui().findPasswordButton->setFocus(Qt::TabFocusReason); // any other widget
    ui().agreementButton->setFocus(Qt::TabFocusReason);
    QCOMPARE(ui().registErrorTextField->isVisible(), !key.isEmpty());
    if (!key.isEmpty()) {
        QCOMPARE(ui().registErrorTextField->text(), L(key));
    }
}

// Leaves the panel with a fault showing and opens it again. The passwords and the message must be
// gone while the e-mail address stays.
void TestLoginView::reopeningRegistrationClearsIt()
{
    m_controller->finishedButtonClicked();
    fillRegistration("dev@example.org", "Wang", "secret1", "secret1");
    ui().nameTextField->setFocus(Qt::TabFocusReason);
    // Empties the name on purpose, so the message line has something to clear.
    type(ui().nameTextField, "");
    ui().registEmailTextField->setFocus(Qt::TabFocusReason);
    QCOMPARE(ui().registErrorTextField->text(), L("NameEmpty"));
    m_controller->cancelButtonClicked();

    m_controller->finishedButtonClicked();
    QCOMPARE(ui().registEmailTextField->text(), QString("dev@example.org"));
    QVERIFY(ui().nameTextField->text().isEmpty());
    QVERIFY(ui().registPasswordTextField->text().isEmpty());
    QVERIFY(ui().registConfirmPasswordTextField->text().isEmpty());
    QVERIFY(ui().registErrorTextField->text().isEmpty());
    // The address stayed in its field, so its flag has to stay too; nobody would type it again to
    // set it.
    QVERIFY(m_controller->emailAdressValide());
    // The emptied fields are not valid: one typed field cannot enable the button.
    type(ui().nameTextField, "Wang");
    // Name and address are valid now, so only the cleared passwords hold the button back. A flag
    // left over from the first visit would enable it.
    QVERIFY(!ui().finishButton->isEnabled());
}

// The agreement button opens the terms and is ticked by the same click. The second half unticks it
// and shows that a panel with four valid fields is still not sent.
void TestLoginView::agreementOpensTermsAndIsRequired()
{
    // Takes the URL in place of the browser and has to exist before the first click.
    UrlCatcher catcher;
    m_controller->finishedButtonClicked();
    QVERIFY(!ui().agreementButton->isChecked());
    ui().agreementButton->click();
    QCOMPARE(catcher.urls.size(), 1);
    QCOMPARE(catcher.urls.first(), QUrl(Configuration::instance().pageUrl("about/termofservice")));
    QCOMPARE(catcher.urls.first().path(), QString("/about/termofservice"));
    // authority() includes a port if there is one, so the configured host is compared in full.
    QCOMPARE(catcher.urls.first().authority(), Configuration::instance().serviceHost);
    QVERIFY(ui().agreementButton->isChecked());

    ui().agreementButton->click();
    QVERIFY(!ui().agreementButton->isChecked());
    fillRegistration("dev@example.org", "Wang", "secret1", "secret1");
    ui().finishButton->click();
    QCOMPARE(m_alerts->alerts().size(), 1);
    QCOMPARE(m_alerts->alerts().first().messageText, L("SignUpFailedTitle"));
    QCOMPARE(m_alerts->alerts().first().informativeText, L("ConfirmServiceTerm"));
    QCOMPARE(m_alerts->alerts().first().window.data(), m_window.get());
    QVERIFY(ui().registIndicator->isHidden());
    // Nothing was sent, so nothing was taken from the fields.
    QCOMPARE(ui().registPasswordTextField->text(), QString("secret1"));
}

// The address is checked when the panel is submitted, and the fault is reported in the panel
// without an alert.
void TestLoginView::recoveryWithIllFormedAddress()
{
    m_controller->findPasswordClicked();
    type(ui().findPasswordEmailTextField, "dev@example");
    ui().finishButton->click();
    QCOMPARE(ui().findPasswordResultTextField->text(), L("EmailIllegal"));
    QVERIFY(ui().findPasswordImage->isVisible());
    QVERIFY(ui().findPasswordindicator->isHidden());
    // Typing clears the result line and hides its image.
    QTest::keyClicks(ui().findPasswordEmailTextField, ".org");
    QVERIFY(ui().findPasswordResultTextField->text().isEmpty());
    QVERIFY(ui().findPasswordImage->isHidden());
    QVERIFY(m_alerts->alerts().isEmpty());
}

// Four answers that report success but name no user: nothing, an empty map, another type, and a
// map in which just the userKey is missing.
void TestLoginView::loginAnswerWithoutUserIsAFailure_data()
{
    QTest::addColumn<QVariant>("data");
    QTest::newRow("no data") << QVariant();
    QTest::newRow("empty record") << QVariant(QVariantMap());
    QTest::newRow("a list") << QVariant(QVariantList { "x" });
    QTest::newRow("no userKey") << QVariant(QVariantMap { { "userAPIKey", "k" }, { "userName", "Wang" } });
}

// Hands the answer straight to loginSuccess(), so neither a service nor a request is needed. The
// userKey decides: without it the login counts as failed and nothing of the answer is stored.
void TestLoginView::loginAnswerWithoutUserIsAFailure()
{
    QFETCH(QVariant, data);
    m_controller->loginSuccess(data);
    QCOMPARE(m_alerts->alerts().size(), 1);
    QCOMPARE(m_alerts->alerts().first().messageText, L("LoginFailedTitle"));
    QCOMPARE(m_alerts->alerts().first().informativeText, CloudClientRequest::kMalformedAnswerMessage);
    // Invalid means never written: the defaults were reset in init(), and the partial record of
    // the last row must not have reached them.
    QVERIFY(!SRLoginModel::currentUid().isValid());
    QVERIFY(!SRLoginModel::currentUserInfo().isValid());
    // The login view is still the first one in the window, so the user can try again.
    QCOMPARE(m_window->subviews().value(0), m_controller.data());
    QVERIFY(ui().loginIndicator->isHidden());
}

ZEPH_TEST_MAIN(TestLoginView)
#include "tst_loginview.moc"
