/*
 * Holds the look of the whole window as one Qt style sheet, plus a font that matches its plain
 * text. Rules reach widgets by class, by object name (#), by the class property or by another
 * dynamic property, so renaming one of these in the widget code drops its styling without any
 * error. General rules set the defaults, and named ones override only the properties they list.
 * Text measured outside a styled widget takes nothing from the sheet, so the font repeats the
 * family and size of two rules; a change to either place has to be made in both.
 */
#include "ui/styles.h"

#include <QStringList>

// A rule with an object name outweighs one with only a state, whatever their order. So
// #DeleteButton, which sets its own background, needs its own :hover rule, while #EditButton sets
// none and takes the general hover colour. The sidebar list likewise needs its own item:selected
// rule, or its transparent item background would win. Between rules of equal weight the later
// wins: a pressed button is usually hovered too, so :pressed must stay below :hover to show
// #240046 instead of #5a189a. After the active property of a sidebar button changes, the widget
// may need polishing again to show it.
const QString STYLESHEET = QStringLiteral(R"QSS(
QMainWindow {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #10002b, stop:1 #240046);
}
QWidget {
    font-family: 'Segoe UI', sans-serif;
    color: #ffffff;
}
QFrame#StatusHeader {
    background-color: #2b2b40;
    border-bottom: 2px solid #7b2cbf;
}
QFrame#LoginFrame {
    background-color: #1a1a2e;
    border-radius: 20px;
    border: 1px solid rgba(255, 255, 255, 0.2);
}
QLabel {
    font-size: 14px;
    color: #e0e0e0;
}
QLabel#TitleLabel {
    font-size: 28px;
    font-weight: bold;
    color: #ffffff;
    background: transparent;
}
QLineEdit {
    background-color: #0d1117;
    border: 1px solid rgba(255, 255, 255, 0.2);
    border-radius: 8px;
    padding: 8px 15px;
    color: #ffffff;
    font-size: 14px;
    min-height: 18px;
}
QLineEdit:focus {
    border: 1px solid #7b2cbf;
    background-color: rgba(0, 0, 0, 0.5);
}
QPushButton {
    background-color: #3c096c;
    color: #ffffff;
    border-radius: 10px;
    padding: 10px 20px;
    font-weight: bold;
    border: none;
}
QPushButton:hover {
    background-color: #5a189a;
}
QPushButton:pressed {
    background-color: #240046;
}
QPushButton#DeleteButton {
    background-color: #d00000;
    color: #ffffff;
    padding: 8px;
    font-size: 14px;
    border-radius: 8px;
}
QPushButton#DeleteButton:hover {
    background-color: #ff4d4d;
}
QPushButton#EditButton {
    padding: 8px;
    font-size: 14px;
    border-radius: 8px;
}
QPushButton#ConnectButton {
    background-color: #2a9d8f;
    color: #ffffff !important;
    padding: 0px 10px;
    font-size: 13px;
    font-weight: bold;
    border-radius: 8px;
    border: none;
}
QPushButton#ConnectButton:hover {
    background-color: #264653;
}
QListWidget {
    background-color: rgba(0, 0, 0, 0.2);
    border-radius: 10px;
    border: none;
    padding: 5px;
}
QListWidget::item {
    background-color: rgba(255, 255, 255, 0.05);
    border-radius: 5px;
    margin-bottom: 5px;
    padding: 15px;
}
QListWidget#ProfileListWidget::item {
    padding: 2px;
    min-height: 85px;
    border-radius: 10px;
}
QListWidget::item:selected {
    background-color: rgba(123, 44, 191, 0.5);
    border: 1px solid #7b2cbf;
}
QListWidget#SidebarList {
    background-color: rgba(0, 0, 0, 0.4);
    border-right: 1px solid rgba(255, 255, 255, 0.1);
    border-radius: 0px;
}
QListWidget#SidebarList::item {
    background: transparent;
    border-radius: 5px;
    margin: 5px 10px;
    padding: 12px;
    color: #bbb;
}
QListWidget#SidebarList::item:hover {
    background-color: rgba(255, 255, 255, 0.05);
    color: #ffffff;
}
QListWidget#SidebarList::item:selected {
    background-color: rgba(123, 44, 191, 0.2);
    border: none;
    border-left: 3px solid #7b2cbf;
    color: #ffffff;
    font-weight: bold;
}
QTabWidget::pane {
    border: none;
}
QTabBar::tab {
    background: transparent;
    color: #9e9e9e;
    padding: 10px;
    font-size: 14px;
    border-bottom: 2px solid transparent;
}
QTabBar::tab:selected {
    color: #ffffff;
    border-bottom: 2px solid #7b2cbf;
}
QFrame#SidebarFrame {
    background-color: rgba(0, 0, 0, 0.4);
    border-right: 1px solid rgba(255, 255, 255, 0.1);
}
QPushButton.SidebarButton {
    background-color: transparent;
    border-radius: 10px;
    padding: 15px;
    font-size: 20px;
    color: #888;
}
QPushButton.SidebarButton:hover {
    background-color: rgba(255, 255, 255, 0.1);
    color: #ffffff;
}
QPushButton.SidebarButton[active="true"] {
    color: #7b2cbf;
    background-color: rgba(123, 44, 191, 0.15);
}
QScrollArea {
    background: transparent;
    border: none;
}
QScrollArea > QWidget > QWidget {
    background: transparent;
}
QFrame#FeaturedFrame {
    background-color: rgba(255, 255, 255, 0.05);
    border-radius: 20px;
    margin: 10px;
}
QLabel#FeaturedTitle {
    font-size: 48px;
    font-weight: bold;
    color: #ffffff;
}
QLabel#SectionHeader {
    font-size: 20px;
    font-weight: bold;
    margin-top: 20px;
    margin-left: 10px;
}
QFrame#PosterFrame {
    background: transparent;
    border-radius: 16px;
}
QLabel#BadgeScore {
    background-color: #ffb703;
    color: #10002b;
    padding: 2px 8px;
    border-radius: 4px;
    font-weight: bold;
    font-size: 14px;
}
QLabel#BadgeInfo {
    border: 1px solid rgba(255, 255, 255, 0.4);
    color: #ffffff;
    padding: 2px 8px;
    border-radius: 4px;
    font-size: 12px;
    font-weight: bold;
}
QLabel#GenreLabel {
    color: #ff4444;
    font-weight: bold;
    font-size: 14px;
}
QPushButton#BackButton {
    background-color: rgba(255, 255, 255, 0.2);
    border: 1px solid rgba(255, 255, 255, 0.3);
    border-radius: 20px;
    font-size: 24px;
    color: #ffffff;
}
QPushButton#BackButton:hover {
    background-color: #7b2cbf;
    border: 1px solid #9d4edd;
}
QFrame#ProfileCard {
    background-color: rgba(255, 255, 255, 0.05);
    border-radius: 15px;
    border: 1px solid rgba(255, 255, 255, 0.1);
}
QFrame#NetworkStatusCard {
    background-color: rgba(255, 255, 255, 0.05);
    border-radius: 15px;
    border: 1px solid rgba(255, 255, 255, 0.1);
}
QLabel#StatusLabel_Good {
    color: #46d369;
    font-weight: bold;
}
QLabel#StatusLabel_Fair {
    color: #ffa500;
    font-weight: bold;
}
QLabel#StatusLabel_Poor {
    color: #ff4444;
    font-weight: bold;
}
QPushButton#LogoutButton {
    background-color: #d00000;
    color: #ffffff;
    padding: 12px 24px;
    font-size: 16px;
    font-weight: bold;
    border-radius: 10px;
}
QPushButton#LogoutButton:hover {
    background-color: #ff4d4d;
}
QComboBox QAbstractItemView {
    background-color: #1a1a2e;
    color: #ffffff;
    border: 1px solid #7b2cbf;
    selection-background-color: #7b2cbf;
    selection-color: #ffffff;
    outline: 0;
}
QMessageBox {
    background-color: #1a1a2e;
    color: #ffffff;
}
QMessageBox QLabel {
    color: #ffffff;
    font-size: 14px;
}
QMessageBox QPushButton {
    background-color: #3c096c;
    color: #ffffff;
    border-radius: 6px;
    padding: 6px 20px;
    font-weight: bold;
    min-width: 80px;
}
QMessageBox QPushButton:hover {
    background-color: #5a189a;
}
QPushButton:focus, QToolButton:focus, QComboBox:focus, QCheckBox:focus, QTabBar::tab:focus {
    border: 2px solid #e0aaff;
}
QFrame#PosterFrame:focus {
    border: 3px solid #e0aaff;
}
QListWidget:focus, QListView:focus {
    border: 1px solid #7b2cbf;
}
)QSS");

// Describes the text of labels without a rule of their own: 14 pixels, normal weight. Other labels
// get different sizes from the sheet, for example 28px bold for #TitleLabel, so widths measured
// with this font come out too small for them.
QFont theme_font() {
  // The families are tried in list order, the same order as in the QWidget rule, so both prefer
  // Segoe UI and name the same fallback when it is not installed.
  QFont font(QStringList{QStringLiteral("Segoe UI"), QStringLiteral("sans-serif")});
  // Pixels, as in the sheet's 14px: a point size would scale with the screen's logical resolution
  // and drift away from the label text.
  font.setPixelSize(14);
  return font;
}
