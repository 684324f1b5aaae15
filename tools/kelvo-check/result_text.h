// The check's results in words for people, the same in every output: the
// terminal, the HTML report, the JUnit file and the record's summary.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_RESULT_TEXT_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_RESULT_TEXT_H

#include "tools/kelvo-check/step_result.h"

#include <chrono>
#include <string>
#include <vector>

namespace kelvo_check {

// "late", "wrong", ...; "" for kNone.
const char* reasonWord(Reason reason);
// "owed", "confirmed", "differs"; "" for kNone.
const char* confirmationWord(Confirmation confirmation);
// As a record names it: "pass", "fail", "not-run", "skipped".
const char* outcomeWord(StepStatus status);
// "ok", "FAILED", "skipped", "not run", "interrupted"
const char* statusWord(StepStatus status);

// The verdict's lines: "46 of 52 steps passed (0 failed, 6 not run, 0
// skipped)" ("1 of 1 step passed ..."), "replies: 52 of 52 ok; pictures: 31
// to compare with the panel, not confirmed" (with --confirm: "pictures: 30
// confirmed, 1 differ, 0 owed"; no pictures part when no step drew), and one
// line per reason that failed a step ("replies late: 30 steps, 2.9-3.1 s").
std::string stepsLine(const CheckOutcome& outcome);
std::string repliesAndPicturesLine(const CheckOutcome& outcome);
std::vector<std::string> reasonLines(const CheckOutcome& outcome);

// A panel's headline: "PASSED, 50 of 52 steps passed (...) in 1885 ms",
// "ABORTED (the operator quit at step 3), ...", "COULD NOT RUN: why", and
// for a panel that sent nothing at all "FAILED: no answer from the display
// at all: check its power, the cable and 19200 8N1".
std::string headline(const CheckOutcome& outcome);
// What follows the headline: the steps' count where the headline does not
// give it, the replies and pictures, the reasons, the line and its traffic.
std::vector<std::string> summaryLines(const CheckOutcome& outcome);
// "; unit SN-0042, station line 2, operator A. N. Other", of those given;
// empty when none is.
std::string namesText(const std::string& unit, const std::string& station, const std::string& operatorName);
// The run's last line: one panel's headline, or the panels counted, with
// the names.
std::string lastLine(const RunOutcome& run);
// The panels of a run: "3 panels: 1 passed, 2 failed, 0 could not run",
// with ", 1 aborted" and ", 1 interrupted" where there are such.
std::string panelsLine(const std::vector<const CheckOutcome*>& panels);

// A reply's limit as it applies: "1000 ms", or with the reply's own line
// time after the query, "1004 ms (1000 ms after its own 4.7 ms on the
// line)".
std::string limitText(const ReplyCheck& check);

// The reason a step whose picture differs gives, with the operator's note.
std::string differsProblem(const std::string& note);

// "2027-01-03T17:32:32.123Z"
std::string isoTimeUtc(std::chrono::system_clock::time_point at);
// "41,213"
std::string groupedNumber(std::size_t n);
// Milliseconds, for people: "41 ms", "1.503 s".
std::string showDuration(Nanos duration);
// Whole milliseconds, the number alone: "41".
std::string wholeMs(Nanos duration);

}  // namespace kelvo_check

#endif
