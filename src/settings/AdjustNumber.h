#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include "../Export.h"
#include "../model/Classes.h"  // TTypeNumber

/// \file
/// The number normalizer, TNuntio::AjustNumber().

/// Turns phone numbers as people type them into chat identifiers ("<digits>@c.us")
/// and identifiers back into a readable number; remembers the parts of the last
/// number it handled (the Last values, empty before the first). Main thread only: the
/// Last values are plain fields.
class NUNTIO_EXPORT TNuntioAdjusteNumber final {
 public:
  /// A normalizer with the default settings; AOwner is only kept (Owner()).
  explicit TNuntioAdjusteNumber(QObject* AOwner = nullptr);

  /// Chat identifier for PNum: with AutoAdjust, a local number of LengthDDD +
  /// LengthPhone digits (one more with AllowOneDigitMore) becomes DDIDefault, the
  /// digits and "@c.us"; a longer value (group identifiers, identifiers already
  /// carrying "@c.us") is returned unchanged. Records the result with SetPhone.
  /// Throws TNuntioException (the text "invalid number") when the value has fewer digits
  /// than LengthDDD + LengthPhone, or when AutoAdjust is off and PNum is empty;
  /// the Last values then stay as they were.
  QString FormatIn(const QString& PNum);

  /// Readable form of a number given as digits: "+DDI (DDD) 0000-0000", or
  /// "+DDI (DDD) 0.0000-0000" when more than 8 characters follow the area code.
  /// Missing positions are blanks; characters beyond the 9 positions are kept
  /// at the end rather than dropped.
  QString FormatOut(const QString& PNum) const;

  /// Records Pnumero in the Last values: TypGroup for "@g.us", TypContact for a
  /// value exactly as long as a full contact identifier, else TypUndefined.
  void SetPhone(const QString& Pnumero);

  /// Whether FormatIn completes local numbers (default true). The settings are written
  /// without checks; their defaults fit Brazilian numbers.
  ///@{
  bool AutoAdjust() const { return FAutoAdjust; }
  void SetAutoAdjust(bool v) { FAutoAdjust = v; }
  ///@}
  /// Digits of the country code (default 2).
  ///@{
  int LengthDDI() const { return FLengthDDI; }
  void SetLengthDDI(int v) { FLengthDDI = v; }
  ///@}
  /// Digits of the area code (default 2).
  ///@{
  int LengthDDD() const { return FLengthDDD; }
  void SetLengthDDD(int v) { FLengthDDD = v; }
  ///@}
  /// Digits of the local number without the optional extra digit (default 8).
  ///@{
  int LengthPhone() const { return FLengthPhone; }
  void SetLengthPhone(int v) { FLengthPhone = v; }
  ///@}
  /// Whether a local number may have one digit more (mobile numbers; default true).
  ///@{
  bool AllowOneDigitMore() const { return FAllowOneDigit; }
  void SetAllowOneDigitMore(bool v) { FAllowOneDigit = v; }
  ///@}
  /// The country code FormatIn puts before local numbers (default 55).
  ///@{
  int DDIDefault() const { return FDDIDefault; }
  void SetDDIDefault(int v) { FDDIDefault = v; }
  ///@}

  // The last number handled, as SetPhone (called by FormatIn) recorded it.
  /// Contact, group or neither.
  TTypeNumber LastType() const { return FLastType; }
  /// The chat identifier.
  QString LastAdjuste() const { return FLastAdjuste; }
  /// Its country code.
  QString LastDDI() const { return FLastDDI; }
  /// Its area code.
  QString LastDDD() const { return FLastDDD; }
  /// Its local number.
  QString LastNumber() const { return FLastNumber; }
  /// Its readable form (FormatOut).
  QString LastNumberFormat() const { return FLastNumberFormat; }
  /// When it was recorded.
  QDateTime LastAdjustDt() const { return FLastAdjustDt; }

  /// The owner given at construction.
  QObject* Owner() const { return FOwner; }

 private:
  QDateTime FLastAdjustDt;
  QString FLastAdjuste;
  QString FLastDDI;
  QString FLastDDD;
  QString FLastNumber;
  bool FAutoAdjust = true;
  int FDDIDefault = 55;
  int FLengthDDI = 2;
  int FLengthDDD = 2;
  int FLengthPhone = 8;
  QString FLastNumberFormat;
  TTypeNumber FLastType = TTypeNumber::TypUndefined;
  bool FAllowOneDigit = true;
  QObject* FOwner = nullptr;
};
