#include "stream_encoder.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace auqenc {

namespace {

// Frames read from the input at a time.
constexpr std::uint32_t READ_FRAMES = 1u << 16;

// One key group on its way through a worker: the frames it is coded from,
// and what coding and checking it gave.
struct GroupJob {
    std::uint64_t first_frame = 0;
    std::vector<PlannedBlock> blocks;
    PcmFormat format;
    std::uint64_t pcm_first = 0;  // the stream frame that pcm starts with
    std::vector<std::uint8_t> pcm;
    bool reaches_end = false;
    bool steered = false;  // quality set for the first coding
    double quality = 0;
    // Results, per coding; done is guarded by the pipeline's lock.
    std::vector<std::vector<EncodedBlock>> coded;
    std::vector<CheckTally> tallies;
    std::string error;  // a check that failed
    bool done = false;

    FrameWindow view() const {
        FrameWindow w;
        w.format = format;
        w.first_frame = pcm_first;
        w.pcm = pcm.data();
        w.frame_count = static_cast<std::uint32_t>(pcm.size() / format.frame_bytes());
        w.reaches_end = reaches_end;
        return w;
    }
};

// The blocks of the key group from first_frame on, of at most available frames.
std::vector<PlannedBlock> group_blocks(const StreamShape& shape, std::uint64_t available) {
    std::vector<PlannedBlock> group;
    for (std::uint32_t b = 0; b < shape.key_interval && available > 0; ++b) {
        const std::uint32_t frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(shape.block_frames, available));
        group.push_back({frames, b == 0});
        available -= frames;
    }
    return group;
}

// The input frames from first on, read as far as asked (or the end of the
// stream).
class InputWindow {
public:
    explicit InputWindow(WavStreamReader& reader) : reader_(reader) {}

    // The key group from first on, with lookbehind frames before it and
    // lookahead frames after it as far as the stream has them; null at the
    // end of the stream. The frames before the lookbehind are dropped. A
    // reading error leaves error set.
    std::unique_ptr<GroupJob> next_group(const StreamShape& shape, std::uint64_t first, std::uint64_t group_frames,
                                         std::uint32_t lookahead, std::uint32_t lookbehind, std::string& error) {
        const std::uint64_t behind = first - std::min<std::uint64_t>(first, lookbehind);
        drop_before(std::max(first_, behind));
        if (!fill_to(first + group_frames + lookahead, error)) return nullptr;
        std::unique_ptr<GroupJob> job(new GroupJob);
        job->blocks = group_blocks(shape, end() - std::min(end(), first));
        if (job->blocks.empty()) return nullptr;
        job->first_frame = first;
        job->format = reader_.format();
        job->pcm_first = first_;
        job->pcm = pcm_;
        job->reaches_end = at_end_;
        return job;
    }

private:
    bool fill_to(std::uint64_t end, std::string& error) {
        const std::uint32_t frame_bytes = reader_.format().frame_bytes();
        while (!at_end_ && first_ + pcm_.size() / frame_bytes < end) {
            const std::uint64_t want = std::min<std::uint64_t>(READ_FRAMES, end - first_ - pcm_.size() / frame_bytes);
            std::uint32_t got = 0;
            if (!reader_.read_frames(static_cast<std::uint32_t>(want), pcm_, &got, error)) return false;
            if (got < want) at_end_ = true;
        }
        return true;
    }
    // Forgets the frames before first.
    void drop_before(std::uint64_t first) {
        const std::size_t bytes = static_cast<std::size_t>(first - first_) * reader_.format().frame_bytes();
        pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<std::ptrdiff_t>(bytes));
        first_ = first;
    }
    std::uint64_t end() const { return first_ + pcm_.size() / reader_.format().frame_bytes(); }

    WavStreamReader& reader_;
    std::uint64_t first_ = 0;
    std::vector<std::uint8_t> pcm_;
    bool at_end_ = false;
};

// What one worker thread codes with: an encoder for every coding, and a
// decoder for every coding that is checked.
struct WorkerTools {
    std::vector<std::unique_ptr<SoundEncoder>> encoders;
    std::vector<std::unique_ptr<DecodeCheck>> checks;
};

void run_job(WorkerTools& tools, GroupJob& job) {
    const FrameWindow view = job.view();
    job.coded.resize(tools.encoders.size());
    job.tallies.resize(tools.encoders.size());
    if (job.steered) tools.encoders.front()->set_quality(job.quality);
    for (std::size_t k = 0; k < tools.encoders.size(); ++k) {
        tools.encoders[k]->code_group(view, job.blocks.data(), job.blocks.size(), job.first_frame, job.coded[k]);
        DecodeCheck* check = tools.checks[k].get();
        if (!check) continue;
        std::uint64_t first = job.first_frame;
        for (const EncodedBlock& block : job.coded[k]) {
            if (!check->check(block, view, first, job.tallies[k], job.error)) return;
            first += block.header.sample_count;
        }
        check->finish_group(job.tallies[k]);
    }
}

