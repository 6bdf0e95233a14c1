/*
 * Measures the width a title needs; the window overload picks the text and hands it to the string
 * overload.
 */
#include "console/WindowTitle.h"

#include <QApplication>
#include <QFontMetrics>
#include <QWidget>

namespace nuntio {

int TitleFitWidth(const QString& PTitle) {
  QFont Font = QApplication::font();
  Font.setBold(true);
  return QFontMetrics(Font).horizontalAdvance(PTitle) + kTitleBarChromeWidth;
}

int TitleFitWidth(const QWidget* PWindow) {
  // A null window counts as untitled.
  const QString Title = PWindow ? PWindow->windowTitle() : QString();
  return TitleFitWidth(Title.isEmpty() ? QCoreApplication::applicationName() : Title);
}

}  // namespace nuntio
