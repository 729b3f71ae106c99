// SPDX-License-Identifier: GPL-3.0-or-later
// The device console's reads to entries. The first byte sets how long each read is, so that
// reads may end inside a character or a line.
#include "FuzzSupport.h"
#include "devicelog/DeviceLogShaper.h"

ZEPH_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const size_t readSize = size_t(data[0]) + 1;
    DeviceLogChunkReader reader;
    for (size_t at = 1; at < size; at += readSize) {
        const size_t length = std::min(readSize, size - at);
        const QStringList entries = reader.entriesForChunk(FuzzSupport::bytes(data + at, length));
        for (const QString& entry : entries) {
            reader.shaper().hasTimeStringString(entry);
            reader.shaper().rangeOfProcessName(entry);
        }
    }
    return 0;
}
