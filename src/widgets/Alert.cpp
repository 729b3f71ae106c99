// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/Alert.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {
// Builds a message box from a request and turns the clicked button into a code counted from 1000,
// handed to a completion by beginSheet or returned by runModal. Both ask the process-wide
// responder first and make no box when one is set. makeBox lists the buttons in the order of the
// request and returnCode looks the clicked one up in that list, so the codes depend on that order.
constexpr int kMinimumWidth = 320;
// Room for the title bar's buttons and margins beside the title.
constexpr int kTitleBarButtons = 160;

// A function-local static is built on first use, whatever the order of static initialization.
// While it is empty, real boxes are shown.
Alert::Responder& responder()
{
    static Alert::Responder instance;
    return instance;
}

// An index into buttons is the offset from FirstButtonReturn; the list is never empty, since a
// request without buttons gets OK.
struct Box
{
    QMessageBox* box;
    QList<QAbstractButton*> buttons;
};

/** Puts @p accessory in the box's grid, as wide as the grid, between the texts and the buttons. */
void addAccessory(QMessageBox* box, QWidget* accessory)
{
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (!grid) {
        return;
    }
    // If the grid holds no button box, the accessory goes into a new row at the bottom.
    int row = grid->rowCount();
    QLayoutItem* buttonBox = nullptr;
    for (int i = 0; i < grid->count(); ++i) {
        if (qobject_cast<QDialogButtonBox*>(grid->itemAt(i)->widget())) {
            int column = 0, rowSpan = 0, columnSpan = 0;
            grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
            // takeAt hands the item over without deleting it, so it can go back one row lower. The
            // remaining indexes shift, hence the break.
            buttonBox = grid->takeAt(i);
            break;
        }
    }
    grid->addWidget(accessory, row, 0, 1, grid->columnCount());
    if (buttonBox) {
        grid->addItem(buttonBox, row + 1, 0, 1, grid->columnCount());
    }
    accessory->show();
}

Box makeBox(const AlertRequest& request, QWidget* parent)
{
    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::NoIcon);
    box->setText(request.messageText);
    box->setInformativeText(request.informativeText);
    box->setDetailedText(request.detailedText);
    QList<QAbstractButton*> buttons;
    if (request.buttons.isEmpty()) {
        buttons << box->addButton(QMessageBox::Ok);
    } else {
        for (int i = 0; i < request.buttons.size(); ++i) {
            // The button box may arrange buttons by role and platform, but the codes follow this
            // list and not the positions on screen.
            buttons << box->addButton(request.buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        }
    }
    box->setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    if (request.accessoryView) {
        addAccessory(box, request.accessoryView);
    }
    // Above a text, the message is the alert's heading, in bold as on the Mac.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        label && !request.informativeText.isEmpty()) {
        QFont heading = label->font();
        heading.setBold(true);
        label->setFont(heading);
    }
    // A short message makes a box narrower than its title bar needs: the title was cut.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        const QString title
            = box->windowTitle().isEmpty() ? QGuiApplication::applicationDisplayName() : box->windowTitle();
        // A title 100 pixels wide gives max(320, 260) = 320; one of 250 gives 410. The spacer has
        // no height and spans all columns, so it only widens the grid.
        const int width = qMax(kMinimumWidth, box->fontMetrics().horizontalAdvance(title) + kTitleBarButtons);
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
            grid->columnCount());
    }
    return { box, buttons };
}

int returnCode(const Box& box)
{
    // Of three buttons, the second gives 1001; no match gives index -1 and so 1000 + 3 - 1 = 1002.
    const int index = static_cast<int>(box.buttons.indexOf(box.box->clickedButton()));
    // Escape or closing the box answers like the last button (Cancel), as a sheet does.
    return Alert::FirstButtonReturn + (index < 0 ? static_cast<int>(box.buttons.size()) - 1 : index);
}
} // namespace

void Alert::setResponder(Responder r)
{
    responder() = std::move(r);
}

bool Alert::hasResponder()
{
    return static_cast<bool>(responder());
}

void Alert::beginSheet(QWidget* window, AlertRequest request, QObject* context, Completion completion)
{
    request.sheet = true;
    request.window = window;
    // The guard turns null when the context is destroyed. hasContext is kept beside it so that a
    // call made without a context still gets its answer.
    QPointer<QObject> guard(context);
    if (responder()) {
        const int code = responder()(request);
        // The answer is taken now but delivered in a later turn of the event loop, so the caller
        // returns before its completion runs, as with a real sheet.
        QTimer::singleShot(0, [guard, completion = std::move(completion), code, hasContext = context != nullptr] {
            if ((!hasContext || guard) && completion) {
                completion(code);
            }
        });
        return;
    }
    Box box = makeBox(request, window);
    box.box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // The deletion on close is deferred, so the box and its buttons still exist when the finished
    // handler reads them.
    box.box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box.box, &QMessageBox::finished, box.box,
        [box, guard, completion = std::move(completion), hasContext = context != nullptr] {
            const int code = returnCode(box);
            if ((!hasContext || guard) && completion) {
                completion(code);
            }
        });
    box.box->open();
}

int Alert::runModal(AlertRequest request)
{
    request.sheet = false;
    if (responder()) {
        return responder()(request);
    }
    Box box = makeBox(request, nullptr);
    box.box->setWindowModality(Qt::ApplicationModal);
    box.box->exec();
    // Read before the delete, because the button list points to children of the box. The accessory
    // view goes with the box too, as the grid made it a child.
    const int code = returnCode(box);
    delete box.box;
    return code;
}
