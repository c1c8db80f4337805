#pragma once

namespace lf {

// Raises the soft limit of open descriptors to the hard one, so that connections do not run
// the process out of descriptors at the usual 1,024.
void raise_open_file_limit();

}  // namespace lf
