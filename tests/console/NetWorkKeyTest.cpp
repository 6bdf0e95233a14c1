// The per-user key of the network preferences when several processes create it at
// the same moment: every one of them must seal with the one key that stays.

#include "console/FrmConfigNetWork.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

QByteArray ReadAll(int PFd) {
  QByteArray VData;
  char VBuffer[512];
  for (;;) {
    const ssize_t VRead = ::read(PFd, VBuffer, sizeof VBuffer);
    if (VRead < 0 && errno == EINTR) continue;
    if (VRead <= 0) break;
    VData.append(VBuffer, VRead);
  }
  return VData;
}

// Forks `PCount` processes that wait on one pipe, then all seal `PSecret` at once;
// returns what each one stored ("" when it failed).
QStringList SealAtOnce(int PCount, const QString& PSecret) {
  int VGo[2];
  if (::pipe(VGo) != 0) return {};
  std::vector<pid_t> VChildren;
  std::vector<int> VOutputs;
  for (int VIndex = 0; VIndex < PCount; ++VIndex) {
    int VOut[2];
    if (::pipe(VOut) != 0) break;
    const pid_t VPid = ::fork();
    if (VPid == 0) {
      ::close(VGo[1]);
      ::close(VOut[0]);
      char VByte;
      while (::read(VGo[0], &VByte, 1) < 0 && errno == EINTR) {
      }
      QString VError;
      const QByteArray VStored = ProtectProxyPassword(PSecret, &VError).toLatin1();
      const QByteArray VLine = VStored.isEmpty() ? "error: " + VError.toUtf8() : VStored;
      (void)!::write(VOut[1], VLine.constData(), static_cast<size_t>(VLine.size()));
      ::_exit(0);
    }
    ::close(VOut[1]);
    if (VPid < 0) {
      ::close(VOut[0]);
      break;
    }
    VChildren.push_back(VPid);
    VOutputs.push_back(VOut[0]);
  }
  ::close(VGo[0]);
  ::close(VGo[1]);  // end of file: every child starts now
  QStringList VStored;
  for (const int VFd : VOutputs) {
    VStored << QString::fromUtf8(ReadAll(VFd));
    ::close(VFd);
  }
  for (const pid_t VPid : VChildren) ::waitpid(VPid, nullptr, 0);
  return VStored;
}

TEST(NetWorkKeyTest, ProcessesCreatingTheKeyTogetherEndWithOneKeyTheyAllUse) {
  const QString VSecret = QStringLiteral("senha compartilhada");
  // The race is narrow: a number of fresh configuration folders, a crowd each time.
  for (int VRound = 0; VRound < 25; ++VRound) {
    QTemporaryDir VConfig;
    ASSERT_TRUE(VConfig.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(VConfig.path()));
    ASSERT_FALSE(QFile::exists(NetWorkKeyFile()));

    const QStringList VStored = SealAtOnce(8, VSecret);
    ASSERT_EQ(VStored.size(), 8);
    for (const QString& VOne : VStored)
      ASSERT_EQ(UnprotectProxyPassword(VOne).toStdString(), VSecret.toStdString())
          << "round " << VRound << ": " << VOne.toStdString();
    // One key, and no scratch file left beside it.
    EXPECT_EQ(QDir(VConfig.path() + QStringLiteral("/tnuntio")).entryList(QDir::Files),
              QStringList{QStringLiteral("network.key")});
    EXPECT_EQ(QFile(NetWorkKeyFile()).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
  }
}

}  // namespace
