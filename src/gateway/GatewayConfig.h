#pragma once

// The gateway's configuration file (INI, read with the project's INI class). Every
// relative path in it is taken from the file's own folder, where the database
// "gateway.db" lives too.
//
//   [Gateway]
//   Address=127.0.0.1     ; IP address to listen on (default loopback)
//   Port=8088             ; 0: a free port chosen by the system
//   ApiKeyHash=sha256:…   ; the key's SHA-256 (tnuntio-gateway --new-key); required
//                         ; unless Address is a loopback address
//   Bot=                  ; the tnuntio-bot program (default: beside the gateway)
//   SessionsFolder=sessions
//   AnswerTimeout=30      ; seconds a request waits for its bot's answer (then 504)
//   RequestTimeout=30     ; seconds a client has to send a request's body (and to take
//                         ; its answer)
//   HeaderTimeout=5       ; seconds a connection has to send a complete request head
//   MaxBodyKB=64          ; largest JSON body
//   MaxUploadMB=16        ; largest file upload (at most 16: the bot sends no larger file)
//   MaxConnections=1024   ; open connections in all (WebSockets included)
//   MaxClientConnections=256 ; open connections from one client address
//   MaxRequests=64        ; requests handled at once
//   MaxQueued=256         ; requests waiting for one of those places (then 503)
//   StopTimeout=40        ; seconds a stopping bot gets before it is killed
//   ProbeInterval=30      ; seconds between liveness checks of a running bot
//   ProbeTimeout=20       ; seconds a logged-in bot has to answer one
//   RetentionDays=7       ; events older than that leave the outbox (unless their
//   RetentionRows=400000  ; delivery is pending), as do all but the newest rows:
//                         ; this many per session (times the number of sessions)
//   WebhookTries=10       ; tries of a delivery before it is given up
//   WebhookRetryBase=10   ; seconds before the second try; doubled for each further one
//   WebhookRetryMax=1800  ; the longest wait between two tries (before jitter)
//   WebhookTimeout=10     ; seconds one try may take, from connecting to the whole answer
//   [Session Bot]         ; every "[Session X]" section is copied, key by key, into
//   StartTimeout=120      ; section [X] of each session's settings file, read again
//                         ; from this file at every start of a session
//   [Session Enderecos Web]
//   Web Client=https://…
//
// A few keys, the ones a container is started with, may come from the environment
// instead; a variable that is set and not empty wins over the file:
//   TNUNTIO_ADDRESS       [Gateway] Address
//   TNUNTIO_PORT          [Gateway] Port
//   TNUNTIO_API_KEY_HASH  [Gateway] ApiKeyHash
//   TNUNTIO_WEB_CLIENT    [Session Enderecos Web] Web Client
//   TNUNTIO_PAGE_SCRIPT   [Session Tnuntio Comp] Caminho JS (a file or an https address)

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

struct TSessionSetting final {
  QString Section, Key, Value;
};

struct TGatewayConfig final {
  QString ConfigFile;  // absolute
  QString Folder;      // the config file's folder, without trailing '/'
  QString Database;    // <Folder>/gateway.db
  QHostAddress Address = QHostAddress(QHostAddress::LocalHost);
  quint16 Port = 8088;
  QByteArray ApiKeyHash;  // 32 bytes; empty: no key configured
  QString BotProgram;
  QString SessionsFolder;
  int AnswerTimeoutMs = 30000;
  int RequestTimeoutMs = 30000;
  qint64 MaxBodyBytes = 64 * 1024;
  qint64 MaxUploadBytes = 16 * 1024 * 1024;
  int HeaderTimeoutMs = 5000;
  int MaxConnections = 1024;
  int MaxClientConnections = 256;
  int MaxRequests = 64;
  int MaxQueued = 256;
  int StopTimeoutMs = 40000;
  int ProbeIntervalMs = 30000;
  int ProbeTimeoutMs = 20000;
  // The bot's own bound for reaching a login code or a session ([Session Bot]
  // StartTimeout, default 120 s): a bot that is not logged in may take that long to
  // answer, since its commands wait for the session.
  int BotStartTimeoutMs = 120000;
  int RetentionDays = 7;
  qint64 RetentionRows = 400000;  // per session
  int WebhookTries = 10;
  qint64 WebhookRetryBaseMs = 10000;
  qint64 WebhookRetryMaxMs = 1800000;
  int WebhookTimeoutMs = 10000;
  QList<TSessionSetting> SessionSettings;

  // Reads PFile (a missing file gives the defaults). PExeFolder is where the bot program
  // is looked for by default. Empty, with PError set, when a value is malformed or the
  // address is not loopback and no key is configured: the gateway then refuses to start.
  // PEnvironment: where the variables above are read (the program hands in its own).
  static std::optional<TGatewayConfig> Read(
      const QString& PFile, const QString& PExeFolder, QString& PError,
      const QProcessEnvironment& PEnvironment = QProcessEnvironment());
  bool HasKey() const { return !ApiKeyHash.isEmpty(); }
  // The "[Session X]" sections of PFile as they are now; PFallback when the file is gone.
  static QList<TSessionSetting> ReadSessionSettings(const QString& PFile,
                                                    const QList<TSessionSetting>& PFallback);
  // The settings the environment gave (TNUNTIO_WEB_CLIENT, TNUNTIO_PAGE_SCRIPT), which
  // win over the file's at every start.
  QList<TSessionSetting> EnvironmentSessionSettings;
  // The "[Session X]" sections as they are now (ReadSessionSettings, SessionSettings when
  // the file is gone) with EnvironmentSessionSettings over them.
  QList<TSessionSetting> CurrentSessionSettings() const;
  // The bot's StartTimeout in PSettings, clamped as the bot clamps it (default 120 s).
  static int BotStartTimeoutOf(const QList<TSessionSetting>& PSettings);
};
