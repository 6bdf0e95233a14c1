#pragma once

// The one way the program shows message and confirmation boxes. Programs install the
// widget implementation (DialogServiceWidgets.h) at start; tests install
// TDialogServiceDouble, so nothing ever blocks on a modal box. Without an installed
// service, boxes go to stderr and confirmations return their default answer.

#include "../Export.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <mutex>

enum class TDialogKind : std::uint8_t { Information, Warning, Error, Confirmation };
enum class TDialogAnswer : std::uint8_t { Yes, No };

class NUNTIO_EXPORT TDialogService {
 public:
  virtual ~TDialogService() = default;
  // Shows a modal box with an OK button; returns when it is closed. `PKind` is
  // Information, Warning or Error.
  virtual void ShowMessage(TDialogKind PKind, const QString& PTitle, const QString& PText) = 0;
  // Asks a yes/no question; `PDefault` is the preselected answer (and the answer when
  // the box cannot be shown).
  virtual TDialogAnswer Confirm(const QString& PTitle, const QString& PText,
                                TDialogAnswer PDefault = TDialogAnswer::No) = 0;
};

// The service in force: the installed one, else the non-blocking stderr fallback.
// Safe to call from any thread; implementations decide where their boxes appear.
NUNTIO_EXPORT TDialogService& DialogService();

// Installs `PService` (not owned; it must outlive its installation) and returns the
// previous one; nullptr restores the fallback.
NUNTIO_EXPORT TDialogService* InstallDialogService(TDialogService* PService);

// Installs a service for the lifetime of the guard and restores the previous one.
class NUNTIO_EXPORT TScopedDialogService final {
 public:
  explicit TScopedDialogService(TDialogService& PService);
  ~TScopedDialogService();
  TScopedDialogService(const TScopedDialogService&) = delete;
  TScopedDialogService& operator=(const TScopedDialogService&) = delete;

 private:
  TDialogService* FPrevious;
};

// One box as the double saw it.
struct TShownDialog final {
  TDialogKind FKind = TDialogKind::Information;
  QString FTitle;
  QString FText;
  TDialogAnswer FAnswer = TDialogAnswer::No;  // confirmations only
};

// Answering test double: records every box and answers confirmations from a queue
// set with SetNextAnswer, falling back to each call's default. Thread-safe.
class NUNTIO_EXPORT TDialogServiceDouble final : public TDialogService {
 public:
  void ShowMessage(TDialogKind PKind, const QString& PTitle, const QString& PText) override;
  TDialogAnswer Confirm(const QString& PTitle, const QString& PText,
                        TDialogAnswer PDefault = TDialogAnswer::No) override;

  // Queues the answer of the next confirmation (answers are used in queue order).
  void SetNextAnswer(TDialogAnswer PAnswer);
  QList<TShownDialog> Shown() const;
  void Clear();

 private:
  mutable std::mutex FLock;
  QList<TDialogAnswer> FAnswers;
  QList<TShownDialog> FShown;
};
