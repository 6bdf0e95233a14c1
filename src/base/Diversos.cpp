#include "base/Diversos.h"

#include "base/DialogService.h"
#include "base/Languages.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QThread>
#include <QTimer>
#include <QUtf8StringView>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#include <sys/prctl.h>
#endif

TTypeHeader StrToTypeHeader(const QString& PText) {
  const QString text = PText.trimmed().toLower();
  if (text.isEmpty()) return Th_None;

  static const std::array<QString, nuntio::kTypeHeaderCount> kLowerNames = [] {
    std::array<QString, nuntio::kTypeHeaderCount> names;
    for (int i = 0; i < nuntio::kTypeHeaderCount; ++i)
      names[i] = TypeHeaderName(TTypeHeader(i)).toString().toLower();
    return names;
  }();

  for (int i = 0; i <= LmaxCount; ++i) {
    if (QStringView(kLowerNames[i]).mid(3) == text) {
      if (i != Th_None) return TTypeHeader(i);
      break;
    }
  }
  for (int i = 0; i <= LmaxCount; ++i) {
    if (kLowerNames[i].contains(text)) return TTypeHeader(i);
  }
  return Th_None;
}

QString FrmConsole_JS_AlterVar(QString& PScript, QString PName, const QString& PValue) {
  if (PName.isEmpty()) return PScript;
  if (!PName.contains(u'<')) PName.prepend(u'<');
  if (!PName.contains(u'>')) PName.append(u'>');
  PScript.replace(PName, PValue, Qt::CaseInsensitive);
  return PScript;
}

QString CaractersWeb(const QString& PText) {
  QString result = PText;
  result.replace(QStringLiteral("\r\n"), QStringLiteral("\\n"));
  result.remove(u'\r');
  result.replace(u'"', QStringLiteral("\\\""));
  result.replace(u'\n', QStringLiteral("<br>"));
  return result;
}

QString CardFieldText(const QString& PText) {
  QString result = PText;
  result.removeIf([](QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
  });
  return result;
}

// ---------------------------------------------------------------------------
// Template filling

TTemplateValue TTemplateValue::MessageText(const QString& PName, const QString& PValue) {
  return TTemplateValue{PName, PValue, TTemplateValueKind::MessageText};
}

TTemplateValue TTemplateValue::Plain(const QString& PName, const QString& PValue) {
  return TTemplateValue{PName, PValue, TTemplateValueKind::Plain};
}

TTemplateValue TTemplateValue::Number(const QString& PName, qint64 PValue) {
  return TTemplateValue{PName, QString::number(PValue), TTemplateValueKind::Number};
}

