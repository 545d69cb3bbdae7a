/*
 * Computes endpoint ids from the fixed namespace, the node's instance id and the flow alone, so
 * the device tree code can derive an id again whenever it must find, delete or check a record.
 * EndpointId puts the flow's prefix before the text of EndpointGuid. Changing the namespace or the
 * layout of the hashed name would change the ids and cut nodes off from their existing records.
 */
#include "reference/driver/endpoint_ids.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

#include "platform/core/text.h"
#include "reference/driver/device_names.h"

namespace vdm::vaudiod {

namespace {

// The namespace of the driver's endpoint GUIDs (random, fixed once).
constexpr std::array<std::uint8_t, 16> kEndpointNamespace = {0x5c, 0x1e, 0x8a, 0x47, 0x0d, 0x3b, 0x4e, 0x92,
                                                             0xa6, 0x71, 0x2f, 0xc4, 0x93, 0x58, 0xe0, 0x1b};

}  // namespace

// These words are also part of the hashed name, so changing one changes the ids.
std::string_view FlowName(Flow flow) { return flow == Flow::render ? "render" : "capture"; }

platform::Guid EndpointGuid(std::string_view instanceId, Flow flow) {
    // A version-5 (SHA-1, name-based) GUID of the namespace and "<INSTANCE ID>|<flow>".
    std::vector<std::uint8_t> input(kEndpointNamespace.begin(), kEndpointNamespace.end());
    // root\media\0000 and ROOT\MEDIA\0000 both give "ROOT\MEDIA\0000|render" for render.
    const std::string name = platform::AsciiUppercase(instanceId) + "|" + std::string(FlowName(flow));
    input.insert(input.end(), name.begin(), name.end());
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // SHA-1 yields 20 bytes, of which the GUID takes the first 16.
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 || length < 16) {
        throw std::runtime_error("SHA-1 is not available");
    }
    // Only the upper four bits change: 0xAB becomes 0x5B.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);  // version 5
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);  // RFC 4122 variant
    platform::Guid guid;
    // Highest byte first on any machine: 12 34 56 78 gives 0x12345678.
    guid.data1 = static_cast<std::uint32_t>(digest[0]) << 24 | static_cast<std::uint32_t>(digest[1]) << 16 |
                 static_cast<std::uint32_t>(digest[2]) << 8 | digest[3];
    guid.data2 = static_cast<std::uint16_t>(digest[4] << 8 | digest[5]);
    guid.data3 = static_cast<std::uint16_t>(digest[6] << 8 | digest[7]);
    std::copy(digest.begin() + 8, digest.begin() + 16, guid.data4.begin());
    return guid;
}

std::string EndpointId(std::string_view instanceId, Flow flow) {
    const std::string prefix = flow == Flow::render ? "{0.0.0.00000000}." : "{0.0.1.00000000}.";
    return prefix + platform::AsciiLowercase(platform::ToString(EndpointGuid(instanceId, flow)));
}

}  // namespace vdm::vaudiod
