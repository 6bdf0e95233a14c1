#pragma once

// What the gateway's program tests share: the program started in a folder of its own
// with a written configuration (its port chosen by the system and read from its log),
// an HTTP client (Qt's, which we did not write for the server) that records every
// response it receives, and the check of those records against the OpenAPI document by
// ajv, and of the bots' lines against the protocol's schemas.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "ProcessTest.h"


// Waits up to PTimeoutMs, servicing events, until PDone holds; false on timeout.
bool WaitFor(const std::function<bool()>& PDone, int PTimeoutMs, int PStepMs = 50);

// The gateway program in PFolder: the configuration gateway.ini is written there.
class TGatewayProcess final {
 public:
  explicit TGatewayProcess(QString PFolder);
  ~TGatewayProcess();

  QString Folder() const { return FFolder; }
  QString ConfigFile() const { return FFolder + QStringLiteral("/gateway.ini"); }
  // Writes PConfig as the configuration and starts the program; true once it listens.
  bool Start(const QByteArray& PConfig, const QStringList& PExtraEnvironment = {},
             int PTimeoutMs = 20000);
  // Starts again with the configuration already written.
  bool Restart(int PTimeoutMs = 20000);
  // The program is started by PLauncher (a program and its first arguments) followed by
  // the gateway's own command line; empty: directly.
  void SetLauncher(QStringList PLauncher) { FLauncher = std::move(PLauncher); }
  // A launcher that mounts a tmpfs of PSize ("2m") on the gateway's folder, in a mount
  // namespace of the gateway's own, with the configuration copied in: its database lives
  // on a small disk the test can fill through /proc/<pid>/root. Empty when this system
  // does not let the test make one.
  QStringList SmallDiskLauncher(const QString& PSize) const;
  quint16 Port() const { return FPort; }
  QProcess& Process() { return FProcess; }
  // SIGTERM and the wait for the exit; the exit code, or -1 when it did not end in time.
  int Stop(int PTimeoutMs = 60000);
  // What the program wrote to stderr since its last start.
  QString Log();

 private:
  QString FFolder;
  QStringList FEnvironment;
  QStringList FLauncher;
  QProcess FProcess;
  QByteArray FLog;
  quint16 FPort = 0;
};

struct THttpResult final {
  int Status = 0;  // 0: no answer
  QByteArray ContentType;
  QByteArray Body;
  QString Error;
  QList<std::pair<QByteArray, QByteArray>> Headers;
  QJsonObject Json() const;
  QByteArray Header(const QByteArray& PName) const;
};

class THttpClient final {
 public:
  // PRecords: the file every response is appended to (one JSON line each).
  THttpClient(quint16 PPort, QByteArray PKey, QString PRecords);
  void SetPort(quint16 P) { FPort = P; }
  void SetKey(const QByteArray& P) { FKey = P; }

  THttpResult Get(const QString& PPath);
  THttpResult Delete(const QString& PPath);
  THttpResult Post(const QString& PPath, const QJsonObject& PBody = {});
  THttpResult Send(const QByteArray& PMethod, const QString& PPath, const QByteArray& PBody,
                   const QByteArray& PContentType, int PTimeoutMs = 90000,
                   const QList<std::pair<QByteArray, QByteArray>>& PHeaders = {});

 private:
  quint16 FPort;
  QByteArray FKey;
  QString FRecords;
};

// One request written by hand on a socket, for what a well-behaved client never sends.
// The answer (nothing when none came) and whether the server closed the connection,
// within PTimeoutMs. PFrom: the local address to send from (any loopback address).
struct TRawResult final {
  QByteArray StatusLine;
  int Status = 0;  // 0: no answer
  QByteArray ContentType, Body;
  QList<std::pair<QByteArray, QByteArray>> Headers;  // names in lower case
  bool Closed = false;
  qint64 ElapsedMs = 0;
  QByteArray Header(const QByteArray& PName) const;
  QJsonObject Json() const;
};
TRawResult RawRequest(quint16 PPort, const QByteArray& PHead, const QByteArray& PBody,
                      int PTimeoutMs, const QString& PFrom = {});
// Reads the first answer in PBytes (status line, header, a body of Content-Length).
void ParseAnswer(const QByteArray& PBytes, TRawResult& PResult);
// Appends PResult (with its headers) to the records file PRecords, for the document check.
void RecordRaw(const QString& PRecords, const QByteArray& PMethod, const QByteArray& PTarget,
               const TRawResult& PResult);

