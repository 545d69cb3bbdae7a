/*
 * Implements the endpoint classes over registry keys. Enumerate walks the subkeys of the records
 * key once and keeps the ids whose State reads as active; Count and Item then work on that list.
 * Item hands out an endpoint that carries just its id, so each later step builds the record's path
 * again and opens it anew. Opening for writing yields a property store that holds the open key,
 * and SetString writes through it. Registry statuses become HRESULTs on the way out.
 */
#include "platform/devices/audio_endpoints.h"

#include <cstddef>
#include <vector>

#include "platform/devices/standin/wire_protocol.h"
#include "platform/registry/registry.h"
#include "platform/core/system_error.h"

namespace vdm::platform {
namespace {

// Where the reference driver keeps its endpoint records, below the device tree.
constexpr const char* kEndpointRecordsKey = "SWD\\MMDEVAPI";
constexpr const char* kStateValue = "State";
constexpr const char* kDescriptionValue = "DeviceDesc";
// DEVICE_STATE_ACTIVE.
constexpr std::uint32_t kEndpointActive = 1;
// Longer than any key name (256 units) with its null.
constexpr std::uint32_t kEndpointNameCapacity = 300;

// PKEY_Device_DeviceDesc: the one property a record keeps.
constexpr EndpointPropertyKey kDescriptionProperty{
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 2};

// Builds the records' path relative to the local machine root; callers append a backslash and an
// id to reach one record.
std::string RecordsPath() { return std::string(stand_in::kEnumKey) + "\\" + kEndpointRecordsKey; }

// Reads State from the subkey `id` of the open records key. A value that is missing, of another
// type or not four bytes long makes the endpoint inactive rather than an error, so one malformed
// record can not fail the enumeration.
bool IsActive(const RegistryKey& records, const std::string& id) {
    std::uint32_t type = 0;
    std::vector<std::byte> data;
    if (ReadValue(records, id, kStateValue, kRrfRtDword, type, data) != kErrorSuccess || data.size() != 4) return false;
    std::uint32_t state = 0;
    // Assembles the number with the lowest byte first, whatever the machine's byte order: 01 00 00
    // 00 gives 1 and counts as active, 00 01 00 00 gives 256 and does not.
    for (std::size_t index = 0; index < 4; ++index) state |= std::to_integer<std::uint32_t>(data[index]) << (8 * index);
    return state == kEndpointActive;
}

}  // namespace

ComApartment::ComApartment(ComApartment&& other) noexcept : entered_(other.entered_) { other.entered_ = false; }
ComApartment& ComApartment::operator=(ComApartment&& other) noexcept {
    entered_ = other.entered_;
    other.entered_ = false;
    return *this;
}
ComApartment::~ComApartment() = default;

// The flag is set for parity with the Windows class; nothing here has to be undone when the object
// goes.
std::expected<ComApartment, HResult> ComApartment::Enter() {
    ComApartment apartment;
    apartment.entered_ = true;
    return apartment;
}

// The open key lives as long as the store, so several SetString calls share one opening.
struct EndpointPropertyStore::State {
    RegistryKey record;
};

struct AudioEndpoint::State {
    std::string id;
};

// A snapshot: indexes stay stable for the object's life, even if records come or go in the
// registry.
struct ActiveAudioEndpoints::State {
    std::vector<std::string> ids;  // the records that were active when enumerated
};

EndpointPropertyStore::EndpointPropertyStore(std::unique_ptr<State> state) : state_(std::move(state)) {}
EndpointPropertyStore::EndpointPropertyStore(EndpointPropertyStore&&) noexcept = default;
EndpointPropertyStore& EndpointPropertyStore::operator=(EndpointPropertyStore&&) noexcept = default;
// Defined after State because unique_ptr needs the complete type to delete it. A moved-from object
// holds a null state, so its other methods must not be called.
EndpointPropertyStore::~EndpointPropertyStore() = default;

// Both failures are reported as setValue; the buildValue step does not occur here.
std::expected<void, PropertyWriteFailure> EndpointPropertyStore::SetString(const EndpointPropertyKey& key,
                                                                          std::string_view text) {
    // Format id and property id must both match, since one format id can cover many properties.
    if (key.formatId != kDescriptionProperty.formatId || key.propertyId != kDescriptionProperty.propertyId) {
        return std::unexpected(PropertyWriteFailure{PropertyWriteFailure::Step::setValue, kHResultNotImplemented});
    }
    const SystemError status = state_->record.SetValue(kDescriptionValue, kRegSz, TextValueData(text));
    if (status != kErrorSuccess) {
        return std::unexpected(PropertyWriteFailure{PropertyWriteFailure::Step::setValue, HResultFromSystemError(status)});
    }
    return {};
}

AudioEndpoint::AudioEndpoint(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioEndpoint::AudioEndpoint(AudioEndpoint&&) noexcept = default;
AudioEndpoint& AudioEndpoint::operator=(AudioEndpoint&&) noexcept = default;
AudioEndpoint::~AudioEndpoint() = default;

// Asks for the right to set values at opening, so a caller without it fails here and not at the
// first write. The key is opened straight into the new store's state, which is dropped if that
// fails.
std::expected<EndpointPropertyStore, HResult> AudioEndpoint::OpenPropertyStoreForWriting() const {
    auto store = std::make_unique<EndpointPropertyStore::State>();
    const SystemError status = RegistryKey::Root(RegistryHive::localMachine)
                                      .Open(RecordsPath() + "\\" + state_->id, kKeyQueryValue | kKeySetValue,
                                            store->record);
    // Status 5, access denied, becomes 0x80070005, which equals kHResultAccessDenied.
    if (status != kErrorSuccess) return std::unexpected(HResultFromSystemError(status));
    return EndpointPropertyStore(std::move(store));
}

std::expected<std::string, HResult> AudioEndpoint::Id() const { return state_->id; }

ActiveAudioEndpoints::ActiveAudioEndpoints(std::unique_ptr<State> state) : state_(std::move(state)) {}
ActiveAudioEndpoints::ActiveAudioEndpoints(ActiveAudioEndpoints&&) noexcept = default;
ActiveAudioEndpoints& ActiveAudioEndpoints::operator=(ActiveAudioEndpoints&&) noexcept = default;
ActiveAudioEndpoints::~ActiveAudioEndpoints() = default;

// Runs in two stages: open the records key, then filter its subkeys. The result may be empty and
// still be a success.
std::expected<ActiveAudioEndpoints, HResult> ActiveAudioEndpoints::Enumerate() {
    auto state = std::make_unique<State>();
    RegistryKey records;
    const SystemError status =
        RegistryKey::Root(RegistryHive::localMachine).Open(RecordsPath(), kKeyRead, records);
    // No driver ever published an endpoint: the collection is empty, as on a machine without any.
    if (status == kErrorFileNotFound) return ActiveAudioEndpoints(std::move(state));
    if (status != kErrorSuccess) return std::unexpected(HResultFromSystemError(status));
    std::string id;
    // Indexes count all subkeys, active or not, so `index` advances for skipped records too. The
    // first status other than success ends the walk.
    for (std::uint32_t index = 0; records.EnumKey(index, kEndpointNameCapacity, id) == kErrorSuccess; ++index) {
        if (IsActive(records, id)) state->ids.push_back(id);
    }
    return ActiveAudioEndpoints(std::move(state));
}

std::expected<std::uint32_t, HResult> ActiveAudioEndpoints::Count() const {
    return static_cast<std::uint32_t>(state_->ids.size());
}

// The record is opened merely to prove that it still exists; the key closes on return. State is
// not read again, so an endpoint that turned inactive after the enumeration is still handed out.
std::expected<AudioEndpoint, HResult> ActiveAudioEndpoints::Item(std::uint32_t index) const {
    // With two ids, indexes 0 and 1 pass and 2 is refused; an empty list refuses every index.
    if (index >= state_->ids.size()) return std::unexpected(kHResultInvalidArgument);
    RegistryKey record;
    const SystemError status =
        RegistryKey::Root(RegistryHive::localMachine).Open(RecordsPath() + "\\" + state_->ids[index], kKeyRead, record);
    if (status != kErrorSuccess) return std::unexpected(HResultFromSystemError(status));
    auto endpoint = std::make_unique<AudioEndpoint::State>();
    endpoint->id = state_->ids[index];
    return AudioEndpoint(std::move(endpoint));
}

}  // namespace vdm::platform
