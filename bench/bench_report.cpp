// Turns the benchmark program's JSON output (and, when given, the callgrind instruction
// counts) into the short table of ratios against their goals, with the raw figures under
// it. Every ratio divides two figures of the same run.
//
//   bench_report RESULTS.json [--instructions COUNTS.txt]
//
// COUNTS.txt holds one "entry<TAB>instructions per call" line per measured entry.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// What a ratio divides: time per iteration, or throughput (for the thread runs, where
// more is better and iterations are spread over threads).
enum class Figure { kTime, kThroughput };
// How the ratio is shown: "1.004x" or "0.31 %".
enum class Shown { kRatio, kPercent };

// One row of the ratio table. The two names must equal the results' run names to the letter:
// PrintRatios drops a row whose name it cannot find and leaves no note, so a renamed benchmark has
// to be renamed here too.
struct RatioGoal {
  const char* label;
  const char* numerator;    // benchmark run names
  const char* denominator;
  Figure figure;
  Shown shown;
  char comparison;          // '<' (at most), '>' (at least), 0 (figure only)
  double goal;              // in the shown unit
};

// "No loss" for threads on one token allows the run-to-run noise of a shared machine.
constexpr double kNoLoss = 0.95;

// Rows print in this order. Which run stands on top decides the comparison: an overhead has the
// provider on top and a '<' goal, while "DER: OpenSSL / ours" has the reference on top, so larger
// is better and the goal is '>'. A goal in a percent row is already in percent: 0.1 means 0.1 %,
// not 10 %.
const RatioGoal kRatioGoals[] = {
    {"signing overhead: provider / direct", "sign/provider/real_time", "sign/direct/real_time",
     Figure::kTime, Shown::kRatio, '<', 1.02},
    {"decryption overhead: provider / direct", "decrypt/provider/real_time",
     "decrypt/direct/real_time", Figure::kTime, Shown::kRatio, '<', 1.02},
    {"lookup: OpenKey+FreeKey / signature", "lookup/open_free_last_of_512/real_time",
     "sign/direct/real_time", Figure::kTime, Shown::kPercent, '<', 1.0},
    {"property \"Length\" / signature", "property/Length/real_time", "sign/direct/real_time",
     Figure::kTime, Shown::kPercent, '<', 0.1},
    {"property \"Algorithm Name\" / signature", "property/Algorithm Name/real_time",
     "sign/direct/real_time", Figure::kTime, Shown::kPercent, '<', 0.1},
    {"property \"Key Usage\" / signature", "property/Key Usage/real_time",
     "sign/direct/real_time", Figure::kTime, Shown::kPercent, '<', 0.1},
    {"export, first (reads certificate) / signature", "export/first/iterations:100/repeats:1/manual_time",
     "sign/direct/real_time", Figure::kTime, Shown::kPercent, '<', 5.0},
    {"export, after the first / signature", "export/again/real_time", "sign/direct/real_time",
     Figure::kTime, Shown::kPercent, 0, 0},
    {"DER: OpenSSL / ours", "der/openssl", "der/ours", Figure::kTime, Shown::kRatio, '>', 5.0},
    {"buffer: vector copy / our copy", "buffer/copy/vector", "buffer/copy/ours", Figure::kTime,
     Shown::kRatio, '>', 10.0},
    {"buffer: vector copy / our Mid", "buffer/copy/vector", "buffer/mid/ours", Figure::kTime,
     Shown::kRatio, '>', 10.0},
    {"buffer: vector Mid / our Mid", "buffer/mid/vector", "buffer/mid/ours", Figure::kTime,
     Shown::kRatio, 0, 0},
    {"buffer: vector append / our append", "buffer/append/vector", "buffer/append/ours",
     Figure::kTime, Shown::kRatio, 0, 0},
    {"threads, one token: 2 / 1 thread", "threads/threads:2/tokens:1/real_time",
     "threads/threads:1/tokens:1/real_time", Figure::kThroughput, Shown::kRatio, '>', kNoLoss},
    {"threads, one token: 4 / 1 thread", "threads/threads:4/tokens:1/real_time",
     "threads/threads:1/tokens:1/real_time", Figure::kThroughput, Shown::kRatio, '>', kNoLoss},
    {"threads, one token: 8 / 1 thread", "threads/threads:8/tokens:1/real_time",
     "threads/threads:1/tokens:1/real_time", Figure::kThroughput, Shown::kRatio, '>', kNoLoss},
    {"threads, 2 threads: two tokens / one", "threads/threads:2/tokens:2/real_time",
     "threads/threads:2/tokens:1/real_time", Figure::kThroughput, Shown::kRatio, '>', 1.8},
    {"threads, 4 threads: two tokens / one", "threads/threads:4/tokens:2/real_time",
     "threads/threads:4/tokens:1/real_time", Figure::kThroughput, Shown::kRatio, '>', 1.8},
    {"threads, 8 threads: two tokens / one", "threads/threads:8/tokens:2/real_time",
     "threads/threads:8/tokens:1/real_time", Figure::kThroughput, Shown::kRatio, '>', 1.8},
    {"threads straight on two tokens: 2 / 1 thread", "threads/direct/threads:2/real_time",
     "threads/direct/threads:1/real_time", Figure::kThroughput, Shown::kRatio, 0, 0},
    // The reference for one token: threads taking turns straight on its one session. What
    // this loses with more threads is the token's and the machine's, not the provider's.
    {"threads on one session straight: 2 / 1 thread", "threads/one_session/threads:2/real_time",
     "threads/one_session/threads:1/real_time", Figure::kThroughput, Shown::kRatio, 0, 0},
    {"threads on one session straight: 4 / 1 thread", "threads/one_session/threads:4/real_time",
     "threads/one_session/threads:1/real_time", Figure::kThroughput, Shown::kRatio, 0, 0},
    {"threads on one session straight: 8 / 1 thread", "threads/one_session/threads:8/real_time",
     "threads/one_session/threads:1/real_time", Figure::kThroughput, Shown::kRatio, 0, 0},
    {"threads, one token, 8: provider / straight", "threads/threads:8/tokens:1/real_time",
     "threads/one_session/threads:8/real_time", Figure::kThroughput, Shown::kRatio, '>', kNoLoss},
};

