#pragma once

/// \file
/// The response model: the parsed console envelope, one class per kind of answer and
/// the classes of the web client's nested data (chats, messages, contacts, groups,
/// media, profile), plus the decoding of the login QR code into a picture.
///
/// Every class is plain data with public fields under the member names the page
/// sends, declared once with NUNTIO_FIELDS and filled by the one mapper (JsonMapper.h).
/// Field types: text -> QString; Boolean -> bool; real and double -> double; integer
/// -> int (32-bit); array of text -> QStringList; object -> std::unique_ptr (null
/// when absent); array of objects -> TObjectArray (never holds null). JSON texts
/// themselves are kept as UTF-8 bytes (JsonString, the envelope's Result).
///
/// Two ways to build an object:
/// - T() gives an empty object; the mapper uses it for members and list elements.
/// - T(text) builds it "from its own text": the class's own construction steps run
///   (parts created before the mapping, values derived after it), a successful mapping
///   sets JsonString and TypeHeader, waits ConstructionWait() ms while serving the
///   event loop (so callers must tolerate re-entry) and logs the re-indented text
///   under the class name; a mapping error is logged under "ERROR " + class name and
///   the object keeps what was filled. Invalid JSON gives an empty object, silently.
/// Objects are built and read on the main thread; a constructor never throws for bad
/// input and never shows anything to the user.

#include "../Export.h"
#include "../base/Types.h"
#include "Fields.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <memory>

/// Kind of a chat or number: contact, group or broadcast list.
enum TTypeNumber : std::uint8_t { TypUndefined, TypContact, TypGroup, TypList };

/// What the QR message's text shows at characters 42 to 45 (1-based).
enum TQrCodeRet : std::uint8_t { TQR_Http, TQR_Img, TQR_Data };

/// A set of TQrCodeRet.
class NUNTIO_EXPORT TQrCodeRets final {
 public:
  /// The empty set.
  TQrCodeRets() = default;
  /// The set of the given values.
  TQrCodeRets(std::initializer_list<TQrCodeRet> PValues);
  /// Whether PValue is in the set.
  bool Contains(TQrCodeRet PValue) const { return (FBits & Bit(PValue)) != 0; }
  /// Adds PValue.
  void Include(TQrCodeRet PValue) { FBits = std::uint8_t(FBits | Bit(PValue)); }
  /// Whether the set is empty.
  bool IsEmpty() const { return FBits == 0; }
  /// Values in the set, 0 to 3.
  int Count() const;
  /// Same values.
  bool operator==(const TQrCodeRets&) const = default;

 private:
  static std::uint8_t Bit(TQrCodeRet PValue) { return std::uint8_t(1u << PValue); }
  std::uint8_t FBits = 0;
};

/// Root of every response object, TClassAllGroupContacts included: the type of the
/// object a notification carries.
class NUNTIO_EXPORT TClassBase {
 public:
  TClassBase() = default;
  TClassBase(const TClassBase&) = delete;
  TClassBase& operator=(const TClassBase&) = delete;
  virtual ~TClassBase();
  /// The field table of the object's own class.
  virtual const nuntio::json::TClassInfo& FieldTable() const = 0;
};

/// The base of the response classes: the JSON text an object was built from and the kind of
/// answer it is.
class NUNTIO_EXPORT TClassPadrao : public TClassBase {
 public:
  /// The UTF-8 JSON text the object was built from; empty when the text was not valid
  /// JSON or failed to map, and for objects created by the mapper.
  QByteArray JsonString;
  /// The "name" member; empty in classes that declare their own `name`.
  QString Name;
  /// StrToTypeHeader(Name) after a successful mapping, else Th_None.
  TTypeHeader TypeHeader = Th_None;
  /// Set on a QR result when the console hands it to the component.
  bool NuntioWorking = false;

  /// TClassPadrao() gives an empty object, TClassPadrao(text) one built from its own text
  /// (see the file comment); FieldTable() gives the field table.
  ///@{
  TClassPadrao();
  /// `POptions` concern date fields only, of which the model has none.
  explicit TClassPadrao(const QByteArray& PJson,
                        const TJsonOptions& POptions = JsonOptionClassPadrao);
  ~TClassPadrao() override;
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}

  /// The mapped fields as a compact JSON object under their field names; empty texts
  /// and arrays (JsonOptionClassPadrao) are left out.
  QByteArray ToJsonString() const;

  /// Milliseconds every object built from its own text waits after mapping (10; 0 or
  /// more). A process-wide setting for tests and measurements.
  ///@{
  static int ConstructionWait();
  static void SetConstructionWait(int PMilliseconds);
  ///@}
};
NUNTIO_FIELDS(TClassPadrao, (), Name)

/// A response whose "result" member is a text.
class NUNTIO_EXPORT TClassPadraoString : public TClassPadrao {
 public:
  /// The "result" member as text.
  ///@{
  QString Result;
  ///@}

