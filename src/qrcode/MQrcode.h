#pragma once

/// \file
/// TQRCode: a picture that draws QR Code symbols of its own content.

#include "../Export.h"
#include "QREncoder.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>

class TQRCode;

/// Where the symbol number is written when the input is split over several symbols.
enum TNumbering : int { nbrNone, nbrHead, nbrTail, nbrIfVoid };
/// Alignment of a comment line.
enum TLocation : int { locLeft, locCenter, locRight };

/// A TQRCode event: Sender is the painter; Watch is always false.
using TNotifyWatchEvent = std::function<void(TQRCode* Sender, bool Watch)>;

/// A picture that draws QR Code symbols of its own content, with a quiet zone of four
/// modules, optional comment lines above and below, and several symbols in rows when
/// the input is split. Almost every setter re-encodes and repaints at once; the result is
/// Bitmap(). Uses Qt Gui (QImage, QPainter); no window. Not thread-safe. Sizes are in
/// pixels; sums beyond the int range are held at its limits.
///
/// Typical use:
///
///     TQRCode VQr;
///     VQr.SetAutoVersion(true);
///     VQr.SetEclevel(1);   // M
///     VQr.SetPxmag(4);     // pixels per module
///     VQr.SetCode(VText.toUtf8());
///     VQr.Bitmap().save("code.png");
class NUNTIO_EXPORT TQRCode {
 public:
  /// An empty painter: no code, version 1, level L, automatic mode and mask, one pixel
  /// per module, black on white.
  TQRCode();
  /// Frees the painter and its encoder.
  virtual ~TQRCode();
  TQRCode(const TQRCode&) = delete;
  TQRCode& operator=(const TQRCode&) = delete;

  /// Re-encodes and repaints everything; throws TQRError when the split is inconsistent.
  virtual void PaintSymbolCode();
  /// Discards the picture and resets SymbolDisped.
  virtual void Clear();
  /// Repaints as PaintSymbolCode does.
  virtual void RepaintSymbol();

  /// The painted picture (Format_RGB32); a null image after Clear.
  const QImage& Bitmap() const { return FBitmap; }
  /// Start offset of part Index (0 to Count); throws std::out_of_range otherwise.
  int GetOffset(int Index) const;

  /// The bytes to encode; with BinaryOperation "~0D0A~" stands for bytes 13 and 10.
  ///@{
  const QByteArray& Code() const { return FCode; }
  void SetCode(const QByteArray& Value);
  ///@}
  /// Bytes of the input after Code2Data.
  int Len() const { return FEnc->FLen; }
  /// Whether a "~" escape produced a control byte.
  bool Binary() const { return FEnc->FBinary; }
  /// Whether "~hex pairs~" in Code are byte values; setting it re-reads Code.
  ///@{
  bool BinaryOperation() const { return FEnc->FBinaryOperation; }
  void SetBinaryOperation(bool Value);
  ///@}

  /// qrSingle sets Count 1; qrConnect brings Count into 2..16, qrPlus into 2..1024.
  ///@{
  TQRMode Mode() const { return FEnc->FMode; }
  void SetMode(int Value);
  ///@}
  /// Symbols, 1 to 1024 (other values ignored); settled by each repaint.
  ///@{
  int Count() const { return FEnc->FCount; }
  void SetCount(int Value);
  ///@}
  /// Symbols per row of the layout, 1 to 1024.
  ///@{
  int Column() const { return FColumn; }
  void SetColumn(int Value);
  ///@}
  /// Structured-append parity of the last split.
  int Parity() const { return FEnc->FParity; }
  /// Where the symbol number is written when the input is split; other values than
  /// those of TNumbering are ignored.
  ///@{
  TNumbering Numbering() const { return FNumbering; }
  void SetNumbering(int Value);
  ///@}

