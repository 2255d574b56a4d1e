#include "platform/dialogs.h"

#include <windows.h>

namespace platform {

void show_message_box(const char* text, const char* caption) {
    MessageBoxA(nullptr, text, caption, MB_OK);
}

}  // namespace platform
