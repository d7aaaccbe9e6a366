// The benchmark program's entry: Google Benchmark's usual command line, and an exit status
// that says whether every benchmark ran, so that a smoke run can fail on a broken set-up
// or a reader that disagrees with OpenSSL. Timings never decide the status.
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

class CErrorNotingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (run.error_occurred) {
        m_failed = true;
        std::fprintf(stderr, "%s: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
      }
    }
    ConsoleReporter::ReportRuns(reports);
  }
  bool Failed() const { return m_failed; }

 private:
  bool m_failed = false;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  CErrorNotingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.Failed() ? 1 : 0;
}
