/*
 * Checks the settings object by its three visible effects: what the getters return, which folders
 * appear on disk, and which key/value pairs reach the writer callback passed to the constructor.
 * The callback fills FKeys, and tests clear that map when they need to see what a single later
 * step wrote. The folder name follows the translator's language, which is shared beyond the
 * fixture, so it is set before a settings object is built and restored after each test.
 */
#include "settings/Config.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "base/Languages.h"
#include "base/NuntioException.h"

namespace {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TTranslatorNuntio().SetTranslator(TL_Portugues_BR);
    ASSERT_TRUE(FDir.isValid());
    FExe = FDir.path() + "/app/";
    ASSERT_TRUE(QDir().mkpath(FExe));
  }
  void TearDown() override { TTranslatorNuntio().SetTranslator(TL_Portugues_BR); }

  // The callback captures this fixture, so the returned object must not outlive the test. A
  // repeated key overwrites its entry, so FKeys shows only the last value written.
  std::unique_ptr<TNuntioConfig> Make() {
    return std::make_unique<TNuntioConfig>(
        nullptr, FExe, [this](const QString& k, const QString& v) { FKeys[k] = v; });
  }

  QTemporaryDir FDir;
  // Ends with a slash, so the tests can append folder names directly.
  QString FExe;
  QMap<QString, QString> FKeys;
};

TEST_F(ConfigTest, ConstructionCreatesTheAttachmentFolderAndWritesBothKeys) {
  auto config = Make();
  EXPECT_TRUE(QDir(FExe + "TNuntioAnexos").exists());
  EXPECT_EQ(config->ReceiveAttachmentPath(), FExe + "TNuntioAnexos/");
  EXPECT_TRUE(config->ReceiveAttachmentAuto());
  // The switch is stored as text, "-1" for on and "0" for off. The path key holds the base folder
  // alone, while the getter returns it with the language's subfolder and a trailing slash.
  EXPECT_EQ(FKeys.value("Auto Receiver attached"), "-1");
  EXPECT_EQ(FKeys.value("Auto Receiver attached Path"), FExe);

  EXPECT_TRUE(config->ControlSend());
  EXPECT_EQ(config->ControlSendTimeSec(), 8);
  EXPECT_FALSE(config->AutoStart());
  EXPECT_EQ(config->AutoDelay(), 2500);
  EXPECT_FALSE(config->AutoDelete());
  EXPECT_EQ(config->Zoom(), -1);
  EXPECT_EQ(config->LowBatteryIs(), 30);
  EXPECT_EQ(config->SecondsMonitor(), 3);
  EXPECT_TRUE(config->SyncContacts());
  EXPECT_TRUE(config->ShowRandom());
}

TEST_F(ConfigTest, DesigningCreatesNothing) {
  // With the last argument true the path stays empty and no folder is made, yet the switch is
  // still written.
  TNuntioConfig config(
      nullptr, FExe, [this](const QString& k, const QString& v) { FKeys[k] = v; }, true);
  EXPECT_TRUE(config.ReceiveAttachmentPath().isEmpty());
  EXPECT_FALSE(QDir(FExe + "TNuntioAnexos").exists());
  EXPECT_EQ(FKeys.value("Auto Receiver attached"), "-1");
}

TEST_F(ConfigTest, LowBatteryIsAcceptsFiveToNinety) {
  auto config = Make();
  for (qint16 ok : {5, 90, 42}) {
    config->SetLowBatteryIs(ok);
    EXPECT_EQ(config->LowBatteryIs(), ok);
  }
  // 4 and 91 sit just outside the limits. The loop above ends on 42, so reading 42 after each
  // rejection shows that the exception leaves the stored value alone.
  for (qint16 bad : {4, 91, 0, -10}) {
    SCOPED_TRACE(bad);
    try {
      config->SetLowBatteryIs(bad);
      ADD_FAILURE() << "accepted";
    } catch (const TNuntioException& e) {
      EXPECT_EQ(e.message(), Txt_Config_LowBatteryRange());
    }
    EXPECT_EQ(config->LowBatteryIs(), 42);
  }
}

