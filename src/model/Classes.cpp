#include "model/Classes.h"

#include "model/JsonMapper.h"

#include "base/ConsoleLog.h"
#include "base/Diversos.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

using nuntio::json::TClassInfo;
using nuntio::json::TMapStatus;

QString FUltimoQrCode;

namespace {

// A QR picture decoded from its payload (the Base64 text with its line break).
struct TQrPicture final {
  QByteArray FStream;
  QImage FImage;
  bool FLoaded = false;
};

// The picture of PNG (or other image) bytes into `PImage`; false, `PImage` untouched, when
// the bytes are empty or no picture.
bool LoadQrImage(const QByteArray& PStream, QImage& PImage) {
  if (PStream.isEmpty()) return false;
  QImage LImage;
  if (!LImage.loadFromData(PStream)) return false;
  PImage = std::move(LImage);
  return true;
}

TQrPicture DecodeQrPicture(const QByteArray& PPayload) {
  TQrPicture LPicture;
  // Base64 decoding skips the line break and any other character outside the alphabet.
  LPicture.FStream = QByteArray::fromBase64(PPayload);
  LPicture.FLoaded = LoadQrImage(LPicture.FStream, LPicture.FImage);
  return LPicture;
}

// The one picture being decoded ahead, on a pool thread, while the console line that
// carries it goes through the intake; main thread only, apart from the worker's part.
struct TQrPrefetch final {
  QByteArray FPayload;
  TQrPicture FPicture;          // written by the worker before FDone
  std::atomic<bool> FDone{false};
};
std::shared_ptr<TQrPrefetch> GQrPrefetch;

// The prefetched picture of `PPayload`, when its decoding has ended; the slot is emptied
// either way, so a stale picture is never kept.
std::optional<TQrPicture> TakePrefetchedQrPicture(const QByteArray& PPayload) {
  const std::shared_ptr<TQrPrefetch> LPrefetch = std::exchange(GQrPrefetch, nullptr);
  if (!LPrefetch || !LPrefetch->FDone.load(std::memory_order_acquire) ||
      LPrefetch->FPayload != PPayload)
    return std::nullopt;
  return std::move(LPrefetch->FPicture);
}

}  // namespace

void ClearLastQrcodeCtr() {
  FUltimoQrCode.clear();
  GQrPrefetch.reset();
}

namespace {

std::atomic<int> GConstructionWait{10};

// Prefix of a QR data URI, dropped before decoding.
constexpr int kDataUriPrefixLength = 22;  // "data:image/png;base64,"
// A payload this short (line break included) cannot be a QR picture.
constexpr int kMinQrPayloadBytes = 3000;
// {"result":"data:image/png;base64, in front of a profile picture, "} behind it.
constexpr int kProfilePicHead = 33;
constexpr int kProfilePicTail = 2;
// A console line at least this long that is handed over gives its buffer to its result.
constexpr qsizetype kReuseLineLength = 64 * 1024;
// The tag characters of a QR message, 1-based positions 42 to 45.
constexpr int kQrTagPosition = 41;
constexpr int kQrTagLength = 4;

// Lines as a string list holds them: CR LF, CR or LF end a line, and a final line
// break adds no empty entry.
QStringList SplitLines(const QString& PText) {
  QStringList LLines;
  qsizetype LStart = 0;
  const qsizetype LSize = PText.size();
  for (qsizetype i = 0; i < LSize; ++i) {
    const QChar LChar = PText.at(i);
    if (LChar != u'\r' && LChar != u'\n') continue;
    LLines.append(PText.mid(LStart, i - LStart));
    if (LChar == u'\r' && i + 1 < LSize && PText.at(i + 1) == u'\n') ++i;
    LStart = i + 1;
  }
  if (LStart < LSize) LLines.append(PText.mid(LStart));
  return LLines;
}

// The construction every class shares when built from its own text. With `POwnText` (the
// text itself, handed over) the mapping may reuse the text's buffer.
template <class T>
void Build(T& PSelf, const QByteArray& PJson, QByteArray* POwnText = nullptr) {
  const TClassInfo& LInfo = nuntio::json::ClassInfoOf<T>();
  const QString LClassName = QString::fromLatin1(LInfo.FName);
  const nuntio::json::TMapOutcome LOutcome = POwnText != nullptr
                                                 ? nuntio::json::MapJsonReusing(PSelf, *POwnText)
                                                 : nuntio::json::MapJson(PSelf, PJson);
  if (LOutcome.FStatus == TMapStatus::InvalidJson) {
    // The mapper left every field at its initial value; the parts created before
    // the mapping exist whatever the text held.
    if constexpr (requires { PSelf.CreateParts(); }) PSelf.CreateParts();
    return;
  }
  if (LOutcome.FStatus == TMapStatus::MappingError) {
    LogAdd(LOutcome.FError, QStringLiteral("ERROR ") + LClassName);
    return;
  }
  constexpr bool LPadrao = std::is_base_of_v<TClassPadrao, T>;
  if constexpr (LPadrao) PSelf.JsonString = PJson;
  if (const int LWait = TClassPadrao::ConstructionWait(); LWait > 0) SleepNoFreeze(LWait);
  if (LClassName.compare(QLatin1String("TResponseConsoleMessage"), Qt::CaseInsensitive) != 0 &&
      ConsoleLogEnabled())
    LogAdd(PrettyJSON(QString::fromUtf8(PJson)), LClassName);
  if constexpr (LPadrao) PSelf.TypeHeader = StrToTypeHeader(PSelf.Name);
}

}  // namespace

