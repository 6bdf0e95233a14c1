#include "base/Constant.h"

// The position in the table is the enum value, so 0 gives "Th_None", 5 gives "Th_GetBatteryLevel"
// and 41 the last name. A value added to or moved in the enum needs the same change here. The view
// points at a literal and stays valid for the whole run.
QStringView TypeHeaderName(TTypeHeader PValue) {
  static constexpr std::array<const char16_t*, 42> kNames{u"Th_None",
                                                          u"Th_GetAllContacts",
                                                          u"Th_GetAllChats",
                                                          u"Th_GetUnreadMessages",
                                                          u"Th_GetAllGroupContacts",
                                                          u"Th_GetBatteryLevel",
                                                          u"Th_GetQrCodeForm",
                                                          u"Th_GetQrCodeWEB",
                                                          u"Th_GetMyNumber",
                                                          u"Th_OnChangeConnect",
                                                          u"Th_getIsDelivered",
                                                          u"Th_GetReserv2",
                                                          u"Th_GetReserv3",
                                                          u"Th_GetReserv4",
                                                          u"Th_GetReserv5",
                                                          u"Th_GetReserv6",
                                                          u"Th_GetReserv7",
                                                          u"Th_GetCheckIsValidNumber",
                                                          u"Th_GetCheckIsConnected",
                                                          u"Th_GetProfilePicThumb",
                                                          u"Th_getAllGroups",
                                                          u"Th_getAllGroupAdmins",
                                                          u"Th_Disconnected",
                                                          u"Th_Disconnecting",
                                                          u"Th_Connected",
                                                          u"Th_ConnectedDown",
                                                          u"Th_Connecting",
                                                          u"Th_ConnectingFt_Desktop",
                                                          u"Th_ConnectingFt_HTTP",
                                                          u"Th_ConnectingNoPhone",
                                                          u"Th_Destroy",
                                                          u"Th_Destroying",
                                                          u"Th_NewSyncContact",
                                                          u"Th_Initializing",
                                                          u"Th_Initialized",
                                                          u"Th_Abort",
                                                          u"Th_ForceDisconnect",
                                                          u"Th_AlterConfig",
                                                          u"Th_GetStatusMessage",
                                                          u"Th_GetGroupInviteLink",
                                                          u"Th_GetMe",
                                                          u"Th_NewCheckIsValidNumber"};
  // The cast to an unsigned type lets one comparison cover both ends: 42 is past the table, and a
  // negative value becomes huge and fails as well.
  return std::size_t(PValue) < kNames.size() ? QStringView(kNames[PValue]) : QStringView();
}

// The order is not that of the Th_ names: here Initialized precedes Initializing and Destroying
// precedes Destroy, and Server_Connected is 6 while Th_Connected is 24. A number from one enum
// must not be used to index the other table.
QStringView StatusTypeName(TStatusType PValue) {
  static constexpr std::array<const char16_t*, 12> kNames{
      u"Nuntio_Initialized",       u"Nuntio_Initializing",         u"Nuntio_Destroying",
      u"Nuntio_Destroy",           u"Server_Disconnected",         u"Server_Disconnecting",
      u"Server_Connected",         u"Server_ConnectedDown",        u"Server_Connecting",
      u"Server_ConnectingNoPhone", u"Server_ConnectingReaderCode", u"Server_TimeOut"};
  return std::size_t(PValue) < kNames.size() ? QStringView(kNames[PValue]) : QStringView();
}

// Index 0 is "Ft_Desktop" and 2 is "Ft_None"; from 3 on the result is empty.
QStringView FormQrCodeTypeName(TFormQrCodeType PValue) {
  static constexpr std::array<const char16_t*, 3> kNames{u"Ft_Desktop", u"Ft_Http", u"Ft_None"};
  return std::size_t(PValue) < kNames.size() ? QStringView(kNames[PValue]) : QStringView();
}