  /// A line of text above each symbol; empty for none.
  ///@{
  const QString& CommentUp() const { return FCommentUp; }
  void SetCommentUp(const QString& Value);
  ///@}
  /// A line of text below each symbol; empty for none.
  ///@{
  const QString& CommentDown() const { return FCommentDown; }
  void SetCommentDown(const QString& Value);
  ///@}
  /// Alignment of CommentUp; other values than those of TLocation are ignored.
  ///@{
  TLocation CommentUpLoc() const { return FCommentUpLoc; }
  void SetCommentUpLoc(int Value);
  ///@}
  /// Alignment of CommentDown; other values than those of TLocation are ignored.
  ///@{
  TLocation CommentDownLoc() const { return FCommentDownLoc; }
  void SetCommentDownLoc(int Value);
  ///@}

  // Sizes in pixels; sums beyond the int range are held at its limits.
  int SymbolWidth() const;  ///< (modules per side + 8) x Pxmag
  /// Equal to SymbolWidth().
  int SymbolHeight() const { return SymbolWidth(); }
  int SymbolWidthS() const;   ///< SymbolWidth + SymbolSpaceLeft + SymbolSpaceRight
  int SymbolHeightS() const;  ///< SymbolHeight + SymbolSpaceUp + SymbolSpaceDown
  int SymbolWidthA() const;   ///< min(Count, Column) x SymbolWidthS
  int SymbolHeightA() const;  ///< ceil(Count / Column) x SymbolHeightS
  /// 4 x Pxmag.
  int QuietZone() const { return 4 * FPxmag; }

  /// Left edge of the first symbol in the picture, pixels.
  ///@{
  int SymbolLeft() const { return FSymbolLeft; }
  void SetSymbolLeft(int Value);
  ///@}
  /// Top edge of the first symbol in the picture, pixels.
  ///@{
  int SymbolTop() const { return FSymbolTop; }
  void SetSymbolTop(int Value);
  ///@}
  /// Space above each symbol, pixels.
  ///@{
  int SymbolSpaceUp() const { return FSymbolSpaceUp; }
  void SetSymbolSpaceUp(int Value);
  ///@}
  /// Space below each symbol, pixels.
  ///@{
  int SymbolSpaceDown() const { return FSymbolSpaceDown; }
  void SetSymbolSpaceDown(int Value);
  ///@}
  /// Space left of each symbol, pixels.
  ///@{
  int SymbolSpaceLeft() const { return FSymbolSpaceLeft; }
  void SetSymbolSpaceLeft(int Value);
  ///@}
  /// Space right of each symbol, pixels.
  ///@{
  int SymbolSpaceRight() const { return FSymbolSpaceRight; }
  void SetSymbolSpaceRight(int Value);
  ///@}

