// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>
#include <QWidget>

/**
 * @brief A row of the recent-builds table: the app's icon, its name with version and build,
 * its bundle identifier and the archive's date. It draws nothing of its own, and lets the
 * mouse through to the table, which selects and double-clicks rows.
 */
class SLApplicationCellView final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kIconSize = 44;
    static constexpr int kRowHeight = 60;

    explicit SLApplicationCellView(const QString& identifier, QWidget* parent = nullptr);

    QString identifier() const { return objectName(); }

    QLabel* imageView() const { return m_imageView; }
    QLabel* textField() const { return m_textField; }
    QLabel* identifierTextField() const { return m_identifierTextField; }
    QLabel* createdDateTextField() const { return m_createdDateTextField; }
    /** Shown when the archive's provisioning profile has expired. */
    QLabel* provisioningExpiredTextField() const { return m_provisioningExpiredTextField; }
    void setProvisioningExpired(bool expired);
    /** What the cell shows, as one line for assistive technology: name, version, identifier, date. */
    QString accessibleText() const;

    /** The image as the cell shows it: scaled, in a rounded light grey border of 0.5. */
    void setImage(const QPixmap& image);

private:
    QLabel* m_imageView;
    QLabel* m_textField;
    QLabel* m_identifierTextField;
    QLabel* m_createdDateTextField;
    QLabel* m_provisioningExpiredTextField;
};
