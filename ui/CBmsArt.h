#pragma once
// The program's icon and bitmaps, painted at run time so that no image file
// has to ship with the executable.
#include <QIcon>
#include <QPixmap>

// The window and task-bar icon: an upright battery with a charge bolt.
QIcon AppIcon();
// A MOSFET symbol on a grey disc (58 x 56): the FET switch is off.
QPixmap FetOffPixmap();
// The same symbol on a bright green disc (58 x 59): the FET switch is on.
QPixmap FetOnPixmap();
// A small red lamp (14 x 14): a protection or fault is active.
QPixmap LampPixmap();
