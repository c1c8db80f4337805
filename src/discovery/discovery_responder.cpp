#include "discovery/discovery_responder.h"

namespace lf {

// Placeholder until the responder exists.
void discovery_responder(std::vector<uint8_t>) {}

}  // namespace lf
