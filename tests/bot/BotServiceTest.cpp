// The bot's systemd unit as systemd itself reads it: systemd-analyze verifies the unit
// file as shipped, inside a root folder that holds the program where the unit expects
// it and the system's own units, and rates its exposure.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

namespace {

const QString kUnit = QStringLiteral(NUNTIO_SOURCE_DIR "/docs/tnuntio-bot.service");

bool CopyTree(const QString& PFrom, const QString& PTo) {
  if (!QDir().mkpath(PTo)) return false;
  for (QDirIterator it(PFrom, QDir::Files | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
       it.hasNext();) {
    const QString file = it.next();
    const QString target = PTo + file.mid(PFrom.size());
    QDir().mkpath(QFileInfo(target).path());
    if (it.fileInfo().isSymLink())
      QFile::link(it.fileInfo().symLinkTarget().replace(PFrom, PTo), target);
    else if (!QFile::copy(file, target))
      return false;
  }
  return true;
}

TEST(BotServiceUnit, SystemdReadsItWithoutComplaintAndRatesItSafe) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  ASSERT_TRUE(
      CopyTree(QStringLiteral("/usr/lib/systemd/system"), root.path() + "/usr/lib/systemd/system"))
      << "the system's units";
  ASSERT_TRUE(QDir().mkpath(root.path() + "/etc/systemd/system"));
  ASSERT_TRUE(QFile::copy(kUnit, root.path() + "/etc/systemd/system/tnuntio-bot.service"));
  ASSERT_TRUE(QDir().mkpath(root.path() + "/opt/tnuntio-bot"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(NUNTIO_BINARY_DIR "/bin/tnuntio-bot"),
                          root.path() + "/opt/tnuntio-bot/tnuntio-bot"))
      << "build tnuntio-bot first";
  QFile::setPermissions(root.path() + "/opt/tnuntio-bot/tnuntio-bot",
                        QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ExeOther);

  // Any warning (a misspelt setting, a value it cannot parse) is a failure, not only the
  // exit code.
  QProcess verify;
  verify.setProcessChannelMode(QProcess::MergedChannels);
  verify.start("systemd-analyze",
               {"verify", "--root=" + root.path(), "/etc/systemd/system/tnuntio-bot.service"});
  ASSERT_TRUE(verify.waitForFinished(60000))
      << "systemd-analyze is missing: run scripts/install-deps";
  const QByteArray said = verify.readAll();
  EXPECT_EQ(verify.exitCode(), 0) << said.toStdString();
  EXPECT_TRUE(said.trimmed().isEmpty()) << said.toStdString();

  // Exposure on systemd's scale of 0 to 10 (the threshold counts tenths).
  QProcess security;
  security.setProcessChannelMode(QProcess::MergedChannels);
  security.start("systemd-analyze", {"security", "--offline=true", "--threshold=40",
                                     "--root=" + root.path(), "tnuntio-bot.service"});
  ASSERT_TRUE(security.waitForFinished(60000));
  const QByteArray rating = security.readAll();
  EXPECT_EQ(security.exitCode(), 0) << rating.toStdString();
  std::cout << "[ unit ] " << rating.trimmed().split('\n').last().toStdString() << "\n";
}

}  // namespace