  /// TClassPadraoString() gives an empty object, TClassPadraoString(text) one built from its
  /// own text (see the file comment); FieldTable() gives the field table.
  ///@{
  TClassPadraoString();
  explicit TClassPadraoString(const QByteArray& PJson,
                              const TJsonOptions& POptions = JsonOptionClassPadrao);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TClassPadraoString, (TClassPadrao), Result)

/// A class whose member "result" is an array of T.
template <class T>
class NUNTIO_EXPORT TClassPadraoList : public TClassPadrao {
 public:
  /// The "result" member: the objects of the answer, never null.
  TObjectArray<T> Result;

  BOOST_DESCRIBE_CLASS(TClassPadraoList, (TClassPadrao), (Result), (), ())
};

class TMessagesClass;
class TChatClass;

/// A profile picture's addresses.
class NUNTIO_EXPORT TProfilePicThumbObjClass final : public TClassPadrao {
 public:
  /// Members of the page's profile picture object, under their JSON names: `id` the owner's
  /// chat id, `eurl`, `img` and `imgFull` the picture's addresses (small and full size),
  /// `tag` its version tag.
  ///@{
  QString eurl, id, img, imgFull, tag;
  ///@}

  /// TProfilePicThumbObjClass() gives an empty object, TProfilePicThumbObjClass(text) one
  /// built from its own text (see the file comment); FieldTable() gives the field table.
  ///@{
  TProfilePicThumbObjClass();
  explicit TProfilePicThumbObjClass(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TProfilePicThumbObjClass, (TClassPadrao), eurl, id, img, imgFull, tag)

/// The key of a chat's last received message.
class NUNTIO_EXPORT TLastReceivedKeyClass final : public TClassPadrao {
 public:
  /// Members of the key of a chat's last received message: `_serialized` the whole message
  /// id, `fromMe` whether the account sent it, `id` its own part, `remote` the chat id.
  ///@{
  QString _serialized;
  bool fromMe = false;
  QString id, remote;
  ///@}

  /// TLastReceivedKeyClass() gives an empty object, TLastReceivedKeyClass(text) one built
  /// from its own text (see the file comment); FieldTable() gives the field table.
  ///@{
  TLastReceivedKeyClass();
  explicit TLastReceivedKeyClass(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TLastReceivedKeyClass, (TClassPadrao), _serialized, fromMe, id, remote)

/// A reply button of a message.
class NUNTIO_EXPORT TButtonsClass final : public TClassPadrao {
 public:
  /// Members of a reply button of a message: `ID`, `DisplayText` (the label), `Subtype`,
  /// `SelectionId`.
  ///@{
  QString ID, DisplayText, Subtype, SelectionId;
  ///@}

  /// TButtonsClass() gives an empty object, TButtonsClass(text) one built from its own text
  /// (see the file comment); FieldTable() gives the field table.
  ///@{
  TButtonsClass();
  explicit TButtonsClass(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TButtonsClass, (TClassPadrao), ID, DisplayText, Subtype, SelectionId)

/// A participant of a group.
class NUNTIO_EXPORT TParticipantsClass final : public TClassPadrao {
 public:
  /// Members of a group participant: `id` the chat id, `isAdmin` and `isSuperAdmin` its
  /// roles.
  ///@{
  QString id;
  bool isAdmin = false;
  bool isSuperAdmin = false;
  ///@}

  /// TParticipantsClass() gives an empty object, TParticipantsClass(text) one built from its
  /// own text (see the file comment); FieldTable() gives the field table.
  ///@{
  TParticipantsClass();
  explicit TParticipantsClass(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TParticipantsClass, (TClassPadrao), id, isAdmin, isSuperAdmin)

/// A chat state (typing, recording) as the page reports it.
class NUNTIO_EXPORT TChatStatesClass final : public TClassPadrao {
 public:
  /// Placeholder member of a chat state.
  ///@{
  QString teste;
  ///@}

  /// TChatStatesClass() gives an empty object, TChatStatesClass(text) one built from its own
  /// text (see the file comment); FieldTable() gives the field table.
  ///@{
  TChatStatesClass();
  explicit TChatStatesClass(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TChatStatesClass, (TClassPadrao), teste)

/// A contact of the account.
class NUNTIO_EXPORT TContactClass final : public TClassPadrao {
 public:
  /// Members of a contact as the page sends them: `id` the chat id ("5511987654321@c.us"),
  /// `name` as saved in the phone, `pushname` as the contact named itself, `formattedName`
  /// for display, `type` ("in" for a contact), `isMe`, `isMyContact`, `isUser`,
  /// `isWAContact`, `isPSA` (service account), `statusMute`, `labels`, `sectionHeader`,
  /// `verifiedName` (business accounts), `msgs`, and the profile picture (`profilePicThumb`
  /// address, `profilePicThumbObj`).
  ///@{
  QString id, name, pushname, type, verifiedName, msgs;
  bool statusMute = false;
  QString sectionHeader;
  QStringList labels;
  QString formattedName;
  bool isMe = false, isMyContact = false, isPSA = false, isUser = false, isWAContact = false;
  QString profilePicThumb;
  std::unique_ptr<TProfilePicThumbObjClass> profilePicThumbObj;
  ///@}

