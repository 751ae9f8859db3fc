#include "ui/toolkit/skin_loader.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDynamicPropertyChangeEvent>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QHeaderView>
#include <QPushButton>
#include <QUiLoader>
#include <QWidget>
#include <map>
#include <mutex>

#include "skin/skin_resources.h"
#include "ui/toolkit/list_header_item.h"
#include "ui/toolkit/list_view.h"
#include "ui/toolkit/page_stack.h"

namespace orvalen::toolkit {

namespace {

// "n=value" entries of a string-list property, by number (a column, a font).
std::vector<std::pair<int, QString>> NumberedEntries(const QObject* o, const char* property) {
    std::vector<std::pair<int, QString>> entries;
    for (const QString& entry : o->property(property).toStringList()) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        bool ok = false;
        const int column = entry.left(eq).trimmed().toInt(&ok);
        if (eq > 0 && ok) {
            entries.emplace_back(column, entry.mid(eq + 1).trimmed());
        }
    }
    return entries;
}

// Gives the controls the skin's fonts while the skin is read, before anything measures or
// polishes them: a font set afterwards would make every control lay its text out again. The
// root's properties come before its children's, so the table is known when they ask for it.
class SkinFontTable : public QObject {
  public:
    void Watch(QWidget* w) { w->installEventFilter(this); }

  protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::DynamicPropertyChange || !o->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(o);
        const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName();
        if (name == kDefaultFontProperty) {
            // The skin's default font is the program's, shared by its windows and boxes like
            // the toolkit's: controls that merely inherit it are not restyled one by one.
            const std::optional<QFont> font = ParseSkinFont(o->property(name).toString());
            if (font && QApplication::font() != *font) {
                QApplication::setFont(*font);
                // Widgets that already exist keep the old font until told: the root and the
                // window it is loaded into (the root's children are made after this).
                for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
                    QEvent changed(QEvent::ApplicationFontChange);
                    QCoreApplication::sendEvent(w, &changed);
                }
            }
        } else if (name == kFontsProperty) {
            for (const auto& [id, spec] : NumberedEntries(o, kFontsProperty)) {
                if (const std::optional<QFont> font = ParseSkinFont(spec)) {
                    fonts_[id] = *font;
                }
            }
        } else if (name == kSkinFontProperty) {
            bool ok = false;
            const int id = o->property(name).toInt(&ok);
            if (const auto found = fonts_.find(id); ok && found != fonts_.end()) {
                widget->setFont(found->second);
            }
        }
        return false;
    }

  private:
    static constexpr char kDefaultFontProperty[] = "defaultFont";
    static constexpr char kFontsProperty[] = "fonts";
    static constexpr char kSkinFontProperty[] = "skinFont";
    std::map<int, QFont> fonts_;
};

// Makes the toolkit's own controls the skins name as custom widgets.
class SkinUiLoader : public QUiLoader {
  public:
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        QWidget* widget = nullptr;
        if (className == QLatin1String("ListView")) {
            widget = new ListView(parent);
            widget->setObjectName(name);
        } else if (className == QLatin1String("QStackedWidget")) {
            widget = new PageStack(parent);
            widget->setObjectName(name);
        } else {
            widget = QUiLoader::createWidget(className, parent, name);
        }
        if (widget != nullptr) {
            fonts_.Watch(widget);
        }
        return widget;
    }

  private:
    SkinFontTable fonts_;
};

void PrepareList(ListView* list) {
    std::vector<int> leftAligned;
    for (const QString& column : list->property("leftAlignedColumns").toStringList()) {
        leftAligned.push_back(column.toInt());
    }
    list->Model()->SetColumns(list->property("columns").toStringList(), leftAligned);

    QHeaderView* header = list->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setSectionsMovable(false);

    for (const auto& [column, name] : NumberedEntries(list, "headerNames")) {
        if (column < list->Model()->columnCount() && !name.isEmpty()) {
            new ListHeaderItem(list, column, name);
        }
    }

    const auto shown = NumberedEntries(list, "shownColumns");
    if (shown.empty()) {
        return;
    }
    for (int column = 0; column < list->Model()->columnCount(); ++column) {
        list->setColumnHidden(column, true);
    }
    for (const auto& [column, width] : shown) {
        if (column >= list->Model()->columnCount()) {
            continue;
        }
        list->setColumnHidden(column, false);
        if (width == QLatin1String("*")) {
            header->setSectionResizeMode(column, QHeaderView::Stretch);
        } else {
            header->setSectionResizeMode(column, QHeaderView::Fixed);
            list->setColumnWidth(column, width.toInt());
        }
    }
}

}  // namespace

std::optional<QFont> ParseSkinFont(const QString& spec) {
    const QStringList parts = spec.split(QLatin1Char(','));
    if (parts.size() < 2 || parts.size() > 3 || parts[0].trimmed().isEmpty()) {
        return std::nullopt;
    }
    bool ok = false;
    const int pixelSize = parts[1].trimmed().toInt(&ok);
    if (!ok || pixelSize <= 0) {
        return std::nullopt;
    }
    QFont font(parts[0].trimmed());
    font.setPixelSize(pixelSize);
    if (parts.size() == 3) {
        if (parts[2].trimmed() != QLatin1String("bold")) {
            return std::nullopt;
        }
        font.setBold(true);
    }
    return font;
}

QString SkinResourcePath(const QString& skinFile) {
    return QStringLiteral(":/skin/") + skinFile;
}

void RegisterSkinFonts() {
    static std::once_flag once;
    std::call_once(once, [] {
        QFont::insertSubstitutions(
            QStringLiteral("微软雅黑"),
            {QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
             QStringLiteral("Noto Sans SC"), QStringLiteral("WenQuanYi Micro Hei")});
    });
}

QWidget* LoadSkin(const QString& path, QWidget* parent, QString* error) {
    InitSkinResources();
    RegisterSkinFonts();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error != nullptr) {
            *error = QStringLiteral("cannot read %1").arg(path);
        }
        return nullptr;
    }
    // QUiLoader loads every Designer plugin installed under the library paths when it is made
    // (Qt Quick's among them: tens of milliseconds and megabytes at each start). The skins use
    // none, so the loader is made with no library path and left without plugin paths.
    const QStringList libraryPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    SkinUiLoader loader;
    QCoreApplication::setLibraryPaths(libraryPaths);
    loader.clearPluginPaths();
    loader.setWorkingDirectory(QFileInfo(path).absoluteDir());
    QWidget* root = loader.load(&file, parent);
    if (root == nullptr) {
        if (error != nullptr) {
            *error = loader.errorString();
        }
        return nullptr;
    }
    for (ListView* list : root->findChildren<ListView*>()) {
        PrepareList(list);
    }
    // Outside dialogs a push button ignores Enter; the skins' buttons act on it when focused.
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
        button->setAutoDefault(true);
    }
    return root;
}

QString LoadSkinStyleSheet(const QString& skinPath) {
    const QFileInfo info(skinPath);
    QFile file(info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".qss"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

}  // namespace orvalen::toolkit
