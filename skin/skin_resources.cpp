#include "skin/skin_resources.h"

#include <QtCore/QtGlobal>
#include <mutex>

// Q_INIT_RESOURCE declares the resource's registration function in the current namespace, so it
// has to be used at global scope.
static void RegisterSkinResources() {
    Q_INIT_RESOURCE(skin);
}

namespace orvalen {

void InitSkinResources() {
    static std::once_flag once;
    std::call_once(once, RegisterSkinResources);
}

}  // namespace orvalen
