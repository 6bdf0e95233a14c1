/*
 * Supplies the fixtures, envelope lines and CEF setup the model tests share. SetUp prepares global
 * state around GlobalCEFApp and TearDown frees it, so one test leaves no application or QR code
 * counter to the next. The log helpers work on one folder under FDir, which EnableLog hands to the
 * application and LogText reads back.
 */
#include "ModelTestSupport.h"

#include "base/Languages.h"
#include "model/Classes.h"
#include "provisioning/ConfigCEF.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

QByteArray Fixture(const QString& PName) {
  QFile LFile(QStringLiteral(NUNTIO_TEST_DATA_DIR "/model/") + PName);
  // A fixture that can't be opened gives the same empty bytes as an empty file, so a mistyped name
  // shows up only in the caller's expectations.
  if (!LFile.open(QIODevice::ReadOnly)) return {};
  return LFile.readAll();
}

QByteArray Compact(const QByteArray& PJson) {
  return QJsonDocument::fromJson(PJson).toJson(QJsonDocument::Compact);
}

QByteArray Envelope(const QString& PName, const QByteArray& PResult) {
  QJsonObject LObject;
  LObject.insert(QStringLiteral("name"), PName);
  LObject.insert(QStringLiteral("result"), QString::fromUtf8(PResult));
  return QJsonDocument(LObject).toJson(QJsonDocument::Compact);
}

QByteArray EnvelopeOfJson(const QString& PName, const QByteArray& PResultJson) {
  return Envelope(PName, Compact(PResultJson));
}

void TModelTest::SetUp() {
  ASSERT_TRUE(FDir.isValid());
  TClassPadrao::SetConstructionWait(0);
  ClearLastQrcodeCtr();
  TTranslatorNuntio().SetTranslator(TL_Portugues_BR);
  CreateGlobalCEFApp();
}

void TModelTest::TearDown() {
  FreeGlobalCEFApp();
  TClassPadrao::SetConstructionWait(10);
  ClearLastQrcodeCtr();
}

// Needs the GlobalCEFApp that SetUp creates, so call it from the test body.
void TModelTest::EnableLog() {
  GlobalCEFApp->SetLogConsole(FDir.path() + QStringLiteral("/log/"));
  GlobalCEFApp->SetLogConsoleActive(true);
}

QString TModelTest::LogText() const {
  QString LText;
  const QDir LFolder(FDir.path() + QStringLiteral("/log/"));
  for (const QString& LName :
       LFolder.entryList({QStringLiteral("ConsoleMessage*.log")}, QDir::Files, QDir::Name)) {
    QFile LFile(LFolder.filePath(LName));
    // Latin-1 turns each byte into one character, so a multi-byte character in the log reads as
    // several here.
    if (LFile.open(QIODevice::ReadOnly)) LText += QString::fromLatin1(LFile.readAll());
  }
  return LText;
}

bool TModelTest::LogFileExists() const {
  return !QDir(FDir.path() + QStringLiteral("/log/"))
              .entryList({QStringLiteral("ConsoleMessage*.log")}, QDir::Files)
              .isEmpty();
}