namespace {

QStringView TrimBlanks(QStringView PText) {
  qsizetype begin = 0;
  qsizetype end = PText.size();
  while (begin < end && PText[begin].unicode() <= 0x20) ++begin;
  while (end > begin && PText[end - 1].unicode() <= 0x20) --end;
  return PText.sliced(begin, end - begin);
}

// The same for a message text, but as its escaped form would be trimmed: a line break
// (LF, or CR LF) becomes visible text and stays, with the blanks inside it; a lone CR
// is dropped by the escaping and so trimmed away like a blank.
QStringView TrimMessageBlanks(QStringView PText) {
  qsizetype begin = 0;
  qsizetype end = PText.size();
  auto LineBreakAt = [&](qsizetype i) {
    return PText[i] == u'\n' || (PText[i] == u'\r' && i + 1 < end && PText[i + 1] == u'\n');
  };
  while (begin < end && PText[begin].unicode() <= 0x20 && !LineBreakAt(begin)) ++begin;
  // At the end a CR is followed by nothing or by a trimmed blank other than LF: lone.
  while (end > begin && PText[end - 1].unicode() <= 0x20 && PText[end - 1] != u'\n') --end;
  return PText.sliced(begin, end - begin);
}

// A character that may need escaping in some kind: everything up to "'" (0x27, which
// covers CR, LF and both quotes), the backslash, and U+2028/U+2029. The exact decision
// is made per character; this test only has to be cheap and never miss one.
inline bool MaybeSpecial(char16_t PChar) {
  return PChar <= 0x27 || PChar == u'\\' || (PChar & 0xFFFE) == 0x2028;
}

// First character from PBegin on that MaybeSpecial accepts, or PEnd. Payloads such as
// Base64 pictures hold none, so the common case is a vector scan over the whole value.
const char16_t* FindMaybeSpecial(const char16_t* PBegin, const char16_t* PEnd) {
  const char16_t* p = PBegin;
#if defined(__SSE2__)
  const __m128i kLowMax = _mm_set1_epi16(0x27);
  const __m128i kBackslash = _mm_set1_epi16(u'\\');
  const __m128i kSeparatorMask = _mm_set1_epi16(short(0xFFFE));
  const __m128i kSeparator = _mm_set1_epi16(0x2028);
  const __m128i kZero = _mm_setzero_si128();
  while (PEnd - p >= 8) {
    const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Unsigned "chars <= 0x27": saturating subtraction leaves zero exactly there.
    const __m128i low = _mm_cmpeq_epi16(_mm_subs_epu16(chars, kLowMax), kZero);
    const __m128i backslash = _mm_cmpeq_epi16(chars, kBackslash);
    const __m128i separator = _mm_cmpeq_epi16(_mm_and_si128(chars, kSeparatorMask), kSeparator);
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low, backslash), separator));
    if (mask != 0) return p + (__builtin_ctz(unsigned(mask)) / 2);
    p += 8;
  }
#endif
  while (p < PEnd && !MaybeSpecial(*p)) ++p;
  return p;
}

// Counts the output size in the first pass and writes it in the second, so both
// passes share one set of escaping rules.
class TSizeSink {
 public:
  void Run(const char16_t*, qsizetype PCount) { FSize += PCount; }
  void Put(char16_t) { ++FSize; }
  template <std::size_t N>
  void Put(const char16_t (&)[N]) {
    FSize += qsizetype(N - 1);
  }
  qsizetype FSize = 0;
};

class TWriteSink {
 public:
  explicit TWriteSink(char16_t* POut) : FOut(POut) {}
  void Run(const char16_t* PData, qsizetype PCount) {
    if (PCount == 0) return;  // an empty value may have no data pointer at all
    std::memcpy(FOut, PData, std::size_t(PCount) * sizeof(char16_t));
    FOut += PCount;
  }
  void Put(char16_t PChar) { *FOut++ = PChar; }
  template <std::size_t N>
  void Put(const char16_t (&PText)[N]) {
    std::memcpy(FOut, PText, (N - 1) * sizeof(char16_t));
    FOut += N - 1;
  }
  char16_t* FOut;
};

template <class Sink>
void EmitValue(QStringView PValue, TTemplateValueKind PKind, bool PClean, Sink& PSink) {
  const char16_t* p = PValue.utf16();
  const char16_t* const end = p + PValue.size();
  if (PClean || PKind == TTemplateValueKind::Number) {
    PSink.Run(p, end - p);
    return;
  }
  const bool message = PKind == TTemplateValueKind::MessageText;
  while (p < end) {
    const char16_t* special = FindMaybeSpecial(p, end);
    if (special != p) PSink.Run(p, special - p);
    if (special == end) break;
    p = special;
    const char16_t c = *p++;
    const char16_t next = p < end ? *p : char16_t(0);
    switch (c) {
      case u'\r':
        if (message) {
          if (next == u'\n') {
            PSink.Put(u"\\n");
            ++p;
          }
        } else {
          PSink.Put(u"\\r");
        }
        break;
      case u'\n':
        if (message)
          PSink.Put(u"<br>");
        else
          PSink.Put(u"\\n");
        break;
      case u'"':
        PSink.Put(u"\\\"");
        break;
      case u'\'':
        if (message)
          PSink.Put(c);
        else
          PSink.Put(u"\\'");
        break;
      case u'\\':
        // A "\n" typed into a message is kept as the line break it was meant to be;
        // every other backslash is doubled so it cannot escape the closing quote.
        if (message && next == u'n') {
          PSink.Put(u"\\n");
          ++p;
        } else {
          PSink.Put(u"\\\\");
        }
        break;
      case 0x2028:
        PSink.Put(u"\\u2028");
        break;
      case 0x2029:
        PSink.Put(u"\\u2029");
        break;
      default:
        // Other control characters are legal inside a literal, but written as escapes
        // they survive every transport to the page unchanged.
        if (!message && c < 0x20) {
          static constexpr char16_t kHex[] = u"0123456789ABCDEF";
          PSink.Put(u"\\u00");
          PSink.Put(kHex[c >> 4]);
          PSink.Put(kHex[c & 0xF]);
        } else {
          PSink.Put(c);
        }
        break;
    }
  }
}

