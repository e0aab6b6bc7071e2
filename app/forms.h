// The layouts and fixed texts of the program's three windows: the main
// window (TMainForm), the About dialog (TaboutForm) and the
// connect-the-base dialog (TwarnForm1).
#pragma once

#include <cstdint>

#include "os/ui.h"

inline constexpr const char* kAppTitle = "KT6100";
inline constexpr const char* kVersionText = "Ver 3.7.0";
inline constexpr const char* kVersionNumber = "3.7.0";
inline constexpr const char* kNoticeText = "Copyright (c) 2005 Korvale. All rights reserved.";
inline constexpr const char* kConnectBaseText =
    "To start using the KT6100 kit, please connect the base station to your PC";

// The tray icon's identity, owner message and tip.
inline constexpr uint32_t kTrayIconId = 9;
inline constexpr uint32_t kTrayCallbackMessage = 3021;
inline constexpr const char* kTrayTip = "KT6100";

// The popup menu, in order.
enum MenuItemIndex : int { miAutoawayOff = 0, miAbout = 1, miExit = 2 };
inline constexpr const char* kAutoawayCaptionInitial = "AUTOAWAY OFF";
inline constexpr const char* kAutoawayCaption = "Autoaway off";
inline constexpr const char* kAboutCaption = "About";
inline constexpr const char* kExitCaption = "Exit";

os::FormLayout MainFormSpec();
os::FormLayout AboutFormSpec();
os::FormLayout WarnFormSpec();
