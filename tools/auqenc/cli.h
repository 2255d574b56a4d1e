// auqenc's command line, as a function that tests can call.
#ifndef QX_AUQENC_CLI_H
#define QX_AUQENC_CLI_H

#include <string>
#include <vector>

namespace auqenc {

// Runs auqenc with args (without the program name). Returns the exit
// status: 0 done, 1 usage, 2 unreadable or unsupported input, 3 encoding
// failed, 4 output not writable. message receives what to print: the usage
// text, or one line "auqenc: ..." on failure.
int run_auqenc(const std::vector<std::string>& args, std::string& message);

}  // namespace auqenc

#endif
