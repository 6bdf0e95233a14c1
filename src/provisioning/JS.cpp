#include "provisioning/JS.h"

#include "base/ConsoleLog.h"
#include "base/Constant.h"
#include "base/DialogService.h"
#include "base/Diversos.h"
#include "base/ExePath.h"
#include "base/FileBeneath.h"
#include "base/Languages.h"
#include "base/NuntioException.h"
#include "provisioning/CSVImport.h"
#include "provisioning/ConfigCEF.h"
#include "provisioning/DadosApp.h"
#include "provisioning/UrlIndy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <array>

namespace {

// Characters 3 to 5002 of the two header lines hold the field names and values.
constexpr int kHeaderStart = 2;
constexpr int kHeaderLength = 5000;

const std::array<QLatin1String, 3> kMarkers = {QLatin1String("!window.Store"),
                                               QLatin1String("window.WAPI"),
                                               QLatin1String("window.Store.Chat.")};

// Built from constants, not asked of the running engine: 78, 3 and 0 give "78.3.0".
QString SupportedRuntimeVersion() {
  return QStringLiteral("%1.%2.%3")
      .arg(VersaoMinima_CF4_Major)
      .arg(VersaoMinima_CF4_Minor)
      .arg(VersaoMinima_CF4_Release);
}

// The largest page script read from a file named by the script address.
constexpr qint64 kMaxScriptFileBytes = 32 * 1024 * 1024;

// The file a script address names on this machine: an absolute path, or a file: URL
// without a host (or with "localhost"). Empty for any other address.
QString LocalScriptFile(const QString& PAddress) {
  if (PAddress.startsWith(QLatin1Char('/'))) return QDir::cleanPath(PAddress);
  const QUrl LUrl(PAddress);
  if (!LUrl.isValid() || !LUrl.isLocalFile()) return QString();
  if (!LUrl.host().isEmpty() &&
      LUrl.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
    return QString();
  const QString LPath = LUrl.path();
  return LPath.startsWith(QLatin1Char('/')) ? QDir::cleanPath(LPath) : QString();
}

QString LocalScriptPath() { return GlobalCEFApp != nullptr ? GlobalCEFApp->PathJs() : QString(); }

QByteArray EncodeScript(const QStringList& PLines) {
  QByteArray LBytes("\xEF\xBB\xBF");
  for (const QString& LLine : PLines) {
    LBytes += LLine.toUtf8();
    LBytes += '\n';
  }
  return LBytes;
}

}  // namespace

bool LoadScriptLines(const QString& PFileName, QStringList& PLines, QString& PError) {
  QFile LFile(PFileName);
  if (!LFile.open(QIODevice::ReadOnly)) {
    PError = FormatCatalogueText(Txt_File_Error(), {PFileName}) + QStringLiteral(": ") +
             LFile.errorString();
    return false;
  }
  PLines = SplitTextLines(DecodeTextBytes(LFile.readAll()));
  return true;
}

bool SaveScriptLines(const QString& PFileName, const QStringList& PLines, bool PExclusive) {
  const QByteArray LBytes = EncodeScript(PLines);
  if (PExclusive) {
    QFile LFile(PFileName);
    if (!LFile.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                    QFile::ReadOwner | QFile::WriteOwner))
      return false;
    if (LFile.write(LBytes) == LBytes.size()) return true;
    LFile.remove();
    return false;
  }
  QSaveFile LFile(PFileName);
  // Nothing replaces the old file until commit; a short write stops before it and leaves the
  // previous copy intact.
  return LFile.open(QIODevice::WriteOnly) && LFile.write(LBytes) == LBytes.size() && LFile.commit();
}

TNuntioJS::TNuntioJS(QObject* AOwner, bool PDesigning)
    : QObject(AOwner),
      FDesigning(PDesigning),
      FNuntioJSDefine(std::make_unique<TNuntioJSDefine>()) {
  UpdateNow();
}

TNuntioJS::~TNuntioJS() { QFile::remove(TempFileName()); }

QString TNuntioJS::TempFileName() {
  return TExePath::TempFolder() + QLatin1String(TNuntioJS_TempFileName);
}

QString TNuntioJS::JSURL() const {
  return GlobalCEFApp != nullptr ? GlobalCEFApp->JsDownloadUrl() : QString();
}

void TNuntioJS::SetJSScript(const QStringList& PValue) {
  if (FDesigning && PValue != FJSScript) throw TNuntioException(Txt_Script_DesignerReadOnly());
  FJSScript = PValue;
}

