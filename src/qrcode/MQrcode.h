#pragma once

// TQRCode: a picture that draws QR Code symbols of its own content. Almost every
// setter re-encodes and repaints at once; the result is Bitmap().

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

enum TNumbering : int { nbrNone, nbrHead, nbrTail, nbrIfVoid };
enum TLocation : int { locLeft, locCenter, locRight };

// Sender is the component; Watch is always false.
using TNotifyWatchEvent = std::function<void(TQRCode* Sender, bool Watch)>;

class NUNTIO_EXPORT TQRCode {
 public:
  TQRCode();
  virtual ~TQRCode();
  TQRCode(const TQRCode&) = delete;
  TQRCode& operator=(const TQRCode&) = delete;

  // Re-encodes and repaints everything; throws TQRError when the split is inconsistent.
  virtual void PaintSymbolCode();
  // Discards the picture and resets SymbolDisped.
  virtual void Clear();
  virtual void RepaintSymbol();

  // The painted picture (Format_RGB32); a null image after Clear.
  const QImage& Bitmap() const { return FBitmap; }
  // Start offset of part Index (0 to Count); throws std::out_of_range otherwise.
  int GetOffset(int Index) const;

  // The bytes to encode; with BinaryOperation "~0D0A~" stands for bytes 13 and 10.
  const QByteArray& Code() const { return FCode; }
  void SetCode(const QByteArray& Value);
  int Len() const { return FEnc->FLen; }
  bool Binary() const { return FEnc->FBinary; }
  bool BinaryOperation() const { return FEnc->FBinaryOperation; }
  void SetBinaryOperation(bool Value);

  // qrSingle sets Count 1; qrConnect brings Count into 2..16, qrPlus into 2..1024.
  TQRMode Mode() const { return FEnc->FMode; }
  void SetMode(int Value);
  // Symbols, 1 to 1024 (other values ignored); settled by each repaint.
  int Count() const { return FEnc->FCount; }
  void SetCount(int Value);
  // Symbols per row of the layout, 1 to 1024.
  int Column() const { return FColumn; }
  void SetColumn(int Value);
  int Parity() const { return FEnc->FParity; }
  TNumbering Numbering() const { return FNumbering; }
  void SetNumbering(int Value);

  const QString& CommentUp() const { return FCommentUp; }
  void SetCommentUp(const QString& Value);
  const QString& CommentDown() const { return FCommentDown; }
  void SetCommentDown(const QString& Value);
  TLocation CommentUpLoc() const { return FCommentUpLoc; }
  void SetCommentUpLoc(int Value);
  TLocation CommentDownLoc() const { return FCommentDownLoc; }
  void SetCommentDownLoc(int Value);

  // Sizes in pixels; sums beyond the int range are held at its limits.
  int SymbolWidth() const;  // (modules per side + 8) x Pxmag
  int SymbolHeight() const { return SymbolWidth(); }
  int SymbolWidthS() const;   // SymbolWidth + SymbolSpaceLeft + SymbolSpaceRight
  int SymbolHeightS() const;  // SymbolHeight + SymbolSpaceUp + SymbolSpaceDown
  int SymbolWidthA() const;   // min(Count, Column) x SymbolWidthS
  int SymbolHeightA() const;  // ceil(Count / Column) x SymbolHeightS
  int QuietZone() const { return 4 * FPxmag; }

  int SymbolLeft() const { return FSymbolLeft; }
  void SetSymbolLeft(int Value);
  int SymbolTop() const { return FSymbolTop; }
  void SetSymbolTop(int Value);
  int SymbolSpaceUp() const { return FSymbolSpaceUp; }
  void SetSymbolSpaceUp(int Value);
  int SymbolSpaceDown() const { return FSymbolSpaceDown; }
  void SetSymbolSpaceDown(int Value);
  int SymbolSpaceLeft() const { return FSymbolSpaceLeft; }
  void SetSymbolSpaceLeft(int Value);
  int SymbolSpaceRight() const { return FSymbolSpaceRight; }
  void SetSymbolSpaceRight(int Value);

  // 1 to 40; 0 picks the fitting version once; other values ignored.
  int Version() const { return FEnc->FVersion; }
  void SetVersion(int Value);
  bool AutoVersion() const { return FAutoVersion; }
  void SetAutoVersion(bool Value) { FAutoVersion = Value; }
  // 0 numeric, 1 alphanumeric, 2 8-bit, 3 Kanji, -1 automatic segmentation.
  int Emode() const { return FEnc->FEmode; }
  void SetEmode(int Value);
  // 0 L, 1 M, 2 Q, 3 H.
  int Eclevel() const { return FEnc->FEclevel; }
  void SetEclevel(int Value);
  // 0 to 7, or -1 for the lowest penalty.
  int Masktype() const { return FEnc->FMasktype; }
  void SetMasktype(int Value);
  int MasktypeR() const { return FEnc->FMasktypeR; }
  int Capacity() const { return FEnc->GetCapacity(); }
  // Pixels per module, 1 to 10.
  int Pxmag() const { return FPxmag; }
  void SetPxmag(int Value);
  bool Reverse() const { return FReverse; }
  void SetReverse(bool Value);
  // When on, the picture is sized to the whole layout.
  bool Match() const { return FMatch; }
  void SetMatch(bool Value);
  const QFont& ComFont() const { return FComFont; }
  void SetComFont(const QFont* Value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value) { FTransparent = Value; }
  const QColor& SymbolColor() const { return FSymbolColor; }
  void SetSymbolColor(const QColor& Value);
  const QColor& BackColor() const { return FBackColor; }
  void SetBackColor(const QColor& Value);
  bool SymbolEnabled() const { return FSymbolEnabled; }
  void SetSymbolEnabled(bool Value);
  // When on, symbols are encoded but nothing is drawn.
  bool SymbolDebug() const { return FSymbolDebug; }
  void SetSymbolDebug(bool Value) { FSymbolDebug = Value; }
  // True when the last symbol attempted was encoded.
  bool SymbolDisped() const { return FSymbolDisped; }
  bool ClearOption() const { return FClearOption; }
  void SetClearOption(bool Value);

  // The encoder of the last symbol (size() and module(x, y)).
  const TQREncoder& Encoder() const { return *FEnc; }

  TNotifyWatchEvent OnChangeCode;
  TNotifyWatchEvent OnChangedCode;
  TNotifyWatchEvent OnPaintSymbol;
  TNotifyWatchEvent OnPaintedSymbol;

 protected:
  virtual void ChangeCode();
  virtual void PaintSymbol();
  virtual void PaintedSymbol();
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