// The entry must equal the text before the tab in the counts file. Unlike a ratio row, an entry
// that is not found there is printed and noted as not measured.
struct InstructionGoal {
  const char* entry;  // as the counting program names it
  double goal;        // at most; 0: a figure only
};

const InstructionGoal kInstructionGoals[] = {
    {"SignHash", 10000},
    {"SignHash PSS (token)", 10000},
    {"SignHash PSS (raw RSA)", 0},
    {"SignHash ECDSA P-256", 10000},
    {"Decrypt", 10000},
    {"OpenKey+FreeKey", 40000},
    {"GetKeyProperty Length", 2000},
    {"ExportKey again", 5000},
    // Straight to the token: shows that the token's own work is left out of the counts.
    {"token alone (check)", 0},
};

// One benchmark's figures: the median over repetitions when there were several.
struct Run {
  double nanoseconds = 0;    // real time per iteration
  // Stays 0 when the benchmark reports no items; the raw table then leaves the column blank.
  double itemsPerSecond = 0;
  long long iterations = 0;
  // Empty means the run succeeded. Otherwise the three figures above are still 0 and must not be
  // divided.
  std::string error;
};

// Brings the report's units to one scale, so that runs reported in different units can be divided:
// 2.5 "us" becomes 2500. A unit not listed here is taken as nanoseconds.
double Nanoseconds(double value, const std::string& unit) {
  if (unit == "us") return value * 1e3;
  if (unit == "ms") return value * 1e6;
  if (unit == "s") return value * 1e9;
  return value;
}

Run RunOf(const json& entry) {
  Run run;
  // Returns before any figure is read. The default text matters: without it a failure that carries
  // no message would leave the error empty and pass for a success.
  if (entry.value("error_occurred", false)) {
    run.error = entry.value("error_message", std::string("failed"));
    return run;
  }
  run.nanoseconds = Nanoseconds(entry.value("real_time", 0.0), entry.value("time_unit", "ns"));
  run.itemsPerSecond = entry.value("items_per_second", 0.0);
  run.iterations = entry.value("iterations", 0LL);
  return run;
}