// The worker threads and the jobs waiting for them. The destructor stops
// the workers (each finishes the job in hand) and waits for them.
class WorkerPool {
public:
    explicit WorkerPool(std::vector<WorkerTools>& tools) {
        for (WorkerTools& t : tools) threads_.emplace_back([this, &t] { work(t); });
    }
    ~WorkerPool() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(GroupJob* job) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            waiting_.push_back(job);
        }
        work_ready_.notify_one();
    }
    void wait_for(const GroupJob& job) {
        std::unique_lock<std::mutex> hold(lock_);
        job_done_.wait(hold, [&job] { return job.done; });
    }

private:
    void work(WorkerTools& tools) {
        for (;;) {
            GroupJob* job = nullptr;
            {
                std::unique_lock<std::mutex> hold(lock_);
                work_ready_.wait(hold, [this] { return stopping_ || !waiting_.empty(); });
                if (stopping_) return;
                job = waiting_.front();
                waiting_.pop_front();
            }
            run_job(tools, *job);
            {
                std::lock_guard<std::mutex> hold(lock_);
                job->done = true;
            }
            job_done_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable work_ready_, job_done_;
    std::deque<GroupJob*> waiting_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// What a block adds to the file besides its payload: the record header
// and the block header.
constexpr std::uint64_t STREAM_BLOCK_RECORD_BYTES = 16 + 8;

// Key groups in flight per worker: one in hand and one waiting, so that no
// worker waits for the reader.
constexpr std::uint32_t GROUPS_PER_WORKER = 2;
// The memory that the key groups in flight may take, at most (but always
// two groups): long key groups get fewer workers. A group costs about four
// times its input while it is coded: its copy of the input, the byte planes
// made from it (grown as blocks are added), the coder's own and the coded
// blocks.
constexpr std::uint64_t MAX_IN_FLIGHT_BYTES = 64ull << 20;
constexpr std::uint64_t GROUP_COST_PER_INPUT_BYTE = 4;

// How many key groups may be in flight at once: GROUPS_PER_WORKER for each
// worker, as far as groups of window_frames of input fit in
// MAX_IN_FLIGHT_BYTES, and never fewer than two.
std::size_t groups_in_flight(std::uint32_t threads, std::uint64_t window_frames, const PcmFormat& format) {
    const std::uint64_t group_cost = std::max<std::uint64_t>(window_frames * format.frame_bytes(), 1) * GROUP_COST_PER_INPUT_BYTE;
    const std::uint64_t fit = std::max<std::uint64_t>(MAX_IN_FLIGHT_BYTES / group_cost, 2);
    return static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(threads) * GROUPS_PER_WORKER, fit));
}

}  // namespace

