#include "qrcode/MQrcode.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <vector>

namespace {
// Pictures above this many pixels are not allocated; the repaint then draws nothing.
constexpr qint64 kMaxPixels = qint64{1} << 26;

int ClampInt(qint64 v) { return static_cast<int>(std::clamp<qint64>(v, INT_MIN, INT_MAX)); }
}  // namespace

TQRCode::TQRCode() : FEnc(std::make_unique<TQREncoder>()) {}

TQRCode::~TQRCode() = default;

void TQRCode::ChangeCode() {
  if (OnChangeCode) OnChangeCode(this, false);
}
void TQRCode::PaintSymbol() {
  if (OnPaintSymbol) OnPaintSymbol(this, false);
}
void TQRCode::PaintedSymbol() {
  if (OnPaintedSymbol) OnPaintedSymbol(this, false);
}
void TQRCode::ChangedCode() {
  if (OnChangedCode) OnChangedCode(this, false);
}

void TQRCode::Clear() {
  FSymbolDisped = false;
  if (!FBitmap.isNull()) {
    FSpare.swap(FBitmap);
    FBitmap = QImage();
  }
  FFreshFill = false;
}

void TQRCode::RepaintSymbol() { PaintSymbolCode(); }

int TQRCode::GetOffset(int Index) const { return FEnc->GetOffset(Index); }

int TQRCode::SymbolWidth() const {
  return (TQREncoder::VersionInfo(FEnc->FVersion).Dimension + 8) * FPxmag;
}

int TQRCode::SymbolWidthS() const {
  return ClampInt(qint64{SymbolWidth()} + FSymbolSpaceLeft + FSymbolSpaceRight);
}

int TQRCode::SymbolHeightS() const {
  return ClampInt(qint64{SymbolHeight()} + FSymbolSpaceUp + FSymbolSpaceDown);
}

int TQRCode::SymbolWidthA() const {
  return ClampInt(qint64{std::min(FEnc->FCount, FColumn)} * SymbolWidthS());
}

int TQRCode::SymbolHeightA() const {
  const int rows = (FEnc->FCount + FColumn - 1) / FColumn;
  return ClampInt(qint64{rows} * SymbolHeightS());
}

void TQRCode::SizeBitmap(qint64 Width, qint64 Height) {
  if (!FBitmap.isNull()) {
    FSpare.swap(FBitmap);
    FBitmap = QImage();
  }
  FFreshFill = false;
  if (Width <= 0 || Height <= 0 || Width > kMaxPixels / Height) return;
  if (FSpare.width() == Width && FSpare.height() == Height) {
    FBitmap.swap(FSpare);
  } else {
    FBitmap = QImage(static_cast<int>(Width), static_cast<int>(Height), QImage::Format_RGB32);
  }
  if (FBitmap.isNull()) return;
  // A new picture starts as background, so nothing stale or uninitialised shows.
  FBitmap.fill(FBackColor.rgb());
  FFreshFill = true;
}

void TQRCode::FillRect(qint64 Left, qint64 Top, qint64 Right, qint64 Bottom, QRgb Color) {
  if (FBitmap.isNull()) return;
  const int x0 = static_cast<int>(std::clamp<qint64>(Left, 0, FBitmap.width()));
  const int x1 = static_cast<int>(std::clamp<qint64>(Right, 0, FBitmap.width()));
  const int y0 = static_cast<int>(std::clamp<qint64>(Top, 0, FBitmap.height()));
  const int y1 = static_cast<int>(std::clamp<qint64>(Bottom, 0, FBitmap.height()));
  if (x0 >= x1 || y0 >= y1) return;
  if (FFreshFill && Color == FBackColor.rgb()) return;
  for (int y = y0; y < y1; ++y) {
    auto* line = reinterpret_cast<QRgb*>(FBitmap.scanLine(y));
    std::fill(line + x0, line + x1, Color);
  }
}

