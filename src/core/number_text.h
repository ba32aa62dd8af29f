// Numbers as messages show them (internal to the library).
#ifndef VORN_CORE_NUMBER_TEXT_H
#define VORN_CORE_NUMBER_TEXT_H

#include <string>

namespace qel_core {

// The shortest text that reads back as v, so that two values that a message
// compares never look alike.
std::string numberText(double v);

}  // namespace qel_core

#endif
