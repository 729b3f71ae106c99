// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Broadcast notifications between views that do not know each other.
namespace NotificationNames {
inline constexpr auto DisplayLoginWindow = "SL_DISPLAY_LOGIN_WINDOW_NOTIFICATION";
inline constexpr auto LoginSuccess = "SL_LOGIN_SUCCESS_NOTIFICATION";
inline constexpr auto CloseDeviceLogWindow = "SL_CLOSE_DEVICE_LOG_WINDOW_NOTIFICATION";
inline constexpr auto NewArchive = "SL_NEW_ARCHIVE_NOTIFICATION";
inline constexpr auto DisableBuildItem = "SL_DISABLE_BUILD_ITEM_NOTIFICATION";
inline constexpr auto EnableBuildItem = "SL_ENABLE_BUILD_ITEM_NOTIFICATION";
} // namespace NotificationNames