void TQRCode::DrawModules(int X0, int Y0) {
  if (FBitmap.isNull()) return;
  const TQREncoder& e = *FEnc;
  const int n = e.size();
  const qint64 w = FBitmap.width(), h = FBitmap.height();
  const QRgb dark = FSymbolColor.rgb();
  const int p = FPxmag;
  FFreshFill = false;
  // Runs of one module row, as clipped pixel spans.
  std::vector<std::pair<int, int>> spans;
  spans.reserve(static_cast<std::size_t>(n));
  for (int r = 0; r < n; ++r) {
    const qint64 top = qint64{Y0} + qint64{r} * p;
    if (top >= h) break;
    if (top + p <= 0) continue;
    spans.clear();
    for (int c = 0; c < n;) {
      if (!e.module(c, r)) {
        ++c;
        continue;
      }
      const int a = c;
      while (c < n && e.module(c, r)) ++c;
      const qint64 xa = std::max<qint64>(qint64{X0} + qint64{a} * p, 0);
      const qint64 xb = std::min<qint64>(qint64{X0} + qint64{c} * p, w);
      if (xa < xb) spans.emplace_back(static_cast<int>(xa), static_cast<int>(xb));
    }
    const int y0 = static_cast<int>(std::max<qint64>(top, 0));
    const int y1 = static_cast<int>(std::min<qint64>(top + p, h));
    for (int y = y0; y < y1; ++y) {
      auto* line = reinterpret_cast<QRgb*>(FBitmap.scanLine(y));
      for (const auto& s : spans) std::fill(line + s.first, line + s.second, dark);
    }
  }
}

void TQRCode::DrawComment(const QString& Text, TLocation Loc, bool Upper) {
  if (Text.isEmpty() || FBitmap.isNull()) return;
  const QFontMetrics metrics(FComFont);
  const int tw = metrics.horizontalAdvance(Text);
  const int th = metrics.height();
  const qint64 room = qint64{SymbolWidth()} + FSymbolSpaceLeft + FSymbolSpaceRight;
  qint64 offset = 0;
  if (Loc == locCenter)
    offset = (room - tw) / 2;
  else if (Loc == locRight)
    offset = room - tw;
  if (offset < 0) offset = 0;
  const qint64 x = qint64{FSymbolLeft} + offset;
  qint64 y;
  if (Upper) {
    y = std::min<qint64>(FSymbolTop, qint64{FSymbolTop} + FSymbolSpaceUp - th);
  } else {
    const qint64 below = qint64{FSymbolTop} + FSymbolSpaceUp + SymbolHeight();
    y = std::max<qint64>(below, below + FSymbolSpaceDown - th);
  }
  if (x >= FBitmap.width() || y >= FBitmap.height() || x + tw <= 0 || y + th <= 0) return;
  FFreshFill = false;
  QPainter painter(&FBitmap);
  painter.setFont(FComFont);
  const QRect box(static_cast<int>(x), static_cast<int>(y), tw, th);
  painter.fillRect(box, FBackColor);
  painter.setPen(FSymbolColor);
  painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Text);
}

void TQRCode::FitAutoVersion() {
  // The version rule measures the input against one mode's capacity; a mixed
  // automatic segmentation can need more room than that. Rather than leave a
  // single symbol unpainted, step up to the first version that holds it.
  TQREncoder& e = *FEnc;
  if (e.FEmode != -1 || e.FCount != 1 || e.FLen > qrcore::kMaxSource) return;
  const TQRMode mode = e.FMode;
  const int modeR = e.FEmodeR;
  e.FMode = qrSingle;
  while (e.FVersion < qrcore::kMaxVersion && e.EncodeData(1, e.Data(), e.FLen) != 0) ++e.FVersion;
  e.FMode = mode;
  e.FEmodeR = modeR;
}

