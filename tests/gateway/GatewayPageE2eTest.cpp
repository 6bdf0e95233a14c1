// The gateway's web page in a real browser (Debian's Chromium driven by puppeteer-core,
// page-e2e.mjs) with real bots against the simulated web client: the key form, a session
// created, its login code shown, renewed and scanned, online, a test text, a webhook and
// its delivery, incoming messages in the event tail within a second, a hostile message
// shown as text, pause and resume without a gap, stop and delete. The login code on the
// page's screenshot is read back by ZXing; the receiver checks the delivery's signature.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <iostream>

#include "GatewayBrowserFixture.h"
#include "QRDecode.h"

namespace {

class GatewayPageE2e : public TBrowserGatewayFixture {};

TEST_F(GatewayPageE2e, TheWholeFlowInABrowser) {
  // No automatic scan: the test scans once it has seen the code and its renewal.
  StartGateway("Bot=" NUNTIO_SOURCE_DIR
               "/tests/gateway/devtools-bot.py\nAnswerTimeout=60\n"
               "WebhookRetryBase=1\n[Session Enderecos Web]\nWeb Client=" +
                   FServer.url(QStringLiteral("index.html")).toString().toUtf8() + "\n",
               {"NUNTIO_TEST_BOT=" NUNTIO_BINARY_DIR "/bin/tnuntio-bot"});
  TReceiver VReceiver(FDir.filePath("received.jsonl"), FDir.filePath("answer"));
  ASSERT_TRUE(VReceiver.Start());
  const QString VShots = FDir.filePath("shots");
  ASSERT_TRUE(QDir().mkpath(VShots));
  QFile VSettings(FDir.filePath("settings.json"));
  ASSERT_TRUE(VSettings.open(QIODevice::WriteOnly));
  VSettings.write(QJsonDocument(QJsonObject{
                                    {"url", QStringLiteral("http://127.0.0.1:%1").arg(FGateway->Port())},
                                    {"key", QString::fromLatin1(kKey)},
                                    {"sessions", FGateway->Folder() + "/sessions"},
                                    {"receiver", VReceiver.Url()},
                                    {"answer", FDir.filePath("answer")},
                                    {"secret", QString::fromLatin1(TReceiver::kSecret)},
                                    {"shots", VShots},
                                    {"source", NUNTIO_SOURCE_DIR},
                                })
                      .toJson());
  VSettings.close();

  QProcess VNode;
  VNode.setProcessChannelMode(QProcess::MergedChannels);
  VNode.start(QStringLiteral("node"), {NUNTIO_SOURCE_DIR "/tests/gateway/page-e2e.mjs", NpmTools(),
                                       VSettings.fileName()});
  QByteArray VOut;
  WaitFor(
      [&] {
        const QByteArray V = VNode.readAll();
        if (!V.isEmpty()) std::cout << V.toStdString() << std::flush;
        VOut += V;
        return VNode.state() == QProcess::NotRunning;
      },
      300000, 100);
  if (VNode.state() != QProcess::NotRunning) {
    VNode.kill();
    VNode.waitForFinished(5000);
  }
  VOut += VNode.readAll();
  ASSERT_EQ(VNode.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(VNode.exitCode(), 0) << VOut.right(3000).toStdString() << "\n" << Log();
  EXPECT_TRUE(VOut.contains("\ndone")) << VOut.toStdString();

  // The code on the screenshot is the one the session showed.
  QByteArray VCode;
  for (const QByteArray& L : VOut.split('\n'))
    if (L.startsWith("code ")) VCode = L.mid(5).trimmed();
  ASSERT_FALSE(VCode.isEmpty());
  const QImage VShot =
      QImage(VShots + "/gateway-page-login.png").convertToFormat(QImage::Format_Grayscale8);
  ASSERT_FALSE(VShot.isNull());
  const TDecoded VDecoded =
      DecodeLuminance(VShot.constBits(), VShot.width(), VShot.height(), int(VShot.bytesPerLine()));
  ASSERT_TRUE(VDecoded.Valid);
  EXPECT_EQ(VDecoded.Text, VCode.toStdString());

  // The webhook's deliveries, signed with the secret typed into the page (the one refused
  // on purpose came again).
  QList<QJsonObject> VTaken;
  for (const QJsonObject& R : VReceiver.Received())
    if (R["answered"].toInt() == 200) VTaken << R;
  ASSERT_FALSE(VTaken.isEmpty());
  ExpectSignedInOrderOnce(VTaken);

  // The screenshots of the last good run, for docs/.
  const QString VKept = QStringLiteral(NUNTIO_BINARY_DIR "/page-shots");
  QDir().mkpath(VKept);
  for (const QString& N : QDir(VShots).entryList({"gateway-page-*.png"})) {
    QFile::remove(VKept + '/' + N);
    QFile::copy(VShots + '/' + N, VKept + '/' + N);
  }
}

}  // namespace
