#include "net/connection_context.h"

#include <gtest/gtest.h>

#include <vector>

#include "input/input_state.h"
#include "platform/recording_input.h"
#include "protocol/frame.h"

namespace lf {
namespace {

TEST(ConnectionContext, ReleasesHeldInputOnceWhenTheConnectionEnds) {
  RecordingInput rec;
  {
    ConnectionContext context;
    context.input = make_input_state(rec);
    inject_input(context.input, MessageKind::Key, std::vector<uint8_t>{22, 0, 1});  // shift down
    inject_input(context.input, MessageKind::MouseButton, std::vector<uint8_t>{0, 1});
    rec.calls.clear();
    context.release();
    EXPECT_EQ(rec.calls.size(), 2u);  // the button up, then the key up
    EXPECT_FALSE(context.input);
    rec.calls.clear();
    context.input = make_input_state(rec);
    inject_input(context.input, MessageKind::Key, std::vector<uint8_t>{22, 0, 1});
    rec.calls.clear();
  }
  // Leaving scope lets go of what was pressed since the last release.
  ASSERT_EQ(rec.calls.size(), 1u);
  ASSERT_EQ(rec.calls[0].size(), 1u);
  EXPECT_EQ(rec.calls[0][0].ki.vk, 0x10);
  EXPECT_TRUE(rec.calls[0][0].ki.flags & KeyFlag::KeyUp);
}

}  // namespace
}  // namespace lf
