#pragma once
// The file session with a chosen desktop shell (tests pass a recording one).

#include <string>

#include "platform/desktop_shell.h"
#include "protocol/byte_stream.h"
#include "store/shared_state.h"

namespace lf {

Result<void> run_file_session(ByteStream& stream, SharedState& shared, const std::string& phone_name,
                              platform::DesktopShell& shell);

}  // namespace lf
