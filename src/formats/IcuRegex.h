// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <utility>

/**
 * @brief Regular expressions in ICU's syntax and semantics (icu::RegexMatcher, default flags).
 *
 * Positions are UTF-16 code units, the same as QString indices.
 */
class IcuRegex final
{
public:
    struct Match
    {
        bool matched = false;
        /** Start and length of each group (0 = the whole match); start -1 for a group that took part in nothing. */
        QList<std::pair<int, int>> groups;
        QString subject;

        int capturedStart(int group = 0) const;
        int capturedLength(int group = 0) const;
        int capturedEnd(int group = 0) const;
        /** The group's text; a null QString when the group did not take part or does not exist. */
        QString captured(int group = 0) const;
    };

    explicit IcuRegex(const QString& pattern);
    ~IcuRegex();
    IcuRegex(const IcuRegex&) = delete;
    IcuRegex& operator=(const IcuRegex&) = delete;

    bool isValid() const;
    QString errorString() const;

    /** The first match at or after @p from. */
    Match firstMatch(const QString& text, int from = 0) const;

    /** Capture @p group of the first match of @p pattern in @p text; a null QString when none. */
    static QString firstCapture(const QString& text, const QString& pattern, int group = 1);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
