// The simulator's controls over loopback, as both of its servers carry them (the test
// library's nuntio_simserver and simulator/serve, the one a person runs): a program's
// control reaches the page that listens and comes back with the page's answer. The test
// plays the page with the same two requests the page makes (ask for the next control,
// post its result), so it needs no browser; the browser tests use the real page.

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "SimControl.h"
#include "SimServer.h"

namespace {

// A page that answers every control with its name and arguments, or with an error for
// the control "fail", until stopped.
class TFakePage final {
 public:
  TFakePage(quint16 PPort, QByteArray PName) : FPort(PPort), FName(std::move(PName)) {
    FThread = std::thread([this] { Run(); });
  }
  ~TFakePage() {
    FStop = true;
    SimControl(FPort, "bye", {}, QString::fromUtf8(FName), 7000);  // ends its held request
    FThread.join();
  }

 private:
  void Run() {
    while (!FStop) {
      const TSimAnswer next = SimRequest(FPort, "GET", "/sim/next?page=" + FName, {}, 7000);
      if (next.Status != 200) continue;
      const QJsonObject cmd = next.Body;
      QJsonObject reply{{"id", cmd["id"]}};
      if (cmd["control"] == "fail")
        reply["error"] = "it failed";
      else
        reply["result"] = QJsonObject{{"page", QString::fromUtf8(FName)},
                                      {"control", cmd["control"]},
                                      {"args", cmd["args"]}};
      SimRequest(FPort, "POST", "/sim/done?page=" + FName,
                 QJsonDocument(reply).toJson(QJsonDocument::Compact), 5000);
    }
  }
  quint16 FPort;
  QByteArray FName;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Polls PCondition for up to PMs.
bool Within(int PMs, const std::function<bool()>& PCondition) {
  for (int waited = 0;; waited += 50) {
    if (PCondition()) return true;
    if (waited >= PMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

quint16 FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// One server: the library's, or simulator/serve as a process.
struct TServer {
  std::unique_ptr<TSimServer> Library;
  std::unique_ptr<QProcess> Script;
  quint16 Port = 0;

  bool Start(bool PScript) {
    if (!PScript) {
      Library = std::make_unique<TSimServer>();
      if (!Library->start()) return false;
      Port = Library->port();
      return true;
    }
    Port = FreePort();
    Script = std::make_unique<QProcess>();
    Script->start(QStringLiteral("python3"),
                  {QStringLiteral(NUNTIO_SIMULATOR_DIR "/serve"), QString::number(Port)});
    return Script->waitForStarted(10000) &&
           Within(10000, [&] { return SimRequest(Port, "GET", "/sim/pages", {}, 500).Ok(); });
  }
  ~TServer() {
    if (Script) {
      Script->kill();
      Script->waitForFinished(5000);
    }
  }
};

class SimControlTest : public ::testing::TestWithParam<bool> {};

TEST_P(SimControlTest, AControlReachesTheListeningPageAndComesBackWithItsAnswer) {
  TServer server;
  ASSERT_TRUE(server.Start(GetParam()));
  const quint16 port = server.Port;

  // No page yet: refused at once, not held.
  EXPECT_EQ(SimControl(port, "scan", {}, {}, 3000).Status, 503);

  {
    TFakePage alpha(port, "alpha");
    ASSERT_TRUE(Within(5000, [&] {
      return SimRequest(port, "GET", "/sim/pages").Body["pages"].toArray() == QJsonArray{"alpha"};
    }));
    // The only page listening takes a control without a name, with its arguments.
    const TSimAnswer deliver = SimControl(port, "deliver", {{"from", "5511987654321"}, {"body", "oi"}});
    ASSERT_EQ(deliver.Status, 200) << QJsonDocument(deliver.Body).toJson().toStdString();
    EXPECT_EQ(deliver.Result()["control"], "deliver");
    EXPECT_EQ(deliver.Result()["args"], (QJsonObject{{"from", "5511987654321"}, {"body", "oi"}}));
    // The page's failure, and a body that is no JSON object.
    const TSimAnswer failed = SimControl(port, "fail");
    EXPECT_EQ(failed.Status, 422);
    EXPECT_EQ(failed.Body["error"], "it failed");
    EXPECT_EQ(SimRequest(port, "POST", "/sim/deliver", "[1]").Status, 400);

    // Two pages: a control must name one.
    TFakePage beta(port, "beta");
    ASSERT_TRUE(Within(5000, [&] {
      return SimRequest(port, "GET", "/sim/pages").Body["pages"].toArray().size() == 2;
    }));
    const TSimAnswer unnamed = SimControl(port, "scan");
    EXPECT_EQ(unnamed.Status, 409);
    EXPECT_EQ(unnamed.Body["pages"].toArray().size(), 2);
    EXPECT_EQ(SimControl(port, "scan", {}, "beta").Result()["page"], "beta");
    EXPECT_EQ(SimControl(port, "scan", {}, "alpha").Result()["page"], "alpha");
    EXPECT_EQ(SimControl(port, "scan", {}, "gamma").Status, 503);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SimControlTest, ::testing::Values(false, true),
                         [](const auto& PInfo) { return PInfo.param ? "Serve" : "Library"; });

}  // namespace
