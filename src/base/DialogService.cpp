/*
 * Keeps the dialog service in force in one atomic pointer, which DialogService reads and
 * InstallDialogService swaps; null there selects the stderr fallback. The scoped guard swaps in
 * its constructor and swaps back in its destructor. The test double holds its answer queue and its
 * record under one mutex, so a confirmation takes its answer and logs it in one step.
 */
#include "base/DialogService.h"

#include <atomic>
#include <cstdio>

namespace {

QString KindLabel(TDialogKind PKind) {
  switch (PKind) {
    case TDialogKind::Information:
      return QStringLiteral("information");
    case TDialogKind::Warning:
      return QStringLiteral("warning");
    case TDialogKind::Error:
      return QStringLiteral("error");
    case TDialogKind::Confirmation:
      return QStringLiteral("confirmation");
  }
  return QString();
}

// Used until a program installs its own service: a console program or a test that
// forgot the double must never hang on an invisible modal box.
class TStderrDialogService final : public TDialogService {
 public:
  void ShowMessage(TDialogKind PKind, const QString& PTitle, const QString& PText) override {
    Print(PKind, PTitle, PText);
  }
  TDialogAnswer Confirm(const QString& PTitle, const QString& PText,
                        TDialogAnswer PDefault) override {
    Print(TDialogKind::Confirmation, PTitle, PText);
    return PDefault;
  }

 private:
  static void Print(TDialogKind PKind, const QString& PTitle, const QString& PText) {
    // The three-argument arg fills all places in one pass, so a title holding "%3" is printed as
    // it is.
    const QByteArray line =
        QStringLiteral("[%1] %2: %3\n").arg(KindLabel(PKind), PTitle, PText).toLocal8Bit();
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
  }
};

TStderrDialogService GFallback;
std::atomic<TDialogService*> GInstalled{nullptr};

}  // namespace

TDialogService& DialogService() {
  // Loaded once, so the null test and the reference use the same pointer even if another thread
  // swaps it in between.
  TDialogService* service = GInstalled.load(std::memory_order_acquire);
  return service ? *service : GFallback;
}

TDialogService* InstallDialogService(TDialogService* PService) {
  return GInstalled.exchange(PService, std::memory_order_acq_rel);
}

TScopedDialogService::TScopedDialogService(TDialogService& PService)
    : FPrevious(InstallDialogService(&PService)) {}

// Nested guards must end in reverse order: if the outer one ended first, the inner one would later
// put the outer service back in force.
TScopedDialogService::~TScopedDialogService() { InstallDialogService(FPrevious); }

void TDialogServiceDouble::ShowMessage(TDialogKind PKind, const QString& PTitle,
                                       const QString& PText) {
  std::lock_guard lock(FLock);
  FShown.append(TShownDialog{PKind, PTitle, PText, TDialogAnswer::No});
}

TDialogAnswer TDialogServiceDouble::Confirm(const QString& PTitle, const QString& PText,
                                            TDialogAnswer PDefault) {
  std::lock_guard lock(FLock);
  // With one Yes queued and a default of No, the first call returns Yes and the second No.
  const TDialogAnswer answer = FAnswers.isEmpty() ? PDefault : FAnswers.takeFirst();
  FShown.append(TShownDialog{TDialogKind::Confirmation, PTitle, PText, answer});
  return answer;
}

void TDialogServiceDouble::SetNextAnswer(TDialogAnswer PAnswer) {
  std::lock_guard lock(FLock);
  FAnswers.append(PAnswer);
}

QList<TShownDialog> TDialogServiceDouble::Shown() const {
  std::lock_guard lock(FLock);
  // The copy is made under the lock, so boxes shown later don't change the caller's list.
  return FShown;
}

void TDialogServiceDouble::Clear() {
  std::lock_guard lock(FLock);
  FShown.clear();
  FAnswers.clear();
}
