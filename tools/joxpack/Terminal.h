// The terminal standard error goes to, as far as the commands care.
#pragma once

namespace joxpack {

struct Terminal {
  bool errIsTerminal = false;  // progress goes to err only then
};

}  // namespace joxpack
