// Checking an encoded file the way a player hears it: the whole file
// decoded with the plug-in's own reader and decoder, and the result
// measured against the input.
#ifndef QX_AUQENC_DECODE_CHECK_H
#define QX_AUQENC_DECODE_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

namespace auqenc {

// Decodes a whole AUQ file with the decoder of the plug-in (codec level:
// container reader, decode context, sound decoder), with the kernel variant
// that processor_features selects; library_startup must have run. False
// with a reason when it cannot.
bool decode_auq_file(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& pcm, std::string& error);

// 10·log10(signal energy / error energy) of decoded 16-bit PCM against the
// 16-bit reference; 200 when they are equal.
double snr_db(const std::vector<std::uint8_t>& reference, const std::vector<std::uint8_t>& decoded);

}  // namespace auqenc

#endif