  /// TContactClass() gives an empty object, TContactClass(text) one built from its own text
  /// (see the file comment); FieldTable() gives the field table.
  ///@{
  TContactClass();
  /// Creates an empty profilePicThumbObj before the mapping.
  explicit TContactClass(const QByteArray& PJson);
  ~TContactClass() override;
  const nuntio::json::TClassInfo& FieldTable() const override;
  void CreateParts();
  ///@}
};
NUNTIO_FIELDS(TContactClass, (TClassPadrao), id, name, pushname, type, verifiedName, msgs,
              statusMute, sectionHeader, labels, formattedName, isMe, isMyContact, isPSA, isUser,
              isWAContact, profilePicThumb, profilePicThumbObj)

/// The author of a message.
class NUNTIO_EXPORT TSenderClass final : public TClassPadrao {
 public:
  /// Members of the author of a message: `id` the chat id, `pushname` as the author named
  /// itself, `name` as saved in the phone, `formattedName`, `isMe` (the account itself),
  /// `isMyContact`, `isBusiness`, `isEnterprise`, `isUser`, `isWAContact`, `isPSA`, `type`,
  /// `labels`, `statusMute`, `verifiedName`, and the profile picture (`profilePicThumb`,
  /// `profilePicThumbObj`).
  ///@{
  QString formattedName, id;
  bool isBusiness = false, isEnterprise = false, isMe = false, isMyContact = false, isPSA = false,
       isUser = false, isWAContact = false;
  QStringList labels;
  std::unique_ptr<TProfilePicThumbObjClass> profilePicThumbObj;
  QString profilePicThumb, pushname;
  bool statusMute = false;
  QString type, name, verifiedName;
  ///@}

  /// TSenderClass() gives an empty object, TSenderClass(text) one built from its own text
  /// (see the file comment); FieldTable() gives the field table.
  ///@{
  TSenderClass();
  /// Creates an empty profilePicThumbObj before the mapping.
  explicit TSenderClass(const QByteArray& PJson);
  ~TSenderClass() override;
  const nuntio::json::TClassInfo& FieldTable() const override;
  void CreateParts();
  ///@}
};
NUNTIO_FIELDS(TSenderClass, (TClassPadrao), formattedName, id, isBusiness, isEnterprise, isMe,
              isMyContact, isPSA, isUser, isWAContact, labels, profilePicThumbObj, profilePicThumb,
              pushname, statusMute, type, name, verifiedName)

/// The preview picture of a message's media.
class NUNTIO_EXPORT TMediaDataPreviewClass final : public TClassPadrao {
 public:
  /// Members of a media preview: `_b64` and `body` its Base64 picture, and the page's own
  /// bookkeeping (`_retainCount`, `_inAutoreleasePool`, `released`).
  ///@{
  int _retainCount = 0;
  bool _inAutoreleasePool = false;
  bool released = false;
  QString body, _b64;
  ///@}

  /// TMediaDataPreviewClass() gives an empty object, TMediaDataPreviewClass(text) one built
  /// from its own text (see the file comment); FieldTable() gives the field table.
  ///@{
  TMediaDataPreviewClass();
  explicit TMediaDataPreviewClass(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TMediaDataPreviewClass, (TClassPadrao), _retainCount, _inAutoreleasePool, released,
              body, _b64)

/// The media of a message: picture, video, audio, document or sticker.
class NUNTIO_EXPORT TMediaDataClass final : public TClassPadrao {
 public:
  /// Members of a message's media: `type`, `mediaStage`, `size` in bytes, `filehash` (SHA-256
  /// of the plaintext, Base64), `mimetype`, `mediaBlob`, `fullWidth` and `fullHeight` in
  /// pixels, `aspectRatio`, `animationDuration` in seconds, the page's flags, and the
  /// `preview`.
  ///@{
  QString type, mediaStage;
  double size = 0;
  QString filehash, mimetype, mediaBlob;
  int fullHeight = 0;
  int fullWidth = 0;
  double aspectRatio = 0;
  double animationDuration = 0;
  bool animatedAsNewMsg = false, _swStreamingSupported = false, _listeningToSwSupport = false;
  std::unique_ptr<TMediaDataPreviewClass> preview;
  ///@}

