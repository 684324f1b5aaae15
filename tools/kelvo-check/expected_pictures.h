// The pictures that the panel should show after the steps of a run that
// draw: the built-in display's screen after each, the cursor in its lit
// phase, as the steps' bytes leave it (the screen does not depend on when
// they came).  Each is a PNG of its own for the report's folder, at 1:1 in
// the panel's colours (two bits a pixel: about a kilobyte), named by the
// step's number and id, so that a folder of them sorts in the plan's order
// and a picture can be opened, diffed or attached on its own.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_EXPECTED_PICTURES_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_EXPECTED_PICTURES_H

#include "tools/kelvo-check/steps.h"

#include <string>
#include <vector>

namespace kelvo_check {

struct ExpectedPicture {
    int number = 0;    // the step's, in the plan
    std::string file;  // "15-graphics.line-replace.png"
    std::string png;
};

// "15-graphics.line-replace.png", "02-text.font-0.png"
std::string pictureFileName(const Step& step);

// One for each step of `steps` (a run's, in order) that draws.
std::vector<ExpectedPicture> expectedPictures(const std::vector<Step>& steps);

// The picture of step `number`, or null.
const ExpectedPicture* pictureOf(const std::vector<ExpectedPicture>& pictures, int number);

}  // namespace kelvo_check

#endif
