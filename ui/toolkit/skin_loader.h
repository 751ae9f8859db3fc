#pragma once

#include <QFont>
#include <QString>
#include <optional>

class QWidget;

namespace orvalen::toolkit {

// Where the skins live: ":/skin/" followed by the file name ("MainWnd.xml").
QString SkinResourcePath(const QString& skinFile);

// Builds the widgets of a skin (a Qt Designer UI file) as a child of parent and prepares them:
// lists get their named header items, shown columns and widths from the properties
// "headerNames" ("2=ListHeadOfName") and "shownColumns" ("2=*" stretches, "26=80" is 80 px wide,
// unlisted columns are hidden); push buttons answer Enter when focused. Fonts come from the
// root: "defaultFont" ("微软雅黑,13") becomes the application's font, and a control's
// "skinFont" ("4") picks the entry of that number in the root's "fonts" list
// ("4=微软雅黑,14,bold"). Returns the skin's root,
// or nullptr (with the reason in *error) when the file cannot be read or built.
QWidget* LoadSkin(const QString& path, QWidget* parent, QString* error = nullptr);

// A font of the skin's table: "family,pixel size" with ",bold" when bold. nullopt when malformed.
std::optional<QFont> ParseSkinFont(const QString& spec);

// The style sheet that goes with a skin: the file of the same name ending in ".qss" next to it.
// Empty when there is none.
QString LoadSkinStyleSheet(const QString& skinPath);

// Makes the skin's font "微软雅黑" resolve to an installed CJK face where it is missing.
void RegisterSkinFonts();

}  // namespace orvalen::toolkit