  /// 1 to 40; 0 picks the fitting version once; other values ignored.
  ///@{
  int Version() const { return FEnc->FVersion; }
  void SetVersion(int Value);
  ///@}
  /// When on, each repaint picks the smallest version that holds the code.
  ///@{
  bool AutoVersion() const { return FAutoVersion; }
  void SetAutoVersion(bool Value) { FAutoVersion = Value; }
  ///@}
  /// 0 numeric, 1 alphanumeric, 2 8-bit, 3 Kanji, -1 automatic segmentation.
  ///@{
  int Emode() const { return FEnc->FEmode; }
  void SetEmode(int Value);
  ///@}
  /// 0 L, 1 M, 2 Q, 3 H.
  ///@{
  int Eclevel() const { return FEnc->FEclevel; }
  void SetEclevel(int Value);
  ///@}
  /// 0 to 7, or -1 for the lowest penalty.
  ///@{
  int Masktype() const { return FEnc->FMasktype; }
  void SetMasktype(int Value);
  ///@}
  /// The mask applied to the last symbol, 0 to 7.
  int MasktypeR() const { return FEnc->FMasktypeR; }
  /// Capacity in characters of the current version, level and mode, times Count.
  int Capacity() const { return FEnc->GetCapacity(); }
  /// Pixels per module, 1 to 10.
  ///@{
  int Pxmag() const { return FPxmag; }
  void SetPxmag(int Value);
  ///@}
  /// When on, dark and light are swapped.
  ///@{
  bool Reverse() const { return FReverse; }
  void SetReverse(bool Value);
  ///@}
  /// When on, the picture is sized to the whole layout.
  ///@{
  bool Match() const { return FMatch; }
  void SetMatch(bool Value);
  ///@}
  /// Font of the comment lines; a null pointer is ignored.
  ///@{
  const QFont& ComFont() const { return FComFont; }
  void SetComFont(const QFont* Value);
  ///@}
  /// Kept for hosts that draw the picture over another; the painter does not act on it
  /// (the picture is opaque RGB32).
  ///@{
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value) { FTransparent = Value; }
  ///@}
  /// Colour of the dark modules (black by default).
  ///@{
  const QColor& SymbolColor() const { return FSymbolColor; }
  void SetSymbolColor(const QColor& Value);
  ///@}
  /// Colour of the light modules and the background (white by default).
  ///@{
  const QColor& BackColor() const { return FBackColor; }
  void SetBackColor(const QColor& Value);
  ///@}
  /// When off, nothing is encoded or drawn and the events stay quiet; switching it on
  /// repaints.
  ///@{
  bool SymbolEnabled() const { return FSymbolEnabled; }
  void SetSymbolEnabled(bool Value);
  ///@}
  /// When on, symbols are encoded but nothing is drawn.
  ///@{
  bool SymbolDebug() const { return FSymbolDebug; }
  void SetSymbolDebug(bool Value) { FSymbolDebug = Value; }
  ///@}
  /// True when the last symbol attempted was encoded.
  bool SymbolDisped() const { return FSymbolDisped; }
  /// When on, a symbol that could not be encoded leaves no picture.
  ///@{
  bool ClearOption() const { return FClearOption; }
  void SetClearOption(bool Value);
  ///@}

  /// The encoder of the last symbol (size() and module(x, y)).
  const TQREncoder& Encoder() const { return *FEnc; }

  /// Before a new code is taken (SetCode).
  TNotifyWatchEvent OnChangeCode;
  /// After a new code was taken and painted.
  TNotifyWatchEvent OnChangedCode;
  /// Before the symbols are painted.
  TNotifyWatchEvent OnPaintSymbol;
  /// After the symbols were painted.
  TNotifyWatchEvent OnPaintedSymbol;

 protected:
  /// Raises OnChangeCode; a subclass may do more.
  virtual void ChangeCode();
  /// Raises OnPaintSymbol; a subclass may do more.
  virtual void PaintSymbol();
  /// Raises OnPaintedSymbol; a subclass may do more.
  virtual void PaintedSymbol();
  /// Raises OnChangedCode; a subclass may do more.
  virtual void ChangedCode();

 private:
  void PaintSymbolCodeB(int Index, const std::uint8_t* Source, int Length);
  void FitAutoVersion();
  void SizeBitmap(qint64 Width, qint64 Height);
  void FillRect(qint64 Left, qint64 Top, qint64 Right, qint64 Bottom, QRgb Color);
  void DrawModules(int X0, int Y0);
  void DrawComment(const QString& Text, TLocation Loc, bool Upper);

  std::unique_ptr<TQREncoder> FEnc;
  QImage FBitmap;
  QImage FSpare;            // last discarded picture, reused when the next one has its size
  bool FFreshFill = false;  // the whole picture holds BackColor and nothing else

  QByteArray FCode;
  int FColumn = 16;
  TNumbering FNumbering = nbrIfVoid;
  QString FCommentUp, FCommentDown;
  TLocation FCommentUpLoc = locLeft, FCommentDownLoc = locLeft;
  int FSymbolLeft = 0, FSymbolTop = 0;
  int FSymbolSpaceUp = 0, FSymbolSpaceDown = 0, FSymbolSpaceLeft = 0, FSymbolSpaceRight = 0;
  bool FAutoVersion = false;
  int FPxmag = 1;
  bool FReverse = false;
  bool FMatch = false;
  QFont FComFont;
  bool FTransparent = false;
  QColor FSymbolColor = Qt::black;
  QColor FBackColor = Qt::white;
  bool FSymbolEnabled = true;
  bool FSymbolDebug = false;
  bool FSymbolDisped = false;
  bool FClearOption = false;
};
