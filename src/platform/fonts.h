// The program's stored fonts, by pixel height. The forms were drawn with MS Sans Serif and
// Arial, which Linux rarely has: each is asked for by name first, then through faces of the
// same metrics, so fontconfig finds the closest one.
#pragma once

#include <QFont>
#include <QStringList>

namespace porvik {

// MS Sans Serif, 11 pixels high: the base font of every window.
QFont formFont();
// Arial bold at the given pixel height: the keypad's large type.
QFont arialBold(int pixelSize);

} // namespace porvik