  /// TMediaDataClass() gives an empty object, TMediaDataClass(text) one built from its own
  /// text (see the file comment); FieldTable() gives the field table.
  ///@{
  TMediaDataClass();
  /// Creates an empty preview before the mapping.
  explicit TMediaDataClass(const QByteArray& PJson);
  ~TMediaDataClass() override;
  const nuntio::json::TClassInfo& FieldTable() const override;
  void CreateParts();
  ///@}
};
NUNTIO_FIELDS(TMediaDataClass, (TClassPadrao), type, mediaStage, size, filehash, mimetype,
              mediaBlob, fullHeight, fullWidth, aspectRatio, animationDuration, animatedAsNewMsg,
              _swStreamingSupported, _listeningToSwSupport, preview)

/// One message as the page reports it.
class NUNTIO_EXPORT TMessagesClass final : public TClassPadrao {
 public:
  /// Members of a message as the page sends them: `id` the message id, `type` its kind
  /// ("chat", "image", "video", "audio", "ptt" voice note, "document", "sticker", "location",
  /// "vcard"), `body` its text (of a picture or video: a small Base64 preview; of a document:
  /// its name), `Caption`, `t` and `timestamp` seconds since 1970 (UTC), `from` and `to` chat
  /// ids, `self` ("in" or "out"), `ack` its delivery state (0 sent to the server, 1 received
  /// by it, 2 delivered, 3 read), `notifyName` the author's own name, `sender` the author,
  /// `chat` and `chatId` the chat, `isGroupMsg`, `isNewMsg`, `isMedia`, `isMMS`,
  /// `isNotification`, `isForwarded`, `broadcast`, `star`, `invis`, `recvFresh`, `isPSA`,
  /// `labels`, `mentionedJidList` (chat ids), `buttons`, `quotedMsgObj`, `content`,
  /// `subType`; of a location `lat` and `lng` in degrees; of media `mimetype`, `Size` in
  /// bytes, `filename`, `pageCount`, `filehash` and `uploadhash`, `deprecatedMms3Url` (the
  /// encrypted file's address), `directPath`, `mediaKey` (Base64 of 32 bytes that open it),
  /// `mediaKeyTimestamp` and `mediaData`; `profilePicThumb`.
  ///@{
  QString id, body, type;
  double t = 0;
  QString notifyName, from, to, self;
  double ack = 0;
  bool invis = false, isNewMsg = false, star = false, recvFresh = false;
  double lat = 0, lng = 0;
  // A location's name or address, as the page gives it beside lat and lng.
  QString loc;
  QString subType, Caption, deprecatedMms3Url, directPath, mimetype, filehash, uploadhash;
  double Size = 0;
  QString filename;
  QString mediaKey;
  double mediaKeyTimestamp = 0;
  double pageCount = 0;
  bool broadcast = false;
  QStringList mentionedJidList;
  TObjectArray<TButtonsClass> buttons;
  bool isForwarded = false;
  QStringList labels;
  std::unique_ptr<TSenderClass> sender;
  double timestamp = 0;
  QString content;
  bool isGroupMsg = false, isMMS = false, isMedia = false, isNotification = false, isPSA = false;
  std::unique_ptr<TChatClass> chat;
  QString chatId, quotedMsgObj;
  std::unique_ptr<TMediaDataClass> mediaData;
  QString profilePicThumb;
  ///@}

  /// TMessagesClass() gives an empty object, TMessagesClass(text) one built from its own text
  /// (see the file comment); FieldTable() gives the field table.
  ///@{
  TMessagesClass();
  /// Creates an empty sender, chat and mediaData before the mapping.
  explicit TMessagesClass(const QByteArray& PJson);
  ~TMessagesClass() override;
  const nuntio::json::TClassInfo& FieldTable() const override;
  void CreateParts();
  ///@}
};

/// A group's metadata; its participants are also in Result.
class NUNTIO_EXPORT TGroupMetadataClass final : public TClassPadraoList<TParticipantsClass> {
 public:
  /// Members of a group's metadata: `id` the group's chat id ("…@g.us"), `owner` its creator,
  /// `creation` seconds since 1970, `desc` its description with `descId`, `descOwner` and
  /// `descTime` (seconds since 1970), `participants` and `pendingParticipants`, `restrict`
  /// (only administrators change its settings).
  ///@{
  double creation = 0;
  QString desc, descId, descOwner;
  double descTime = 0;
  QString id, owner;
  TObjectArray<TParticipantsClass> participants;
  TObjectArray<TParticipantsClass> pendingParticipants;
  bool restrict = false;
  ///@}

  /// TGroupMetadataClass() gives an empty object, TGroupMetadataClass(text) one built from
  /// its own text (see the file comment); FieldTable() gives the field table.
  ///@{
  TGroupMetadataClass();
  explicit TGroupMetadataClass(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TGroupMetadataClass, (TClassPadraoList<TParticipantsClass>), creation, desc, descId,
              descOwner, descTime, id, owner, participants, pendingParticipants, restrict)

/// A chat's presence (typing, online).
class NUNTIO_EXPORT TPresenceClass final : public TClassPadraoList<TChatStatesClass> {
 public:
  /// Members of a chat's presence: `id` the chat id, `chatstates` the states.
  ///@{
  TObjectArray<TChatStatesClass> chatstates;
  QString id;
  ///@}

