#pragma once

// Window managers draw a window's title in a bold font beside the window's icon and
// buttons, and cut what does not fit. The width a window needs to keep its whole title.

#include <QString>

class QWidget;

namespace nuntio {

// Room the icon and the title bar's buttons take, at most.
inline constexpr int kTitleBarChromeWidth = 140;

// The title in the application's font made bold, plus the room of the icon and buttons.
int TitleFitWidth(const QString& PTitle);
// For the window's own title; an empty one is shown as the application's name.
int TitleFitWidth(const QWidget* PWindow);

}  // namespace nuntio
