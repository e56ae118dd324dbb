// The web side of a machine: the plug-in's own two exports and its named settings, behind a few
// plain functions that yorl-machines.js calls. One WebAssembly module per machine, as one DLL per
// machine, so that each keeps its own valueText.
//
// A session is a machine driven as the host drives it: a HostTiming of the session's own, host
// services whose ShowMessage keeps the text for the caller, and a block of samples in the module's
// memory that the caller fills, processes in place and reads back.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "frame/host_records.h"
#include "frame/machine_base.h"
#include "frame/named_setting.h"

extern "C" const yorl::MachineDescriptor* GetInfo();
extern "C" yorl::MachineBase* CreateMachine();

namespace yorl::web {

// The machine's table of named settings (written by CMake from the list of machines).
extern const NamedSettingsOfMachine& thisMachineSettings;

namespace {

constexpr int32_t BlockCapacity = 4096;

struct Session {
  HostServices services;  // first, so that ShowMessage finds its session
  HostTiming timing{};
  MachineBase* machine = nullptr;
  const char* message = "";
  float block[BlockCapacity] = {};
};

void YORL_THISCALL KeepMessage(HostServices* services, const char* text) {
  reinterpret_cast<Session*>(services)->message = text != nullptr ? text : "";
}
const HostServicesOperations servicesOperations = {nullptr, nullptr, &KeepMessage};

}  // namespace
}  // namespace yorl::web

#define YORL_WEB_EXPORT(name) extern "C" __attribute__((export_name(#name)))

using yorl::web::Session;

YORL_WEB_EXPORT(yorl_descriptor) const yorl::MachineDescriptor* YorlDescriptor() { return GetInfo(); }
YORL_WEB_EXPORT(yorl_settings) const yorl::NamedSetting* YorlSettings() {
  return yorl::web::thisMachineSettings.settings.data();
}
YORL_WEB_EXPORT(yorl_setting_count) int32_t YorlSettingCount() {
  return static_cast<int32_t>(yorl::web::thisMachineSettings.settings.size());
}
YORL_WEB_EXPORT(yorl_setting_size) int32_t YorlSettingSize() { return sizeof(yorl::NamedSetting); }
// The parameters' quantities (frame/parameter_quantity.h), field by field, so that the page converts
// as the machine does: quantity = (raw - offset) * scale, truncated toward zero where it says so.
namespace {
const yorl::ParameterQuantity* QuantityAt(int32_t index) {
  const auto& quantities = yorl::web::thisMachineSettings.quantities;
  return index >= 0 && static_cast<size_t>(index) < quantities.size() ? &quantities[static_cast<size_t>(index)] : nullptr;
}
}  // namespace
YORL_WEB_EXPORT(yorl_quantity_count) int32_t YorlQuantityCount() {
  return static_cast<int32_t>(yorl::web::thisMachineSettings.quantities.size());
}
YORL_WEB_EXPORT(yorl_quantity_kind) int32_t YorlQuantityKind(int32_t i) {
  const auto* q = QuantityAt(i);
  return q == nullptr ? -1 : static_cast<int32_t>(q->kind);
}
YORL_WEB_EXPORT(yorl_quantity_offset) double YorlQuantityOffset(int32_t i) { return QuantityAt(i) ? QuantityAt(i)->offset : 0; }
YORL_WEB_EXPORT(yorl_quantity_scale) double YorlQuantityScale(int32_t i) { return QuantityAt(i) ? QuantityAt(i)->scale : 0; }
YORL_WEB_EXPORT(yorl_quantity_truncates) int32_t YorlQuantityTruncates(int32_t i) {
  return QuantityAt(i) && QuantityAt(i)->rounding == yorl::QuantityRounding::TowardZero ? 1 : 0;
}
YORL_WEB_EXPORT(yorl_quantity_symbol) const char* YorlQuantitySymbol(int32_t i) { return QuantityAt(i) ? QuantityAt(i)->symbol : nullptr; }
YORL_WEB_EXPORT(yorl_quantity_meaning) const char* YorlQuantityMeaning(int32_t i) {
  return QuantityAt(i) ? QuantityAt(i)->meaning : nullptr;
}
YORL_WEB_EXPORT(yorl_block_capacity) int32_t YorlBlockCapacity() { return yorl::web::BlockCapacity; }

// A new session with its machine created, not yet initialised; null when either cannot be had.
YORL_WEB_EXPORT(yorl_create) Session* YorlCreate(int32_t samplesPerTick) {
  void* storage = std::malloc(sizeof(Session));
  if (storage == nullptr) return nullptr;
  auto* session = new (storage) Session{{&yorl::web::servicesOperations}};
  session->machine = CreateMachine();
  if (session->machine == nullptr) {
    std::free(session);
    return nullptr;
  }
  session->timing.samplesPerTick = samplesPerTick < 1 ? 1 : samplesPerTick;
  session->machine->timing = &session->timing;
  session->machine->services = &session->services;
  return session;
}
YORL_WEB_EXPORT(yorl_initialize) void YorlInitialize(Session* s) { s->machine->operations->Initialize(s->machine, 0); }
YORL_WEB_EXPORT(yorl_set_tick) void YorlSetTick(Session* s, int32_t samplesPerTick) {
  s->timing.samplesPerTick = samplesPerTick < 1 ? 1 : samplesPerTick;
}
// The machine's value block: the caller writes every field, a value or its noValue, then applies.
YORL_WEB_EXPORT(yorl_values) void* YorlValues(Session* s) { return s->machine->values; }
YORL_WEB_EXPORT(yorl_apply) void YorlApply(Session* s) { s->machine->operations->ApplyParameters(s->machine); }
YORL_WEB_EXPORT(yorl_block) float* YorlBlock(Session* s) { return s->block; }
// The first `count` samples of the block processed in place; true when output was written.
YORL_WEB_EXPORT(yorl_process) int32_t YorlProcess(Session* s, int32_t count, int32_t mode) {
  if (count < 1 || count > yorl::web::BlockCapacity) return 0;
  return s->machine->operations->ProcessBlock(s->machine, s->block, count, mode) ? 1 : 0;
}
YORL_WEB_EXPORT(yorl_text) const char* YorlText(Session* s, int32_t index) {
  return s->machine->operations->ParameterText(s->machine, index, 0);
}
// RunCommand, and the text it showed ("" when none).
YORL_WEB_EXPORT(yorl_command) const char* YorlCommand(Session* s, int32_t index) {
  s->message = "";
  s->machine->operations->RunCommand(s->machine, index);
  return s->message;
}
YORL_WEB_EXPORT(yorl_destroy) void YorlDestroy(Session* s) {
  s->machine->operations->Destroy(s->machine, yorl::DestroyFreeStorage);
  std::free(s);
}