#define NUNTIO_FIELD_TABLE(Class) \
  const TClassInfo& Class::FieldTable() const { return nuntio::json::ClassInfoOf<Class>(); }

#define NUNTIO_PLAIN_CLASS(Class)                                \
  Class::Class() = default;                                      \
  Class::Class(const QByteArray& PJson) { Build(*this, PJson); } \
  NUNTIO_FIELD_TABLE(Class)

TQrCodeRets::TQrCodeRets(std::initializer_list<TQrCodeRet> PValues) {
  for (const TQrCodeRet LValue : PValues) Include(LValue);
}

int TQrCodeRets::Count() const {
  int LCount = 0;
  for (std::uint8_t LBits = FBits; LBits != 0; LBits = std::uint8_t(LBits & (LBits - 1))) ++LCount;
  return LCount;
}

TClassBase::~TClassBase() = default;

TClassPadrao::TClassPadrao() = default;
TClassPadrao::TClassPadrao(const QByteArray& PJson, const TJsonOptions&) { Build(*this, PJson); }
TClassPadrao::~TClassPadrao() = default;
NUNTIO_FIELD_TABLE(TClassPadrao)

QByteArray TClassPadrao::ToJsonString() const {
  return nuntio::json::ToJsonErased(dynamic_cast<const void*>(this), FieldTable(),
                                    JsonOptionClassPadrao.FIgnoreEmptyStrings);
}

int TClassPadrao::ConstructionWait() { return GConstructionWait.load(std::memory_order_relaxed); }
void TClassPadrao::SetConstructionWait(int PMilliseconds) {
  GConstructionWait.store(PMilliseconds < 0 ? 0 : PMilliseconds, std::memory_order_relaxed);
}

TClassPadraoString::TClassPadraoString() = default;
TClassPadraoString::TClassPadraoString(const QByteArray& PJson, const TJsonOptions&) {
  Build(*this, PJson);
}
NUNTIO_FIELD_TABLE(TClassPadraoString)

