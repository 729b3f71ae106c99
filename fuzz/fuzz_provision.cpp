// SPDX-License-Identifier: GPL-3.0-or-later
// The provisioning-profile scan of an Xcode archive: the input is embedded.mobileprovision.
#include "FuzzSupport.h"
#include "packages/SLArchiveModel.h"

#include <QDir>
#include <QFile>
#include <cstdlib>

// Puts the input as embedded.mobileprovision into a minimal archive tree in the scratch folder,
// then lets a model of that archive work on it. The getters' results are dropped, so a finding has
// to come from inside the model.
ZEPH_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString archive = FuzzSupport::scratch() + QStringLiteral("/Demo.xcarchive");
    const QString app = archive + QStringLiteral("/Products/Applications/Demo.app");
    QDir().mkpath(app);
    QFile file(app + QStringLiteral("/embedded.mobileprovision"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size)) {
        abort();
    }
    // Closed before the model reads, so that the buffered bytes are in the file.
    file.close();

    const SLArchiveModel model(archive);
    model.mobileProvision();
    model.provisionFileName();
    model.archiveMethod();
    return 0;
}