  /// TPresenceClass() gives an empty object, TPresenceClass(text) one built from its own text
  /// (see the file comment); FieldTable() gives the field table.
  ///@{
  TPresenceClass();
  /// After the mapping, Result holds the same objects as chatstates.
  explicit TPresenceClass(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TPresenceClass, (TClassPadraoList<TChatStatesClass>), chatstates, id)

/// One chat; its messages of the answer are in Result (member "result").
class NUNTIO_EXPORT TChatClass final : public TClassPadraoList<TMessagesClass> {
 public:
  /// Members of a chat as the page sends them: `id` the chat id ("…@c.us" or "…@g.us"),
  /// `isGroup`, `kind` ("chat", "group" or "broadcast"), `unreadCount` the messages not read,
  /// `messages` those the answer carries, `contact` the other party, `groupMetadata` of a
  /// group, `presence`, `lastReceivedKey`, `t` seconds since 1970 of the last activity,
  /// `pendingMsgs`, `archive`, `isReadOnly`, `isAnnounceGrpRestrict`, `modifyTag`,
  /// `muteExpiration` and `pin` (seconds since 1970, 0 none), `notSpam`, `msgs`.
  ///@{
  QString id;
  bool pendingMsgs = false;
  std::unique_ptr<TLastReceivedKeyClass> lastReceivedKey;
  double t = 0;
  double unreadCount = 0;
  bool archive = false, isReadOnly = false;
  double modifyTag = 0;
  double muteExpiration = 0;
  bool notSpam = false;
  double pin = 0;
  QString msgs, kind;
  /// From `kind` when built from its own text ("chat" TypContact, "group" TypGroup,
  /// anything else TypList); TypUndefined for chats created inside a list.
  TTypeNumber KindTypeNumber = TypUndefined;
  bool isGroup = false;
  std::unique_ptr<TContactClass> contact;
  std::unique_ptr<TGroupMetadataClass> groupMetadata;
  std::unique_ptr<TPresenceClass> presence;
  TObjectArray<TMessagesClass> messages;
  bool isAnnounceGrpRestrict = false;
  ///@}

  /// TChatClass() gives an empty object, TChatClass(text) one built from its own text (see
  /// the file comment); FieldTable() gives the field table.
  ///@{
  TChatClass();
  /// Creates an empty lastReceivedKey, contact and groupMetadata before the mapping
  /// and derives KindTypeNumber after it.
  explicit TChatClass(const QByteArray& PJson);
  ~TChatClass() override;
  const nuntio::json::TClassInfo& FieldTable() const override;
  void CreateParts();
  ///@}
};
NUNTIO_FIELDS(TChatClass, (TClassPadraoList<TMessagesClass>), id, pendingMsgs, lastReceivedKey, t,
              unreadCount, archive, isReadOnly, modifyTag, muteExpiration, notSpam, pin, msgs, kind,
              isGroup, contact, groupMetadata, presence, messages, isAnnounceGrpRestrict)

NUNTIO_FIELDS(TMessagesClass, (TClassPadrao), id, body, type, t, notifyName, from, to, self, ack,
              invis, isNewMsg, star, recvFresh, lat, lng, loc, subType, Caption, deprecatedMms3Url,
              directPath, mimetype, filehash, uploadhash, Size, filename, mediaKey,
              mediaKeyTimestamp, pageCount, broadcast, mentionedJidList, buttons, isForwarded,
              labels, sender, timestamp, content, isGroupMsg, isMMS, isMedia, isNotification, isPSA,
              chat, chatId, quotedMsgObj, mediaData, profilePicThumb)

/// A contact's status text: answer of TNuntio::GetStatusContact.
class NUNTIO_EXPORT TResponseStatusMessage final : public TClassPadrao {
 public:
  /// Members of a status answer: `id` the contact's chat id, `status` its status text.
  ///@{
  QString id, status;
  ///@}

  /// TResponseStatusMessage() gives an empty object, TResponseStatusMessage(text) one built
  /// from its own text (see the file comment); FieldTable() gives the field table.
  ///@{
  TResponseStatusMessage();
  explicit TResponseStatusMessage(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TResponseStatusMessage, (TClassPadrao), id, status)

/// The phone the account runs on.
class NUNTIO_EXPORT TPhoneClass final : public TClassPadrao {
 public:
  /// Members describing the phone: `device_manufacturer`, `device_model`, `os_version`,
  /// `os_build_number`, `mcc` and `mnc` (mobile country and network codes), `wa_version` (the
  /// messaging app's version).
  ///@{
  QString device_manufacturer, device_model, os_build_number, os_version, mnc, mcc, wa_version;
  ///@}

