#pragma once

#include <QString>

namespace orvalen::toolkit {

// The service web site's base address (the build setting ORVALEN_WEB_BASE), ending in "/".
QString WebBase();

// A page of the web site: "Shop-index.html" gives the base address followed by that path. An
// absolute address is returned unchanged.
QString WebPageUrl(const QString& page);

}  // namespace orvalen::toolkit
