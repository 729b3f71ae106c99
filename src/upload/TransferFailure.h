// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "service/ServiceReply.h"

#include <QString>

/**
 * @brief What the user reads when a transfer fails: our own words for what went wrong on the
 * way, in the user's language. The transfer library's own text is technical detail, for the
 * log and the details of the alert, not the message.
 */
namespace TransferFailure {

/** The text for the libcurl result @p curlCode (a CURLcode other than CURLE_OK). */
QString text(int curlCode);

/** The cause of the libcurl result @p curlCode, as the service requests name theirs. */
NetworkCause cause(int curlCode);

/** The text for @p curlCode on the way to @p host: the cause by name with the host. */
QString text(int curlCode, const QString& host);

} // namespace TransferFailure
