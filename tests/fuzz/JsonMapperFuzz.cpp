// The JSON mapper into each response class: the first byte picks the class, the rest
// is the text. Whatever maps must write itself back as JSON that maps again.

#include "FuzzSupport.h"
#include "model/Classes.h"
#include "model/JsonMapper.h"

namespace {

using nuntio::json::TMapStatus;

// Maps the text into a T, writes that object out and maps the result into a second T. Being a
// plain function for each T, it fits in a table of function pointers.
template <class T>
void MapInto(const QByteArray& PText) {
  T LObject;
  const nuntio::json::TMapOutcome LOutcome = nuntio::json::MapJson(LObject, PText);
  // Only text that is not JSON ends the run here; any other outcome, even one short of Mapped,
  // must still leave an object that can be written.
  if (LOutcome.FStatus == TMapStatus::InvalidJson) return;
  for (const bool LIgnoreEmpty : {false, true}) {
    const QByteArray LBack = nuntio::json::ToJson(LObject, LIgnoreEmpty);
    // A fresh object for each pass, so a value missing from LBack cannot be hidden by one left
    // from an earlier mapping.
    T LAgain;
    const nuntio::json::TMapOutcome LSecond = nuntio::json::MapJson(LAgain, LBack);
    fuzz::Check(LSecond.FStatus == TMapStatus::Mapped, "written object maps again",
                QString::fromUtf8(LBack) + "\n" + LSecond.FError);
    // The two written forms are compared, not LBack with PText, because the input may differ in
    // spacing or key order and still map.
    fuzz::Check(nuntio::json::ToJson(LAgain, LIgnoreEmpty) == LBack, "round trip is stable",
                QString::fromUtf8(LBack));
  }
}

using TMapFn = void (*)(const QByteArray&);
// The position decides which first byte selects a class: with 32 entries, byte 33 gives index 1,
// TLastReceivedKeyClass. Inserting or reordering entries changes what saved inputs test.
constexpr TMapFn kClasses[] = {
    MapInto<TProfilePicThumbObjClass>, MapInto<TLastReceivedKeyClass>,
    MapInto<TButtonsClass>,            MapInto<TParticipantsClass>,
    MapInto<TChatStatesClass>,         MapInto<TContactClass>,
    MapInto<TSenderClass>,             MapInto<TMediaDataPreviewClass>,
    MapInto<TMediaDataClass>,          MapInto<TGroupMetadataClass>,
    MapInto<TPresenceClass>,           MapInto<TChatClass>,
    MapInto<TMessagesClass>,           MapInto<TResponseStatusMessage>,
    MapInto<TPhoneClass>,              MapInto<TGetMeClass>,
    MapInto<TResponseConsoleMessage>,  MapInto<TResponseBattery>,
    MapInto<TResponseCheckIsValidNumber>, MapInto<TResponseCheckIsConnected>,
    MapInto<TResponseGetProfilePicThumb>, MapInto<TOnChangeConnect>,
    MapInto<TResponseMyNumber>,        MapInto<TResponseIsDelivered>,
    MapInto<TReturnCheckNumber>,       MapInto<TRetornoAllContacts>,
    MapInto<TChatList>,                MapInto<TRetornoAllGroups>,
    MapInto<TRetornoAllGroupAdmins>,   MapInto<TClassAllGroupContacts>,
    MapInto<TResultQRCodeClass>,       MapInto<TQrCodeClass>,
};
constexpr std::size_t kClassCount = sizeof(kClasses) / sizeof(kClasses[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* PData, std::size_t PSize) {
  // One byte for the class and at least one of text; the upper limit is 65536 bytes in total.
  if (PSize < 2 || PSize > 1 << 16) return 0;
  const TMapFn LMap = kClasses[PData[0] % kClassCount];
  const QByteArray LText(reinterpret_cast<const char*>(PData + 1), qsizetype(PSize - 1));
  LMap(LText);
  // The same text in a buffer with free room only at its front.
  LMap(fuzz::ShiftedCopy(LText));
  return 0;
}
