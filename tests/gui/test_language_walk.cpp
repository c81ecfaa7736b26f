// Every text a window shows, in each of the three languages, is in that
// language: English shows no Chinese, Simplified Chinese no Traditional-only
// character and Traditional Chinese no Simplified-only one.  The walk covers
// the main window with each of its pages in front, the serial settings
// dialog, the upgrade dialog and the parameter-write dialog.
#include <QAbstractButton>
#ifndef BMS_NO_CHARTS  // a Qt for Windows without Qt Charts: no curve tab
#include <QChart>
#include <QChartView>
#include <QLegendMarker>
#endif
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "app/CMainDlg.h"
#include "app/CPortSettingsDlg.h"
#include "base/lang.h"
#include "base/port_claim.h"
#include "controls/CColorTabCtrl.h"
#include "params/CParamWriteDlg.h"
#include "platform/serial_port.h"
#include "ui/CUiPrompts.h"
#include "upgrade/CUpgradeDlg.h"

namespace {

// Characters that exist in one script only, taken from the pairs of this
// program's own Simplified and Traditional texts.
const QString kSimplifiedOnly = QString::fromUtf8(
    "与个为于产传体关内写击创动区单厂压参双发号启唤围坏块处备复头夹实对导尝带帧应开弃录径态总扫护报择损换摄数"
    "断无时显暂机权条来标样检欧没测浏温滚满状环现电盘码确称简类级线组终结绝缩节见览认讯记许词试该误请读败转轮"
    "软载过运这进连迟选释锁错键闭间阶际静项须验");
const QString kTraditionalOnly = QString::fromUtf8(
    "並佔來個備儲內動匯區參啟喚單嘗圍執報塊壓壞夾實寫對導帶幀廠後徑復態捨掃換損擇擊據攝敗數斷時暫條棄標樣機檔"
    "檢權歐沒測準溫滾滿瀏為無狀現環產發確碼稱節範級終組結絕線縮總與處號裝製見覽訊記設許詞試該認誤請護讀資軟載"
    "輪轉迴這連週進過遲選釋錄錯鍵鎖閉開間關階際雙電靜韌項須頭類顯餘驗體陞");

// Texts that stand in one language on purpose in every language: the names
// of the languages on their own switches.
const QStringList kDeliberate = {"简体中文", "中文繁體"};

bool IsChinese(QChar c) {
  const ushort u = c.unicode();
  return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF00 && u <= 0xFFEF);
}

// The first character of `text` that does not belong to `lang`, or a null QChar.
QChar Foreign(const QString& text, uint8_t lang) {
  for (QChar c : text) {
    if (lang == kLangEnglish && IsChinese(c)) return c;
    if (lang == kLangSimplified && kTraditionalOnly.contains(c)) return c;
    if (lang == kLangTraditional && kSimplifiedOnly.contains(c)) return c;
  }
  return {};
}

// Every text a person or a screen reader meets in the shown part of `top`.
QStringList ShownTexts(QWidget* top) {
  QStringList texts{top->windowTitle()};
  QList<QWidget*> widgets = top->findChildren<QWidget*>();
  widgets.prepend(top);
  for (QWidget* w : widgets) {
    if (!w->isVisibleTo(top) && w != top) continue;
    texts << w->accessibleName() << w->toolTip();
    if (auto* label = qobject_cast<QLabel*>(w)) texts << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) texts << button->text();
    if (auto* group = qobject_cast<QGroupBox*>(w)) texts << group->title();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) texts << edit->placeholderText();
    if (auto* combo = qobject_cast<QComboBox*>(w))
      for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    if (auto* table = qobject_cast<QTableWidget*>(w)) {
      for (int c = 0; c < table->columnCount(); ++c)
        if (table->horizontalHeaderItem(c)) texts << table->horizontalHeaderItem(c)->text();
    }
    if (auto* tabs = qobject_cast<CColorTabCtrl*>(w))
      for (int i = 0; i < tabs->TabCount(); ++i) texts << tabs->CaptionAt(i);
#ifndef BMS_NO_CHARTS
    if (auto* view = qobject_cast<QChartView*>(w)) {
      QChart* chart = view->chart();
      texts << chart->title();
      for (QAbstractAxis* axis : chart->axes()) texts << axis->titleText();
      for (QLegendMarker* marker : chart->legend()->markers()) texts << marker->label();
    }
#endif
  }
  texts.removeAll(QString());
  return texts;
}

// Every text of `top` in the wrong language, named with its foreign character.
QStringList ForeignTexts(const QString& where, QWidget* top, uint8_t lang) {
  QStringList found;
  for (const QString& text : ShownTexts(top)) {
    if (kDeliberate.contains(text)) continue;
    const QChar c = Foreign(text, lang);
    if (!c.isNull()) found << QString("%1: \"%2\" has '%3'").arg(where, text).arg(c);
  }
  found.removeDuplicates();
  return found;
}

}  // namespace

class LanguageWalkTest : public QObject {
  Q_OBJECT
 private slots:
  void init() { dir_ = std::make_unique<QTemporaryDir>(); }
  void cleanup() {
    JoinCurrentWorker();
    UiLanguage = kLangSimplified;
  }
  void everyWindowInEachLanguage_data();
  void everyWindowInEachLanguage();

 private:
  std::unique_ptr<QTemporaryDir> dir_;
};

void LanguageWalkTest::everyWindowInEachLanguage_data() {
  QTest::addColumn<int>("lang");
  QTest::newRow("简体") << int(kLangSimplified);
  QTest::newRow("繁體") << int(kLangTraditional);
  QTest::newRow("English") << int(kLangEnglish);
}

void LanguageWalkTest::everyWindowInEachLanguage() {
  QFETCH(int, lang);
  const auto language = static_cast<uint8_t>(lang);
  ScopedScriptedPrompts prompts;
  QStringList foreign;
  CMainDlg window(MainOptions{dir_->filePath("Comfig.ini"), std::nullopt, false, false});
  window.SetLanguage(lang);
  // Qt's own texts (message-box buttons, file dialogs) follow with Qt's translations.
  QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
           language == kLangEnglish ? QString("Cancel") : QString::fromUtf8("取消"));
  window.show();
  for (int tab = 0; tab < window.Tabs()->TabCount(); ++tab) {
    window.Tabs()->SetCurrentIndex(tab);
    foreign << ForeignTexts("main window, tab " + window.Tabs()->CaptionAt(tab), &window, language);
  }

  SerialSettings settings;
  {
    CPortSettingsDlg dialog(settings, &window);
    foreign << ForeignTexts("serial settings", &dialog, language);
  }
  {
    CUpgradeDlg dialog(
        settings, dir_->filePath("Comfig.ini"),
        [] { return std::unique_ptr<SerialLine>(std::make_unique<SerialPort>()); }, &window);
    foreign << ForeignTexts("upgrade", &dialog, language);
  }
  {
    ParamJob job{settings, 0, [] { return std::unique_ptr<SerialLine>(std::make_unique<SerialPort>()); }, {}};
    CParamWriteDlg dialog(ParamSet{}, job, &window);
    foreign << ForeignTexts("parameter write", &dialog, language);
  }
  QVERIFY2(foreign.isEmpty(), qPrintable("\n" + foreign.join('\n')));
}

QTEST_MAIN(LanguageWalkTest)
#include "test_language_walk.moc"