NUNTIO_PLAIN_CLASS(TProfilePicThumbObjClass)
NUNTIO_PLAIN_CLASS(TLastReceivedKeyClass)
NUNTIO_PLAIN_CLASS(TButtonsClass)
NUNTIO_PLAIN_CLASS(TParticipantsClass)
NUNTIO_PLAIN_CLASS(TChatStatesClass)
NUNTIO_PLAIN_CLASS(TMediaDataPreviewClass)
NUNTIO_PLAIN_CLASS(TGroupMetadataClass)
NUNTIO_PLAIN_CLASS(TResponseStatusMessage)
NUNTIO_PLAIN_CLASS(TPhoneClass)
NUNTIO_PLAIN_CLASS(TResponseConsoleMessage)
TResponseConsoleMessage::TResponseConsoleMessage(QByteArray&& PJson) {
  if (PJson.size() >= kReuseLineLength)
    Build(*this, PJson, &PJson);
  else
    Build(*this, PJson);
}
NUNTIO_PLAIN_CLASS(TResponseBattery)
NUNTIO_PLAIN_CLASS(TResponseCheckIsValidNumber)
NUNTIO_PLAIN_CLASS(TResponseCheckIsConnected)
NUNTIO_PLAIN_CLASS(TOnChangeConnect)
NUNTIO_PLAIN_CLASS(TResponseIsDelivered)
NUNTIO_PLAIN_CLASS(TReturnCheckNumber)
NUNTIO_PLAIN_CLASS(TRetornoAllContacts)
NUNTIO_PLAIN_CLASS(TChatList)

TContactClass::TContactClass() = default;
TContactClass::TContactClass(const QByteArray& PJson) {
  CreateParts();
  Build(*this, PJson);
}
TContactClass::~TContactClass() = default;
NUNTIO_FIELD_TABLE(TContactClass)
void TContactClass::CreateParts() {
  profilePicThumbObj = std::make_unique<TProfilePicThumbObjClass>();
}

TSenderClass::TSenderClass() = default;
TSenderClass::TSenderClass(const QByteArray& PJson) {
  CreateParts();
  Build(*this, PJson);
}
TSenderClass::~TSenderClass() = default;
NUNTIO_FIELD_TABLE(TSenderClass)
void TSenderClass::CreateParts() {
  profilePicThumbObj = std::make_unique<TProfilePicThumbObjClass>();
}

TMediaDataClass::TMediaDataClass() = default;
TMediaDataClass::TMediaDataClass(const QByteArray& PJson) {
  CreateParts();
  Build(*this, PJson);
}
TMediaDataClass::~TMediaDataClass() = default;
NUNTIO_FIELD_TABLE(TMediaDataClass)
void TMediaDataClass::CreateParts() { preview = std::make_unique<TMediaDataPreviewClass>(); }

TMessagesClass::TMessagesClass() = default;
TMessagesClass::TMessagesClass(const QByteArray& PJson) {
  CreateParts();
  Build(*this, PJson);
}
TMessagesClass::~TMessagesClass() = default;
NUNTIO_FIELD_TABLE(TMessagesClass)
void TMessagesClass::CreateParts() {
  sender = std::make_unique<TSenderClass>();
  chat = std::make_unique<TChatClass>();
  mediaData = std::make_unique<TMediaDataClass>();
}

TPresenceClass::TPresenceClass() = default;
TPresenceClass::TPresenceClass(const QByteArray& PJson) {
  Build(*this, PJson);
  Result = chatstates;
}
NUNTIO_FIELD_TABLE(TPresenceClass)

TChatClass::TChatClass() = default;
TChatClass::TChatClass(const QByteArray& PJson) {
  CreateParts();
  Build(*this, PJson);
  if (kind.compare(QLatin1String("chat"), Qt::CaseInsensitive) == 0)
    KindTypeNumber = TypContact;
  else if (kind.compare(QLatin1String("group"), Qt::CaseInsensitive) == 0)
    KindTypeNumber = TypGroup;
  else
    KindTypeNumber = TypList;
}
TChatClass::~TChatClass() = default;
NUNTIO_FIELD_TABLE(TChatClass)
void TChatClass::CreateParts() {
  lastReceivedKey = std::make_unique<TLastReceivedKeyClass>();
  contact = std::make_unique<TContactClass>();
  groupMetadata = std::make_unique<TGroupMetadataClass>();
}

