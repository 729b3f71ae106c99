// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

/** @brief What an alert shows; no buttons means the toolkit's single default button. */
struct AlertRequest
{
    QString messageText;
    QString informativeText;
    QStringList buttons;
    bool sheet = false; ///< window-modal on @ref window, else application-modal
    QPointer<QWidget> window;
    /** Shown below the texts and above the buttons; the alert takes it over when it is shown. */
    QPointer<QWidget> accessoryView = nullptr;
    /** Technical detail behind a details button, for the curious and for support. */
    QString detailedText = {};
};

/**
 * @brief Alerts as sheets (window-modal, answered through a completion) and as
 * application-modal boxes that wait. Return codes count from 1000 for the first button.
 *
 * Tests install a responder: it answers every alert at once and nothing is shown.
 */
class Alert final
{
public:
    static constexpr int FirstButtonReturn = 1000;
    static constexpr int SecondButtonReturn = 1001;

    using Completion = std::function<void(int returnCode)>;
    using Responder = std::function<int(const AlertRequest&)>;

    /** Shows @p request as a sheet on @p window; @p completion runs later, unless @p context is gone by then. */
    static void beginSheet(QWidget* window, AlertRequest request, QObject* context, Completion completion);
    /** Shows @p request application-modal and waits for the answer. */
    static int runModal(AlertRequest request);

    static void setResponder(Responder responder);
    static bool hasResponder();
};
