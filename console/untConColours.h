#pragma once
// The face colour of the console's windows (the main window's is set in its
// window definition): their background, and the speed dialog's buttons.
#include <QColor>

inline constexpr QRgb kWindowFace = qRgb(236, 233, 216);
