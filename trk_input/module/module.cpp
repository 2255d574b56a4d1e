#include "module.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace trk {

int free_module_data(Module* module) {
    if (!module) return 0;
    for (Pattern*& pattern : module->patterns) {
        if (!pattern) continue;
        std::free(pattern->cells);
        std::free(pattern);
        pattern = nullptr;
    }
    for (Instrument*& instrument : module->instruments) {
        std::free(instrument);
        instrument = nullptr;
    }
    for (Sample*& sample : module->samples) {
        if (!sample) continue;
        if (sample->it.sustain) {
            std::free(sample->it.sustain->data);
            std::free(sample->it.sustain);
        }
        std::free(sample->data);
        std::free(sample);
        sample = nullptr;
    }
    std::free(module->it.message);
    module->it.message = nullptr;
    module->kind = MODULE_NONE;
    return 1;
}

namespace {

// Only the S3M and IT loaders fill these; another module must not inherit
// them (a failed IT attempt leaves the whole record zero).
void reset_header_settings(Module* module) {
    module->playback_flags = 0;
    module->initial_global_volume = 64;
    module->master_volume = 0;
    std::memset(module->channel_settings, 0, sizeof module->channel_settings);
}

}  // namespace

const PatternCell* pattern_row(const Pattern& pattern, std::int32_t row, std::int32_t channel_count) {
    static const PatternCell EMPTY_ROW[MAX_CHANNELS] = {};
    const bool stored = pattern.stored_rows == 0 || row < pattern.stored_rows;
    if (!stored || !pattern.cells || row < 0) return EMPTY_ROW;
    return pattern.cells + static_cast<std::size_t>(row) * static_cast<std::size_t>(channel_count);
}

// A loader that recognised its signature may have refused the file before
// another one took it: a module that loads carries no reason.
static int accepted(Module* module) {
    if (module->refusal) module->refusal->reason[0] = '\0';
    return 1;
}

int load_module_data(Module* module, const std::uint8_t* bytes, std::uint32_t size) {
    if (!module) return 0;
    if (module->refusal) module->refusal->reason[0] = '\0';
    free_module_data(module);
    reset_header_settings(module);
    if (size > MAX_MODULE_FILE_BYTES) {
        module->kind = MODULE_NONE;
        return refuse(module, "the file is %s bytes, over the %s that a module may have", grouped(size).text,
                      grouped(MAX_MODULE_FILE_BYTES).text);
    }
    if (load_xm(module, bytes, size)) {
        module->kind = MODULE_XM;
        return accepted(module);
    }
    if (load_s3m(module, bytes, size)) {
        module->kind = MODULE_S3M;
        return accepted(module);
    }
    // IT's signature is exact at offset 0, MOD's at 1080 where an IT file
    // may hold anything: IT first.
    if (load_it(module, bytes, size)) return accepted(module);
    reset_header_settings(module);
    if (load_mod(module, bytes, size)) {
        module->kind = MODULE_MOD;
        return accepted(module);
    }
    module->kind = MODULE_NONE;
    return refuse(module, "not a module of a known kind (no XM, S3M, IT or MOD signature)");
}

}  // namespace trk
