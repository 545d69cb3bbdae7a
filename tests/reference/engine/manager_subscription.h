// What the manager's page subscribes to over the engine's WebSocket, other engines' plugins
// included: the request the web tests and the WebSocket bench send.
#pragma once

namespace vdm::refengine::test {

inline constexpr const char* kManagerSubscription =
    R"({"change":{"processorname":null,"settings":{"general":{"operate":null}},"presetinfo":{"name":null},)"
    R"("vu":{"in":{"standby":null,"vu":{"pk":null,"hold":null,"vu":null}},"out":{"vu":{"pk":null,"hold":null,"vu":null}}},)"
    R"("stream":{"vu":{"settings":{"general":{"led":null}}}},"kantar":{"vu":{"settings":{"wm":{"error":null,)"
    R"("cur_channel":null,"status":null}}}}}})";

}  // namespace vdm::refengine::test
