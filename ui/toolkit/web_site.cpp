/*
 * Joins page names to a web address fixed at build time.
 */
#include "ui/toolkit/web_site.h"

#include <QUrl>

#ifndef ORVALEN_WEB_BASE
#error "ORVALEN_WEB_BASE must be set by the build"
#endif

namespace orvalen::toolkit {

QString WebBase() {
    QString base = QStringLiteral(ORVALEN_WEB_BASE);
    if (!base.endsWith(QLatin1Char('/'))) {
        base += QLatin1Char('/');
    }
    return base;
}

QString WebPageUrl(const QString& page) {
    return QUrl(WebBase()).resolved(QUrl(page)).toString();
}

}  // namespace orvalen::toolkit
