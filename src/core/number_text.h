// Numbers as messages show them.
#ifndef VORN_CORE_NUMBER_TEXT_H
#define VORN_CORE_NUMBER_TEXT_H

#include <string>

// The shortest text, in the classic locale, that reads back as v, so that two
// values a message compares never look alike ("1e+300", "0.1", "nan").
std::string qelNumberText(double v);

#endif
