#include "file_info.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "container/file_object.h"
#include "container/record_file.h"
#include "container/stream_records.h"
#include "codec/sound_decoder.h"
#include "module.h"
#include "platform/tool_io.h"
#include "player.h"
#include "utf.h"

namespace qxplay {

namespace {

// Modules are read whole; the largest the corpus holds is a few MiB.
constexpr long MAX_MODULE_BYTES = 64L << 20;
// Frames per render call of a duration count, as the plug-in's chunks.
constexpr std::int32_t RENDER_FRAMES = 11025;
// Text records longer than this are cut for display.
constexpr std::uint32_t MAX_TEXT_BYTES = 64u << 10;

// The container reader's byte source over a stdio stream (opened by a
// UTF-8 name). The reader's positions are 32-bit: the file is read through
// 64-bit calls, so that positions past 2 GiB are right on every system, and
// a file over 4 GiB shows its first 4 GiB, as the plug-in's reads reach.
class StdioFile : public auq::FileObject {
public:
    explicit StdioFile(std::FILE* file) : file_(file) {
        const std::int64_t size = platform::stdio_file_size(file_);
        size_ = size < 0 ? 0 : static_cast<std::uint64_t>(size);
        length_ = size_ > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size_);
        platform::stdio_seek(file_, 0);
    }
    std::uint32_t read(void* destination, std::uint32_t byte_count) override {
        return static_cast<std::uint32_t>(std::fread(destination, 1, byte_count, file_));
    }
    std::uint32_t length() override { return length_; }
    std::uint32_t position() override { return static_cast<std::uint32_t>(platform::stdio_tell(file_)); }
    void seek(std::uint32_t position) override { platform::stdio_seek(file_, position); }
    std::uint64_t size() const { return size_; }

private:
    std::FILE* file_;
    std::uint64_t size_ = 0;
    std::uint32_t length_ = 0;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string format_seconds(std::uint64_t frames, std::uint32_t rate) {
    char text[64];
    const double seconds = rate ? static_cast<double>(frames) / rate : 0.0;
    const unsigned long minutes = static_cast<unsigned long>(seconds / 60);
    std::snprintf(text, sizeof text, "%lu:%06.3f", minutes, seconds - 60.0 * minutes);
    return text;
}

std::string describe_code(const auq::SoundInfoRecord& info) {
    const std::string shape = std::to_string(info.bits_per_sample) + "-bit " +
                              (info.channel_count == 1 ? std::string("mono") : info.channel_count == 2 ? "stereo" : std::to_string(info.channel_count) + " channels") +
                              ", " + std::to_string(info.sample_rate) + " Hz";
    if (info.transform_code == auq::TRANSFORM_LOSSLESS) return "lossless, " + shape;
    if (info.transform_code == auq::TRANSFORM_LOSSY_CHANNELS || info.transform_code == auq::TRANSFORM_LOSSY_JOINT)
        return "lossy, degree " + std::to_string(info.transform_degree) + " (transform of " +
               std::to_string(1u << (info.transform_degree & 15)) + " samples), " +
               (info.transform_code == auq::TRANSFORM_LOSSY_JOINT ? "joint stereo" : "channels coded apart") + ", " +
               shape;
    return "unknown transform code " + std::to_string(info.transform_code) + ", " + shape;
}

// A text record's data as UTF-8: UTF-16LE after FF FE, else the ANSI code page.
std::string text_of(auq::RecordFile& records) {
    std::uint32_t n = records.length();
    if (n > MAX_TEXT_BYTES) n = MAX_TEXT_BYTES;
    std::vector<std::uint8_t> data(n);
    data.resize(records.read(data.data(), n));
    if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xFE)
        return tools::utf16le_to_utf8(data.data() + 2, (data.size() - 2) / 2);
    const auto nul = std::find(data.begin(), data.end(), 0);
    return platform::ansi_to_utf8(std::string(data.begin(), nul));
}

void describe_texts(auq::RecordFile& records, std::vector<std::string>* lines) {
    while (records.current() && records.current()->parent) records.ascend();
    records.seek(0);
    if (!records.descend("Header  ")) return;
    while (records.descend_any()) {
        const auq::RecordTag tag = records.current()->tag;
        if (tag == auq::record_tag("cpyright")) lines->push_back("copyright: " + text_of(records));
        if (tag == auq::record_tag("descript")) lines->push_back("description: " + text_of(records));
        records.ascend();
    }
}

void describe_blocks(auq::RecordFile& records, const auq::SoundInfoRecord& info, std::vector<std::string>* lines) {
    std::uint64_t blocks = 0, key_blocks = 0, frames = 0;
    while (records.descend(&auq::SOUND_STREAM_TAG)) {
        auq::StreamBlockHeader header = {};
        std::uint32_t payload_bytes = 0;
        if (auq::read_stream_block_header(records, &header, &payload_bytes) == auq::BlockRead::BLOCK) {
            ++blocks;
            key_blocks += (header.block_flags & auq::KEY_BLOCK) ? 1 : 0;
            frames += header.sample_count;
        }
        records.ascend();
    }
    lines->push_back("blocks: " + std::to_string(blocks) + " (" + std::to_string(key_blocks) + " key blocks)");
    lines->push_back("length: " + std::to_string(frames) + " samples, " + format_seconds(frames, info.sample_rate));
    if (frames != info.total_samples)
        lines->push_back("announced length: " + std::to_string(info.total_samples) + " samples, " +
                         format_seconds(info.total_samples, info.sample_rate) + " (the blocks hold " +
                         (frames < info.total_samples ? "less" : "more") + ")");
}

std::vector<std::string> describe_auq(std::FILE* file) {
    std::vector<std::string> lines;
    StdioFile source(file);
    if (source.size() > 0xFFFFFFFFull)
        lines.push_back("note: the file is over 4 GiB; the container addresses its first 4 GiB only");
    auq::RecordFile records;
    auq::OpenRefusal refusal{};
    if (!records.open(&source, &refusal)) {
        lines.push_back(std::string("AUQ file: the container reader cannot open it") +
                        (refusal.reason[0] ? std::string(": ") + refusal.reason : std::string()));
        return lines;
    }
    const auq::SoundInfoRecord info = records.sound_info();
    lines.push_back("AUQ file: " + describe_code(info));
    describe_blocks(records, info, &lines);
    describe_texts(records, &lines);
    return lines;
}

// The text without the spaces and NULs that pad it.
std::string trimmed(const std::string& text) {
    std::size_t end = text.find('\0');
    if (end == std::string::npos) end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
    std::size_t start = 0;
    while (start < end && text[start] == ' ') ++start;
    return text.substr(start, end - start);
}

bool read_module_bytes(std::FILE* file, std::vector<std::uint8_t>* bytes) {
    const std::int64_t size = platform::stdio_file_size(file);
    if (size <= 0 || size > MAX_MODULE_BYTES) return false;
    bytes->resize(static_cast<std::size_t>(size));
    platform::stdio_seek(file, 0);
    return std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
}

// The tracker that an S3M header's version word names: the upper nibble the
// program, the rest its version in hexadecimal digits (0x1320: 3.20).
std::string s3m_tracker(std::int32_t version) {
    static const char* const TRACKERS[] = {"an unknown tracker", "Scream Tracker", "Imago Orpheus", "Impulse Tracker",
                                           "Schism Tracker"};
    const int program = (version >> 12) & 15;
    char number[16];
    std::snprintf(number, sizeof number, " %X.%02X", (version >> 8) & 15, version & 0xFF);
    return std::string(program < 5 ? TRACKERS[program] : "an unknown tracker") + (program >= 1 && program < 5 ? number : "");
}

std::string s3m_rules(const trk::Module& m) {
    std::string rules = (m.playback_flags & trk::PLAY_MONO) ? "mono" : "stereo";
    rules += ", global volume " + std::to_string(m.initial_global_volume);
    rules += ", master volume " + std::to_string(m.master_volume);
    if (m.playback_flags & trk::PLAY_FAST_VOLUME_SLIDES) rules += ", fast volume slides";
    if (m.playback_flags & trk::PLAY_AMIGA_LIMITS) rules += ", Amiga limits";
    return rules;
}

// An IT header's version word as text: Impulse Tracker's own (0x0214:
// 2.14) below 0x1000, other trackers' words as they stand.
std::string it_version(std::int32_t version) {
    char text[40];
    if (version >= 0 && version < 0x1000) {
        std::snprintf(text, sizeof text, "Impulse Tracker %X.%02X", (version >> 8) & 15, version & 0xFF);
    } else {
        std::snprintf(text, sizeof text, "a tracker of version 0x%04X", static_cast<unsigned>(version) & 0xFFFF);
    }
    return text;
}

// What decides how an IT file plays: its mode, slides and effect rules,
// its volumes and separation.
std::string it_rules(const trk::Module& m) {
    const trk::ItSong& it = m.it;
    std::string rules = (it.flags & trk::IT_SONG_INSTRUMENTS) ? "instruments" : "samples";
    rules += (it.flags & trk::IT_SONG_LINEAR_SLIDES) ? ", linear slides" : ", Amiga slides";
    if (it.flags & trk::IT_SONG_OLD_EFFECTS) rules += ", old effects";
    if (it.flags & trk::IT_SONG_LINK_PORTAMENTO) rules += ", G linked with E and F";
    rules += (m.playback_flags & trk::PLAY_MONO) ? ", mono" : ", stereo";
    rules += ", global volume " + std::to_string(it.global_volume) + ", mix volume " + std::to_string(it.mix_volume) +
             ", separation " + std::to_string(it.separation);
    return rules;
}

std::vector<std::string> describe_module(std::FILE* file, double limit_seconds) {
    std::vector<std::string> lines;
    std::vector<std::uint8_t> bytes;
    if (!read_module_bytes(file, &bytes)) return lines;
    std::unique_ptr<trk::Module> module(new trk::Module());
    if (!trk::load_module_data(module.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()))) return lines;
    const std::string title = trimmed(module->module_name);
    if (!title.empty()) lines.push_back("title: " + platform::ansi_to_utf8(title));
    if (module->kind == trk::MODULE_XM) {
        lines.push_back("format: XM, version " + std::to_string(module->version >> 8) + "." +
                        std::to_string(module->version & 0xFF) + ", made with \"" +
                        trimmed(module->tracker_name) + "\"");
    } else if (module->kind == trk::MODULE_S3M) {
        lines.push_back("format: S3M, made with " + s3m_tracker(module->version) + "; " + s3m_rules(*module));
    } else if (module->kind == trk::MODULE_IT) {
        lines.push_back("format: IT, made with " + it_version(module->it.created_with) + ", for " +
                        it_version(module->it.compatible_with) + " on; " + it_rules(*module));
    } else {
        const std::string signature = bytes.size() >= 1084 ? std::string(bytes.begin() + 1080, bytes.begin() + 1084)
                                                           : std::string("none");
        lines.push_back("format: MOD, signature \"" + signature + "\"");
    }
    lines.push_back("channels: " + std::to_string(module->channel_count) + ", patterns: " +
                    std::to_string(module->pattern_count) + ", instruments: " +
                    std::to_string(module->instrument_count) + ", orders: " + std::to_string(module->song_length));
    trk::free_module_data(module.get());
    const ModuleDuration duration = module_duration(bytes, limit_seconds, nullptr);
    if (duration.frames_known)
        lines.push_back("duration: " + format_seconds(duration.frames, trk::DEFAULT_MIX_RATE) +
                        (duration.ends ? "" : " or more: the song has not ended by then (it may loop)"));
    return lines;
}

}  // namespace

