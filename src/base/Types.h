#pragma once

/// \file
/// The component's public vocabulary: response and notification kinds, component and
/// connection states, how the login code is shown, catalogue languages, and the
/// callback types through which the console reports to its owner.

#include "../Export.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>

class QObject;
class TClassBase;

/// Kind of a console response or notification. The names double as the protocol
/// vocabulary: the "name" member of a page message is mapped onto them, so their
/// letters and ordinals are fixed (0 to 41).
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

/// State of the component and of its connection (0 to 11). Nuntio_Initialized is the
/// logged-in session in which the operations work.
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

/// How the login QR code reaches the user.
enum TFormQrCodeType : std::uint8_t {
  /// A window of its own shows the code; the page is shown after the login.
  Ft_Desktop,
  /// The page itself, in the console window, shows the code.
  Ft_Http,
  /// Nothing is shown: the host takes the code from TNuntio::OnGetQrCode.
  Ft_None,
};

/// File kinds sent as images; only their names are used.
enum TSendFile_Image : std::uint8_t {
  Tsf_Jpg,
  Tsf_Jpeg,
  Tsf_Tif,
  Tsf_Ico,
  Tsf_Bmp,
  Tsf_Png,
  Tsf_Raw,
};

/// Language of the message catalogue; TL_Portugues_BR is the default.
enum TLanguageNuntio : std::uint8_t {
  TL_Portugues_BR,
  TL_English,
  TL_Espanol,
  TL_Farsi,
};

/// Constants and process-wide switches of the component.
namespace nuntio {
/// Number of values of each enumeration (the last value's ordinal plus one).
///@{
inline constexpr int kTypeHeaderCount = 42;
inline constexpr int kStatusTypeCount = 12;
inline constexpr int kFormQrCodeTypeCount = 3;
inline constexpr int kSendFileImageCount = 7;
inline constexpr int kLanguageNuntioCount = 4;
///@}
}  // namespace nuntio

/// The exact names of the enumerations' values, e.g.\ TypeHeaderName(Th_GetMe) ==
/// u"Th_GetMe". Out-of-range values give an empty view; the views point at static text.
///@{
NUNTIO_EXPORT QStringView TypeHeaderName(TTypeHeader PValue);
NUNTIO_EXPORT QStringView StatusTypeName(TStatusType PValue);
NUNTIO_EXPORT QStringView FormQrCodeTypeName(TFormQrCodeType PValue);
NUNTIO_EXPORT QStringView SendFileImageName(TSendFile_Image PValue);
NUNTIO_EXPORT QStringView LanguageNuntioName(TLanguageNuntio PValue);
///@}

/// The component's protocol version, shown as "V. 3.3.0.0" and compared with the
/// minimum the page script demands. Not the library's version (TNUNTIO_VERSION_STRING).
inline constexpr const char TNuntioVersion[] = "3.3.0.0";

/// JSON mapping options with which every response class is filled.
struct TJsonOptions final {
  /// Leave empty texts out when writing JSON.
  bool FIgnoreEmptyStrings = false;
  /// Leave empty arrays out when writing JSON.
  bool FIgnoreEmptyArrays = false;
  /// Dates are UTC (the model has no date fields).
  bool FDateIsUTC = false;
  /// Dates are ISO 8601 texts (the model has no date fields).
  bool FDateFormatISO8601 = false;
};
/// The options every response class is built with: empty texts and arrays left out.
inline constexpr TJsonOptions JsonOptionClassPadrao{true, true, true, true};

/// The console's report to its owner. `PValue` carries a simple text result;
/// `PReturnClass` a response object (or nullptr) that the callee may read during the
/// call only: it is freed when the call returns (the chat list excepted, which the
/// component keeps until the next list).
using TNotificationCenter =
    std::function<void(TTypeHeader PTypeHeader, const QString& PValue, TClassBase* PReturnClass)>;
/// An error or warning of the page or of an operation's arguments, reported to the
/// owner; never raised as an exception. `PError` is a catalogue text, `PInfoAdc` the
/// offending value or further detail (may be empty).
using TOnErroInternal =
    std::function<void(QObject* Sender, const QString& PError, const QString& PInfoAdc)>;