// A command carrying a large file is written once, front to back, into a fresh
// allocation; on Linux its page faults cost more than the copy itself unless the kernel
// may back the buffer with huge pages.
void AdviseHugePages(void* PData, qsizetype PBytes) {
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
  constexpr qsizetype kWorthIt = 8 * 1024 * 1024;
  constexpr quintptr kHugePage = 2 * 1024 * 1024;
  if (PBytes < kWorthIt) return;
  const quintptr begin = (quintptr(PData) + kHugePage - 1) & ~(kHugePage - 1);
  const quintptr end = (quintptr(PData) + quintptr(PBytes)) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  Q_UNUSED(PData);
  Q_UNUSED(PBytes);
#endif
}

QStringView BareName(QStringView PName) {
  while (!PName.isEmpty() && (PName.front() == u'<' || PName.front() == u'#'))
    PName = PName.sliced(1);
  while (!PName.isEmpty() && (PName.back() == u'>' || PName.back() == u'#')) PName.chop(1);
  return PName;
}

struct TPreparedValue {
  QStringView FName;
  QStringView FValue;
  TTemplateValueKind FKind;
  bool FClean;  // nothing to escape: both passes copy it whole
};

template <class Sink>
void EmitTemplate(QStringView PTemplate, const TPreparedValue* PValues, std::size_t PCount,
                  Sink& PSink) {
  qsizetype pos = 0;
  while (pos < PTemplate.size()) {
    const qsizetype open = PTemplate.indexOf(u"<#", pos);
    if (open < 0) break;
    const qsizetype close = PTemplate.indexOf(u"#>", open + 2);
    if (close < 0) break;
    const QStringView name = PTemplate.sliced(open + 2, close - open - 2);
    const TPreparedValue* match = nullptr;
    for (std::size_t i = 0; i < PCount && !match; ++i) {
      if (PValues[i].FName.compare(name, Qt::CaseInsensitive) == 0) match = &PValues[i];
    }
    if (!match) {
      // Not one of ours: keep "<#" and look for the next placeholder right after it.
      PSink.Run(PTemplate.utf16() + pos, open + 2 - pos);
      pos = open + 2;
      continue;
    }
    PSink.Run(PTemplate.utf16() + pos, open - pos);
    EmitValue(match->FValue, match->FKind, match->FClean, PSink);
    pos = close + 2;
  }
  PSink.Run(PTemplate.utf16() + pos, PTemplate.size() - pos);
}

}  // namespace

