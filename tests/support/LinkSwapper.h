#pragma once

// A file that is swapped for a symbolic link in a loop, on a thread of its own, for
// race tests of code that opens a file by name: PPath is, in turn, a regular file
// holding PInside and a link to PTarget, each put in place by an atomic rename and
// held for up to 0.5 ms (so a slow reader meets both), until the object ends.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include <unistd.h>

class TLinkSwapper final {
 public:
  TLinkSwapper(const QString& PPath, const QByteArray& PInside, const QString& PTarget)
      : FThread(
            [this, PInside, Path = QFile::encodeName(PPath), Target = QFile::encodeName(PTarget)] {
              const QByteArray FileTmp = Path + ".swap-file", LinkTmp = Path + ".swap-link";
              std::mt19937 Random(12345);
              std::uniform_int_distribution<int> Micros(0, 500);
              const auto Pause = [&] {
                std::this_thread::sleep_for(std::chrono::microseconds(Micros(Random)));
              };
              // The slower step, writing the next file, is made while the file is in place.
              const auto MakeLink = [&] {
                ::unlink(LinkTmp.constData());
                return ::symlink(Target.constData(), LinkTmp.constData()) == 0;
              };
              const auto MakeFile = [&] {
                QFile VFile(QFile::decodeName(FileTmp));
                if (VFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) VFile.write(PInside);
              };
              MakeFile();
              while (!FStop) {
                std::rename(FileTmp.constData(), Path.constData());
                MakeFile();
                Pause();
                if (MakeLink()) std::rename(LinkTmp.constData(), Path.constData());
                Pause();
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
