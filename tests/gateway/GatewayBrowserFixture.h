#pragma once

// The gateway with real bots: each session's tnuntio-bot runs under devtools-bot.py
// (which opens Chromium's debugging port and notes it in the session's folder) against
// the simulator's page, which logs in by itself.

#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QStringList>

#include <memory>

#include "DevTools.h"
#include "GatewayTestSupport.h"
#include "SimServer.h"

class TBrowserGatewayFixture : public TGatewayFixture {
 protected:
  void SetUp() override {
    TGatewayFixture::SetUp();
    ASSERT_TRUE(FServer.start()) << FServer.errorString().toStdString();
  }
  // PGatewayLines: further [Gateway] lines, each ending in a line break.
  void StartWithRealBots(const QByteArray& PGatewayLines) {
    StartGateway("Bot=" NUNTIO_SOURCE_DIR "/tests/gateway/devtools-bot.py\nAnswerTimeout=60\n" +
                     PGatewayLines + "[Session Enderecos Web]\nWeb Client=" +
                     FServer.url(QStringLiteral("index.html?autoScan=1")).toString().toUtf8() +
                     "\n",
                 {"NUNTIO_TEST_BOT=" NUNTIO_BINARY_DIR "/bin/tnuntio-bot"});
  }

  // Waits until every one of PNames is online; their sessions, by name (complete only
  // when all came online).
  QHash<QString, QJsonObject> WaitOnline(const QStringList& PNames, int PTimeoutMs = 150000) {
    QHash<QString, QJsonObject> V;
    WaitFor(
        [&] {
          for (const QString& N : PNames) {
            const QJsonObject O = Http().Get("/api/sessions/" + N).Json();
            if (O["status"] != "online" || !O["number"].isString()) return false;
            V[N] = O;
          }
          return true;
        },
        PTimeoutMs, 500);
    return V;
  }

  // The page of PName's bot.
  std::unique_ptr<TDevTools> Page(const QString& PName) {
    QFile VPort(Folder(PName) + "/devtools.port");
    if (!VPort.open(QIODevice::ReadOnly)) return nullptr;
    auto V = std::make_unique<TDevTools>(quint16(VPort.readAll().toUInt()));
    return V->Attach("index.html", 30000) ? std::move(V) : nullptr;
  }

  TSimServer FServer;
};
