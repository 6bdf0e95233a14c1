// The page script file as provisioning reads it, independent of any browser.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "base/ExePath.h"
#include "provisioning/JS.h"

namespace {

// One trailing newline is removed so that the split yields no empty last line. An unreadable file
// gives an empty list, which the line count assertion stops before lines are indexed.
QStringList scriptLines() {
  QFile f(QStringLiteral(NUNTIO_SIMULATOR_DIR "/js.abr"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QString text = QString::fromUtf8(f.readAll());
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  return text.split(QLatin1Char('\n'));
}

TEST(PageScriptFile, HasTheHeaderMarkersAndLengthOfAPageScript) {
  const QStringList lines = scriptLines();
  ASSERT_GE(lines.size(), 1400);
  // The first line lists field names and the second their values in the same order, separated by
  // semicolons after a two-character prefix.
  const QStringList fields = lines[0].mid(2).split(QLatin1Char(';'));
  const QStringList values = lines[1].mid(2).split(QLatin1Char(';'));
  ASSERT_EQ(fields.size(), values.size());
  // An unknown name gives index -1, for which value() returns an empty string, so the expectation
  // fails without reading out of range.
  auto value = [&](const char* name) { return values.value(fields.indexOf(QLatin1String(name))); };
  EXPECT_FALSE(value("Version_JS").isEmpty());
  EXPECT_EQ(value("Version_TNuntioMin"), QStringLiteral("3.3.0.0"));
  EXPECT_EQ(value("Version_CEF4Min"), QStringLiteral("78.0.0"));
  const QString text = lines.join(QLatin1Char('\n'));
  for (const char* marker : {"!window.Store", "window.WAPI", "window.Store.Chat."})
    EXPECT_TRUE(text.contains(QLatin1String(marker), Qt::CaseInsensitive)) << marker;
}

TEST(PageScriptFile, ProvisioningAcceptsIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Must come before the TNuntioJS is built, so that its paths lie in the temporary folder. The
  // inner block destroys that object before the override is reset.
  TExePath::SetOverride(dir.path() + QStringLiteral("/app/tnuntio"),
                        dir.path() + QStringLiteral("/temp/"));
  {
    TNuntioJS js;
    EXPECT_TRUE(js.ValidaJs(scriptLines()));
    EXPECT_EQ(js.NuntioJSDefine()->Version_JS(), QStringLiteral("1.0.0"));
  }
  TExePath::Reset();
}

// Syntax of the page's own scripts, checked by an engine we did not write.
TEST(PageScriptFile, ScriptsParseInNode) {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) GTEST_SKIP() << "node not installed";
  QTemporaryDir dir;
  // The copy gives the script a .js name, an extension Node recognises.
  const QString copy = dir.path() + QStringLiteral("/js.abr.js");
  ASSERT_TRUE(QFile::copy(QStringLiteral(NUNTIO_SIMULATOR_DIR "/js.abr"), copy));
  for (const QString& file : {copy, QStringLiteral(NUNTIO_SIMULATOR_DIR "/page.js"),
                              QStringLiteral(NUNTIO_SIMULATOR_DIR "/qr.js")}) {
    QProcess p;
    // With --check Node parses the file without running it, so browser objects such as window need
    // not exist.
    p.start(node, {QStringLiteral("--check"), file});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << file.toStdString() << ": "
                               << p.readAllStandardError().toStdString();
  }
}

}  // namespace