QString FillTemplate(const QString& PTemplate, std::initializer_list<TTemplateValue> PValues) {
  QVarLengthArray<TPreparedValue, 16> prepared;
  for (const TTemplateValue& value : PValues) {
    const QStringView text = value.FKind == TTemplateValueKind::MessageText
                                 ? TrimMessageBlanks(value.FValue)
                                 : TrimBlanks(value.FValue);
    const char16_t* end = text.utf16() + text.size();
    prepared.append(TPreparedValue{BareName(value.FName), text, value.FKind,
                                   FindMaybeSpecial(text.utf16(), end) == end});
  }
  const std::size_t count = std::size_t(prepared.size());

  TSizeSink size;
  EmitTemplate(QStringView(PTemplate), prepared.data(), count, size);

  QString result;
  result.resize(size.FSize);
  AdviseHugePages(result.data(), result.size() * qsizetype(sizeof(QChar)));
  TWriteSink writer(reinterpret_cast<char16_t*>(result.data()));
  EmitTemplate(QStringView(PTemplate), prepared.data(), count, writer);
  Q_ASSERT(writer.FOut == reinterpret_cast<char16_t*>(result.data()) + result.size());
  return result;
}

// ---------------------------------------------------------------------------

QString StrExtFile_Base64Type(const QString& PFileName) {
  const qsizetype separator = std::max(PFileName.lastIndexOf(u'/'), PFileName.lastIndexOf(u'\\'));
  const qsizetype dot = PFileName.lastIndexOf(u'.');
  QString extension;
  if (dot > separator) extension = PFileName.mid(dot + 1, 50).toLower();

  QString kind = QStringLiteral("application/");
  if (!extension.isEmpty()) {
    for (int i = 0; i < nuntio::kSendFileImageCount; ++i) {
      // "Tsf_Png" -> "f_png", the name from its third character on.
      const QString name = SendFileImageName(TSendFile_Image(i)).mid(2).toString().toLower();
      if (name.contains(extension)) {
        kind = QStringLiteral("image/");
        break;
      }
    }
  }
  return QStringLiteral("data:") + kind + extension + QStringLiteral(";base64,");
}

namespace {

qint64 VersionNumber(QString PVersion) {
  PVersion.replace(u',', u'.');
  QString digits;
  const QStringList parts = PVersion.split(u'.', Qt::SkipEmptyParts);
  for (const QString& part : parts)
    digits += (part + QStringLiteral("00000000")).left(Versao0porCasas);
  bool ok = false;
  const qint64 number = digits.toLongLong(&ok);
  return ok ? number : 0;
}

}  // namespace

bool VerificaCompatibilidadeVersao(const QString& PExternal, const QString& PInternal) {
  return VersionNumber(PInternal) >= VersionNumber(PExternal);
}

// The end of a wait shorter than this is awaited awake (ns).
constexpr qint64 kSleepSpinNs = 150'000;
// The last stretch of a wait, slept without handling events so that it ends when due (ns).
constexpr qint64 kEventWaitEndNs = 2'000'000;