bool TNuntioJS::UpdateNow() {
  // Runs on every way out, including an exception, so FReady matches the lines held at that
  // moment: 1399 give false, 1400 give true.
  struct TReadyGuard {
    TNuntioJS* FSelf;
    ~TReadyGuard() { FSelf->FReady = FSelf->FJSScript.size() >= TNuntioJS_JSLinhasMInimas; }
  } LGuard{this};

  const QString LLocal = LocalScriptPath();
  const bool LFresh = GlobalCEFApp != nullptr && !GlobalCEFApp->PathJsOverdue();
  // A copy stamped 50 minutes ago is still used; at 51 the web attempt comes first. Without
  // GlobalCEFApp no copy counts as fresh.
  if (!FAutoUpdate || (!LLocal.isEmpty() && QFileInfo::exists(LLocal) && LFresh))
    return AtualizarInternamente(Tup_Local);
  if (AtualizarInternamente(Tup_Web)) return true;
  return AtualizarInternamente(Tup_Local);
}

bool TNuntioJS::AtualizarInternamente(TFormaUpdate PTipo) {
  const QString LLocal = LocalScriptPath();
  QString LCandidate;
  QString LReadError;

  // Closes normal and failed attempts alike. It judges only the number of lines, so a refused
  // script must be cleared before it runs. When no candidate file was found, FJSScript is
  // untouched and an earlier accepted script still counts.
  const auto LClose = [&]() -> bool {
    const bool LOk = FJSScript.size() >= TNuntioJS_JSLinhasMInimas;
    if (!LOk) {
      FJSScript.clear();
      FJSVersion.clear();
      return false;
    }
    if (GlobalCEFApp != nullptr) GlobalCEFApp->UpdateDateIniFile();
    // The script held is what the local copy should be; a failed write only costs
    // the next start a download.
    if (!LLocal.isEmpty() && LCandidate != LLocal) SaveScriptLines(LLocal, FJSScript, false);
    if (OnUpdateJS) OnUpdateJS(this);
    return true;
  };

  try {
    if (PTipo == Tup_Local)
      LCandidate = LLocal;
    else if (FDesigning)
      LCandidate = TDadosApp(parent(), true).LocalEXE();
    else
      LCandidate = PegarLocalJS_Web();

    if (!LCandidate.isEmpty() && QFileInfo::exists(LCandidate)) {
      QStringList LLines;
      if (LoadScriptLines(LCandidate, LLines, LReadError)) {
        FJSScript = LLines;
        if (ValidaJs(FJSScript)) {
          // Meaningful only after ValidaJs, which has just stored this script's versions. A script
          // that names no version of its own is dropped although it passed.
          FJSVersion = FNuntioJSDefine->Version_JS();
          if (FJSVersion.isEmpty()) FJSScript.clear();
        } else {
          FJSScript.clear();
        }
      }
    }
  } catch (...) {
    LClose();
    throw;
  }
  const bool LResult = LClose();
  // Thrown only now, so the closing step has already settled script and version. A missing file
  // sets no error.
  if (!LReadError.isEmpty()) throw TNuntioException(LReadError);
  return LResult;
}

QString TNuntioJS::PegarLocalJS_Web() {
  const QString LTemp = TempFileName();
  QFile::remove(LTemp);
  const QString LUrl = JSURL().trimmed();
  // No address configured: nothing to fetch and nothing to complain about.
  if (LUrl.isEmpty()) return QString();

  QStringList LLines;
  if (const QString LFile = LocalScriptFile(LUrl); !LFile.isEmpty()) {
    // Opened once, the name itself never a link, checked on the descriptor it reads.
    QByteArray LBytes;
    QString LError;
    const qsizetype LSlash = LFile.lastIndexOf(QLatin1Char('/'));
    if (nuntio::ReadFileBeneath(LSlash == 0 ? QStringLiteral("/") : LFile.left(LSlash),
                                LFile.mid(LSlash + 1), kMaxScriptFileBytes, LBytes, LError)) {
      LLines = SplitTextLines(DecodeTextBytes(LBytes));
      if (!ValidaJs(LLines)) LLines.clear();
    } else {
      DialogService().ShowMessage(
          TDialogKind::Warning, QCoreApplication::applicationName(),
          FormatCatalogueText(Txt_File_Error(), {LFile}) + QStringLiteral(": ") + LError);
    }
  } else {
    TUrlIndy LHttp;
    LHttp.SetRequestHeader("Accept", "text/html, */*");
    LHttp.SetRequestHeader("Content-Encoding", "raw");
    LHttp.TimeOut = FAutoUpdateTimeOut;
    if (GlobalCEFApp != nullptr) LHttp.Deadline = GlobalCEFApp->JsDownloadDeadline();
    if (LHttp.GetUrl(LUrl)) {
      LLines = SplitTextLines(DecodeTextBytes(LHttp.ReturnUrl()));
      if (!ValidaJs(LLines)) LLines.clear();
    }
  }
  if (LLines.size() > 1 && !QFileInfo::exists(LTemp) && SaveScriptLines(LTemp, LLines, true))
    return LTemp;
  return QString();
}