// The folder of the npm checkers (scripts/npm-tools, run when they are missing).
QString NpmTools();
// Checks PRecords against docs/openapi.json with check-responses.mjs; PReport gets its output.
bool ResponsesMatchDocument(const QString& PRecords, QString& PReport);

// Checks each line of the file PLines against the protocol's schema PSchemaId (docs/protocol)
// with validate-lines.cjs; PReport gets its output.
bool LinesMatchProtocol(const QString& PLines, const QString& PSchemaId, QString& PReport);

// One row of the outbox, read beside the running gateway (WAL lets readers in).
struct TOutboxRow final {
  qint64 Id = 0;
  QString Session, Type;
  QByteArray Payload;
  QJsonObject Object() const;
};
// The rows with an id above PAfterId, oldest first.
QList<TOutboxRow> ReadOutbox(const QString& PDatabase, qint64 PAfterId = 0);

// Every line of JSON objects in PText.
QList<QJsonObject> JsonLines(const QByteArray& PText);

// receiver.py (a webhook receiver that checks signatures with Python's own HMAC under
// kSecret) on loopback, answering the HTTP status PAnswerFile holds (200 without it),
// PDelay seconds late.
class TReceiver final {
 public:
  static const QByteArray kSecret;
  TReceiver(QString POut, QString PAnswerFile, double PDelay = 0)
      : FOut(std::move(POut)), FAnswer(std::move(PAnswerFile)), FDelay(PDelay) {}
  ~TReceiver() { Stop(); }
  // On PPort (0: a free one); false when it does not come up.
  bool Start(quint16 PPort = 0);
  void Stop();
  void SetDelay(double P) { FDelay = P; }
  quint16 Port() const { return FPort; }
  QString Url() const { return QStringLiteral("http://127.0.0.1:%1/hook").arg(FPort); }
  // Each request received: id, type, timestamp, signature, valid, body, answered.
  QList<QJsonObject> Received() const;
  // The event envelopes received, in order.
  QList<QJsonObject> Events() const;

 private:
  QString FOut, FAnswer;
  double FDelay;
  QProcess FProcess;
  quint16 FPort = 0;
};

// Whether a request PReceiver recorded carries the signature of PSecret, computed here
// with Qt's own HMAC.
bool SignedWith(const QJsonObject& PRequest, const QByteArray& PSecret);
// Every request of PReceived carries a valid signature; ids only grow (in order, once).
void ExpectSignedInOrderOnce(const QList<QJsonObject>& PReceived);

// A gateway in a folder of the test's own and a client holding the key; when the test
// ends the gateway is stopped (exit 0 expected), every response the test received is
// checked against the OpenAPI document and every line its bots wrote against protocol 1.
class TGatewayFixture : public ::testing::Test {
 protected:
  static const QByteArray kKey;

  void SetUp() override;
  void TearDown() override;
  // The [Gateway] lines every test needs (system-chosen port, the key's hash) before
  // PConfig.
  void StartGateway(const QByteArray& PConfig, const QStringList& PEnvironment = {});
  std::string Log() { return FGateway->Log().right(4000).toStdString(); }
  THttpClient& Http() { return *FClient; }
  QString Folder(const QString& PName) const {
    return (FSessions.isEmpty() ? FGateway->Folder() + "/sessions" : FSessions) + u'/' + PName;
  }
  QString Database() const { return FGateway->Folder() + "/gateway.db"; }
  // The session once PWhich accepts it; empty when that does not happen within PTimeoutMs.
  QJsonObject WaitSession(const QString& PName,
                          const std::function<bool(const QJsonObject&)>& PWhich,
                          int PTimeoutMs = 15000);
  QJsonObject WaitStatus(const QString& PName, const QString& PStatus, int PTimeoutMs = 15000) {
    return WaitSession(
        PName, [&](const QJsonObject& O) { return O["status"] == PStatus; }, PTimeoutMs);
  }
  // A line for the stand-in bot of session PName (tests/gateway/fakebot.py), put in place
  // at once so the bot never reads half of it.
  void Control(const QString& PName, const QByteArray& PLine);
  // A new session of the stand-in bot, logged in by its scan.
  void CreateOnline(const QString& PName);

  QTemporaryDir FDir;
  std::unique_ptr<TGatewayProcess> FGateway;
  std::unique_ptr<THttpClient> FClient;
  QString FRecords;
  QString FSessions;  // the sessions' folder when the configuration moves it
};
