/*
 * Registers FileTestEnvironment globally, so its temporary HOME and XDG folders exist before any
 * test runs.
 */
#include "file_test_env.h"

namespace {
[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new lf::test::FileTestEnvironment);
}
