// SPDX-License-Identifier: GPL-3.0-or-later
// Property lists, XML and binary: reading, and writing back what was read.
#include "FuzzSupport.h"
#include "formats/PropertyList.h"

#include <cstdlib>

ZEPH_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzSupport::bytes(data, size);
    const QVariant value = PropertyList::read(input);
    PropertyList::read(input, PropertyList::KeepKeyOrder);
    if (value.isValid()) {
        const QByteArray xml = PropertyList::writeXml(value);
        const QByteArray binary = PropertyList::writeBinary(value);
        // What was read must be writable and readable again.
        if (!xml.isEmpty() && !PropertyList::read(xml).isValid()) {
            abort();
        }
        if (!binary.isEmpty() && !PropertyList::read(binary).isValid()) {
            abort();
        }
    }
    return 0;
}
