// auqenc: encodes PCM WAV files as AUQ files.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "platform/tool_io.h"

int main(int argc, char** argv) {
    platform::prepare_console_output();
    platform::catch_interruptions();
    auqenc::Messages messages;
    messages.live = true;
    const int status = auqenc::run_auqenc(platform::command_line_arguments(argc, argv), messages);
    std::fputs(messages.out.c_str(), stdout);
    std::fputs(messages.err.c_str(), stderr);
    return status;
}