TGetMeClass::TGetMeClass() = default;
TGetMeClass::TGetMeClass(const QByteArray& PJson) {
  CreateParts();
  Build(*this, PJson);
}
TGetMeClass::~TGetMeClass() = default;
NUNTIO_FIELD_TABLE(TGetMeClass)
void TGetMeClass::CreateParts() {
  phone = std::make_unique<TPhoneClass>();
  status = std::make_unique<TResponseStatusMessage>();
}

TResponseGetProfilePicThumb::TResponseGetProfilePicThumb() = default;
TResponseGetProfilePicThumb::TResponseGetProfilePicThumb(const QByteArray& PJson) {
  const QString LText = QString::fromUtf8(PJson);
  const qsizetype LLength = LText.size() - kProfilePicHead - kProfilePicTail;
  if (LLength > 0) Base64 = LText.mid(kProfilePicHead, LLength);
}
NUNTIO_FIELD_TABLE(TResponseGetProfilePicThumb)

TResponseMyNumber::TResponseMyNumber() = default;
TResponseMyNumber::TResponseMyNumber(const QByteArray& PJson) {
  Build(*this, PJson);
  const qsizetype LAt = Result.indexOf(u'@');
  Result = LAt < 0 ? QString() : Result.left(LAt);
}
NUNTIO_FIELD_TABLE(TResponseMyNumber)

TRetornoAllGroups::TRetornoAllGroups() = default;
TRetornoAllGroups::TRetornoAllGroups(const QByteArray& PJson) {
  Build(*this, PJson);
  QString LText = QString::fromUtf8(JsonString);
  LText.replace(QLatin1String("\","), QLatin1String("\r\n"));
  LText.remove(u'"');
  LText.remove(QLatin1String("{result:["));
  LText.remove(QLatin1String("]}"));
  Numbers = SplitLines(LText);
}
NUNTIO_FIELD_TABLE(TRetornoAllGroups)

TRetornoAllGroupAdmins::TRetornoAllGroupAdmins() = default;
TRetornoAllGroupAdmins::TRetornoAllGroupAdmins(const QByteArray& PJson) {
  Build(*this, PJson);
  QString LText = QString::fromUtf8(JsonString);
  LText.replace(QLatin1String("\","), QLatin1String("\r\n"));
  LText.remove(u'"');
  LText.remove(QLatin1String("{result:["));
  LText.remove(u'[');
  LText.remove(u']');
  LText.remove(u'}');
  Numbers = SplitLines(LText);
}
NUNTIO_FIELD_TABLE(TRetornoAllGroupAdmins)

TClassAllGroupContacts::TClassAllGroupContacts() = default;
TClassAllGroupContacts::TClassAllGroupContacts(const QByteArray& PJson, const TJsonOptions&) {
  Build(*this, PJson);
}
NUNTIO_FIELD_TABLE(TClassAllGroupContacts)

std::unique_ptr<TClassAllGroupContacts> TClassAllGroupContacts::FromJsonString(
    const QByteArray& PJson) {
  auto LResult = std::make_unique<TClassAllGroupContacts>();
  nuntio::json::MapJson(*LResult, PJson);
  return LResult;
}

QByteArray TClassAllGroupContacts::ToJsonString() const {
  return nuntio::json::ToJson(*this, true);
}

TResultQRCodeClass::TResultQRCodeClass() = default;
TResultQRCodeClass::TResultQRCodeClass(const QByteArray& PJson) { Build(*this, PJson); }
NUNTIO_FIELD_TABLE(TResultQRCodeClass)

bool TResultQRCodeClass::CreateImage() { return LoadQrImage(AQrCodeImageStream, AQrCodeImage); }

void TResultQRCodeClass::ProcessQRCodeImage() {
  if (AQrCode == FUltimoQrCode) {
    AImageDif = false;
    return;
  }
  FUltimoQrCode = AQrCode;
  AQrCodeSucess = false;
  AQrCodeImageStream = QByteArray();
  QByteArray LBuffer = AQrCode.mid(kDataUriPrefixLength).toLatin1();
  LBuffer.append("\r\n");
  if (LBuffer.size() > kMinQrPayloadBytes) {
    std::optional<TQrPicture> LPicture = TakePrefetchedQrPicture(LBuffer);
    if (!LPicture) LPicture = DecodeQrPicture(LBuffer);
    AQrCodeImageStream = std::move(LPicture->FStream);
    AQrCodeSucess = LPicture->FLoaded;
    if (LPicture->FLoaded) AQrCodeImage = std::move(LPicture->FImage);
  }
  AImageDif = true;
}

