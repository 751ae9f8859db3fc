#pragma once

namespace orvalen::platform {

// Qt's own texts (the standard buttons of message boxes, an edit's context menu) in Chinese, the
// program's one language, whatever the desktop's locale: loads Qt's qtbase_zh_CN translation from
// Qt's translations folder (Debian's qt6-translations-l10n) into the running application. False,
// leaving Qt's English texts, when there is no application or the translation is not installed.
bool InstallQtTranslation();

}  // namespace orvalen::platform
