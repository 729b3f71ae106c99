// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

/** @brief What the drop target tells its delegate about drags and drops. */
class SLDrogDropViewDelege
{
public:
    virtual ~SLDrogDropViewDelege() = default;
    /** A package file (name ending in "ipa" or "apk") is dragged over the target. */
    virtual void draggingEntered() = 0;
    virtual void draggingExited() = 0;
    /** A file was dropped; @p path is the first file of the drop, whatever its kind. */
    virtual void dragConcludeWithFilePath(const QString& path) = 0;
};

#define SLDrogDropViewDelege_iid "org.zeph.uploader.SLDrogDropViewDelege"
Q_DECLARE_INTERFACE(SLDrogDropViewDelege, SLDrogDropViewDelege_iid)
