// A FileObject over bytes in memory that fails on cue: the Nth read gives
// nothing, the Nth seek does not move, or every read from the Nth on gives
// half of what was asked. Counts its reads and seeks, so that a test can
// first count a good run and then fail each of its steps in turn.
#ifndef QX_TESTS_FAILING_FILE_H
#define QX_TESTS_FAILING_FILE_H

#include <atomic>
#include <cstdint>
#include <string>

#include "container/file_object.h"

namespace auq_test {

enum class Fault { NONE, FAILED_READ, FAILED_SEEK, SHORT_READS };

inline const char* fault_name(Fault fault) {
    switch (fault) {
    case Fault::NONE: return "none";
    case Fault::FAILED_READ: return "failed read";
    case Fault::FAILED_SEEK: return "failed seek";
    case Fault::SHORT_READS: return "short reads";
    }
    return "?";
}

class FailingFile : public auq::FileObject {
public:
    // nth counts from 1, reads or seeks as the fault says.
    FailingFile(const std::string& bytes, Fault fault = Fault::NONE, std::uint32_t nth = 0)
        : bytes_(bytes), inner_(bytes_.data(), static_cast<std::uint32_t>(bytes_.size())), fault_(fault), nth_(nth) {}

    std::uint32_t read(void* destination, std::uint32_t byte_count) override {
        const std::uint32_t n = ++reads_;
        if (fault_ == Fault::FAILED_READ && n == nth_) return 0;
        if (fault_ == Fault::SHORT_READS && n >= nth_ && byte_count > 1) byte_count /= 2;
        return inner_.read(destination, byte_count);
    }
    std::uint32_t length() override { return inner_.length(); }
    std::uint32_t position() override { return inner_.position(); }
    void seek(std::uint32_t position) override {
        const std::uint32_t n = ++seeks_;
        if (fault_ == Fault::FAILED_SEEK && n == nth_) return;
        inner_.seek(position);
    }

    std::uint32_t reads() const { return reads_.load(); }
    std::uint32_t seeks() const { return seeks_.load(); }

private:
    std::string bytes_;
    auq::MemoryFile inner_;
    Fault fault_;
    std::uint32_t nth_;
    // The player's worker reads; the test looks after it has stopped.
    std::atomic<std::uint32_t> reads_{0};
    std::atomic<std::uint32_t> seeks_{0};
};

}  // namespace auq_test

#endif
