// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/**
 * @brief What the user reads when a transfer fails: our own words for what went wrong on the
 * way, in the user's language. The transfer library's own text is technical detail, for the
 * log and the details of the alert, not the message.
 */
namespace TransferFailure {

/** The text for the libcurl result @p curlCode (a CURLcode other than CURLE_OK). */
QString text(int curlCode);

} // namespace TransferFailure
