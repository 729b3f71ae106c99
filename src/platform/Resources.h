// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

/**
 * @brief The application's resources by name.
 *
 * Resources sit in share/zeph-uploader beside the executable's bin folder, in the build
 * tree as when installed, and the bundled tools in libexec/zeph-uploader when installed
 * (both in Contents/Resources of a macOS bundle). ZEPH_RESOURCE_DIR, when set, is searched
 * first; the build tree's folder last, and only by executables of the build tree.
 */
class Resources final
{
public:
    static QStringList directories();

    /** Absolute path of resource @p name (with @p type as its extension when given), or "" when missing. */
    static QString path(const QString& name, const QString& type = {});

    /** An image by name: "icon_mac" finds icon_mac.png (or .svg, or the exact name). */
    static QString imagePath(const QString& name);

    /** An outside tool: among the resources first, then on PATH; "" when neither has it. */
    static QString toolPath(const QString& name);
};
