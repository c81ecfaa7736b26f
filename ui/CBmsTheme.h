#pragma once
// The program's look: the Fusion style with a palette, optionally coloured
// by a style file.  Used at four points: initialise at start-up, load the
// style file, apply to each dialog as it is created, shut down at exit.
//
// Style file: UTF-8 text, one "key = value" per line; a line that starts
// with '#' or ';' is a comment.  Keys are palette roles (window, windowText, base, alternateBase,
// text, button, buttonText, highlight, highlightedText, brightText, light,
// midlight, mid, dark, shadow, toolTipBase, toolTipText, link,
// placeholderText) with a colour ("#rrggbb", "#aarrggbb" or a colour name),
// plus "font" (a family name) and "fontSize" (points, 6 to 32).  Unknown
// keys and bad values are skipped; a file over 64 KiB is refused.
#include <QFont>
#include <QPalette>
#include <QString>
#include <optional>

class QApplication;
class QWidget;

class CBmsTheme {
 public:
  // What a style file sets; roles it leaves out keep the built-in colours.
  struct Skin {
    QPalette palette;
    std::optional<QFont> font;
    int rolesSet = 0;
  };

  static void Initialise(QApplication& app);
  // Loads and applies a style file; false (built-in look kept) when the
  // file is missing, unreadable, too large or sets nothing.
  static bool LoadStyleFile(const QString& path);
  static void ApplyToDialog(QWidget* dialog);
  static void Shutdown();

  // Parses style-file text over `base`; exposed for tests.
  static Skin ParseStyleText(const QString& text, const QPalette& base, const QFont& baseFont);
};
