#include "ui/toolkit/skin_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QHeaderView>
#include <QPushButton>
#include <QUiLoader>
#include <QWidget>
#include <mutex>

#include "skin/skin_resources.h"
#include "ui/toolkit/list_header_item.h"
#include "ui/toolkit/list_view.h"

namespace orvalen::toolkit {

namespace {

// "n=value" entries of a string-list property, by column.
std::vector<std::pair<int, QString>> ColumnEntries(const QObject* o, const char* property) {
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

// Makes the toolkit's own controls the skins name as custom widgets.
class SkinUiLoader : public QUiLoader {
  public:
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        if (className == QLatin1String("ListView")) {
            auto* list = new ListView(parent);
            list->setObjectName(name);
            return list;
        }
        return QUiLoader::createWidget(className, parent, name);
    }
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

    for (const auto& [column, name] : ColumnEntries(list, "headerNames")) {
        if (column < list->Model()->columnCount() && !name.isEmpty()) {
            new ListHeaderItem(list, column, name);
        }
    }

    const auto shown = ColumnEntries(list, "shownColumns");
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