bool TNuntioJS::ReadCSV(const QString& PLine1, const QString& PLine2) {
  try {
    TCSVImport LCsv;
    // Drops the first two characters of each line, so "//A;B" gives "A;B". The first line supplies
    // the field names, the second their values; a short line gives what it has.
    LCsv.ImportarCSV_viaTexto(PLine1.mid(kHeaderStart, kHeaderLength) + QStringLiteral("\r\n") +
                              PLine2.mid(kHeaderStart, kHeaderLength));
    const TCSVTable& LTable = LCsv.Registros();
    if (LTable.RecordCount() < 1) return false;
    const QString LJs = LTable.FieldByName(0, QStringLiteral("Version_JS"));
    const QString LMin = LTable.FieldByName(0, QStringLiteral("Version_TNuntioMin"));
    const QString LCef = LTable.FieldByName(0, QStringLiteral("Version_CEF4Min"));
    // Stored only after all three reads, so an exception in one of them leaves the previous
    // versions whole.
    FNuntioJSDefine->FVersion_JS = LJs;
    FNuntioJSDefine->FVersion_TNuntioMin = LMin;
    FNuntioJSDefine->FVersion_CEF4Min = LCef;
    return true;
  } catch (...) {
    return false;
  }
}

bool TNuntioJS::ValidaJs(const QStringList& PValue) {
  if (GlobalCEFApp != nullptr && GlobalCEFApp->ErrorInt()) return false;
  // The length test also guards first() here and at(0) and at(1) below.
  if (PValue.size() < TNuntioJS_JSLinhasMInimas || !PValue.first().contains(QLatin1Char(';')))
    return false;
  if (!ReadCSV(PValue.at(0), PValue.at(1))) return false;

  std::array<bool, kMarkers.size()> LFound{};
  std::size_t LMissing = kMarkers.size();
  for (const QString& LLine : PValue) {
    for (std::size_t I = 0; I < kMarkers.size(); ++I) {
      // A marker counts once however often it appears, so LMissing falls from 3 to 0 only when all
      // three were seen, on any lines, even the same one.
      if (!LFound[I] && LLine.contains(kMarkers[I], Qt::CaseInsensitive)) {
        LFound[I] = true;
        --LMissing;
      }
    }
    if (LMissing == 0) break;
  }
  if (LMissing != 0) return false;

  const QString LTitle = QCoreApplication::applicationName();
  const TNuntioJSDefine& LDefine = *FNuntioJSDefine;
  if (!VerificaCompatibilidadeVersao(LDefine.Version_TNuntioMin(), QLatin1String(TNuntioVersion))) {
    // The flag outlives this script: later checks refuse at once, so after an incompatible
    // download a fallback to the local copy is refused as well.
    if (GlobalCEFApp != nullptr) GlobalCEFApp->SetError();
    if (OnErrorInternal)
      DialogService().ShowMessage(TDialogKind::Error, LTitle,
                                  Txt_Script_ComponentVersionIncompatible());
    return false;
  }
  const QString LRuntime = SupportedRuntimeVersion();
  if (!VerificaCompatibilidadeVersao(LDefine.Version_CEF4Min(), LRuntime)) {
    if (GlobalCEFApp != nullptr) GlobalCEFApp->SetError();
    if (OnErrorInternal)
      DialogService().ShowMessage(TDialogKind::Error, LTitle,
                                  FormatCatalogueText(Txt_CEF_VersionIncompatible(),
                                                      {LDefine.Version_CEF4Min(), LRuntime}));
    return false;
  }

  LogAdd(QStringLiteral("Versao TNuntio: ") + QLatin1String(TNuntioVersion), QString());
  LogAdd(QStringLiteral("Versao  JS.ABR: ") + LDefine.Version_JS(), QString());
  LogAdd(QStringLiteral("Versao     CEF: ") + LRuntime, QString());
  LogAdd(QStringLiteral(" "), QString());
  return true;
}
