#pragma once

// The engine's shared vocabulary: response and notification kinds, component
// states, display modes, the fixed constants and the text of every command the
// console runs in the web client page.

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <vector>

// Kind of a console response or notification. The names double as the protocol
// vocabulary: the "name" member of a page message is mapped onto them by
// StrToTypeHeader, so their letters and ordinals are fixed (0 to 41).
enum TTypeHeader : std::uint8_t {
  Th_None,
  Th_GetAllContacts,
  Th_GetAllChats,
  Th_GetUnreadMessages,
  Th_GetAllGroupContacts,
  Th_GetBatteryLevel,
  Th_GetQrCodeForm,
  Th_GetQrCodeWEB,
  Th_GetMyNumber,
  Th_OnChangeConnect,
  Th_getIsDelivered,
  Th_GetReserv2,
  Th_GetReserv3,
  Th_GetReserv4,
  Th_GetReserv5,
  Th_GetReserv6,
  Th_GetReserv7,
  Th_GetCheckIsValidNumber,
  Th_GetCheckIsConnected,
  Th_GetProfilePicThumb,
  Th_getAllGroups,
  Th_getAllGroupAdmins,
  Th_Disconnected,
  Th_Disconnecting,
  Th_Connected,
  Th_ConnectedDown,
  Th_Connecting,
  Th_ConnectingFt_Desktop,
  Th_ConnectingFt_HTTP,
  Th_ConnectingNoPhone,
  Th_Destroy,
  Th_Destroying,
  Th_NewSyncContact,
  Th_Initializing,
  Th_Initialized,
  Th_Abort,
  Th_ForceDisconnect,
  Th_AlterConfig,
  Th_GetStatusMessage,
  Th_GetGroupInviteLink,
  Th_GetMe,
  Th_NewCheckIsValidNumber,
};

// State of the component and of its connection (0 to 11).
enum TStatusType : std::uint8_t {
  Nuntio_Initialized,
  Nuntio_Initializing,
  Nuntio_Destroying,
  Nuntio_Destroy,
  Server_Disconnected,
  Server_Disconnecting,
  Server_Connected,
  Server_ConnectedDown,
  Server_Connecting,
  Server_ConnectingNoPhone,
  Server_ConnectingReaderCode,
  Server_TimeOut,
};

// How the login QR code reaches the user.
enum TFormQrCodeType : std::uint8_t {
  Ft_Desktop,
  Ft_Http,
  Ft_None,
};

// File kinds sent as images; only their names are used (StrExtFile_Base64Type).
enum TSendFile_Image : std::uint8_t {
  Tsf_Jpg,
  Tsf_Jpeg,
  Tsf_Tif,
  Tsf_Ico,
  Tsf_Bmp,
  Tsf_Png,
  Tsf_Raw,
};

// Language of the message catalogue; TL_Portugues_BR is the default.
enum TLanguageNuntio : std::uint8_t {
  TL_Portugues_BR,
  TL_English,
  TL_Espanol,
  TL_Farsi,
};

namespace nuntio {
inline constexpr int kTypeHeaderCount = 42;
inline constexpr int kStatusTypeCount = 12;
inline constexpr int kFormQrCodeTypeCount = 3;
inline constexpr int kSendFileImageCount = 7;
inline constexpr int kLanguageNuntioCount = 4;
}  // namespace nuntio

// The exact names of the enumerations' values, e.g. TypeHeaderName(Th_GetMe) == u"Th_GetMe".
// Out-of-range values give an empty view.
QStringView TypeHeaderName(TTypeHeader PValue);
QStringView StatusTypeName(TStatusType PValue);
QStringView FormQrCodeTypeName(TFormQrCodeType PValue);
QStringView SendFileImageName(TSendFile_Image PValue);
QStringView LanguageNuntioName(TLanguageNuntio PValue);

// The component's version, shown as "V. 3.3.0.0" and compared with the minimum the
// page script demands.
inline constexpr const char TNuntioVersion[] = "3.3.0.0";
// Digits kept per version component by VerificaCompatibilidadeVersao.
inline constexpr int Versao0porCasas = 3;
// Last TTypeHeader ordinal that StrToTypeHeader scans.
inline constexpr int LmaxCount = 41;
// Event type posted to the console to start its close sequence (in Qt's user-event range).
inline constexpr int FrmConsole_Browser_Direto = 33025;

// JSON mapping options with which every response class is filled.
struct TJsonOptions final {
  bool FIgnoreEmptyStrings = false;
  bool FIgnoreEmptyArrays = false;
  bool FDateIsUTC = false;
  bool FDateFormatISO8601 = false;
};
inline constexpr TJsonOptions JsonOptionClassPadrao{true, true, true, true};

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
