// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

/**
 * @brief A web address as selectable text with a button that copies it, so that an address
 * the program shows is never lost when no browser can take it.
 */
class WebAddressView final : public QWidget
{
    Q_OBJECT
public:
    explicit WebAddressView(const QString& address, QWidget* parent = nullptr);

    QString address() const { return m_address; }
    QLabel* addressField() const { return m_addressField; }
    QPushButton* copyLinkButton() const { return m_copyLinkButton; }

    /** Puts the address on the clipboard as text. */
    void copyLink();

private:
    QString m_address;
    QLabel* m_addressField;
    QPushButton* m_copyLinkButton;
};