// Collects repetitions and medians apart, then lays the medians over the repetitions, so the order
// of the entries in the file does not matter. With repetitions of 10, 11 and 14 ns, the plain
// entry ends at 14 and the median then replaces it with 11.
std::map<std::string, Run> ReadRuns(const json& results) {
  std::map<std::string, Run> plain;
  std::map<std::string, Run> medians;
  for (const json& entry : results.at("benchmarks")) {
    // A repetition and its median differ in "name" but share "run_name", which is what brings them
    // together under one key.
    const std::string name = entry.value("run_name", entry.value("name", std::string()));
    if (entry.value("run_type", std::string()) == "aggregate") {
      if (entry.value("aggregate_name", std::string()) == "median") medians[name] = RunOf(entry);
    } else if (plain.count(name) == 0 || !entry.value("error_occurred", false)) {
      // A failed repetition is stored only when the name has no entry yet, so it never replaces an
      // earlier success, while a later success does replace it.
      plain[name] = RunOf(entry);  // the last repetition stands in when there is no median
    }
  }
  for (const auto& [name, run] : medians) {
    // Saved before the overwrite, because Google Benchmark gives an aggregate the number of
    // repetitions as its iterations. When the file holds aggregates only, the lookup makes an
    // empty entry and the count is 0.
    const long long iterations = plain[name].iterations;
    plain[name] = run;
    plain[name].iterations = iterations;
  }
  return plain;
}

// Percentages get three significant digits, ratios three decimals: 0.3149 shows as "0.315 %",
// 1.0042 as "1.004x".
std::string Format(double value, Shown shown) {
  char text[64];
  if (shown == Shown::kPercent) {
    std::snprintf(text, sizeof(text), "%.3g %%", value);
  } else {
    std::snprintf(text, sizeof(text), "%.3fx", value);
  }
  return text;
}

std::string GoalText(const RatioGoal& goal) {
  if (goal.comparison == 0) return "(figure)";
  return std::string(goal.comparison == '<' ? "<= " : ">= ") + Format(goal.goal, goal.shown);
}

// A value exactly on the goal meets it, as the "<=" and ">=" of GoalText say. A comparison of 0 is
// always met, which keeps rows that are figures only out of the notes.
bool Meets(double value, char comparison, double goal) {
  if (comparison == '<') return value <= goal;
  if (comparison == '>') return value >= goal;
  return true;
}

// The one place that sets the column widths, shared by headings and rows of both goal tables. A
// longer label is not cut but pushes its row to the right.
void PrintRow(const std::string& label, const std::string& measured, const std::string& goal,
              const std::string& verdict) {
  std::printf("  %-46s %14s  %-12s %s\n", label.c_str(), measured.c_str(), goal.c_str(),
              verdict.c_str());
}

// Prints the ratio table; the unmet or unmeasured goals go to `notes`.
void PrintRatios(const std::map<std::string, Run>& runs, std::vector<std::string>& notes) {
  PrintRow("ratio", "measured", "goal", "");
  for (const RatioGoal& goal : kRatioGoals) {
    const auto numerator = runs.find(goal.numerator);
    const auto denominator = runs.find(goal.denominator);
    if (numerator == runs.end() || denominator == runs.end()) {
      continue;  // that part was not run (a filter, or a benchmark not built yet)
    }
    const Run& a = numerator->second;
    const Run& b = denominator->second;
    // Must come before the division, since a failed run holds only zeros. When both runs failed,
    // the note carries the numerator's message.
    if (!a.error.empty() || !b.error.empty()) {
      PrintRow(goal.label, "error", GoalText(goal), "NOT MEASURED");
      notes.push_back(std::string(goal.label) + ": " + (a.error.empty() ? b.error : a.error));
      continue;
    }
    // The numerator is on top for both figures. Two tokens at 190 items per second against one at
    // 100 give 1.9, which meets a goal of at least 1.8.
    double value = goal.figure == Figure::kTime ? a.nanoseconds / b.nanoseconds
                                                : a.itemsPerSecond / b.itemsPerSecond;
    // Scaled before the comparison, because the goal is in the shown unit: 3,000 ns against
    // 1,000,000 ns is 0.003, compared and shown as 0.3 %.
    if (goal.shown == Shown::kPercent) value *= 100;
    // Compares the unrounded value, so 1.0204 against at most 1.02 prints as "1.020x" and is still
    // not met.
    const bool met = Meets(value, goal.comparison, goal.goal);
    PrintRow(goal.label, Format(value, goal.shown), GoalText(goal),
             goal.comparison == 0 ? "" : (met ? "met" : "NOT MET"));
    if (!met) {
      notes.push_back(std::string(goal.label) + ": " + Format(value, goal.shown) + ", goal " +
                      GoalText(goal));
    }
  }
}