// Jpg and Jpeg are separate values with separate names, so "Tsf_Png" sits at index 5.
QStringView SendFileImageName(TSendFile_Image PValue) {
  static constexpr std::array<const char16_t*, 7> kNames{
      u"Tsf_Jpg", u"Tsf_Jpeg", u"Tsf_Tif", u"Tsf_Ico", u"Tsf_Bmp", u"Tsf_Png", u"Tsf_Raw"};
  return std::size_t(PValue) < kNames.size() ? QStringView(kNames[PValue]) : QStringView();
}

// Returns the identifier, such as "TL_English" for 1, not a text meant for display.
QStringView LanguageNuntioName(TLanguageNuntio PValue) {
  static constexpr std::array<const char16_t*, 4> kNames{u"TL_Portugues_BR", u"TL_English",
                                                         u"TL_Espanol", u"TL_Farsi"};
  return std::size_t(PValue) < kNames.size() ? QStringView(kNames[PValue]) : QStringView();
}

const QString FrmConsole_JS_EmptyResult = QStringLiteral(R"JS({"result":[]})JS");
// The inner result is a string that itself contains JSON, so it takes a second parse; that string,
// once unescaped, equals FrmConsole_JS_EmptyResult.
const QString FrmConsole_JS_EmptyUnreadMessages =
    QStringLiteral(R"JS({"name":"getUnreadMessages","result":"{\"result\":[]}"})JS");
// Just two characters, an opening brace and a double quote: the start of a JSON object that has at
// least one member.
const QString FrmConsole_JS_MessageOpening = QStringLiteral(R"JS({")JS");

const QString FrmConsole_JS_monitorQRCode = QStringLiteral(
    R"JS(var AQrCode = document.getElementsByTagName("canvas")[0].toDataURL("image/png");console.log(JSON.stringify({"name":"getQrCode","result":{AQrCode}}));)JS");
const QString FrmConsole_JS_WEBmonitorQRCode = QStringLiteral(
    R"JS(var AQrCode = document.getElementsByTagName("canvas")[0].toDataURL("image/png");console.log(JSON.stringify({"name":"getQrCodeWEB","result":{AQrCode}}));)JS");
const QString FrmConsole_JS_refreshOnlyQRCode = QStringLiteral(
    R"JS(interval = window.setInterval(async function(){new Promise((resolve, reject)=>{let qr = document.getElementsByClassName("n9gYh");resolve(qr[0].click());})},90000))JS");
const QString FrmConsole_JS_VAR_StartMonitor =
    QStringLiteral(R"JS(startMonitor(intervalSeconds=<#TEMPO#>))JS");
const QString FrmConsole_JS_StopMonitor = QStringLiteral(R"JS(stopMonitor();)JS");
const QString FrmConsole_JS_IsLoggedIn = QStringLiteral(R"JS(WAPI.isLoggedIn();)JS");
const QString FrmConsole_JS_GetBatteryLevel =
    QStringLiteral(R"JS(window.WAPI.getBatteryLevel();)JS");
const QString FrmConsole_JS_GetAllContacts = QStringLiteral(R"JS(window.WAPI.getAllContacts();)JS");
const QString FrmConsole_JS_GetAllGroups = QStringLiteral(R"JS(window.WAPI.getAllGroups();)JS");
const QString FrmConsole_JS_GetAllChats = QStringLiteral(R"JS(window.WAPI.getAllChats();)JS");
const QString FrmConsole_JS_GetUnreadMessages = QStringLiteral(
    R"JS(window.WAPI.getUnreadMessages(includeMe="True", includeNotifications="True", use_unread_count="True");)JS");
const QString FrmConsole_JS_GetMyNumber = QStringLiteral(R"JS(getMyNumber();)JS");
const QString FrmConsole_JS_checkDelivered = QStringLiteral(R"JS(window.WAPI.getDelivered();)JS");
const QString FrmConsole_JS_VAR_IsConnected = QStringLiteral(R"JS(window.WAPI.isConnected();)JS");
const QString FrmConsole_JS_VAR_getMe = QStringLiteral(R"JS(window.WAPI.getMe();)JS");
const QString FrmConsole_JS_VAR_Logout =
    QStringLiteral(R"JS(localStorage.clear(); location.reload();)JS");