void TQRCode::PaintSymbolCode() {
  Clear();
  if (FAutoVersion) {
    FEnc->FVersion = FEnc->GetVersion();
    FitAutoVersion();
  }
  SizeBitmap(SymbolWidth(), SymbolHeight());
  if (!FSymbolEnabled) return;
  FSymbolDisped = false;
  FEnc->CheckOffset();
  FEnc->CheckParity(FColumn);
  PaintSymbol();

  const int left = FSymbolLeft, top = FSymbolTop;
  const QString up = FCommentUp, down = FCommentDown;
  const int count = FEnc->FCount;
  auto numbered = [this](const QString& c, int k) {
    const QString n = QString::number(k);
    switch (FNumbering) {
      case nbrHead:
        return c.isEmpty() ? n : n + QLatin1Char(' ') + c;
      case nbrTail:
        return c.isEmpty() ? n : c + QLatin1Char(' ') + n;
      case nbrIfVoid:
        return c.isEmpty() ? n : c;
      default:
        return c;
    }
  };
  for (int k = 1; k <= count; ++k) {
    FSymbolDisped = false;
    FSymbolLeft = ClampInt(left + qint64{(k - 1) % FColumn} * SymbolWidthS());
    FSymbolTop = ClampInt(top + qint64{(k - 1) / FColumn} * SymbolHeightS());
    if (count > 1) {
      FCommentUp = numbered(up, k);
      FCommentDown = numbered(down, k);
    }
    const int start = FEnc->GetOffset(k - 1);
    const int length = FEnc->GetOffset(k) - start;
    if (length > qrcore::kMaxSource) break;
    PaintSymbolCodeB(k, FEnc->Data() + start, length);
    if (!FSymbolDisped) break;
  }
  FSymbolLeft = left;
  FSymbolTop = top;
  FCommentUp = up;
  FCommentDown = down;
  PaintedSymbol();
  if (!FSymbolDisped && FClearOption && !FSymbolDebug) Clear();
}

void TQRCode::PaintSymbolCodeB(int Index, const std::uint8_t* Source, int Length) {
  if (FEnc->EncodeSymbol(Index, Source, Length) != 0) return;
  if (!FSymbolDebug) {
    if (Index == 1) {
      const qint64 wa = SymbolWidthA(), ha = SymbolHeightA();
      if (FMatch) {
        SizeBitmap(wa + FSymbolLeft, ha + FSymbolTop);
        FillRect(0, 0, wa + FSymbolLeft, ha + FSymbolTop, FBackColor.rgb());
      } else {
        FillRect(FSymbolLeft, FSymbolTop, FSymbolLeft + wa, FSymbolTop + ha, FBackColor.rgb());
      }
    }
    const int quiet = 4 * FPxmag;
    DrawModules(ClampInt(qint64{FSymbolLeft} + FSymbolSpaceLeft + quiet),
                ClampInt(qint64{FSymbolTop} + FSymbolSpaceUp + quiet));
    DrawComment(FCommentUp, FCommentUpLoc, true);
    DrawComment(FCommentDown, FCommentDownLoc, false);
  }
  FSymbolDisped = true;
}

void TQRCode::SetCode(const QByteArray& Value) {
  Clear();
  if (FSymbolEnabled) ChangeCode();
  FCode = Value;
  FEnc->Code2Data(std::string_view(FCode.constData(), static_cast<std::size_t>(FCode.size())));
  PaintSymbolCode();
  if (FSymbolEnabled) ChangedCode();
}

void TQRCode::SetBinaryOperation(bool Value) {
  FEnc->FBinaryOperation = Value;
  FEnc->Code2Data(std::string_view(FCode.constData(), static_cast<std::size_t>(FCode.size())));
  PaintSymbolCode();
}

void TQRCode::SetMode(int Value) {
  switch (Value) {
    case qrSingle:
      FEnc->FCount = 1;
      break;
    case qrConnect:
      FEnc->FCount = std::clamp(FEnc->FCount, 2, qrcore::kMaxConnect);
      break;
    case qrPlus:
      FEnc->FCount = std::clamp(FEnc->FCount, 2, qrcore::kMaxParts);
      break;
    default:
      return;
  }
  FEnc->FMode = static_cast<TQRMode>(Value);
  PaintSymbolCode();
}

void TQRCode::SetCount(int Value) {
  if (Value < 1 || Value > qrcore::kMaxParts) return;
  FEnc->FCount = Value;
  PaintSymbolCode();
}