  /// TPhoneClass() gives an empty object, TPhoneClass(text) one built from its own text (see
  /// the file comment); FieldTable() gives the field table.
  ///@{
  TPhoneClass();
  explicit TPhoneClass(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TPhoneClass, (TClassPadrao), device_manufacturer, device_model, os_build_number,
              os_version, mnc, mcc, wa_version)

/// The own profile. serverToken is a credential: never show or log it in the clear.
class NUNTIO_EXPORT TGetMeClass final : public TClassPadrao {
 public:
  /// Members of the own profile: `me` the account's chat id, `pushname` its name, `battery`
  /// percent 0 to 100, `plugged` whether the phone charges, `locate`, `lc` and `lg` its
  /// locale, country and language, `serverToken` (a credential), `phone` and `status`.
  ///@{
  int battery = 0;
  QString locate, lc, serverToken;
  bool plugged = false;
  QString pushname, lg, me;
  std::unique_ptr<TPhoneClass> phone;
  std::unique_ptr<TResponseStatusMessage> status;
  ///@}

  /// TGetMeClass() gives an empty object, TGetMeClass(text) one built from its own text (see
  /// the file comment); FieldTable() gives the field table.
  ///@{
  TGetMeClass();
  /// Creates an empty phone and status before the mapping.
  explicit TGetMeClass(const QByteArray& PJson);
  ~TGetMeClass() override;
  const nuntio::json::TClassInfo& FieldTable() const override;
  void CreateParts();
  ///@}
};
NUNTIO_FIELDS(TGetMeClass, (TClassPadrao), battery, locate, lc, serverToken, plugged, pushname, lg,
              me, phone, status)

/// The parsed console envelope {"name":…,"result":…}.
class NUNTIO_EXPORT TResponseConsoleMessage final : public TClassPadraoString {
 public:
  /// The "result" member as UTF-8: its value when it is a string (normally itself a
  /// JSON text), the number's text when it is a number; empty for an object or when
  /// absent. It hides the inherited text Result, which stays empty.
  QByteArray Result;

  /// TResponseConsoleMessage() gives an empty object, TResponseConsoleMessage(text) one built
  /// from its own text (see the file comment); FieldTable() gives the field table.
  ///@{
  TResponseConsoleMessage();
  /// Built like every class, but never logged (the intake logs the raw line).
  explicit TResponseConsoleMessage(const QByteArray& PJson);
  // The same from a line handed over. A line of 64 KiB or more (held nowhere else) gives
  // its buffer to Result: a string result is decoded where it stands instead of being
  // copied, and JsonString then holds the line with its result so decoded. Only the
  // length of JsonString is of use then; the intake reads the whole line again only for
  // a QR message, whose result is an object.
  explicit TResponseConsoleMessage(QByteArray&& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TResponseConsoleMessage, (TClassPadraoString), Result)

/// The battery answer.
class NUNTIO_EXPORT TResponseBattery final : public TClassPadrao {
 public:
  QString Result;  ///< the battery level as the page sends it

  /// TResponseBattery() gives an empty object, TResponseBattery(text) one built from its own
  /// text (see the file comment); FieldTable() gives the field table.
  ///@{
  TResponseBattery();
  explicit TResponseBattery(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TResponseBattery, (TClassPadrao), Result)

/// Answer of TNuntio::CheckIsValidNumber.
class NUNTIO_EXPORT TResponseCheckIsValidNumber final : public TClassPadrao {
 public:
  /// Members of the answer: `Number` the chat id asked about, `Result` whether it has an
  /// account.
  ///@{
  bool Result = false;
  QString Number;
  ///@}

  /// TResponseCheckIsValidNumber() gives an empty object, TResponseCheckIsValidNumber(text)
  /// one built from its own text (see the file comment); FieldTable() gives the field table.
  ///@{
  TResponseCheckIsValidNumber();
  explicit TResponseCheckIsValidNumber(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TResponseCheckIsValidNumber, (TClassPadrao), Result, Number)

/// Answer of TNuntio::CheckIsConnected.
class NUNTIO_EXPORT TResponseCheckIsConnected final : public TClassPadrao {
 public:
  /// Whether the page is connected to the phone.
  ///@{
  bool Result = false;
  ///@}

  /// TResponseCheckIsConnected() gives an empty object, TResponseCheckIsConnected(text) one
  /// built from its own text (see the file comment); FieldTable() gives the field table.
  ///@{
  TResponseCheckIsConnected();
  explicit TResponseCheckIsConnected(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TResponseCheckIsConnected, (TClassPadrao), Result)

/// A profile picture: no parsing at all. Base64 is the text without its first 33 and
/// its last 2 characters, i.e.\ the payload of {"result":"data:image/png;base64,…"}.
/// JsonString, Name and TypeHeader stay empty; nothing waits or is logged.
class NUNTIO_EXPORT TResponseGetProfilePicThumb final : public TClassPadrao {
 public:
  /// The picture's bytes as Base64 text.
  ///@{
  QString Base64;
  ///@}

