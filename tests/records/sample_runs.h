// Runs as kelvo-check keeps them, made to order for the records' tests:
// steps with stable ids, failures with reasons, a reply of known latency
// per step, and a record that is valid JSON.
//
//   store.keep(Sample("U-1").outcome(RunOutcome::kFail).at(kMonday), ...)
#ifndef ZADEVAZAD_TESTS_RECORDS_SAMPLE_RUNS_H
#define ZADEVAZAD_TESTS_RECORDS_SAMPLE_RUNS_H

#include "tools/records/run.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace records_test {

// 2027-01-04T08:00:00Z, a Monday
inline constexpr int64_t kMonday = 1'799'049'600'000;
inline constexpr int64_t kMinute = 60'000;
inline constexpr int64_t kDay = 86'400'000;

class Sample {
public:
    // A passing production run of `unit` (empty: none given) at station-1
    // by ann, six steps, each with one reply of 4.2 ms against 1 s, a
    // minute after the last sample made.
    explicit Sample(std::string unit) : unit_(std::move(unit)) {}

    Sample& outcome(records::RunOutcome o) { outcome_ = o; return *this; }
    Sample& phase(records::Phase p) { phase_ = p; return *this; }
    Sample& station(std::string s) { station_ = std::move(s); return *this; }
    Sample& by(std::string name) { operator_ = std::move(name); return *this; }
    Sample& firmware(std::string f) { firmware_ = std::move(f); return *this; }
    Sample& at(int64_t ms) { startedMs_ = ms; return *this; }
    Sample& steps(int n) { steps_ = n; return *this; }
    // Step `number` fails for `reason` (a failing run without any: step 2, wrong).
    Sample& fails(int number, records::Reason reason) { failing_.emplace_back(number, reason); return *this; }
    Sample& latency(int64_t us) { latencyUs_ = us; return *this; }
    Sample& limit(int64_t us) { limitUs_ = us; return *this; }
    // Padding in the record, for its size.
    Sample& padded(std::size_t bytes) { recordBytes_ = bytes; return *this; }

    records::Run make() const;
    operator records::Run() const { return make(); }

private:
    std::string unit_;
    records::RunOutcome outcome_ = records::RunOutcome::kPass;
    records::Phase phase_ = records::Phase::kProd;
    std::string station_ = "station-1";
    std::string operator_ = "ann";
    std::string firmware_ = "KELVO 1.0";
    int64_t startedMs_ = 0;
    int steps_ = 6;
    std::vector<std::pair<int, records::Reason>> failing_;
    int64_t latencyUs_ = 4200;
    int64_t limitUs_ = 1'000'000;
    std::size_t recordBytes_ = 0;
};

// The step id of step `number` of a sample run.
std::string sampleStepId(int number);

}  // namespace records_test

#endif