void PrefetchQrPicture(const QByteArray& PLine) {
  // The page's own form of the line; any other is decoded when its object is built.
  static constexpr char kOpening[] = R"({"name":"getQrCode)";
  static constexpr char kMember[] = R"("AQrCode":")";
  static constexpr qsizetype kMemberSearch = 64;
  // Only an application waits for the pool's work as it ends; without one a decoding
  // could still run while the process tears down what it uses.
  if (!PLine.startsWith(kOpening) || QCoreApplication::instance() == nullptr) return;
  const qsizetype LMember = PLine.left(kMemberSearch).indexOf(kMember);
  if (LMember < 0) return;
  const qsizetype LStart = LMember + qsizetype(sizeof(kMember) - 1);
  const qsizetype LEnd = PLine.indexOf('"', LStart);
  if (LEnd < 0) return;
  const QByteArrayView LValue(PLine.constData() + LStart, LEnd - LStart);
  // Only a plain ASCII text reads the same here as once mapped: no escapes.
  for (const char LChar : LValue)
    if (static_cast<unsigned char>(LChar) >= 0x80 || LChar == '\\') return;
  // The code on show is not decoded again (see ProcessQRCodeImage).
  if (FUltimoQrCode.size() == LValue.size() && FUltimoQrCode == QLatin1StringView(LValue)) return;
  if (LValue.size() + 2 - kDataUriPrefixLength <= kMinQrPayloadBytes) return;
  QByteArray LPayload = LValue.sliced(kDataUriPrefixLength).toByteArray();
  LPayload.append("\r\n");
  auto LPrefetch = std::make_shared<TQrPrefetch>();
  LPrefetch->FPayload = std::move(LPayload);
  GQrPrefetch = LPrefetch;
  QThreadPool::globalInstance()->start([LPrefetch] {
    LPrefetch->FPicture = DecodeQrPicture(LPrefetch->FPayload);
    LPrefetch->FDone.store(true, std::memory_order_release);
  });
}

TQrCodeClass::TQrCodeClass() = default;
TQrCodeClass::~TQrCodeClass() = default;
NUNTIO_FIELD_TABLE(TQrCodeClass)

std::unique_ptr<TQrCodeClass> TQrCodeClass::Create(const QByteArray& PJson,
                                                   TQrCodeRets PTagRequired) {
  static constexpr const char* kTagTexts[] = {"http", "/img", "data"};
  const QString LTag = QString::fromUtf8(PJson.left(256)).mid(kQrTagPosition, kQrTagLength);
  auto LShows = [&](TQrCodeRet PTag) {
    return LTag.compare(QLatin1String(kTagTexts[PTag]), Qt::CaseInsensitive) == 0;
  };

  TQrCodeRets LTags;
  if (PTagRequired.IsEmpty()) {
    for (const TQrCodeRet LTagValue : {TQR_Http, TQR_Img, TQR_Data})
      if (LShows(LTagValue)) LTags.Include(LTagValue);
  } else {
    if (PTagRequired.Count() != 1) return nullptr;
    bool LFound = false;
    for (const TQrCodeRet LTagValue : {TQR_Http, TQR_Img, TQR_Data}) {
      if (!PTagRequired.Contains(LTagValue)) continue;
      if (!LShows(LTagValue)) return nullptr;
      LTags.Include(LTagValue);
      LFound = true;
    }
    if (!LFound) return nullptr;
  }

  auto LResult = std::make_unique<TQrCodeClass>();
  LResult->Tags = LTags;
  Build(*LResult, PJson);
  if (LResult->Result) LResult->Result->ProcessQRCodeImage();
  return LResult;
}
