#include "app/widgets/no_auto_mnemonics.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#endif

namespace olvenor {

void DisableAutoMnemonics(QWidget* window)
{
#if defined(Q_OS_LINUX)
    // KAcceleratorManager::setNoAccel(QWidget*), looked up only in a library the theme has
    // already loaded: nothing is loaded on its account.
    for (const char* library : {"libKF6WidgetsAddons.so.6", "libKF5WidgetsAddons.so.5"}) {
        void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
        if (!handle)
            continue;
        using SetNoAccel = void (*)(QWidget*);
        if (void* symbol = dlsym(handle, "_ZN19KAcceleratorManager10setNoAccelEP7QWidget"))
            reinterpret_cast<SetNoAccel>(symbol)(window);
        dlclose(handle);
    }
#else
    (void)window;
#endif
}

} // namespace olvenor
