// The one piece of user interface the plug-ins have.
#ifndef QX_PLATFORM_DIALOGS_H
#define QX_PLATFORM_DIALOGS_H

namespace platform {

// A modal message box with no owner and an OK button; returns when it is
// closed. Without a desktop (the POSIX backend) the text goes to standard
// error as "caption: text".
void show_message_box(const char* text, const char* caption);

}  // namespace platform

#endif
