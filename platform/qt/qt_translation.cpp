/*
 * Loads Qt's Chinese texts into a translator and installs it in the running application.
 */
#include "platform/qt/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace orvalen::platform {

bool InstallQtTranslation() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return false;
    }
    // Owned by the application, which consults it until it ends.
    auto* translator = new QTranslator(application);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        // Deleting the translator also detaches it from its parent, so a failed attempt leaves
        // nothing behind in the application.
        delete translator;
        return false;
    }
    return true;
}

}  // namespace orvalen::platform