  /// TResponseGetProfilePicThumb() gives an empty object, TResponseGetProfilePicThumb(text)
  /// one built from its own text (see the file comment); FieldTable() gives the field table.
  ///@{
  TResponseGetProfilePicThumb();
  explicit TResponseGetProfilePicThumb(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TResponseGetProfilePicThumb, (TClassPadrao), Base64)

/// The page's report that its connection changed.
class NUNTIO_EXPORT TOnChangeConnect final : public TClassPadrao {
 public:
  bool Result = false;  ///< false: the page lost its connection

  /// TOnChangeConnect() gives an empty object, TOnChangeConnect(text) one built from its own
  /// text (see the file comment); FieldTable() gives the field table.
  ///@{
  TOnChangeConnect();
  explicit TOnChangeConnect(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TOnChangeConnect, (TClassPadrao), Result)

/// The own number: Result keeps the characters before the first "@" ("5511…@c.us"
/// gives "5511…"); without "@" it becomes empty.
class NUNTIO_EXPORT TResponseMyNumber final : public TClassPadraoString {
 public:
  /// TResponseMyNumber() gives an empty object, TResponseMyNumber(text) one built from its
  /// own text (see the file comment); FieldTable() gives the field table.
  ///@{
  TResponseMyNumber();
  explicit TResponseMyNumber(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TResponseMyNumber, (TClassPadraoString))

/// Answer of TNuntio::CheckDelivered: the chat id of the last delivered message.
class NUNTIO_EXPORT TResponseIsDelivered final : public TClassPadraoString {
 public:
  /// TResponseIsDelivered() gives an empty object, TResponseIsDelivered(text) one built from
  /// its own text (see the file comment); FieldTable() gives the field table.
  ///@{
  TResponseIsDelivered();
  explicit TResponseIsDelivered(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TResponseIsDelivered, (TClassPadraoString))

/// Answer of TNuntio::NewCheckIsValidNumber.
class NUNTIO_EXPORT TReturnCheckNumber final : public TClassPadrao {
 public:
  /// Members of the answer: `id` the chat id asked about, `valid` whether it has an account.
  ///@{
  QString id;
  bool valid = false;
  ///@}

  /// TReturnCheckNumber() gives an empty object, TReturnCheckNumber(text) one built from its
  /// own text (see the file comment); FieldTable() gives the field table.
  ///@{
  TReturnCheckNumber();
  explicit TReturnCheckNumber(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TReturnCheckNumber, (TClassPadrao), id, valid)

/// The contacts (in Result): answer of TNuntio::GetAllContacts.
class NUNTIO_EXPORT TRetornoAllContacts final : public TClassPadraoList<TContactClass> {
 public:
  /// TRetornoAllContacts() gives an empty object, TRetornoAllContacts(text) one built from
  /// its own text (see the file comment); FieldTable() gives the field table.
  ///@{
  TRetornoAllContacts();
  explicit TRetornoAllContacts(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TRetornoAllContacts, (TClassPadraoList<TContactClass>))

/// A list of chats (in Result), each with its messages: the argument of
/// TNuntio::OnGetUnReadMessages and TNuntio::OnGetChatList.
class NUNTIO_EXPORT TChatList final : public TClassPadraoList<TChatClass> {
 public:
  /// TChatList() gives an empty object, TChatList(text) one built from its own text (see the
  /// file comment); FieldTable() gives the field table.
  ///@{
  TChatList();
  explicit TChatList(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TChatList, (TClassPadraoList<TChatClass>))

/// Group identifiers, one per entry, cut out of the compact JsonString: '",' becomes a
/// line break, then every '"', "{result:[" and "]}" is removed. Blanks between tokens
/// stay in the entries; a text that is not JSON gives no entries.
class NUNTIO_EXPORT TRetornoAllGroups final : public TClassPadrao {
 public:
  /// The group identifiers ("…@g.us"), one per entry.
  ///@{
  QStringList Numbers;
  ///@}

  /// TRetornoAllGroups() gives an empty object, TRetornoAllGroups(text) one built from its
  /// own text (see the file comment); FieldTable() gives the field table.
  ///@{
  TRetornoAllGroups();
  explicit TRetornoAllGroups(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TRetornoAllGroups, (TClassPadrao))

/// Administrator identifiers, cut out like TRetornoAllGroups' but removing every
/// "{result:[", "[", "]" and "}".
class NUNTIO_EXPORT TRetornoAllGroupAdmins final : public TClassPadrao {
 public:
  /// The administrators' identifiers, one per entry.
  ///@{
  QStringList Numbers;
  ///@}

