// SPDX-License-Identifier: GPL-3.0-or-later
// The service's answers to data or a failure record. The first line of the input is the
// Content-Type header, the rest the body.
#include "FuzzSupport.h"
#include "service/CloudClientRequest.h"

ZEPH_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzSupport::bytes(data, size);
    const qsizetype newline = input.indexOf('\n');
    const QByteArray contentType = newline < 0 ? QByteArray() : input.left(newline);
    const QByteArray body = newline < 0 ? input : input.mid(newline + 1);
    QVariant answer;
    QVariantMap failure;
    CloudClientRequest::decodeAnswer(body, contentType, &answer, &failure);
    return 0;
}
