#include "zebresources.h"

#include <QtGlobal>
#include <mutex>

// Q_INIT_RESOURCE declares the resource initialiser in the enclosing scope,
// which must be the global one.
static void registerResources() { Q_INIT_RESOURCE(zeb); }

void zebInitResources() {
  static std::once_flag once;
  std::call_once(once, registerResources);
}