  /// TRetornoAllGroupAdmins() gives an empty object, TRetornoAllGroupAdmins(text) one built
  /// from its own text (see the file comment); FieldTable() gives the field table.
  ///@{
  TRetornoAllGroupAdmins();
  explicit TRetornoAllGroupAdmins(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}
};
NUNTIO_FIELDS(TRetornoAllGroupAdmins, (TClassPadrao))

/// A group's participants: `result` is the text the page sends (a JSON array in a
/// string). Not a TClassPadrao: no JsonString, Name or TypeHeader.
class NUNTIO_EXPORT TClassAllGroupContacts final : public TClassBase {
 public:
  /// The participants as the page sends them: a JSON array in a text.
  ///@{
  QString result;
  ///@}

  /// TClassAllGroupContacts() gives an empty object, TClassAllGroupContacts(text) one built
  /// from its own text (see the file comment); FieldTable() gives the field table.
  ///@{
  TClassAllGroupContacts();
  /// Built like the other classes: maps, waits, logs (errors under "ERROR …").
  explicit TClassAllGroupContacts(const QByteArray& PJson,
                                  const TJsonOptions& POptions = JsonOptionClassPadrao);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}

  /// Maps without waiting or logging; never null (an invalid text gives an empty object).
  static std::unique_ptr<TClassAllGroupContacts> FromJsonString(const QByteArray& PJson);
  /// The mapped field as a compact JSON object ({"result":…}).
  QByteArray ToJsonString() const;
};
NUNTIO_FIELDS(TClassAllGroupContacts, (), result)

/// The login QR code: the data URI from "AQrCode" and its decoded picture.
class NUNTIO_EXPORT TResultQRCodeClass final : public TClassPadrao {
 public:
  /// The PNG data URI; a live login credential, never logged in the clear.
  QString AQrCode;
  QImage AQrCodeImage;            ///< decoded picture (null until decoded)
  QByteArray AQrCodeImageStream;  ///< decoded PNG bytes
  bool AQrCodeSucess = false;     ///< the last decoding produced a picture
  bool AImageDif = false;         ///< this code differs from the previous and was decoded

  /// TResultQRCodeClass() gives an empty object, TResultQRCodeClass(text) one built from its
  /// own text (see the file comment); FieldTable() gives the field table.
  ///@{
  TResultQRCodeClass();
  explicit TResultQRCodeClass(const QByteArray& PJson);
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}

  /// A new picture is ready: AQrCodeSucess and AImageDif.
  bool AQrCodeQuestion() const { return AQrCodeSucess && AImageDif; }
  /// Loads AQrCodeImage from AQrCodeImageStream; false (picture unchanged) when the
  /// stream is empty or is not a picture.
  bool CreateImage();
  /// Decodes AQrCode unless it equals FUltimoQrCode: a payload (after the 22-character
  /// "data:image/png;base64," prefix) of 3000 bytes or fewer, with its line break, is
  /// not decoded. Sets AImageDif whenever the code was new.
  void ProcessQRCodeImage();
};
NUNTIO_FIELDS(TResultQRCodeClass, (TClassPadrao), AQrCode)

/// A QR console message; Result is null when the message has no "result" object.
class NUNTIO_EXPORT TQrCodeClass final : public TClassPadrao {
 public:
  /// The code and its picture; null without a "result" object.
  std::unique_ptr<TResultQRCodeClass> Result;
  /// What the message's text shows at characters 42 to 45.
  TQrCodeRets Tags;

  /// TQrCodeClass() gives an empty object, TQrCodeClass(text) one built from its own text
  /// (see the file comment); FieldTable() gives the field table.
  ///@{
  TQrCodeClass();
  ~TQrCodeClass() override;
  const nuntio::json::TClassInfo& FieldTable() const override;
  ///@}

  /// Builds from the whole console line: tags from characters 42 to 45 ("http",
  /// "/img", "data", any case), the base construction, then ProcessQRCodeImage on
  /// Result. With exactly one required tag that the text does not show (or with
  /// several), construction is abandoned silently and nullptr returned.
  static std::unique_ptr<TQrCodeClass> Create(const QByteArray& PJson,
                                              TQrCodeRets PTagRequired = {});
};
NUNTIO_FIELDS(TQrCodeClass, (TClassPadrao), Result)

/// The last QR data URI decoded (process-wide, main thread); ClearLastQrcodeCtr
/// forgets it so the next code is decoded again.
///@{
NUNTIO_EXPORT extern QString FUltimoQrCode;
NUNTIO_EXPORT void ClearLastQrcodeCtr();
///@}

/// Starts decoding, on a pool thread, the picture of a QR console line in the page's own
/// form ({"name":"getQrCode…","result":{"AQrCode":"data:…"}}) whose code is not the one
/// on show; the TResultQRCodeClass built from the line takes the picture once it is
/// ready instead of decoding it itself (the picture is the same either way). Lines of any
/// other form, or without a QCoreApplication (which waits for the decoding as it ends), are
/// left alone. Main thread.
NUNTIO_EXPORT void PrefetchQrPicture(const QByteArray& PLine);