std::uint32_t default_thread_count() {
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

bool encode_stream(const std::vector<Coding>& codings, std::uint32_t threads, WavStreamReader& reader,
                   const StreamShape& shape, const BlockSink& sink, const GroupDone& group_done, StreamResult& result,
                   std::string& error, QualitySteering* steering) {
    result = StreamResult();
    result.checks.resize(codings.size());
    threads = std::max<std::uint32_t>(threads, 1);
    std::vector<WorkerTools> tools(threads);
    std::uint32_t lookahead = 0, lookbehind = 0;
    for (WorkerTools& t : tools) {
        for (const Coding& coding : codings) {
            t.encoders.push_back(coding.make_encoder());
            t.encoders.back()->start(reader.format());
            lookahead = std::max(lookahead, t.encoders.back()->lookahead_frames());
            lookbehind = std::max(lookbehind, t.encoders.back()->lookbehind_frames());
            t.checks.emplace_back();
            if (!coding.check) continue;
            t.checks.back().reset(new DecodeCheck);
            if (!t.checks.back()->start(coding.info, error)) {
                result.check_failed = true;
                return false;
            }
        }
    }
    InputWindow window(reader);
    const std::uint64_t group_frames = static_cast<std::uint64_t>(shape.block_frames) * shape.key_interval;
    const std::size_t most_in_flight = groups_in_flight(threads, group_frames + lookahead + lookbehind, reader.format());
    // A worker more than the groups in flight would never get one.
    if (tools.size() > most_in_flight) tools.resize(most_in_flight);
    std::deque<std::unique_ptr<GroupJob>> in_flight;  // in stream order; outlives the pool
    WorkerPool pool(tools);
    std::uint64_t next_first = 0;  // of the next group to read
    std::size_t next_index = 0, written = 0;
    bool input_done = false;
    for (;;) {
        // Group next_index may go once every group before next_index - STEERING_LAG is written.
        while (!input_done && in_flight.size() < most_in_flight && (!steering || in_flight.size() <= STEERING_LAG)) {
            std::unique_ptr<GroupJob> job = window.next_group(shape, next_first, group_frames, lookahead, lookbehind, error);
            if (!error.empty()) return false;
            if (!job) {
                input_done = true;
                break;
            }
            if (steering) {
                job->steered = true;
                job->quality = steering->quality_for(next_index);
            }
            ++next_index;
            for (const PlannedBlock& b : job->blocks) next_first += b.frames;
            pool.submit(job.get());
            in_flight.push_back(std::move(job));
        }
        if (in_flight.empty()) break;
        GroupJob& head = *in_flight.front();
        pool.wait_for(head);
        if (!head.error.empty()) {
            error = head.error;
            result.check_failed = true;
            return false;
        }
        std::uint64_t group_bytes = 0, frames = 0;
        for (std::size_t k = 0; k < codings.size(); ++k) {
            for (const EncodedBlock& block : head.coded[k]) {
                if (!sink(k, block, error)) return false;
                if (k == 0) group_bytes += block.payload.size() + STREAM_BLOCK_RECORD_BYTES;
            }
            result.checks[k].add(head.tallies[k]);
        }
        for (const PlannedBlock& b : head.blocks) frames += b.frames;
        result.frames += frames;
        if (steering) steering->group_written(written, head.quality, frames, group_bytes);
        ++written;
        in_flight.pop_front();
        if (!group_done(result.frames)) {
            error = "stopped";
            return false;
        }
    }
    return true;
}

bool DecodeCheck::start(const auq::SoundInfoRecord& info, std::string& error) {
    info_ = info;
    if (decoder_.initialize(&info_) != 0) {
        error = "the decoder refuses the sound information";
        return false;
    }
    if (info.transform_code != auq::TRANSFORM_LOSSLESS) meter_.reset(new NoiseMeter(info.sample_rate));
    return true;
}

void DecodeCheck::compare(const std::uint8_t* decoded, const FrameWindow& input, std::uint64_t first_frame,
                          std::uint32_t frames, CheckTally& tally) {
    const std::uint8_t* original = input.frame(first_frame);
    const std::size_t samples = static_cast<std::size_t>(frames) * input.format.channel_count;
    if (info_.transform_code == auq::TRANSFORM_LOSSLESS) {
        if (std::memcmp(decoded, original, samples * input.format.bits_per_sample / 8) != 0) tally.exact = false;
        return;
    }
    const bool eight_bit = input.format.bits_per_sample == 8;
    const std::uint32_t channels = input.format.channel_count;
    for (std::uint32_t c = 0; c < channels; ++c) {
        for (std::uint32_t j = 0; j < frames; ++j) {
            const std::size_t i = static_cast<std::size_t>(j) * channels + c;
            original_[c].push_back(eight_bit ? static_cast<float>((original[i] - 128) * 256)
                                             : static_cast<float>(static_cast<std::int16_t>(original[2 * i] | original[2 * i + 1] << 8)));
            decoded_[c].push_back(static_cast<float>(static_cast<std::int16_t>(decoded[2 * i] | decoded[2 * i + 1] << 8)));
        }
    }
}

void DecodeCheck::finish_group(CheckTally& tally) {
    for (std::uint32_t c = 0; c < 2; ++c) {
        if (meter_ && !original_[c].empty())
            meter_->measure(original_[c].data(), decoded_[c].data(), static_cast<std::uint32_t>(original_[c].size()), tally);
        original_[c].clear();
        decoded_[c].clear();
    }
}

bool DecodeCheck::check(const EncodedBlock& block, const FrameWindow& input, std::uint64_t first_frame,
                        CheckTally& tally, std::string& error) {
    std::unique_ptr<auq::StreamBlock> stream_block(
        auq::StreamBlock::create(static_cast<std::uint32_t>(block.payload.size())));
    if (!stream_block) {
        error = "out of memory";
        return false;
    }
    if (!block.payload.empty()) std::memcpy(stream_block->payload(), block.payload.data(), block.payload.size());
    stream_block->header = block.header;
    if (block.header.block_flags & auq::KEY_BLOCK)
        for (std::uint32_t c = 0; c < 2; ++c) original_[c].clear(), decoded_[c].clear();
    pcm_.assign(static_cast<std::size_t>(auq::block_pcm_bytes(info_, block.header.sample_count)), 0);
    context_.set_source(stream_block.get());
    if (decoder_.decode_block(context_, &stream_block->header, pcm_.data(), static_cast<std::uint32_t>(pcm_.size())) != 0) {
        error = "the new file does not decode: block at frame " + std::to_string(first_frame) + " fails";
        return false;
    }
    compare(pcm_.data(), input, first_frame, block.header.sample_count, tally);
    return true;
}

}  // namespace auqenc
