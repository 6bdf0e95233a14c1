// The demo's settings file: any file is read without harm; a setting written into it
// reads back, and every other setting keeps its value.

#include "FuzzSupport.h"
#include "hostkit/ConfigFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace {

const QString& Folder() {
  static QTemporaryDir* LDir = new QTemporaryDir();
  static const QString LPath = LDir->path();
  return LPath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* PData, std::size_t PSize) {
  if (PSize < 1 || PSize > 8192) return 0;
  // A key choice, then the file, then the value to write.
  const QList<QByteArray> LFields = fuzz::Fields(PData + 1, PSize - 1, 2);
  const TConfigFile LConfig(Folder());
  {
    QFile LFile(LConfig.filePath());
    if (!LFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) fuzz::Fail("cannot write");
    LFile.write(LFields[0]);
  }
  QStringList LBefore;
  for (const auto& LKey : nuntio::kCfgLoadOrder)
    LBefore << LConfig.readConfigFile(QString::fromLatin1(LKey.FKey), QStringLiteral("\x01"));

  const std::size_t LChoice = PData[0] % nuntio::kCfgLoadOrder.size();
  const QString LKey = QString::fromLatin1(nuntio::kCfgLoadOrder[LChoice].FKey);
  QString LValue = QString::fromUtf8(LFields[1]);
  LValue.remove(u'\r');
  LValue.remove(u'\n');
  LConfig.writeConfigFile(LKey, LValue);
  fuzz::Check(LConfig.readConfigFile(LKey, QStringLiteral("\x01")) == LValue,
              "written setting reads back", LKey + " " + LValue);
  for (std::size_t i = 0; i < nuntio::kCfgLoadOrder.size(); ++i) {
    if (i == LChoice || LBefore[qsizetype(i)] == QStringLiteral("\x01")) continue;
    const QString LOther = QString::fromLatin1(nuntio::kCfgLoadOrder[i].FKey);
    fuzz::Check(LConfig.readConfigFile(LOther, QStringLiteral("\x01")) == LBefore[qsizetype(i)],
                "other setting unchanged", LOther);
  }
  return 0;
}