const QString FrmConsole_JS_VAR_ProfilePicThumbURL =
    QStringLiteral(R"JS(window.WAPI.teste("<#PROFILE_PICTHUMB_URL#>");)JS");
// Marking a chat read (or deleting it) takes every message the page holds for it along,
// also those that came after the host's last report. So both first report what is unread,
// as the monitor's tick does, in the same script: nothing can arrive between the report
// and the mark, and a message is never marked read before it was reported.
const QString FrmConsole_JS_VAR_ReadMessages = QStringLiteral(
    R"JS(window.WAPI.getUnreadMessages("True", "False", "False");window.WAPI.sendSeen("<#MSG_PHONE#>"))JS");
const QString FrmConsole_JS_VAR_DeleteMessages = QStringLiteral(
    R"JS(window.WAPI.getUnreadMessages("True", "False", "False");window.WAPI.deleteConversation("<#MSG_PHONE#>"))JS");
const QString FrmConsole_JS_VAR_SendMsg = QStringLiteral(
    R"JS(Store.WapQuery.sendChatstateComposing("<#MSG_PHONE#>");window.WAPI.sendMessageToID("<#MSG_PHONE#>","<#MSG_CORPO#>"))JS");
const QString FrmConsole_JS_VAR_SendBase64 = QStringLiteral(
    R"JS(Store.WapQuery.sendChatstateComposing("<#MSG_PHONE#>");window.WAPI.sendImage("<#MSG_BASE64#>","<#MSG_PHONE#>", "<#MSG_NOMEARQUIVO#>", "<#MSG_CORPO#>"))JS");
const QString FrmConsole_JS_VAR_SendLinkPreview = QStringLiteral(
    R"JS(Store.WapQuery.sendChatstateComposing("<#MSG_PHONE#>");window.WAPI.sendLinkWithAutoPreview("<#MSG_PHONE#>", "<#MSG_LINK#>", "<#MSG_CORPO#>"))JS");
const QString FrmConsole_JS_VAR_SendLocation = QStringLiteral(
    R"JS(Store.WapQuery.sendChatstateComposing("<#MSG_PHONE#>");window.WAPI.sendLocation("<#MSG_PHONE#>", "<#MSG_LAT#>", "<#MSG_LNG#>", "<#MSG_CORPO#>"))JS");
const QString FrmConsole_JS_VAR_SendContact = QStringLiteral(
    R"JS(Store.WapQuery.sendChatstateComposing("<#MSG_PHONE#>");window.WAPI.sendVCard("<#MSG_PHONE_DEST#>","BEGIN:VCARD\nVERSION:3.0\nN:;0;;;\nFN:<#MSG_NAMECONTACT#>\nTEL;type=CELL;waid=<#MSG_PHONE#>:<#MSG_PHONE#>\nEND:VCARD");)JS");
const QString FrmConsole_JS_VAR_CheckIsValidNumber = QStringLiteral(
    R"JS(window.WAPI.isValidNumber("<#MSG_PHONE#>").then(result => SetConsoleMessage("GetCheckIsValidNumber", JSON.stringify(result))).catch(error => SetConsoleMessage("GetCheckIsValidNumber", JSON.stringify(error)));)JS");
const QString FrmConsole_JS_VAR_checkNumberStatus =
    QStringLiteral(R"JS(window.WAPI.checkNumberStatus("<#PHONE#>");)JS");
const QString FrmConsole_JS_VAR_getStatus =
    QStringLiteral(R"JS(window.WAPI.getStatus("<#PHONE#>");)JS");
const QString FrmConsole_JS_VAR_ClearChat =
    QStringLiteral(R"JS(window.WAPI.clearChat("<#PHONE#>");)JS");
const QString FrmConsole_JS_VAR_setProfileName =
    QStringLiteral(R"JS(window.WAPI.setMyName("<#NEW_NAME#>");)JS");
const QString FrmConsole_JS_VAR_setMyStatus =
    QStringLiteral(R"JS(window.WAPI.setMyStatus("<#NEW_STATUS#>");)JS");
const QString FrmConsole_JS_VAR_CreateGroup = QStringLiteral(
    R"JS(window.WAPI.createGroup("<#GROUP_NAME#>", "<#PARTICIPANT_NUMBER#>");setTimeout(function(){ window.WAPI.getAllGroups(); }, 3000);)JS");
const QString FrmConsole_JS_VAR_groupAddParticipant = QStringLiteral(
    R"JS(window.WAPI.addParticipant("<#GROUP_ID#>", "<#PARTICIPANT_NUMBER#>");setTimeout(function(){ window.WAPI.getGroupParticipantIDs("<#GROUP_ID#>"); }, 3000);)JS");
const QString FrmConsole_JS_VAR_groupRemoveParticipant = QStringLiteral(
    R"JS(window.WAPI.removeParticipant("<#GROUP_ID#>", "<#PARTICIPANT_NUMBER#>");setTimeout(function(){ window.WAPI.getGroupParticipantIDs("<#GROUP_ID#>"); }, 3000);)JS");
const QString FrmConsole_JS_VAR_groupPromoteParticipant = QStringLiteral(
    R"JS(window.WAPI.promoteParticipant("<#GROUP_ID#>", "<#PARTICIPANT_NUMBER#>");setTimeout(function(){ window.WAPI.getGroupAdmins("<#GROUP_ID#>"); }, 3000);)JS");
const QString FrmConsole_JS_VAR_groupDemoteParticipant = QStringLiteral(
    R"JS(window.WAPI.demoteParticipant("<#GROUP_ID#>", "<#PARTICIPANT_NUMBER#>");setTimeout(function(){ window.WAPI.getGroupAdmins("<#GROUP_ID#>"); }, 3000);)JS");
const QString FrmConsole_JS_VAR_groupLeave =
    QStringLiteral(R"JS(window.WAPI.leaveGroup("<#GROUP_ID#>");)JS");
const QString FrmConsole_JS_VAR_groupDelete = QStringLiteral(
    R"JS(window.WAPI.deleteConversation("<#GROUP_ID#>");setTimeout(function(){ window.WAPI.getAllGroups(); }, 3000);)JS");
const QString FrmConsole_JS_VAR_groupJoinViaLink = QStringLiteral(
    R"JS(window.WAPI.joinGroupViaLink("<#GROUP_LINK#>");setTimeout(function(){ window.WAPI.getAllGroups(); }, 3000);)JS");
const QString FrmConsole_JS_VAR_listGroupContacts =
    QStringLiteral(R"JS(window.WAPI.getGroupParticipantIDs("<#GROUP_ID#>");)JS");
const QString FrmConsole_JS_GetGroupAdmins =
    QStringLiteral(R"JS(window.WAPI.getGroupAdmins("<#GROUP_ID#>");)JS");
const QString FrmConsole_JS_VAR_getGroupInviteLink =
    QStringLiteral(R"JS(window.WAPI.getGroupInviteLink("<#GROUP_ID#>");)JS");
const QString FrmConsole_JS_VAR_removeGroupInviteLink =
    QStringLiteral(R"JS(window.WAPI.revokeGroupInviteLink("<#GROUP_ID#>");)JS");

// The helper macro turns each listed name into its address followed by a comma, and the trailing
// comma is allowed in the initialiser. The entries point at the constants themselves, so no text
// is copied and an entry can be recognised by its address. A new constant shows up here only once
// NUNTIO_COMMAND_TEMPLATES lists it.
const std::vector<const QString*>& CommandTemplates() {
#define NUNTIO_TEMPLATE_ADDRESS(name) &name,
  // Built on the first call, which the language makes safe across threads, and kept until the
  // program ends, so the returned reference stays valid.
  static const std::vector<const QString*> kTemplates{
      NUNTIO_COMMAND_TEMPLATES(NUNTIO_TEMPLATE_ADDRESS)};
#undef NUNTIO_TEMPLATE_ADDRESS
  return kTemplates;
}