ModuleDuration module_duration(const std::vector<std::uint8_t>& bytes, double limit_seconds,
                               const std::atomic<bool>* cancel) {
    ModuleDuration duration;
    trk::ModulePlayer* player = trk::create_player();
    if (!player) return duration;
    if (trk::load_module(player, bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
        trk::set_mix_rate(player, trk::DEFAULT_MIX_RATE);
        trk::set_loop_mode(player, 0);
        trk::set_auto_gain(player, 1);
        trk::restart_playback(player);
        const std::uint64_t limit = limit_seconds > 0 ? static_cast<std::uint64_t>(limit_seconds * trk::DEFAULT_MIX_RATE)
                                                      : ~0ull;
        std::vector<std::uint32_t> pcm(RENDER_FRAMES);
        duration.frames_known = true;
        while (duration.frames < limit) {
            if (cancel && cancel->load()) {
                duration.frames_known = false;
                break;
            }
            std::int32_t frames = RENDER_FRAMES;
            const int more = trk::render(player, pcm.data(), &frames);
            duration.frames += static_cast<std::uint32_t>(frames);
            if (!more) {
                duration.ends = true;
                break;
            }
        }
        if (duration.frames > limit) duration.frames = limit;
    }
    trk::destroy_player(player);
    return duration;
}

std::vector<std::string> describe_file(const std::string& path, double limit_seconds) {
    File file(platform::open_stdio_file(path, "rb"));
    if (!file) return {};
    char magic[8] = {};
    const bool auq = std::fread(magic, 1, sizeof magic, file.get()) == sizeof magic &&
                     std::memcmp(magic, "Vetra\x1A\0\0", 8) == 0;
    platform::stdio_seek(file.get(), 0);
    return auq ? describe_auq(file.get()) : describe_module(file.get(), limit_seconds);
}

namespace {

// Why the AUQ player refuses the file: the container reader's reason, a
// missing sound format, one the decoder does not take, or a stream without
// a block.
std::string auq_refusal_reason(std::FILE* file) {
    StdioFile source(file);
    auq::RecordFile records;
    auq::OpenRefusal refusal{};
    if (!records.open(&source, &refusal)) return refusal.reason;
    if (!(records.header_flags() & auq::HAVE_SOUND_INFO))
        return "the \"Header  \" record holds no \"SoundInf\" record";
    const auq::SoundInfoRecord info = records.sound_info();
    auq::SoundDecoder decoder;
    if (decoder.initialize(&info) != 0) return "the decoder does not take its sound format: " + describe_code(info);
    if (!records.descend(&auq::SOUND_STREAM_TAG)) return "the \"Stream  \" record holds no sound block";
    return "";
}

// Why the module loaders refuse the file; the plug-in refuses a file over
// their size cap before reading it.
std::string module_refusal_reason(std::FILE* file) {
    const std::int64_t size = platform::stdio_file_size(file);
    if (size > static_cast<std::int64_t>(trk::MAX_MODULE_FILE_BYTES))
        return std::string("the file is ") + trk::grouped(static_cast<std::uint64_t>(size)).text +
               " bytes, over the " + trk::grouped(trk::MAX_MODULE_FILE_BYTES).text + " that a module may have";
    std::vector<std::uint8_t> bytes;
    if (size <= 0) return "the file is empty";
    if (!read_module_bytes(file, &bytes)) return "";
    std::unique_ptr<trk::Module> module(new trk::Module());
    trk::LoadRefusal refusal{};
    module->refusal = &refusal;
    const bool loaded = trk::load_module_data(module.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    trk::free_module_data(module.get());
    return loaded ? "" : refusal.reason;
}

}  // namespace

std::string refusal_reason(const std::string& path, FileReader reader) {
    if (reader == FileReader::NONE) return "";
    File file(platform::open_stdio_file(path, "rb"));
    if (!file) return "";
    return reader == FileReader::CONTAINER ? auq_refusal_reason(file.get()) : module_refusal_reason(file.get());
}

std::string module_title(const std::string& path) {
    File file(platform::open_stdio_file(path, "rb"));
    std::vector<std::uint8_t> bytes;
    if (!file || !read_module_bytes(file.get(), &bytes)) return "";
    std::unique_ptr<trk::Module> module(new trk::Module());
    if (!trk::load_module_data(module.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()))) return "";
    const std::string title = platform::ansi_to_utf8(trimmed(module->module_name));
    trk::free_module_data(module.get());
    return title;
}

bool read_module_file(const std::string& path, std::vector<std::uint8_t>* bytes) {
    File file(platform::open_stdio_file(path, "rb"));
    return file && read_module_bytes(file.get(), bytes);
}

}  // namespace qxplay