void SleepNoFreeze(int PMilliseconds) {
  const bool pump = QCoreApplication::instance() != nullptr;
  QElapsedTimer timer;
  timer.start();
  const qint64 due = std::max<qint64>(PMilliseconds, 1) * 1'000'000;  // ns
  if (pump) QCoreApplication::processEvents();
  // On a thread that runs an event dispatcher (the main thread always), events are handled
  // as they arrive until the last stretch of the wait, instead of once every 11 ms: the
  // browser works on the main thread, and a blind sleep held it up (a page load started
  // before a wait began 40 ms late, one step of its own per 10 ms). A 1 ms timer wakes the
  // thread when nothing else does.
  if (pump && QAbstractEventDispatcher::instance() != nullptr) {
    QTimer step;
    step.setTimerType(Qt::PreciseTimer);
    step.start(1);
    while (due - timer.nsecsElapsed() >= kEventWaitEndNs)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  // The rest in steps of 1 ms, the last one only as long as the wait has left, with no
  // processing: a wait ends when it is due, not up to a step (or a busy machine's longer
  // one, or a round of events) later. A thread without an event dispatcher has no events
  // to process.
  for (;;) {
    const qint64 left = due - timer.nsecsElapsed();
    if (left <= 0) break;
    if (left >= 1'000'000) {
      QThread::usleep(1000);
    } else if (left <= kSleepSpinNs) {
      // A sleeper wakes a tenth of a millisecond or more late on a busy machine, a wait
      // twice in every page answer: the last moments are spent awake instead.
      while (timer.nsecsElapsed() < due) {
#if defined(__SSE2__)
        _mm_pause();
#endif
      }
    } else {
#if defined(Q_OS_LINUX)
      // The kernel lets a sleep run 50 us past its end by default: as much again as the
      // rest of this step may be.
      const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
      prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
      QThread::usleep(std::max<qint64>(1, (left - kSleepSpinNs) / 1000));
      if (slack > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
#else
      QThread::usleep(std::max<qint64>(1, (left - kSleepSpinNs) / 1000));
#endif
    }
  }
}

QString PrettyJSON(const QString& PText) {
  constexpr int kIndentWidth = 2;
  QString out;
  out.reserve(PText.size() * 2);
  int depth = 0;
  const auto newLine = [&] {
    out += u'\n';
    out += QString(depth * kIndentWidth, u' ');
  };
  const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };

  bool inString = false;
  bool escaped = false;
  const qsizetype size = PText.size();
  for (qsizetype i = 0; i < size; ++i) {
    const QChar c = PText[i];
    if (inString) {
      out += c;
      if (escaped)
        escaped = false;
      else if (c == u'\\')
        escaped = true;
      else if (c == u'"')
        inString = false;
      continue;
    }
    switch (c.unicode()) {
      case u'"':
        inString = true;
        out += c;
        break;
      case u'{':
      case u'[': {
        const QChar close = c == u'{' ? u'}' : u']';
        qsizetype j = i + 1;
        while (j < size && isBlank(PText[j])) ++j;
        out += c;
        if (j < size && PText[j] == close) {  // keep "{}" and "[]" on one line
          out += close;
          i = j;
        } else {
          ++depth;
          newLine();
        }
        break;
      }
      case u'}':
      case u']':
        depth = std::max(0, depth - 1);
        newLine();
        out += c;
        break;
      case u',':
        out += c;
        newLine();
        break;
      case u':':
        out += QStringLiteral(": ");
        break;
      default:
        if (!isBlank(c)) out += c;
        break;
    }
  }
  return out;
}

QString TrazApenasNumeros(const QString& PText) {
  QString digits;
  digits.reserve(PText.size());
  for (const QChar c : PText) {
    if (c >= u'0' && c <= u'9') digits += c;
  }
  return digits;
}

void WarningDesenv(const QString& PText) {
  DialogService().ShowMessage(TDialogKind::Warning, QCoreApplication::applicationName(),
                              Txt_Developer_Warning() + u'\r' + PText);
}

namespace {

// The first character of a locale pattern that is not a pattern letter.
QChar SeparatorOf(const QString& PFormat, QChar PFallback) {
  for (const QChar LChar : PFormat) {
    if (!LChar.isLetter() && !LChar.isSpace() && LChar != QLatin1Char('\'')) return LChar;
  }
  return PFallback;
}

}  // namespace

QString LocaleDateTimeText(const QDateTime& PValue) {
  const QLocale LLocale = QLocale::system();
  const QChar LDate = SeparatorOf(LLocale.dateFormat(QLocale::ShortFormat), QLatin1Char('/'));
  const QChar LTime = SeparatorOf(LLocale.timeFormat(QLocale::ShortFormat), QLatin1Char(':'));
  const QDate LD = PValue.date();
  const QTime LT = PValue.time();
  const auto LTwo = [](int P) { return QStringLiteral("%1").arg(P, 2, 10, QLatin1Char('0')); };
  return LTwo(LD.day()) + LDate + LTwo(LD.month()) + LDate + LTwo(LD.year() % 100) +
         QLatin1Char(' ') + LTwo(LT.hour()) + LTime + LTwo(LT.minute()) + LTime + LTwo(LT.second());
}

QString TextOfLine(const QByteArray& PLine) {
  return QUtf8StringView(PLine).isValidUtf8() ? QString::fromUtf8(PLine)
                                              : QString::fromLatin1(PLine);
}
