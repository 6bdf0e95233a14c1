// Console intake: one console line in, everything it dispatches. The host double
// touches every object it is handed, so that a wrongly built response shows.

#include "FuzzSupport.h"
#include "model/ConsoleIntake.h"
#include "model/JsonMapper.h"

#include <QCoreApplication>

namespace {

void Touch(const TClassBase* PObject) {
  if (PObject == nullptr) return;
  const QByteArray LJson = nuntio::json::ToJsonErased(PObject, PObject->FieldTable(), false);
  fuzz::Check(LJson.startsWith('{') && LJson.endsWith('}'), "response object writes an object",
              QString::fromUtf8(LJson));
}

class TFuzzHost final : public QObject, public TConsoleDispatchHost {
 public:
  QObject* ConsoleSender() override { return this; }
  void HideQrCodeForm() override {}
  void StopConsoleTimers() override {}
  void ResetEvents() override {}
  void ProcessQrCode(TQrCodeClass& PQrCode) override { Touch(&PQrCode); }
  void RaiseGetAllContactList(TRetornoAllContacts& PList) override { Touch(&PList); }
  void RaiseGetInviteGroup(const QString& PInvite) override { (void)PInvite.size(); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication LApp(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* PData, std::size_t PSize) {
  if (PSize > 1 << 16) return 0;
  TFuzzHost LHost;
  TConsoleIntake LIntake(&LHost);
  LIntake.OnNotificationCenter = [](TTypeHeader, const QString& PValue, TClassBase* PObject) {
    (void)PValue.size();
    Touch(PObject);
  };
  LIntake.OnErrorInternal = [](QObject*, const QString&, const QString&) {};
  const QByteArray LLine(reinterpret_cast<const char*>(PData), qsizetype(PSize));
  // As the browser hands it (text), and as a byte line whose buffer has free room at
  // its front but none at its end (what remove() leaves behind).
  LIntake.ConsoleMessage(QString::fromUtf8(LLine));
  LIntake.ConsoleMessage(fuzz::ShiftedCopy(LLine));
  return 0;
}
