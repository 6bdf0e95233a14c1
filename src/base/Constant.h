#pragma once

// The engine's vocabulary beyond the public types of base/Types.h: the fixed constants
// and the text of every command the console runs in the web client page.

#include "base/Types.h"

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <vector>

// Digits kept per version component by VerificaCompatibilidadeVersao.
inline constexpr int Versao0porCasas = 3;
// Last TTypeHeader ordinal that StrToTypeHeader scans.
inline constexpr int LmaxCount = 41;
// Event type posted to the console to start its close sequence (in Qt's user-event range).
inline constexpr int FrmConsole_Browser_Direto = 33025;


// Fixed console texts of the protocol: the empty result, the empty unread-messages
// envelope (both dropped by the intake) and the opening that marks a protocol message.
extern const QString FrmConsole_JS_EmptyResult;
extern const QString FrmConsole_JS_EmptyUnreadMessages;
extern const QString FrmConsole_JS_MessageOpening;

// Command templates run in the page, verbatim. Placeholders have the form <#NAME#>;
// fill them with FillTemplate (Diversos.h), which keeps every value inside its literal.
// FrmConsole_JS_VAR_ProfilePicThumbURL is the profile-picture request, which the design
// gives no constant name.
//
// This one list declares every template and makes CommandTemplates(), from which the
// console learns which page functions the commands call: a template defined without
// its entry here is not visible outside Constant.cpp.
#define NUNTIO_COMMAND_TEMPLATES(X)            \
  X(FrmConsole_JS_monitorQRCode)               \
  X(FrmConsole_JS_WEBmonitorQRCode)            \
  X(FrmConsole_JS_refreshOnlyQRCode)           \
  X(FrmConsole_JS_VAR_StartMonitor)            \
  X(FrmConsole_JS_StopMonitor)                 \
  X(FrmConsole_JS_IsLoggedIn)                  \
  X(FrmConsole_JS_GetBatteryLevel)             \
  X(FrmConsole_JS_GetAllContacts)              \
  X(FrmConsole_JS_GetAllGroups)                \
  X(FrmConsole_JS_GetAllChats)                 \
  X(FrmConsole_JS_GetUnreadMessages)           \
  X(FrmConsole_JS_GetMyNumber)                 \
  X(FrmConsole_JS_checkDelivered)              \
  X(FrmConsole_JS_VAR_IsConnected)             \
  X(FrmConsole_JS_VAR_getMe)                   \
  X(FrmConsole_JS_VAR_Logout)                  \
  X(FrmConsole_JS_VAR_ProfilePicThumbURL)      \
  X(FrmConsole_JS_VAR_ReadMessages)            \
  X(FrmConsole_JS_VAR_DeleteMessages)          \
  X(FrmConsole_JS_VAR_SendMsg)                 \
  X(FrmConsole_JS_VAR_SendBase64)              \
  X(FrmConsole_JS_VAR_SendLinkPreview)         \
  X(FrmConsole_JS_VAR_SendLocation)            \
  X(FrmConsole_JS_VAR_SendContact)             \
  X(FrmConsole_JS_VAR_CheckIsValidNumber)      \
  X(FrmConsole_JS_VAR_checkNumberStatus)       \
  X(FrmConsole_JS_VAR_getStatus)               \
  X(FrmConsole_JS_VAR_ClearChat)               \
  X(FrmConsole_JS_VAR_setProfileName)          \
  X(FrmConsole_JS_VAR_setMyStatus)             \
  X(FrmConsole_JS_VAR_CreateGroup)             \
  X(FrmConsole_JS_VAR_groupAddParticipant)     \
  X(FrmConsole_JS_VAR_groupRemoveParticipant)  \
  X(FrmConsole_JS_VAR_groupPromoteParticipant) \
  X(FrmConsole_JS_VAR_groupDemoteParticipant)  \
  X(FrmConsole_JS_VAR_groupLeave)              \
  X(FrmConsole_JS_VAR_groupDelete)             \
  X(FrmConsole_JS_VAR_groupJoinViaLink)        \
  X(FrmConsole_JS_VAR_listGroupContacts)       \
  X(FrmConsole_JS_GetGroupAdmins)              \
  X(FrmConsole_JS_VAR_getGroupInviteLink)      \
  X(FrmConsole_JS_VAR_removeGroupInviteLink)

#define NUNTIO_DECLARE_TEMPLATE(name) extern const QString name;
NUNTIO_COMMAND_TEMPLATES(NUNTIO_DECLARE_TEMPLATE)
#undef NUNTIO_DECLARE_TEMPLATE

// Every command template of the list above, in its order.
const std::vector<const QString*>& CommandTemplates();
