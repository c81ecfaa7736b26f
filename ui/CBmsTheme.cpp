#include "ui/CBmsTheme.h"

#include <QApplication>
#include <QFile>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <array>
#include <utility>

namespace {
constexpr qint64 kMaxStyleFileBytes = 64 * 1024;
constexpr int kMinFontPoints = 6;
constexpr int kMaxFontPoints = 32;

struct ThemeState {
  bool initialised = false;
  QPalette builtIn;
  QFont builtInFont;
  std::optional<CBmsTheme::Skin> skin;
};
ThemeState& State() {
  static ThemeState state;
  return state;
}

const std::array<std::pair<const char*, QPalette::ColorRole>, 19> kRoles = {{
    {"window", QPalette::Window},
    {"windowtext", QPalette::WindowText},
    {"base", QPalette::Base},
    {"alternatebase", QPalette::AlternateBase},
    {"text", QPalette::Text},
    {"button", QPalette::Button},
    {"buttontext", QPalette::ButtonText},
    {"highlight", QPalette::Highlight},
    {"highlightedtext", QPalette::HighlightedText},
    {"brighttext", QPalette::BrightText},
    {"light", QPalette::Light},
    {"midlight", QPalette::Midlight},
    {"mid", QPalette::Mid},
    {"dark", QPalette::Dark},
    {"shadow", QPalette::Shadow},
    {"tooltipbase", QPalette::ToolTipBase},
    {"tooltiptext", QPalette::ToolTipText},
    {"link", QPalette::Link},
    {"placeholdertext", QPalette::PlaceholderText},
}};

std::optional<QPalette::ColorRole> RoleFor(const QString& key) {
  for (const auto& [name, role] : kRoles)
    if (key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return role;
  return std::nullopt;
}
}  // namespace

CBmsTheme::Skin CBmsTheme::ParseStyleText(const QString& text, const QPalette& base, const QFont& baseFont) {
  Skin skin{base, std::nullopt, 0};
  QFont font = baseFont;
  bool fontSet = false;
  for (const QString& raw : text.split('\n')) {
    const QString line = raw.trimmed();
    if (line.startsWith('#') || line.startsWith(';')) continue;
    const int eq = line.indexOf('=');
    if (eq <= 0) continue;
    const QString key = line.left(eq).trimmed();
    const QString value = line.mid(eq + 1).trimmed();
    if (value.isEmpty()) continue;
    if (auto role = RoleFor(key)) {
      if (!QColor::isValidColor(value)) continue;
      skin.palette.setColor(*role, QColor(value));
      ++skin.rolesSet;
    } else if (key.compare("font", Qt::CaseInsensitive) == 0) {
      font.setFamily(value.left(64));
      fontSet = true;
    } else if (key.compare("fontSize", Qt::CaseInsensitive) == 0) {
      bool ok = false;
      const int points = value.toInt(&ok);
      if (ok && points >= kMinFontPoints && points <= kMaxFontPoints) {
        font.setPointSize(points);
        fontSet = true;
      }
    }
  }
  if (fontSet) {
    skin.font = font;
    ++skin.rolesSet;
  }
  return skin;
}

void CBmsTheme::Initialise(QApplication& app) {
  ThemeState& state = State();
  if (QStyle* fusion = QStyleFactory::create("Fusion")) app.setStyle(fusion);
  state.builtIn = app.style()->standardPalette();
  state.builtInFont = QApplication::font();
  app.setPalette(state.builtIn);
  state.skin.reset();
  state.initialised = true;
}

bool CBmsTheme::LoadStyleFile(const QString& path) {
  ThemeState& state = State();
  if (!state.initialised) return false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  if (file.size() > kMaxStyleFileBytes) return false;
  const QByteArray bytes = file.read(kMaxStyleFileBytes + 1);
  if (bytes.size() > kMaxStyleFileBytes) return false;
  Skin skin = ParseStyleText(QString::fromUtf8(bytes), state.builtIn, state.builtInFont);
  if (skin.rolesSet == 0) return false;
  QApplication::setPalette(skin.palette);
  if (skin.font) QApplication::setFont(*skin.font);
  state.skin = std::move(skin);
  return true;
}

void CBmsTheme::ApplyToDialog(QWidget* dialog) {
  const ThemeState& state = State();
  if (!dialog || !state.skin) return;
  dialog->setPalette(state.skin->palette);
  if (state.skin->font) dialog->setFont(*state.skin->font);
}

void CBmsTheme::Shutdown() {
  ThemeState& state = State();
  if (!state.initialised) return;
  if (state.skin) {
    QApplication::setPalette(state.builtIn);
    QApplication::setFont(state.builtInFont);
  }
  state.skin.reset();
  state.initialised = false;
}