void TQRCode::SetColumn(int Value) {
  if (Value < 1 || Value > qrcore::kMaxParts) return;
  FColumn = Value;
  PaintSymbolCode();
}

void TQRCode::SetNumbering(int Value) {
  if (Value < nbrNone || Value > nbrIfVoid) return;
  FNumbering = static_cast<TNumbering>(Value);
  if (FEnc->FCount > 1) PaintSymbolCode();
}

void TQRCode::SetCommentUp(const QString& Value) {
  FCommentUp = Value;
  PaintSymbolCode();
}

void TQRCode::SetCommentDown(const QString& Value) {
  FCommentDown = Value;
  PaintSymbolCode();
}

void TQRCode::SetCommentUpLoc(int Value) {
  if (Value < locLeft || Value > locRight) return;
  FCommentUpLoc = static_cast<TLocation>(Value);
  if (!FCommentUp.isEmpty()) PaintSymbolCode();
}

void TQRCode::SetCommentDownLoc(int Value) {
  if (Value < locLeft || Value > locRight) return;
  FCommentDownLoc = static_cast<TLocation>(Value);
  if (!FCommentDown.isEmpty()) PaintSymbolCode();
}

void TQRCode::SetSymbolLeft(int Value) {
  FSymbolLeft = Value;
  PaintSymbolCode();
}

void TQRCode::SetSymbolTop(int Value) {
  FSymbolTop = Value;
  PaintSymbolCode();
}

void TQRCode::SetSymbolSpaceUp(int Value) {
  FSymbolSpaceUp = Value;
  PaintSymbolCode();
}

void TQRCode::SetSymbolSpaceDown(int Value) {
  FSymbolSpaceDown = Value;
  PaintSymbolCode();
}

void TQRCode::SetSymbolSpaceLeft(int Value) {
  FSymbolSpaceLeft = Value;
  PaintSymbolCode();
}

void TQRCode::SetSymbolSpaceRight(int Value) {
  FSymbolSpaceRight = Value;
  PaintSymbolCode();
}

void TQRCode::SetVersion(int Value) {
  if (Value == 0) {
    FEnc->FVersion = FEnc->GetVersion();
  } else if (Value >= 1 && Value <= qrcore::kMaxVersion) {
    FEnc->FVersion = Value;
  } else {
    return;
  }
  PaintSymbolCode();
}

void TQRCode::SetEmode(int Value) {
  if (Value < -1 || Value > 3) return;
  FEnc->FEmode = Value;
  FEnc->FEmodeR = Value;
  PaintSymbolCode();
}

void TQRCode::SetEclevel(int Value) {
  if (Value < 0 || Value > 3) return;
  FEnc->FEclevel = Value;
  PaintSymbolCode();
}

void TQRCode::SetMasktype(int Value) {
  if (Value < -1 || Value > 7) return;
  FEnc->FMasktype = Value;
  FEnc->FMasktypeR = Value;
  PaintSymbolCode();
}

void TQRCode::SetPxmag(int Value) {
  if (Value < 1 || Value > 10) return;
  FPxmag = Value;
  PaintSymbolCode();
}

void TQRCode::SetReverse(bool Value) {
  FReverse = Value;
  PaintSymbolCode();
}

void TQRCode::SetMatch(bool Value) {
  FMatch = Value;
  PaintSymbolCode();
}

void TQRCode::SetComFont(const QFont* Value) {
  if (Value == nullptr || Value == &FComFont) return;
  FComFont = *Value;
  PaintSymbolCode();
}

void TQRCode::SetSymbolColor(const QColor& Value) {
  FSymbolColor = Value;
  PaintSymbolCode();
}

void TQRCode::SetBackColor(const QColor& Value) {
  FBackColor = Value;
  PaintSymbolCode();
}

void TQRCode::SetSymbolEnabled(bool Value) {
  if (Value == FSymbolEnabled) return;
  FSymbolEnabled = Value;
  if (Value) PaintSymbolCode();
}

void TQRCode::SetClearOption(bool Value) {
  FClearOption = Value;
  if (Value && !FSymbolDisped) Clear();
}