TEST_F(ConfigTest, CorrectedValues) {
  auto config = Make();
  const std::pair<qint16, qint16> sendTime[] = {{1, 3}, {3, 3}, {20, 20}, {-4, 3}};
  for (auto [in, out] : sendTime) {
    config->SetControlSendTimeSec(in);
    EXPECT_EQ(config->ControlSendTimeSec(), out) << in;
  }
  // Unlike the send time, which is raised to its minimum of 3, a value below 1 here falls back to
  // 3, while 1 itself is kept.
  const std::pair<int, int> monitor[] = {{0, 3}, {-5, 3}, {1, 1}, {10, 10}};
  for (auto [in, out] : monitor) {
    config->SetSecondsMonitor(in);
    EXPECT_EQ(config->SecondsMonitor(), out) << in;
  }
}

TEST_F(ConfigTest, ZoomIsCorrectedAndAnnouncedOnChangeOnly) {
  auto config = Make();
  int calls = 0;
  config->OnNotificationCenter = [&](TTypeHeader h, const QString& v, TClassBase* o) {
    EXPECT_EQ(h, Th_AlterConfig);
    EXPECT_TRUE(v.isEmpty());
    EXPECT_EQ(o, nullptr);
    ++calls;
  };
  // A positive value is negated, then limited to -5: 9 becomes -9 and ends as -5. The next input,
  // -7, also ends as -5 but is still announced, because it differs from the stored value before
  // correction. Hence five calls for five inputs.
  const std::pair<qint16, qint16> cases[] = {{3, -3}, {9, -5}, {-7, -5}, {0, 0}, {-2, -2}};
  for (auto [in, out] : cases) {
    config->SetZoom(in);
    EXPECT_EQ(config->Zoom(), out) << in;
  }
  EXPECT_EQ(calls, 5);
  config->SetZoom(-2);  // the stored value again
  EXPECT_EQ(calls, 5);
}

TEST_F(ConfigTest, AttachmentPathTakesTheFolderNameOfTheLanguage) {
  auto config = Make();
  // Switched after construction, so the new name shows that the language is read when the path is
  // set.
  TTranslatorNuntio().SetTranslator(TL_English);
  const QString d = FDir.path() + "/elsewhere/deep";
  config->SetReceiveAttachmentPath(d);
  EXPECT_EQ(config->ReceiveAttachmentPath(), d + "/TNuntioAttachment/");
  EXPECT_TRUE(QDir(d + "/TNuntioAttachment").exists());
  EXPECT_EQ(FKeys.value("Auto Receiver attached Path"), d);

  // A trailing delimiter is not doubled.
  config->SetReceiveAttachmentPath(d + "/");
  EXPECT_EQ(config->ReceiveAttachmentPath(), d + "/TNuntioAttachment/");
}

TEST_F(ConfigTest, AttachmentFolderThatCannotBeCreatedKeepsThePath) {
  auto config = Make();
  const QString before = config->ReceiveAttachmentPath();
  // A plain file cannot contain a folder, so creating one beneath this path fails whatever the
  // permissions are.
  const QString file = FDir.path() + "/plainfile";
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  // Drops what construction wrote, so the final emptiness check covers the failed call alone.
  FKeys.clear();
  try {
    config->SetReceiveAttachmentPath(file);
    ADD_FAILURE() << "accepted";
  } catch (const TNuntioException& e) {
    EXPECT_EQ(e.message(), Txt_Attachment_FolderError() + file + "/TNuntioAnexos");
  }
  EXPECT_EQ(config->ReceiveAttachmentPath(), before);
  EXPECT_TRUE(FKeys.isEmpty());
}

TEST_F(ConfigTest, SwitchingAutoReceiveOffKeepsThePath) {
  auto config = Make();
  const QString before = config->ReceiveAttachmentPath();
  config->SetReceiveAttachmentAuto(false);
  EXPECT_FALSE(config->ReceiveAttachmentAuto());
  EXPECT_EQ(FKeys.value("Auto Receiver attached"), "0");
  EXPECT_EQ(config->ReceiveAttachmentPath(), before);
  EXPECT_TRUE(QDir(before).exists());

  FKeys.clear();
  config->SetReceiveAttachmentAuto(false);  // unchanged: nothing written
  EXPECT_TRUE(FKeys.isEmpty());
}

}  // namespace
