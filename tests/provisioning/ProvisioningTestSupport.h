#pragma once

// Shared pieces of the provisioning tests: a program folder in a temporary
// directory, a fresh runtime object per test, an answering dialog double, page
// script fixtures and small loopback HTTP(S) servers.

#include "base/DialogService.h"
#include "base/ExePath.h"
#include "provisioning/ConfigCEF.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSslServer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// A program folder "<tmp>/app/" with the executable "tnuntio", a temporary folder
// "<tmp>/temp/", GlobalCEFApp created (not started) and the dialog double installed.
class TProvisioningTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  QString AppFolder() const { return FDir.path() + QStringLiteral("/app/"); }
  QString TempFolder() const { return FDir.path() + QStringLiteral("/temp/"); }
  QString IniPath() const { return AppFolder() + QStringLiteral("ConfTNuntio.ini"); }
  // Frees GlobalCEFApp and creates a fresh one, as a new program start does.
  void Restart();
  // Restart() and StartMainProcess().
  void Start();
  static QString ReadFile(const QString& PFileName);
  static void WriteFile(const QString& PFileName, const QByteArray& PBytes);

  QTemporaryDir FDir;
  TDialogServiceDouble FDialogs;
  std::unique_ptr<TScopedDialogService> FDialogScope;
  QByteArray FSavedFlags;
};

// A page script that passes the check: `PLines` lines (at least 3), header line 1,
// values line 2, the three markers (as given) on the following lines.
struct TScriptSpec {
  int FLines = 1400;
  QString FHeader = QStringLiteral("//Version_JS;Version_TNuntioMin;Version_CEF4Min");
  QString FValues = QStringLiteral("//1.0.0;3.3.0.0;78.0.0");
  QStringList FMarkers = {QStringLiteral("if (!window.Store) {"),
                          QStringLiteral("window.WAPI = {};"),
                          QStringLiteral("window.Store.Chat.models = [];")};
};
QStringList MakeScript(const TScriptSpec& PSpec = TScriptSpec());
QByteArray ScriptBytes(const QStringList& PLines);

// A loopback HTTP server on 127.0.0.1 that answers every GET with `Body` (status
// 200), or never answers when `Silent`. Serves on the calling thread's event loop,
// which the client's wait keeps running.
class TLoopbackServer final : public QObject {
 public:
  // `PTls`: speak TLS with a self-signed certificate made by openssl for this run.
  explicit TLoopbackServer(bool PTls = false);
  bool Start();
  QUrl Url(const QString& PPath = QStringLiteral("js.abr")) const;

  QByteArray Body;
  bool Silent = false;
  int Requests() const { return FRequests; }
  // Raw head (request line and headers) of the last request.
  const QByteArray& LastRequest() const { return FLastRequest; }
  QString Error;

 private:
  void Serve(QTcpSocket* PSocket);

  bool FTls;
  std::unique_ptr<QTcpServer> FServer;
  QTemporaryDir FCertDir;
  int FRequests = 0;
  QByteArray FLastRequest;
};

// Readable failure messages.
inline void PrintTo(const QString& PText, std::ostream* POut) {
  *POut << '"' << PText.toStdString() << '"';
}

// True when the file or folder is readable by its owner and by nobody else.
bool OwnerOnly(const QString& PPath);
