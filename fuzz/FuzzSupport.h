// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

/**
 * @brief What every fuzz target shares: one application object, quiet logging and a
 * scratch folder of its own that is removed at exit.
 */
namespace FuzzSupport {

inline void init()
{
    static int argc = 1;
    static char name[] = "zeph-fuzz";
    static char* argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
    // The readers warn about every broken input; at thousands of inputs a second that is noise.
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
}

inline const QString& scratch()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/zeph-fuzz-XXXXXX"));
    static const QString path = dir.path();
    return path;
}

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

} // namespace FuzzSupport

#define ZEPH_FUZZ_INIT                                                                                                 \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                                                                 \
    {                                                                                                                  \
        FuzzSupport::init();                                                                                           \
        return 0;                                                                                                      \
    }
