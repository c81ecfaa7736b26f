#pragma once
// Escape and Enter must not close or confirm any window of the program: a
// technician who presses Enter in a field would otherwise lose the window.
class QWidget;

// Swallows Escape and Enter in `window` and every widget inside it
// (popups and standard dialogs opened from it keep their own keys).
void SwallowEscapeAndEnter(QWidget* window);
