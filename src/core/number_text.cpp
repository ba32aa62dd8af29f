/*
 * Raises the precision until the text parses back to v, or up to 17 digits for NaN.
 */
#include "core/number_text.h"

#include <limits>
#include <locale>
#include <sstream>

std::string qelNumberText(double v) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  std::istringstream in;
  in.imbue(std::locale::classic());
  for (int p = 1;; p++) {
    out.str("");
    out.precision(p);
    out << v;
    double back = 0.0;
    // Drops the eofbit of the last read, which would fail the next.
    in.clear();
    in.str(out.str());
    if ((in >> back && back == v) || p >= std::numeric_limits<double>::max_digits10) {
      return out.str();
    }
  }
}
