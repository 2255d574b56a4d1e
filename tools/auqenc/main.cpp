// auqenc: encodes a PCM WAV file as an AUQ file.
//
//   auqenc IN.wav OUT.auq [--block-frames N] [--key-interval K]
//                         [--copyright TEXT] [--description TEXT] [--utf16-texts]
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string message;
    const int status = auqenc::run_auqenc(args, message);
    std::fputs(message.c_str(), status == 0 ? stdout : stderr);
    return status;
}
