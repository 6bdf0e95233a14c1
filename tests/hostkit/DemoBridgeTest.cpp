// The demo's media bridge against a loopback server and a stand-in decryptor, and
// the auto-reply text rules.

#include "hostkit/AutoResposta.h"
#include "hostkit/ConfigFile.h"
#include "hostkit/DecryptFile.h"
#include "hostkit/HandledMessages.h"

#include "SimServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// QtTest's QTRY_ macros report to QtTest's log, which GoogleTest never sees; these wait
// the same way and fail the GoogleTest case.
#define WAIT_TRUE(PCondition, PMs) \
  EXPECT_TRUE(QTest::qWaitFor([&] { return bool(PCondition); }, PMs)) << "waited for: " #PCondition
#define WAIT_EQ(PActual, PExpected, PMs)                                         \
  do {                                                                           \
    (void)QTest::qWaitFor([&] { return (PActual) == (PExpected); }, PMs);         \
    EXPECT_EQ(PActual, PExpected);                                               \
  } while (false)

namespace {

// QCoreApplication keeps a reference to argc and the argv pointer, so these need static storage
// and must outlive the application object.
int argcStore = 1;
char argv0[] = "demo_bridge_tests";
char *argvStore[] = {argv0, nullptr};

// The application is made on the first call and shared by the later ones, since a process may have
// only one. It is not deleted, which keeps it out of the destruction of static objects at exit.
QCoreApplication &App() {
  static QCoreApplication *VApp = new QCoreApplication(argcStore, argvStore);
  return *VApp;
}

// Missing parent folders are created first, so callers can name a file in a folder that does not
// exist yet. A failed ASSERT_TRUE ends this helper but not the test that called it.
void WriteFile(const QString &PPath, const QByteArray &PData, bool PExecutable = false) {
  QDir().mkpath(QFileInfo(PPath).path());
  QFile VFile(PPath);
  ASSERT_TRUE(VFile.open(QIODevice::WriteOnly));
  VFile.write(PData);
  VFile.close();
  // The execute bits are added to the permissions the file already has; without them the script
  // could not be started as a program.
  if (PExecutable) VFile.setPermissions(VFile.permissions() | QFile::ExeOwner | QFile::ExeUser);
}

QByteArray ReadFile(const QString &PPath) {
  QFile VFile(PPath);
  return VFile.open(QIODevice::ReadOnly) ? VFile.readAll() : QByteArray();
}

// A program folder whose path has blanks in it, holding a stand-in decryptor that
// records one argument per line (in "<folder>/calls/<output name>.args") and copies its input to
// its output, and a served folder with one encrypted media file.
class DecryptFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ASSERT_TRUE(FTemp.isValid());
    FExe = FTemp.filePath(QStringLiteral("meu programa"));
    FServed = FTemp.filePath(QStringLiteral("served"));
    // The script finds its input in $2 and its output in $4, the values that follow "--in" and
    // "--out". The argument list is written under a .tmp name and renamed last, after the copy, so
    // once the .args file can be seen the list is whole and the copy has ended. The quotes around
    // the paths are needed because the program folder has a blank in its name.
    WriteFile(FExe + QStringLiteral("/decryptFile.dll"),
              "#!/bin/sh\n"
              "calls=\"$(dirname \"$0\")/calls\"; name=$(basename \"$4\")\n"
              "mkdir -p \"$calls\"\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$calls/$name.tmp\"\n"
              "cp \"$2\" \"$4\"\n"
              "mv \"$calls/$name.tmp\" \"$calls/$name.args\"\n",
              true);
    // The length is passed because the last bytes are not text: 21 characters and three bytes make
    // 24, the size the limit test counts on.
    WriteFile(FServed + QStringLiteral("/media/ptt.enc"), QByteArray("encrypted voice note \x01\x02\xff", 24));
    FServer = std::make_unique<TSimServer>(FServed);
    ASSERT_TRUE(FServer->start()) << FServer->errorString().toStdString();
  }

  // The arguments the decryptor got when asked to write POut (empty: not run yet).
  QStringList CallArgs(const QString &POut) const {
    // Calls are told apart by the file name of their output, so two decryptors running at once do
    // not mix their records.
    const QString VPath = FExe + QStringLiteral("/calls/") + QFileInfo(POut).fileName() + QStringLiteral(".args");
    if (!QFileInfo::exists(VPath)) return {};
    // The script ends each argument with a line feed; skipping empty parts drops the piece after
    // the last one.
    return QString::fromUtf8(ReadFile(VPath)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  // A folder that does not exist gives an empty list as well, so an empty result does not prove
  // that "temp" was made.
  QStringList TempFiles() const { return QDir(FExe + QStringLiteral("/temp")).entryList(QDir::Files); }

  QTemporaryDir FTemp;
  QString FExe, FServed;
  // Declared after FTemp, so the server is destroyed before the folder it serves is removed.
  std::unique_ptr<TSimServer> FServer;
};

// A valid media key: the Base64 text of 32 bytes.
const QString kKey = QStringLiteral("q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJ+/8=");

TEST_F(DecryptFileTest, DownloadsIntoTempAndStartsDecryptorWithSixWholeArguments) {
  const TNuntioDecryptFile VBridge(FExe);
  // Constructing the bridge creates nothing; the folder first appears with a download.
  ASSERT_FALSE(QFileInfo::exists(FExe + QStringLiteral("/temp")));

  const QString VKey = kKey;
  const QString VOut = VBridge.download(FServer->url(QStringLiteral("media/ptt.enc")).toString(), VKey,
                                        QStringLiteral("mp3"), QStringLiteral("5511987654321@c.us"));

  // "<exe>/temp/<GUID>.mp3", returned before the decryptor necessarily finished.
  const QRegularExpression VName(QStringLiteral(
      "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.mp3$"));
  EXPECT_EQ(QFileInfo(VOut).absolutePath(), QDir(FExe + QStringLiteral("/temp")).absolutePath());
  EXPECT_TRUE(VName.match(QFileInfo(VOut).fileName()).hasMatch()) << VOut.toStdString();

  // Cutting the three letters of "mp3" and adding "enc" gives the name of the encrypted file: both
  // share one GUID and differ only in extension.
  const QString VEnc = VOut.left(VOut.size() - 3) + QStringLiteral("enc");
  EXPECT_EQ(ReadFile(VEnc), QByteArray("encrypted voice note \x01\x02\xff", 24));

  // The decryptor runs on its own after download returns, so its record has to be waited for.
  WAIT_TRUE(!CallArgs(VOut).isEmpty(), 5000);
  // Six list entries, one per line of the record, show that the path with a blank arrived as a
  // single argument. The address passed last to download is not among them.
  EXPECT_EQ(CallArgs(VOut), (QStringList{QStringLiteral("--in"), VEnc, QStringLiteral("--out"), VOut,
                                      QStringLiteral("--key"), VKey}));
  WAIT_TRUE(QFileInfo::exists(VOut), 5000);
}

TEST_F(DecryptFileTest, EveryMediaGetsItsOwnFiles) {
  const TNuntioDecryptFile VBridge(FExe);
  const QString VUrl = FServer->url(QStringLiteral("media/ptt.enc")).toString();
  const QString VFirst = VBridge.download(VUrl, kKey, QStringLiteral("mp3"));
  const QString VSecond = VBridge.download(VUrl, kKey, QStringLiteral("pdf"));
  ASSERT_FALSE(VFirst.isEmpty());
  ASSERT_FALSE(VSecond.isEmpty());
  // The names are compared without extension, because "mp3" and "pdf" alone would make the full
  // names differ.
  EXPECT_NE(QFileInfo(VFirst).completeBaseName(), QFileInfo(VSecond).completeBaseName());
  EXPECT_TRUE(VSecond.endsWith(QStringLiteral(".pdf")));
  // Waiting for both records also keeps the temporary folder from being removed while a script is
  // still writing into it.
  WAIT_TRUE(!CallArgs(VFirst).isEmpty() && !CallArgs(VSecond).isEmpty(), 5000);
}

// A host may keep received media elsewhere; the decryptor stays the one beside the program.
TEST_F(DecryptFileTest, MediaFolderOfTheHostTakesThePlaceOfTemp) {
  // The name holds a blank and a non-ASCII letter, so this path has to survive both on its way to
  // the decryptor.
  const QString VMedia = FTemp.filePath(QStringLiteral("mídia recebida"));
  const TNuntioDecryptFile VBridge(FExe, {}, VMedia);
  const QString VOut = VBridge.download(FServer->url(QStringLiteral("media/ptt.enc")).toString(),
                                        kKey, QStringLiteral("mp3"));
  ASSERT_FALSE(VOut.isEmpty());
  EXPECT_EQ(QFileInfo(VOut).absolutePath(), QDir(VMedia).absolutePath());
  WAIT_TRUE(QFileInfo::exists(VOut), 5000);
  EXPECT_EQ(ReadFile(VOut), QByteArray("encrypted voice note \x01\x02\xff", 24));
  EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_F(DecryptFileTest, FailedDownloadLeavesNoFileAndStartsNothing) {
  const TNuntioDecryptFile VBridge(FExe);
  // Each address fails at a different point. The file: address names a file that does exist, so it
  // has to be refused for its scheme and not for being missing.
  const struct {
    const char *FWhy;
    QString FUrl;
  } VCases[] = {
      {"missing on the server", FServer->url(QStringLiteral("media/none.enc")).toString()},
      {"nobody listening", QStringLiteral("http://127.0.0.1:1/media/ptt.enc")},
      {"local file", QUrl::fromLocalFile(FServed + QStringLiteral("/media/ptt.enc")).toString()},
      {"not an address", QStringLiteral("::")},
      {"empty", QString()},
  };
  for (const auto &VCase : VCases) {
    EXPECT_TRUE(VBridge.download(VCase.FUrl, kKey, QStringLiteral("jpg")).isEmpty()) << VCase.FWhy;
  }
  EXPECT_TRUE(TempFiles().isEmpty());
  // A decryptor would start in the background, so an immediate check could pass before it had left
  // a trace. The script creates "calls" early on, which makes the missing folder the sign that it
  // did not run.
  QTest::qWait(300);
  EXPECT_FALSE(QFileInfo::exists(FExe + QStringLiteral("/calls")));
}

TEST_F(DecryptFileTest, KeyThatIsNotBase64Of32BytesStartsNothing) {
  const TNuntioDecryptFile VBridge(FExe);
  // The address is a good one, which leaves the key as the only reason for a refusal.
  const QString VUrl = FServer->url(QStringLiteral("media/ptt.enc")).toString();
  // 32 bytes are 256 bits, while 43 Base64 characters hold 258, so the low two bits of the last
  // character must be zero. "8" has the value 60 and fits; "+" has 62 and leaves a bit set.
  const char *VBadKeys[] = {
      "",
      "a2V5",                                          // 3 bytes
      "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJ+/",    // 42 characters
      "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJ+/+=",  // unused bits set: not canonical
      "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJ+/8==", // extra padding
      "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJ+_8=",  // URL alphabet
      " q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJ+/8=", // blank
      "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRW",  // 36 bytes
  };
  for (const char *VKey : VBadKeys)
    EXPECT_TRUE(VBridge.download(VUrl, QString::fromLatin1(VKey), QStringLiteral("mp3")).isEmpty()) << VKey;
  // No request at all means that the key is checked before the network is touched.
  EXPECT_EQ(FServer->requestCount(), 0);
  EXPECT_TRUE(TempFiles().isEmpty());

  EXPECT_TRUE(TNuntioDecryptFile::IsMediaKey(kKey));
  EXPECT_TRUE(TNuntioDecryptFile::IsMediaKey(kKey.chopped(1)));  // the padding may be left out
}

TEST_F(DecryptFileTest, DownloadOverItsBoundsLeavesNoFile) {
  // The served file has 24 bytes.
  const QString VUrl = FServer->url(QStringLiteral("media/ptt.enc")).toString();
  const QString VDest = FExe + QStringLiteral("/out.enc");

  TMediaDownloadLimits VSmall;
  // The limit is inclusive: 23 refuses the 24 bytes, while 24 lets them through.
  VSmall.MaxBytes = 23;
  EXPECT_FALSE(TNuntioDecryptFile::DownLoadInternetFile(VUrl, VDest, VSmall));
  EXPECT_FALSE(QFileInfo::exists(VDest));
  VSmall.MaxBytes = 24;
  EXPECT_TRUE(TNuntioDecryptFile::DownLoadInternetFile(VUrl, VDest, VSmall));
  EXPECT_EQ(QFileInfo(VDest).size(), 24);
  // Removed so that the check after the timed-out transfer cannot find the file of the successful
  // one.
  QFile::remove(VDest);

  // A server that holds the answer longer than the whole transfer may take.
  FServer->setPathDelay(QStringLiteral("/media/ptt.enc"), 4000);
  TMediaDownloadLimits VShort;
  VShort.TotalMs = 700;
  QElapsedTimer VClock;
  VClock.start();
  EXPECT_FALSE(TNuntioDecryptFile::DownLoadInternetFile(VUrl, VDest, VShort));
  // 3500 ms is less than the 4000 ms the server holds its answer, so passing means that the 700 ms
  // limit ended the transfer and not the server's reply.
  EXPECT_LT(VClock.elapsed(), 3500);
  EXPECT_FALSE(QFileInfo::exists(VDest));
  // The pattern and the Hidden flag also catch a partial file with a suffix after "out.enc".
  EXPECT_TRUE(QDir(FExe).entryList({QStringLiteral("out.enc*")}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(DecryptFileTest, DownloadBlocksWithoutRunningTheCallersEvents) {
  // While the transfer waits for a held answer, nothing queued on the caller's thread runs:
  // a handler that downloads cannot be entered a second time from inside the download.
  FServer->setPathDelay(QStringLiteral("/media/ptt.enc"), 600);
  bool VRan = false;
  // A zero timer is due at once, so it would fire during the 600 ms wait if the download ran this
  // thread's event loop. The wait at the end shows that the timer was really pending and not lost.
  QTimer::singleShot(0, [&] { VRan = true; });
  const TNuntioDecryptFile VBridge(FExe);
  const QString VOut = VBridge.download(FServer->url(QStringLiteral("media/ptt.enc")).toString(), kKey,
                                        QStringLiteral("mp3"));
  EXPECT_FALSE(VOut.isEmpty());
  EXPECT_FALSE(VRan);
  WAIT_TRUE(VRan, 2000);
}

// Old media of ours go; everything else stays: fresh files, other names, links (and
// what they point to), folders.
TEST(RemoveOldMediaTest, OnlyOldFilesOfOurNamesAreRemovedAndNoLinkIsFollowed) {
  QTemporaryDir VRoot;
  ASSERT_TRUE(VRoot.isValid());
  const QString VFolder = VRoot.filePath(QStringLiteral("temp"));
  const QString VGuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
  const QString VGuid2 = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
  const QDateTime VNow = QDateTime::currentDateTime();
  const QDateTime VOld = VNow.addDays(-8);
  // The time is set after the content is written, since writing would renew it. The file is opened
  // again because setFileTime works only on an open file.
  const auto VMake = [&](const QString &PName, const QDateTime &PTime) {
    WriteFile(VFolder + QLatin1Char('/') + PName, "x");
    QFile VFile(VFolder + QLatin1Char('/') + PName);
    ASSERT_TRUE(VFile.open(QIODevice::ReadWrite));
    ASSERT_TRUE(VFile.setFileTime(PTime, QFileDevice::FileModificationTime));
  };
  VMake(VGuid + QStringLiteral(".enc"), VOld);
  VMake(VGuid + QStringLiteral(".jpg"), VOld);
  VMake(QLatin1Char('.') + VGuid2 + QStringLiteral(".mp4.Ab12Cd"), VOld);  // a decryptor temporary
  VMake(VGuid2 + QStringLiteral(".mp4"), VNow.addDays(-6));                // not old enough
  VMake(QStringLiteral("notas.txt"), VOld);
  VMake(VGuid2 + QStringLiteral(".txt"), VOld);
  VMake(VGuid2 + QStringLiteral(".enc.Ab12Cd"), VOld);  // a temporary's suffix without its dot
  WriteFile(VRoot.filePath(QStringLiteral("outside.pdf")), "keep");
  // The link's target is old as well, so its age cannot be what saves it or the link.
  QFile(VRoot.filePath(QStringLiteral("outside.pdf"))).setFileTime(VOld, QFileDevice::FileModificationTime);
  ASSERT_TRUE(QFile::link(VRoot.filePath(QStringLiteral("outside.pdf")),
                          VFolder + QLatin1Char('/') + VGuid2 + QStringLiteral(".pdf")));
  ASSERT_TRUE(QDir(VFolder).mkdir(VGuid + QStringLiteral(".mp3")));

  // A limit of 0 days turns the removal off, even for files that are eight days old.
  EXPECT_EQ(RemoveOldMedia(VFolder, 0, VNow), 0);
  // With seven days the three removed are the .enc and .jpg of the first GUID and the dotted
  // temporary. The .mp4 is six days old and stays.
  EXPECT_EQ(RemoveOldMedia(VFolder, 7, VNow), 3);
  // Hidden makes a leftover dotted temporary show up, and System would still list the link if its
  // target had gone.
  QStringList VLeft = QDir(VFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  // Both lists are sorted the same way, so the order in which the folder is listed does not
  // matter.
  VLeft.sort();
  QStringList VExpected{VGuid2 + QStringLiteral(".mp4"), QStringLiteral("notas.txt"), VGuid2 + QStringLiteral(".txt"),
                        VGuid2 + QStringLiteral(".enc.Ab12Cd"), VGuid2 + QStringLiteral(".pdf"),
                        VGuid + QStringLiteral(".mp3")};
  VExpected.sort();
  EXPECT_EQ(VLeft, VExpected);
  EXPECT_EQ(ReadFile(VRoot.filePath(QStringLiteral("outside.pdf"))), QByteArray("keep"));
  EXPECT_EQ(RemoveOldMedia(VRoot.filePath(QStringLiteral("missing")), 7, VNow), 0);
}

// A message reported again is not new until it has dropped out of the bound.
TEST(HandledMessagesTest, RepeatsAreRecognisedWithinTheBound) {
  // With room for three, "a", "b" and "c" fill the list. The empty id is new each time and takes
  // no place, or "a" would already be gone when it is asked for again. That repeat does not renew
  // its place either: "d" pushes out "a", not "b". When "a" returns it pushes out "b", and "d" is
  // still known.
  THandledMessages VHandled(3);
  EXPECT_TRUE(VHandled.First(QStringLiteral("a")));
  EXPECT_FALSE(VHandled.First(QStringLiteral("a")));
  EXPECT_TRUE(VHandled.First(QString()));
  EXPECT_TRUE(VHandled.First(QString()));
  for (const char *VId : {"b", "c"}) EXPECT_TRUE(VHandled.First(QString::fromLatin1(VId)));
  EXPECT_FALSE(VHandled.First(QStringLiteral("a")));
  EXPECT_TRUE(VHandled.First(QStringLiteral("d")));  // "a" is forgotten
  EXPECT_TRUE(VHandled.First(QStringLiteral("a")));
  EXPECT_FALSE(VHandled.First(QStringLiteral("d")));
}

TEST(MediaLimitsTest, SizeLimitIsTheSettingsFileLineInMiB) {
  App();
  constexpr qint64 kMiB = 1024 * 1024;
  QTemporaryDir VFolder;
  ASSERT_TRUE(VFolder.isValid());
  EXPECT_EQ(MediaLimitsFromConfig(VFolder.path()).MaxBytes, 100 * kMiB);  // no file
  // Blanks around the number are ignored, so " 2 " gives 2 * 1048576 = 2097152 bytes. Zero, a
  // negative number, text, an empty value and a number that is too large all fall back to the 100
  // MiB used without a file; none is cut to a nearest limit.
  const struct {
    const char *FValue;
    qint64 FBytes;
  } VCases[] = {{"5", 5 * kMiB}, {" 2 ", 2 * kMiB}, {"0", 100 * kMiB}, {"-3", 100 * kMiB},
                {"abc", 100 * kMiB}, {"", 100 * kMiB}, {"99999999999", 100 * kMiB}};
  for (const auto &VCase : VCases) {
    // The same key is written each time, so a case replaces the value of the one before it in the
    // same file.
    TConfigFile(VFolder.path()).writeConfigFile(QString::fromLatin1(nuntio::kCfgMaxMidiaMB),
                                                QString::fromLatin1(VCase.FValue));
    EXPECT_EQ(MediaLimitsFromConfig(VFolder.path()).MaxBytes, VCase.FBytes) << VCase.FValue;
  }
}

TEST(AutoRespostaTest, KeywordsAreFoundAnywhereAfterUpperCasing) {
  // The result is the keyword as the list spells it, in upper case. Accents are not folded: "olá"
  // gives "OLÁ", while "escola" gives "OLA". No match and an empty message both give an empty
  // string.
  const struct {
    const char *FMessage;
    const char *FKeyword;
  } VCases[] = {
      {"bom dia", "BOM DIA"},
      {"Olá, tudo bem?", "OLÁ"},
      {"vou à escola", "OLA"},          // a word ending in "ola"
      {"chinelo", "HI"},                // "hi" inside a word
      {"dois", "OI"},
      {"voltar ao início", "INÍCIO"},
      {"boa noite e olá", "OLÁ"},       // list order decides, not position in the text
      {"Boa Tarde", "BOA TARDE"},
      {"obrigado", ""},
      {"", ""},
  };
  for (const auto &VCase : VCases)
    EXPECT_EQ(AutoResposta::PalavraChaveEncontrada(QString::fromUtf8(VCase.FMessage)), QString::fromUtf8(VCase.FKeyword))
        << VCase.FMessage;
}

// Media without a caption carry the page's Base64 thumbnail in their body, in which
// "OI" and "HI" turn up: only the text a person wrote is searched.
TEST(AutoRespostaTest, KeywordsAreLookedForInTheWrittenTextOnly) {
  const char *VThumb = "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAoiKhiZ1x+Oi/9k=";
  // Proves that the thumbnail does contain a keyword; otherwise the cases that expect none would
  // pass without testing anything. It holds both "oi" and "hi", so "HI" also shows which comes
  // first in the list.
  ASSERT_EQ(AutoResposta::PalavraChaveEncontrada(QString::fromLatin1(VThumb)), QStringLiteral("HI"));
  // For image and video the caption is searched in place of the body, whatever the case of the
  // type. The contact card and the file name both contain a keyword and still give none. For
  // "chat" it is the other way round: the body counts, and the "oi" in the caption is not seen.
  const struct {
    const char *FType;
    const char *FBody;
    const char *FCaption;
    const char *FKeyword;
  } VCases[] = {
      {"video", VThumb, "", ""},
      {"sticker", VThumb, "", ""},
      {"IMAGE", VThumb, "", ""},
      {"image", VThumb, "oi, segue a foto", "OI"},
      {"video", VThumb, "bom dia", "BOM DIA"},
      {"location", VThumb, "", ""},
      {"vcard", "BEGIN:VCARD\nFN:Thiago\nEND:VCARD", "", ""},
      {"document", "relatorio-oi.pdf", "", ""},
      {"chat", "bom dia", "", "BOM DIA"},
      {"chat", "obrigado", "oi", ""},
      {"buttons_response", "Oi", "", "OI"},  // a type not known to carry a page-made body
  };
  for (const auto &VCase : VCases)
    EXPECT_EQ(AutoResposta::PalavraChaveEncontrada(AutoResposta::TextoEscrito(
                  QString::fromUtf8(VCase.FType), QString::fromUtf8(VCase.FBody), QString::fromUtf8(VCase.FCaption))),
              QString::fromUtf8(VCase.FKeyword))
        << VCase.FType << " / " << VCase.FBody << " / " << VCase.FCaption;
}

TEST(AutoRespostaTest, MenuTextIsExactWithEscapedLineBreaks) {
  // "\\n" is a backslash followed by the letter n, two characters in the text itself. The last
  // check makes sure that no real line feed slipped in.
  const QString VExpected = QString::fromUtf8(
      "\xF0\x9F\x91\xA8\xF0\x9F\x8F\xBC\xE2\x80\x8D\xF0\x9F\x92\xBC"  // U+1F468 U+1F3FC U+200D U+1F4BC
      "Olá *Ana Souza!*\\n\\n"
      "Você está no auto atendimento do *TNuntio*!\\n\\n"
      "Digite um número:\\n\\n"
      "1\xEF\xB8\x8F\xE2\x83\xA3 Suporte\\n\\n"
      "2\xEF\xB8\x8F\xE2\x83\xA3 Consultar CEP\\n\\n"
      "3\xEF\xB8\x8F\xE2\x83\xA3 Financeiro\\n\\n"
      "4\xEF\xB8\x8F\xE2\x83\xA3 Horários de atendimento\\n\\n");
  const QString VMenu = AutoResposta::MontaMensagem(QStringLiteral("Ana Souza"));
  EXPECT_EQ(VMenu, VExpected);
  EXPECT_FALSE(VMenu.contains(QLatin1Char('\n')));
}

TEST(AutoRespostaTest, MediaTypesAndReplyNumber) {
  // Upper and lower case are treated alike, but the type must match as a whole: "image " with a
  // blank at its end gives no extension, just like a type without media.
  const struct {
    const char *FType;
    const char *FExtension;
  } VCases[] = {{"ptt", "mp3"},   {"AUDIO", "mp3"}, {"Image", "jpg"}, {"video", "mp4"},
                {"document", "pdf"}, {"chat", ""}, {"sticker", ""},  {"image ", ""}};
  for (const auto &VCase : VCases)
    EXPECT_EQ(AutoResposta::ExtensaoMidia(QString::fromUtf8(VCase.FType)), QString::fromUtf8(VCase.FExtension))
        << VCase.FType;

  // The leading "55" and everything from "@" on are dropped, which leaves 11 of the 13 digits.
  EXPECT_EQ(AutoResposta::NumeroResposta(QStringLiteral("5511987654321@c.us")), QStringLiteral("11987654321"));
  // A lone line feed becomes CRLF.
  EXPECT_EQ(AutoResposta::CorpoParaMemo(QStringLiteral("a\nb")), QStringLiteral("a\r\nb"));
}

}  // namespace
