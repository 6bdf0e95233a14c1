#pragma once

// Shared pieces of the response model and intake tests: fixtures, envelope lines
// built by an independent JSON writer, a console log in a temporary folder.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The fixture file tests/data/model/<PName>, as bytes.
QByteArray Fixture(const QString& PName);
// The JSON text re-written compactly by QJsonDocument (members in its own order).
QByteArray Compact(const QByteArray& PJson);
// A console line {"name":PName,"result":"<PResult as a JSON string>"} as the page's
// JSON.stringify writes it.
QByteArray Envelope(const QString& PName, const QByteArray& PResult);
// The same envelope with `PResult` compacted first.
QByteArray EnvelopeOfJson(const QString& PName, const QByteArray& PResultJson);

// A test with GlobalCEFApp created and the console log off, in a temporary folder; the
// building wait is 0 ms. EnableLog() switches logging on; LogText() is everything written.
class TModelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void EnableLog();
  QString LogText() const;
  bool LogFileExists() const;

  QTemporaryDir FDir;
};
