// What validate_record.py finds in a kelvo-check record that it checked
// against the record's schema: its KEY=VALUE lines, with "status" (0 when
// the record is valid) and "output" (all it printed).
#ifndef ZADEVAZAD_TESTS_CHECK_RECORD_FACTS_H
#define ZADEVAZAD_TESTS_CHECK_RECORD_FACTS_H

#include "tests/view/view_test_support.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace check_test {

inline std::map<std::string, std::string> recordFacts(const std::filesystem::path& file) {
    const auto run =
        view_test::runToEnd({PYTHON3_BIN, VALIDATE_RECORD, RECORD_SCHEMA, file.string()}, std::chrono::seconds(30));
    std::map<std::string, std::string> facts;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    facts["status"] = std::to_string(run.status);
    facts["output"] = run.output;
    return facts;
}

}  // namespace check_test

#endif
