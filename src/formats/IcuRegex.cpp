// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/IcuRegex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

// Compiles a pattern once and searches UTF-16 text with ICU, giving back a Match with its own
// QString and group offsets. The constructor builds pattern and matcher, or leaves both null with
// an error text. firstMatch() stores one {start, length} pair per group, which the captured
// functions read with bounds checks.
struct IcuRegex::Private
{
    std::unique_ptr<icu::RegexPattern> pattern;
    // One matcher per instance, reset for each subject: an instance is used by one thread at a time.
    std::unique_ptr<icu::RegexMatcher> matcher;
    QString error;
};

namespace {
icu::UnicodeString alias(const QString& text)
{
    // Read-only alias of the QString's UTF-16 buffer: no copy, and the same offsets.
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}
} // namespace

int IcuRegex::Match::capturedStart(int group) const
{
    return group >= 0 && group < groups.size() ? groups.at(group).first : -1;
}

int IcuRegex::Match::capturedLength(int group) const
{
    return group >= 0 && group < groups.size() && groups.at(group).first >= 0 ? groups.at(group).second : 0;
}

int IcuRegex::Match::capturedEnd(int group) const
{
    const int start = capturedStart(group);
    // The end is exclusive: start 3 and length 4 give 7.
    return start < 0 ? -1 : start + capturedLength(group);
}

QString IcuRegex::Match::captured(int group) const
{
    const int start = capturedStart(group);
    if (!matched || start < 0) {
        return {};
    }
    return subject.mid(start, capturedLength(group));
}

IcuRegex::IcuRegex(const QString& pattern)
    : d(std::make_unique<Private>())
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError {};
    d->pattern.reset(icu::RegexPattern::compile(alias(pattern), 0, parseError, status));
    if (U_FAILURE(status)) {
        d->pattern.reset();
        d->error
            = QStringLiteral("%1 at offset %2").arg(QString::fromLatin1(u_errorName(status))).arg(parseError.offset);
        return;
    }
    // The matcher refers to the compiled pattern, which must outlive it; members are destroyed in
    // reverse order, so the matcher goes first.
    d->matcher.reset(d->pattern->matcher(status));
    if (U_FAILURE(status)) {
        d->matcher.reset();
        d->pattern.reset();
        d->error = QString::fromLatin1(u_errorName(status));
    }
}

IcuRegex::~IcuRegex() = default;

bool IcuRegex::isValid() const
{
    return d->matcher != nullptr;
}

QString IcuRegex::errorString() const
{
    return d->error;
}

IcuRegex::Match IcuRegex::firstMatch(const QString& text, int from) const
{
    Match match;
    // Starting at the very end is allowed, since an empty match can lie there: for a text of
    // length 2, 2 is searched and 3 gives no match.
    if (!d->matcher || from < 0 || from > text.size()) {
        return match;
    }
    const icu::UnicodeString subject = alias(text);
    UErrorCode status = U_ZERO_ERROR;
    d->matcher->reset(subject);
    const bool found = d->matcher->find(from, status);
    if (U_SUCCESS(status) && found) {
        match.matched = true;
        match.subject = text;
        const int groupCount = d->matcher->groupCount();
        match.groups.reserve(groupCount + 1);
        // Group 0 is the whole match, so a pattern with two groups fills three entries.
        for (int group = 0; group <= groupCount; ++group) {
            const int start = d->matcher->start(group, status);
            const int end = d->matcher->end(group, status);
            if (U_FAILURE(status) || start < 0) {
                match.groups.append({ -1, 0 });
                // ICU calls do nothing once the status holds a failure, so without this reset one
                // bad group would blank all later ones.
                status = U_ZERO_ERROR;
            } else {
                match.groups.append({ start, end - start });
            }
        }
    }
    // The matcher must not keep pointing into a buffer that goes away with the caller's string.
    d->matcher->reset(icu::UnicodeString());
    return match;
}

QString IcuRegex::firstCapture(const QString& text, const QString& pattern, int group)
{
    // The pattern is compiled anew on each call; an invalid one gives a null string, as no match
    // does.
    const IcuRegex regex(pattern);
    return regex.firstMatch(text).captured(group);
}