// A file that cannot be opened gives an empty map, and PrintInstructions then reports each of its
// entries as not measured. When a name occurs twice, the later line counts.
std::map<std::string, double> ReadInstructionCounts(const std::string& path) {
  std::map<std::string, double> counts;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    // Only the first tab separates, so names may hold blanks, as "SignHash PSS (token)" does.
    counts[line.substr(0, tab)] = std::stod(line.substr(tab + 1));
  }
  return counts;
}

void PrintInstructions(const std::map<std::string, double>& counts,
                       std::vector<std::string>& notes) {
  std::printf("\n");
  PrintRow("instructions per call, outside the token", "measured", "goal", "");
  for (const InstructionGoal& goal : kInstructionGoals) {
    const auto count = counts.find(goal.entry);
    char goalText[32] = "(figure)";
    if (goal.goal > 0) std::snprintf(goalText, sizeof(goalText), "<= %.0f", goal.goal);
    // A negative count also stands for not measured. The test for the end must come first, as
    // there is no count to read behind it.
    if (count == counts.end() || count->second < 0) {
      PrintRow(goal.entry, "error", goalText, "NOT MEASURED");
      notes.push_back(std::string(goal.entry) + ": instructions not measured");
      continue;
    }
    char measured[32];
    std::snprintf(measured, sizeof(measured), "%.0f", count->second);
    const bool met = goal.goal == 0 || count->second <= goal.goal;
    PrintRow(goal.entry, measured, goalText, goal.goal == 0 ? "" : (met ? "met" : "NOT MET"));
    if (!met) {
      notes.push_back(std::string(goal.entry) + ": " + measured + " instructions, goal " +
                      goalText);
    }
  }
}

// Tries the largest unit first: 1,234,567 gives "1.235 ms", 1,500 gives "1.500 us" and 999 gives
// "999.0 ns".
std::string TimeText(double nanoseconds) {
  char text[32];
  if (nanoseconds >= 1e6) {
    std::snprintf(text, sizeof(text), "%.3f ms", nanoseconds / 1e6);
  } else if (nanoseconds >= 1e3) {
    std::snprintf(text, sizeof(text), "%.3f us", nanoseconds / 1e3);
  } else {
    std::snprintf(text, sizeof(text), "%.1f ns", nanoseconds);
  }
  return text;
}

// Lists every run, including those that no goal names, in the map's order by name rather than the
// order they ran in.
void PrintRawFigures(const std::map<std::string, Run>& runs) {
  std::printf("\n  %-52s %14s %12s %14s\n", "benchmark (median)", "time/iter", "iterations",
              "items/s");
  for (const auto& [name, run] : runs) {
    if (!run.error.empty()) {
      std::printf("  %-52s error: %s\n", name.c_str(), run.error.c_str());
      continue;
    }
    char items[32] = "";
    if (run.itemsPerSecond > 0) std::snprintf(items, sizeof(items), "%.4g", run.itemsPerSecond);
    std::printf("  %-52s %14s %12lld %14s\n", name.c_str(), TimeText(run.nanoseconds).c_str(),
                run.iterations, items);
  }
}

}  // namespace

// The status tells only whether the report could be made: 2 for a missing argument, 1 for
// unreadable results. A missed goal still ends in 0.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_report RESULTS.json [--instructions COUNTS.txt]\n";
    return 2;
  }
  std::string instructionsPath;
  // Starts behind the results file and stops one short of the end, so that a path always follows
  // the option. Other arguments are passed over.
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--instructions") instructionsPath = argv[i + 1];
  }
  json results;
  try {
    // A file that cannot be opened needs no test of its own: the parser finds no input and throws,
    // which ends in the same message.
    std::ifstream file(argv[1]);
    file >> results;
  } catch (const std::exception& error) {
    std::cerr << "bench_report: cannot read " << argv[1] << ": " << error.what() << "\n";
    return 1;
  }
  const std::map<std::string, Run> runs = ReadRuns(results);
  std::vector<std::string> notes;
  PrintRatios(runs, notes);
  if (!instructionsPath.empty()) PrintInstructions(ReadInstructionCounts(instructionsPath), notes);
  PrintRawFigures(runs);
  std::printf("\n");
  // Ratio rows that were skipped left no note, so this speaks only for the goals whose benchmarks
  // were in the results.
  if (notes.empty()) {
    std::printf("Every goal measured is met.\n");
  } else {
    std::printf("Goals not met or not measured:\n");
    for (const std::string& note : notes) std::printf("  - %s\n", note.c_str());
  }
  return 0;
}
