// The cluster's parts that need no NATS server: its configuration, the stream's
// subjects and bodies, and the outbox's retention held back by the stream's cursor.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include "gateway/ClusterConfig.h"
#include "gateway/ClusterRelay.h"
#include "gateway/Store.h"

namespace {

// Read returns true both for a file without the section and for a valid one; only the optional
// tells them apart, so a gateway without a cluster is no error. In the last row an interval of 5
// with a timeout of 5 is refused: equal values are not enough.
TEST(ClusterConfig, ReadsTheSectionOrLeavesTheGatewayAlone) {
  struct TCase {
    std::string Lines;
    bool Ok;
    bool Cluster;
    // Text the error must contain, so that a row refused for some other reason fails the test; not
    // looked at when Ok is true.
    const char* ErrorPart;
  };
  const TCase VCases[] = {
      {"[Gateway]\nPort=1\n", true, false, ""},
      {"[Cluster]\nServers=nats://127.0.0.1:4222\n", true, true, ""},
      {"[Cluster]\nNode=a\n", false, true, "Servers"},
      {"[Cluster]\nServers=nats://h:1\nNode=a.b\n", false, true, "Node"},
      {"[Cluster]\nServers=nats://h:1\nNode=" + std::string(65, 'n') + "\n", false, true, "Node"},
      {"[Cluster]\nServers=nats://h:1\nUser=u\nPassword=p\nToken=t\n", false, true, "one of"},
      {"[Cluster]\nServers=nats://h:1\nNKey=UABC\n", false, true, "NKeySeedFile"},
      {"[Cluster]\nServers=nats://h:1\nReplicas=0\n", false, true, "Replicas"},
      {"[Cluster]\nServers=nats://h:1\nReplicas=3\n", true, true, ""},
      {"[Cluster]\nServers=nats://h:1\nHeartbeatInterval=5\nNodeTimeout=5\n", false, true,
       "NodeTimeout"},
  };
  QTemporaryDir VDir;
  for (const TCase& C : VCases) {
    SCOPED_TRACE(C.Lines);
    QFile VFile(VDir.filePath("gateway.ini"));
    ASSERT_TRUE(VFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    VFile.write(C.Lines.c_str());
    // Closing flushes the buffered lines to disk before Read opens the file by its name.
    VFile.close();
    // Fresh for each row, so a configuration read for an earlier one cannot satisfy has_value().
    std::optional<TClusterConfig> V;
    QString VError;
    EXPECT_EQ(TClusterConfig::Read(VFile.fileName(), VDir.path(), V, VError), C.Ok);
    // A refused row ends here: its Cluster value is never compared.
    if (!C.Ok) {
      EXPECT_TRUE(VError.contains(QLatin1String(C.ErrorPart))) << VError.toStdString();
      continue;
    }
    EXPECT_EQ(V.has_value(), C.Cluster);
    // Without Node the host name serves, made a valid name.
    if (V) EXPECT_TRUE(TClusterConfig::ValidNode(V->Node)) << V->Node.toStdString();
  }
}

TEST(ClusterConfig, CredentialsStayOutOfEveryError) {
  QTemporaryDir VDir;
  QFile VFile(VDir.filePath("gateway.ini"));
  ASSERT_TRUE(VFile.open(QIODevice::WriteOnly));
  VFile.write("[Cluster]\nServers=nats://h:1\nUser=u\nPassword=hunter2-secret\nReplicas=9\n");
  VFile.close();
  std::optional<TClusterConfig> V;
  QString VError;
  // The read has to fail, or there would be no error text in which to look for the password.
  EXPECT_FALSE(TClusterConfig::Read(VFile.fileName(), VDir.path(), V, VError));
  EXPECT_FALSE(VError.contains("hunter2"));
}

TEST(StreamRelay, SubjectsAndBodies) {
  EXPECT_EQ(TStreamRelay::Subject("shop", "message"), "tnuntio.events.shop.message");
  // A type cannot add tokens or wildcards to the subject.
  EXPECT_EQ(TStreamRelay::Subject("shop", "a.b>*c d"), "tnuntio.events.shop.a_b__c_d");
  // An empty type becomes "_", since a NATS subject may not end in an empty token.
  EXPECT_EQ(TStreamRelay::Subject("shop", ""), "tnuntio.events.shop._");
  TOutboxEvent E;
  E.Id = 7;
  E.Session = "shop";
  E.Type = "message";
  E.Time = "2027-01-01T00:00:00.000Z";
  // JSON text here, yet a nested object in the body: had it been sent as a quoted string,
  // toObject() below would be empty.
  E.Payload = R"({"body":"x"})";
  const QJsonObject V = QJsonDocument::fromJson(TStreamRelay::Body(E, "gw-1")).object();
  EXPECT_EQ(V["node"], "gw-1");
  EXPECT_EQ(V["id"], 7);
  EXPECT_EQ(V["session"], "shop");
  EXPECT_EQ(V["payload"].toObject()["body"], "x");
}

// An event the stream has not taken stays in the outbox whatever the retention limits.
TEST(StreamRelay, RetentionKeepsWhatTheStreamHasNotTaken) {
  QTemporaryDir VDir;
  TGatewayStore VStore;
  QString VError;
  ASSERT_TRUE(VStore.Open(VDir.filePath("gateway.db"), VError));
  QList<TEventDraft> VDrafts;
  for (int i = 0; i < 30; ++i) VDrafts << TEventDraft{"a", "status", "{}", {}};
  const auto VEvents = VStore.Append(VDrafts);
  ASSERT_TRUE(VEvents);
  // The fifth of 30 events: the stream has taken 5 and 25 are still owed to it.
  const qint64 VCursor = (*VEvents)[4].Id;
  // Prune is called until it reports nothing more to remove. The limit of 10 events alone would
  // leave 10; the cursor holds it at 30 - 5 = 25.
  while (VStore.Prune(7, 10, 100, VCursor).More) {
  }
  const QList<TOutboxEvent> VLeft = VStore.EventsAfter(0, {}, 100);
  ASSERT_EQ(VLeft.size(), 25);
  // The oldest one left directly follows the cursor, so only events already taken were removed.
  EXPECT_EQ(VLeft.front().Id, VCursor + 1);
  // Once the stream has them, the limits apply again.
  while (VStore.Prune(7, 10, 100, VStore.LastId()).More) {
  }
  // With the newest id as the cursor nothing is held back, and the 25 shrink to the limit of 10.
  EXPECT_EQ(VStore.EventsAfter(0, {}, 100).size(), 10);
}

}  // namespace
