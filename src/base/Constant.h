#pragma once

// The engine's vocabulary beyond the public types of base/Types.h: the fixed constants
// and the text of every command the console runs in the web client page.

#include "base/Types.h"

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>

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
extern const QString FrmConsole_JS_monitorQRCode;
extern const QString FrmConsole_JS_WEBmonitorQRCode;
extern const QString FrmConsole_JS_refreshOnlyQRCode;
extern const QString FrmConsole_JS_VAR_StartMonitor;
extern const QString FrmConsole_JS_StopMonitor;
extern const QString FrmConsole_JS_IsLoggedIn;
extern const QString FrmConsole_JS_GetBatteryLevel;
extern const QString FrmConsole_JS_GetAllContacts;
extern const QString FrmConsole_JS_GetAllGroups;
extern const QString FrmConsole_JS_GetAllChats;
extern const QString FrmConsole_JS_GetUnreadMessages;
extern const QString FrmConsole_JS_GetMyNumber;
extern const QString FrmConsole_JS_checkDelivered;
extern const QString FrmConsole_JS_VAR_IsConnected;
extern const QString FrmConsole_JS_VAR_getMe;
extern const QString FrmConsole_JS_VAR_Logout;
// The profile-picture request; the design gives it no constant name.
extern const QString FrmConsole_JS_VAR_ProfilePicThumbURL;
extern const QString FrmConsole_JS_VAR_ReadMessages;
extern const QString FrmConsole_JS_VAR_DeleteMessages;
extern const QString FrmConsole_JS_VAR_SendMsg;
extern const QString FrmConsole_JS_VAR_SendBase64;
extern const QString FrmConsole_JS_VAR_SendLinkPreview;
extern const QString FrmConsole_JS_VAR_SendLocation;
extern const QString FrmConsole_JS_VAR_SendContact;
extern const QString FrmConsole_JS_VAR_CheckIsValidNumber;
extern const QString FrmConsole_JS_VAR_checkNumberStatus;
extern const QString FrmConsole_JS_VAR_getStatus;
extern const QString FrmConsole_JS_VAR_ClearChat;
extern const QString FrmConsole_JS_VAR_setProfileName;
extern const QString FrmConsole_JS_VAR_setMyStatus;
extern const QString FrmConsole_JS_VAR_CreateGroup;
extern const QString FrmConsole_JS_VAR_groupAddParticipant;
extern const QString FrmConsole_JS_VAR_groupRemoveParticipant;
extern const QString FrmConsole_JS_VAR_groupPromoteParticipant;
extern const QString FrmConsole_JS_VAR_groupDemoteParticipant;
extern const QString FrmConsole_JS_VAR_groupLeave;
extern const QString FrmConsole_JS_VAR_groupDelete;
extern const QString FrmConsole_JS_VAR_groupJoinViaLink;
extern const QString FrmConsole_JS_VAR_listGroupContacts;
extern const QString FrmConsole_JS_GetGroupAdmins;
extern const QString FrmConsole_JS_VAR_getGroupInviteLink;
extern const QString FrmConsole_JS_VAR_removeGroupInviteLink;
