// SPDX-License-Identifier: GPL-3.0-or-later
// The upload server's answer body to the answer record.
#include "FuzzSupport.h"
#include "upload/Uploader.h"

ZEPH_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QVariantMap answer;
    Uploader::decodeAnswer(FuzzSupport::bytes(data, size), &answer);
    return 0;
}
