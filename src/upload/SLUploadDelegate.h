// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

/** @brief The owner of the upload window, asked by the upload view to close it. */
class SLUploadDelegate
{
public:
    virtual ~SLUploadDelegate() = default;
    virtual void closeUpdateWindow() = 0;
};

#define SLUploadDelegate_iid "org.zeph.uploader.SLUploadDelegate"
Q_DECLARE_INTERFACE(SLUploadDelegate, SLUploadDelegate_iid)
