#include "base/FileBeneath.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "LinkSwapper.h"

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using TReader = bool (*)(const QString&, const QString&, qint64, QByteArray&, QString&);

struct TMode {
  const char* FName;
  TReader FRead;
};
const TMode kModes[] = {{"kernel", &nuntio::ReadFileBeneath},
                        {"walk", &nuntio::detail::ReadFileBeneathByWalk}};

// A folder "send" beside a file "secret" that lies outside it.
class FileBeneath : public ::testing::TestWithParam<TMode> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FSend = FDir.filePath(QStringLiteral("send"));
    ASSERT_TRUE(QDir().mkpath(FSend + QStringLiteral("/sub")));
    Write(FDir.filePath(QStringLiteral("secret")), "outside");
    Write(FSend + QStringLiteral("/a.txt"), "inside");
    Write(FSend + QStringLiteral("/sub/b.txt"), "nested");
  }
  static void Write(const QString& PPath, const QByteArray& PData) {
    QFile VFile(PPath);
    ASSERT_TRUE(VFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(VFile.write(PData), PData.size());
  }
  bool Read(const QString& PName, QByteArray& PBytes, QString& PError,
            qint64 PMax = 1 << 20) const {
    return GetParam().FRead(FSend, PName, PMax, PBytes, PError);
  }

  QTemporaryDir FDir;
  QString FSend;
};

TEST_P(FileBeneath, ReadsFilesInsideAndRefusesEveryWayOut) {
  const QString VSecret = FDir.filePath(QStringLiteral("secret"));
  ASSERT_EQ(
      ::symlink(VSecret.toLocal8Bit().constData(), (FSend + "/link.txt").toLocal8Bit().constData()),
      0);
  ASSERT_EQ(::symlink("sub", (FSend + "/sublink").toLocal8Bit().constData()), 0);
  ASSERT_EQ(::symlink("..", (FSend + "/up").toLocal8Bit().constData()), 0);
  ASSERT_EQ(
      ::link(VSecret.toLocal8Bit().constData(), (FSend + "/hard.txt").toLocal8Bit().constData()),
      0);
  ASSERT_EQ(::mkfifo((FSend + "/fifo").toLocal8Bit().constData(), 0600), 0);
  Write(FSend + QStringLiteral("/big.bin"), QByteArray(101, 'x'));

  const struct {
    const char* FName;
    const char* FExpected;  // null: refused
  } kCases[] = {
      {"a.txt", "inside"},
      {"./sub//b.txt", "nested"},
      {"link.txt", nullptr},       // a link to a file outside
      {"sublink/b.txt", nullptr},  // a link on the way, even to a folder inside
      {"up/secret", nullptr},      // a link that leaves the folder
      {"../secret", nullptr},
      {"sub/../../secret", nullptr},
      {"hard.txt", nullptr},  // a second name of the file outside
      {"fifo", nullptr},      // refused at once, not waited on
      {"sub", nullptr},       // a folder
      {"a.txt/", nullptr},    // a file's name that names a folder
      {"a.txt/.", nullptr},
      {"sub/", nullptr},
      {"missing.txt", nullptr},
      {"", nullptr},
      {".", nullptr},
      {"big.bin", nullptr},  // over the limit below
  };
  const QString VAbsolute = FSend + QStringLiteral("/a.txt");
  for (const auto& VCase : kCases) {
    QByteArray VBytes;
    QString VError;
    const bool VOk = Read(QString::fromUtf8(VCase.FName), VBytes, VError, 100);
    if (VCase.FExpected) {
      EXPECT_TRUE(VOk) << VCase.FName << ": " << VError.toStdString();
      EXPECT_EQ(VBytes, QByteArray(VCase.FExpected)) << VCase.FName;
    } else {
      EXPECT_FALSE(VOk) << VCase.FName;
      EXPECT_TRUE(VBytes.isEmpty()) << VCase.FName;
      EXPECT_FALSE(VError.isEmpty()) << VCase.FName;
    }
  }
  QByteArray VBytes;
  QString VError;
  EXPECT_FALSE(Read(VAbsolute, VBytes, VError)) << "an absolute name";
  EXPECT_FALSE(Read(QStringLiteral("a.txt") + QChar(0) + QStringLiteral("x"), VBytes, VError));
  EXPECT_TRUE(Read(QStringLiteral("big.bin"), VBytes, VError, 101)) << VError.toStdString();
  EXPECT_EQ(VBytes.size(), 101);
  EXPECT_TRUE(Read(QStringLiteral("link.txt"), VBytes, VError) == false &&
              VError.contains(QStringLiteral("link")))
      << VError.toStdString();
}

// The file is swapped for a link to the outside file in a loop while it is read: every
// read gives the inside content or is refused, never the outside one.
TEST_P(FileBeneath, ALinkSwappedInWhileReadingIsNeverFollowed) {
  const QByteArray VInside = "inside content";
  std::optional<TLinkSwapper> VSwapper;
  VSwapper.emplace(FSend + QStringLiteral("/race.txt"), VInside,
                   FDir.filePath(QStringLiteral("secret")));
  int VInsideReads = 0, VRefused = 0, VOutside = 0, VReads = 0;
  QElapsedTimer VClock;
  VClock.start();
  // Bounded in time and count; stops early once both outcomes were seen often.
  while (VReads < 20000 && VClock.elapsed() < 3000 && (VInsideReads < 200 || VRefused < 200)) {
    QByteArray VBytes;
    QString VError;
    ++VReads;
    if (!Read(QStringLiteral("race.txt"), VBytes, VError))
      ++VRefused;
    else if (VBytes == VInside)
      ++VInsideReads;
    else if (VBytes.contains("outside"))
      ++VOutside;
  }
  const int VSwaps = VSwapper->Swaps();
  VSwapper.reset();
  EXPECT_EQ(VOutside, 0) << "reads that carried the outside file";
  EXPECT_GT(VInsideReads, 0);
  EXPECT_GT(VRefused, 0) << "the link was never met: no race took place (" << VSwaps << " swaps)";
}

INSTANTIATE_TEST_SUITE_P(Resolve, FileBeneath, ::testing::ValuesIn(kModes),
                         [](const auto& PInfo) { return std::string(PInfo.param.FName); });

}  // namespace
