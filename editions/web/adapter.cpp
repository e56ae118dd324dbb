// The web side of a machine: the plug-in's own two exports and its named settings, behind a few
// plain functions that yorl-machines.js calls. One WebAssembly module per machine, as one DLL per
// machine, so that each keeps its own valueText.
//
// A session is a machine driven as the host drives it, through the machine driver that every
// edition uses: a HostTiming of the session's own, host services whose ShowMessage keeps the text
// for the caller, and a block of samples in the module's memory that the caller fills, processes
// in place and reads back. Everything runs on the page's one thread (or its audio worklet's).
// Where the machine's edition record gives a channels form, two sessions' blocks can be played in
// one pass of it, with the bits of each session played alone.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "editions/common/machine_driver.h"
#if defined(YORL_WEB_EDITION_RECORD)
#include "editions/common/edition.h"
#endif
#include "frame/host_records.h"
#include "frame/machine_base.h"
#include "frame/named_setting.h"
#include "frame/typed_value.h"

extern "C" const yorl::MachineDescriptor* GetInfo();
extern "C" yorl::MachineBase* CreateMachine();

namespace yorl::web {

// The machine's table of named settings (written by CMake from the list of machines).
extern const NamedSettingsOfMachine& thisMachineSettings;

namespace {

constexpr int32_t BlockCapacity = 4096;

// Its storage comes from malloc and placement new, as a machine's does (CreateMachineOf): malloc
// gives a failed allocation back as null, which yorl_create hands on to the page, whereas operator
// new would throw std::bad_alloc through code built without exceptions.
struct Session {
  edition::MessageKeeper messages;
  edition::MachineSession machine;
  float block[BlockCapacity] = {};
};

// The machine's channels form, or null.
edition::ProcessChannelsFunction ChannelsForm() {
#if defined(YORL_WEB_EDITION_RECORD)
  return edition::thisEdition.processChannels;
#else
  return nullptr;
#endif
}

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
// Typed text read as a raw value of parameter `index`, as every edition reads it (frame/typed_value.h,
// a bare number in the unit the control shows): the caller writes the text's `length` bytes into
// yorl_parse_text() first. The raw value, or minus the problem (TypedProblem) where it is refused.
namespace {
char parseText[1024];
}  // namespace
YORL_WEB_EXPORT(yorl_parse_text) char* YorlParseText() { return parseText; }
YORL_WEB_EXPORT(yorl_parse_text_size) int32_t YorlParseTextSize() { return sizeof parseText; }
YORL_WEB_EXPORT(yorl_parse) double YorlParse(int32_t index, int32_t length, double sampleRate, int32_t samplesPerTick) {
  const yorl::MachineDescriptor& d = *GetInfo();
  if (index < 0 || index >= d.parameterCount || length < 0 || length > static_cast<int32_t>(sizeof parseText)) {
    return -static_cast<double>(yorl::TypedProblem::NotANumber);
  }
  const yorl::ParameterDescriptor& p = *d.parameters[index];
  const yorl::TypedValue v = yorl::ParseTypedValue(
      QuantityAt(index), static_cast<uint32_t>(p.minValue), static_cast<uint32_t>(p.maxValue),
      std::string_view(parseText, static_cast<size_t>(length)), yorl::BareNumber::InShownUnit,
      yorl::TimeBase{sampleRate, samplesPerTick, yorl::edition::TicksPerBeat});
  return v.problem == yorl::TypedProblem::None ? static_cast<double>(v.raw) : -static_cast<double>(v.problem);
}
// Raw value `raw`'s quantity in the unit its text does not show ("62.5 ms", "-6.0 dB"; "" for a
// coefficient), as the DAW editions show it beside the machine's text.
namespace {
char companionText[32];
}  // namespace
YORL_WEB_EXPORT(yorl_companion_text) const char* YorlCompanionText(int32_t index, uint32_t raw, double sampleRate,
                                                                   int32_t samplesPerTick) {
  companionText[0] = 0;
  if (const yorl::ParameterQuantity* q = QuantityAt(index)) {
    yorl::CompanionText(*q, raw, yorl::TimeBase{sampleRate, samplesPerTick, yorl::edition::TicksPerBeat}, companionText,
                        sizeof companionText);
  }
  return companionText;
}
YORL_WEB_EXPORT(yorl_block_capacity) int32_t YorlBlockCapacity() { return yorl::web::BlockCapacity; }

// A new session with its machine created, not yet initialised; null when either cannot be had.
YORL_WEB_EXPORT(yorl_create) Session* YorlCreate(int32_t samplesPerTick) {
  void* storage = std::malloc(sizeof(Session));
  if (storage == nullptr) return nullptr;
  auto* session = new (storage) Session;
  if (!session->machine.Begin(*GetInfo(), &CreateMachine, 1, &session->messages.services, samplesPerTick)) {
    session->~Session();
    std::free(session);
    return nullptr;
  }
  return session;
}
YORL_WEB_EXPORT(yorl_initialize) void YorlInitialize(Session* s) { s->machine.Initialize(); }
YORL_WEB_EXPORT(yorl_set_tick) void YorlSetTick(Session* s, int32_t samplesPerTick) {
  s->machine.SetSamplesPerTick(samplesPerTick);
}
// One field of the machine's value block: the caller writes every field, a value or its noValue,
// then applies. An index outside the descriptor's parameters writes nothing.
YORL_WEB_EXPORT(yorl_write_value) void YorlWriteValue(Session* s, int32_t index, uint32_t raw) {
  if (index >= 0 && index < s->machine.ParameterCount()) s->machine.WriteValue(index, raw);
}
YORL_WEB_EXPORT(yorl_apply) void YorlApply(Session* s) { s->machine.Apply(); }
YORL_WEB_EXPORT(yorl_block) float* YorlBlock(Session* s) { return s->block; }
// The first `count` samples of the block processed in place; true when output was written.
YORL_WEB_EXPORT(yorl_process) int32_t YorlProcess(Session* s, int32_t count, int32_t mode) {
  if (count < 1 || count > yorl::web::BlockCapacity) return 0;
  yorl::MachineBase* machine = s->machine.Machine(0);
  return machine->operations->ProcessBlock(machine, s->block, count, mode) ? 1 : 0;
}
YORL_WEB_EXPORT(yorl_has_channels_form) int32_t YorlHasChannelsForm() { return yorl::web::ChannelsForm() != nullptr ? 1 : 0; }
// The first `count` samples of the blocks of two sessions (not the same one) processed in place in
// one pass of the channels form, each as yorl_process would; 0 where there is no form.
YORL_WEB_EXPORT(yorl_process_pair) int32_t YorlProcessPair(Session* a, Session* b, int32_t count, int32_t mode) {
  const yorl::edition::ProcessChannelsFunction form = yorl::web::ChannelsForm();
  if (form == nullptr || a == b || count < 1 || count > yorl::web::BlockCapacity) return 0;
  yorl::MachineBase* machines[2] = {a->machine.Machine(0), b->machine.Machine(0)};
  float* samples[2] = {a->block, b->block};
  return form(machines, samples, 2, count, mode) ? 1 : 0;
}
YORL_WEB_EXPORT(yorl_text) const char* YorlText(Session* s, int32_t index) {
  yorl::MachineBase* machine = s->machine.Machine(0);
  return machine->operations->ParameterText(machine, index, 0);
}
// RunCommand, and the text it showed ("" when none).
YORL_WEB_EXPORT(yorl_command) const char* YorlCommand(Session* s, int32_t index) {
  yorl::MachineBase* machine = s->machine.Machine(0);
  s->messages.message = nullptr;
  machine->operations->RunCommand(machine, index);
  return s->messages.message != nullptr ? s->messages.message : "";
}
YORL_WEB_EXPORT(yorl_destroy) void YorlDestroy(Session* s) {
  s->~Session();
  std::free(s);
}
