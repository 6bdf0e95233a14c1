#pragma once

/// \file
/// The one way the component shows message and confirmation boxes. A program installs
/// its own implementation (a desktop program, boxes of its toolkit) at start; tests
/// install TDialogServiceDouble, so nothing ever blocks on a modal box. Without an
/// installed service, boxes go to stderr and confirmations return their default answer.

#include "../Export.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <mutex>

/// Kind of a box: the three message boxes and the yes/no question.
enum class TDialogKind : std::uint8_t { Information, Warning, Error, Confirmation };
/// Answer of a confirmation.
enum class TDialogAnswer : std::uint8_t { Yes, No };

/// How boxes are shown; install one with InstallDialogService or TScopedDialogService.
/// The component calls it on the main thread.
class NUNTIO_EXPORT TDialogService {
 public:
  virtual ~TDialogService() = default;
  /// Shows a modal box with an OK button; returns when it is closed. `PKind` is
  /// Information, Warning or Error.
  virtual void ShowMessage(TDialogKind PKind, const QString& PTitle, const QString& PText) = 0;
  /// Asks a yes/no question; `PDefault` is the preselected answer (and the answer when
  /// the box cannot be shown).
  virtual TDialogAnswer Confirm(const QString& PTitle, const QString& PText,
                                TDialogAnswer PDefault = TDialogAnswer::No) = 0;
};

/// The service in force: the installed one, else the non-blocking stderr fallback.
/// Safe to call from any thread; implementations decide where their boxes appear.
NUNTIO_EXPORT TDialogService& DialogService();

/// Installs `PService` (not owned; it must outlive its installation) and returns the
/// previous one; nullptr restores the fallback.
NUNTIO_EXPORT TDialogService* InstallDialogService(TDialogService* PService);

/// Installs a service for the lifetime of the guard and restores the previous one.
class NUNTIO_EXPORT TScopedDialogService final {
 public:
  /// Installs PService, which must outlive the guard.
  explicit TScopedDialogService(TDialogService& PService);
  /// Puts the service back that was in force before.
  ~TScopedDialogService();
  TScopedDialogService(const TScopedDialogService&) = delete;
  TScopedDialogService& operator=(const TScopedDialogService&) = delete;

 private:
  TDialogService* FPrevious;
};

/// One box as the double saw it.
struct TShownDialog final {
  /// Which kind of box.
  TDialogKind FKind = TDialogKind::Information;
  /// Its title.
  QString FTitle;
  /// Its text.
  QString FText;
  TDialogAnswer FAnswer = TDialogAnswer::No;  ///< the answer given (confirmations only)
};

/// Answering test double: records every box and answers confirmations from a queue
/// set with SetNextAnswer, falling back to each call's default. Thread-safe.
class NUNTIO_EXPORT TDialogServiceDouble final : public TDialogService {
 public:
  /// Records the box and returns at once.
  void ShowMessage(TDialogKind PKind, const QString& PTitle, const QString& PText) override;
  /// Records the question and answers the next queued answer, else PDefault.
  TDialogAnswer Confirm(const QString& PTitle, const QString& PText,
                        TDialogAnswer PDefault = TDialogAnswer::No) override;

  /// Queues the answer of the next confirmation (answers are used in queue order).
  void SetNextAnswer(TDialogAnswer PAnswer);
  /// Every box shown so far, oldest first.
  QList<TShownDialog> Shown() const;
  /// Forgets the boxes shown and the answers still queued.
  void Clear();

 private:
  mutable std::mutex FLock;
  QList<TDialogAnswer> FAnswers;
  QList<TShownDialog> FShown;
};
