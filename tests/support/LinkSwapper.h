#pragma once

// A file that is swapped for a symbolic link in a loop, on a thread of its own, for
// race tests of code that opens a file by name: PPath is, in turn, a regular file
// holding PInside and a link to PTarget, each put in place by an atomic rename, until
// the object ends.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <cstdio>
#include <thread>

#include <unistd.h>

class TLinkSwapper final {
 public:
  TLinkSwapper(const QString& PPath, const QByteArray& PInside, const QString& PTarget)
      : FThread(
            [this, PInside, Path = QFile::encodeName(PPath), Target = QFile::encodeName(PTarget)] {
              const QByteArray FileTmp = Path + ".swap-file", LinkTmp = Path + ".swap-link";
              while (!FStop) {
                QFile VFile(QFile::decodeName(FileTmp));
                if (VFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) VFile.write(PInside);
                VFile.close();
                std::rename(FileTmp.constData(), Path.constData());
                ::unlink(LinkTmp.constData());
                if (::symlink(Target.constData(), LinkTmp.constData()) == 0)
                  std::rename(LinkTmp.constData(), Path.constData());
                ++FSwaps;
              }
            }) {}
  ~TLinkSwapper() {
    FStop = true;
    FThread.join();
  }
  TLinkSwapper(const TLinkSwapper&) = delete;
  TLinkSwapper& operator=(const TLinkSwapper&) = delete;

  int Swaps() const { return FSwaps; }

 private:
  std::atomic<bool> FStop{false};
  std::atomic<int> FSwaps{0};
  std::thread FThread;  // last, so it starts once the flags exist
};
