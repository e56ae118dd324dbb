// IEditController, IUnitInfo and IProcessContextRequirements of the Effect (effect.h): the
// parameters with the machine's texts both ways, the named settings as the root unit's program
// list, and the tempo asked of the host for the texts in ticks. [main-thread]
#include <cstring>

#include "editions/vst3/com.h"

namespace yorl::vst3 {

// Sorts a host's parameter id into the three cases the functions below branch on. The program
// list's id counts only while HasPrograms() holds, so a ProgramList target always has a setting to
// index; without that test the lookups in thisEdition.settings would need their own.
IdTarget TargetOfId(v3_param_id id) {
  const int index = edition::ParameterIndexOfId(id);
  if (index >= 0) return {IdTarget::MachineParameter, index};
  if (id == ProgramParameterId && HasPrograms()) return {IdTarget::ProgramList, 0};
  return {IdTarget::Nothing, 0};
}

// Rounds to the nearest program. With 5 settings last is 4, so 0.6 gives 2.4 + 0.5 = 2.9, cut to
// 2, and 0.65 gives 3.1, cut to 3. It needs at least one setting: with none, last would be -1.
int ProgramOfNormalized(double normalized) {
  const int last = SettingCount() - 1;
  // The negated test also catches NaN, which would pass a plain `normalized < 0.0` and reach the
  // cast, where its conversion to int is undefined.
  if (!(normalized >= 0.0)) return 0;
  if (normalized >= 1.0) return last;
  return static_cast<int>(normalized * last + 0.5);
}

namespace {

// A UTF-16 text as ASCII; false when it holds anything else or does not fit.
bool AsciiOf(const int16_t* text, char* out, size_t capacity) {
  size_t i = 0;
  for (; text[i] != 0; ++i) {
    // One place is kept for the terminator, so a capacity of 64 takes 63 characters. The units are
    // signed, so those from 0x8000 up arrive as negative numbers. On false, out is left without a
    // terminator and must not be read.
    if (i + 1 >= capacity || text[i] < 0 || text[i] > 0x7e) return false;
    out[i] = static_cast<char>(text[i]);
  }
  out[i] = '\0';
  return true;
}

// The inverse of ProgramOfNormalized: program 2 of 5 gives 2 / 4 = 0.5, which rounds back to 2. A
// single setting gives 0.0 instead of dividing by zero.
double NormalizedOfProgram(int program) {
  return SettingCount() > 1 ? static_cast<double>(program) / (SettingCount() - 1) : 0.0;
}

// --- IEditController ------------------------------------------------------------------------------

// In a single component the component's state is the controller's: it reads the instance's values.
v3_result V3_API SetComponentState(void* self, v3_bstream**) {
  TakeValues(FromController(self));
  return V3_OK;
}

// The controller keeps nothing of its own: the component's state holds every value.
v3_result V3_API ControllerSetState(void*, v3_bstream**) { return V3_OK; }
v3_result V3_API ControllerGetState(void*, v3_bstream**) { return V3_OK; }

// The program list takes the index after the last machine parameter; GetParameterInfo relies on
// that order.
int32_t V3_API GetParameterCount(void*) { return ParameterCount() + (HasPrograms() ? 1 : 0); }

v3_result V3_API GetParameterInfo(void*, int32_t index, v3_param_info* info) {
  if (info == nullptr || index < 0 || index >= GetParameterCount(nullptr)) return V3_INVALID_ARG;
  // Fields not set below stay zero, among them the program list's default value, which therefore
  // means the first setting.
  std::memset(info, 0, sizeof *info);
  if (index < ParameterCount()) {
    const ParameterDescriptor& p = Parameter(index);
    info->param_id = edition::ParameterId(index);
    edition::CopyBounded(info->title, p.name);
    edition::CopyBounded(info->short_title, p.name);
    // Steps are counted between values, not the values themselves; likewise 5 named settings below
    // give a step count of 4.
    info->step_count = edition::StepCount(index);
    info->default_normalised_value = edition::NormalizedFromRaw(static_cast<uint32_t>(p.defaultValue), index);
    info->flags = V3_PARAM_CAN_AUTOMATE;
  } else {
    info->param_id = ProgramParameterId;
    edition::CopyBounded(info->title, "Named setting");
    edition::CopyBounded(info->short_title, "Setting");
    info->step_count = SettingCount() - 1;
    info->flags = V3_PARAM_IS_LIST | V3_PARAM_PROGRAM_CHANGE;
  }
  info->unit_id = 0;
  return V3_OK;
}

v3_result V3_API GetParameterStringForValue(void* self, v3_param_id id, double normalized, v3_str_128 output) {
  const IdTarget target = TargetOfId(id);
  if (target.kind == IdTarget::Nothing || output == nullptr) return V3_INVALID_ARG;
  if (target.kind == IdTarget::ProgramList) {
    // The capacity comes from the type: output is a pointer here, so sizeof output would give the
    // size of a pointer.
    edition::CopyBounded(output, sizeof(v3_str_128) / sizeof(output[0]),
                         thisEdition.settings[ProgramOfNormalized(normalized)].name);
    return V3_OK;
  }
  char text[sizeof(v3_str_128) / sizeof(output[0])];
  // The text is made from the raw value, so a position between two steps reads as the step it
  // converts to.
  FromController(self).instance.Text(target.index, edition::RawFromNormalized(normalized, target.index), text,
                                     sizeof text);
  // text has one byte for each UTF-16 unit of output, so sizeof text is also output's capacity in
  // units.
  edition::CopyBounded(output, sizeof text, text);
  return V3_OK;
}

v3_result V3_API GetParameterValueForString(void* self, v3_param_id id, int16_t* input, double* output) {
  const IdTarget target = TargetOfId(id);
  char text[64];
  // AsciiOf comes last because it reads input, which must first be known not to be null.
  if (target.kind == IdTarget::Nothing || input == nullptr || output == nullptr || !AsciiOf(input, text, sizeof text)) {
    return V3_INVALID_ARG;
  }
  if (target.kind == IdTarget::ProgramList) {
    for (int s = 0; s < SettingCount(); ++s) {
      // The match is exact, case included, and the first of two equal names wins.
      if (std::strcmp(thisEdition.settings[s].name, text) == 0) {
        *output = NormalizedOfProgram(s);
        return V3_OK;
      }
    }
    return V3_FALSE;
  }
  uint32_t raw = 0;
  if (!FromController(self).instance.Parse(target.index, text, &raw)) return V3_FALSE;
  *output = edition::NormalizedFromRaw(raw, target.index);
  return V3_OK;
}

double V3_API NormalizedToPlain(void*, v3_param_id id, double normalized) {
  const IdTarget target = TargetOfId(id);
  if (target.kind == IdTarget::ProgramList) return ProgramOfNormalized(normalized);
  if (target.kind == IdTarget::Nothing) return normalized;
  return edition::RawFromNormalized(normalized, target.index);
}

double V3_API PlainToNormalized(void*, v3_param_id id, double plain) {
  const IdTarget target = TargetOfId(id);
  if (target.kind == IdTarget::ProgramList) {
    // A plain value here is a program's index. NaN, zero and negative values give the first
    // program, and a lone setting never reaches the division.
    if (SettingCount() <= 1 || !(plain > 0.0)) return 0.0;
    return plain >= SettingCount() - 1 ? 1.0 : plain / (SettingCount() - 1);
  }
  if (target.kind == IdTarget::Nothing) return plain;
  const int index = target.index;
  const ParameterDescriptor& p = Parameter(index);
  // This must come before the upper limit, since NaN would pass that comparison unchanged.
  if (!(plain >= p.minValue)) plain = p.minValue;  // NaN too
  if (plain > p.maxValue) plain = p.maxValue;
  // With a minimum of 10 and 20 steps, plain 15 gives 5 / 20 = 0.25. A parameter without steps
  // gives 0.0 rather than a division by zero.
  return edition::StepCount(index) > 0 ? (plain - p.minValue) / edition::StepCount(index) : 0.0;
}

double V3_API GetParameterNormalized(void* self, v3_param_id id) {
  Effect& e = FromController(self);
  const IdTarget target = TargetOfId(id);
  if (target.kind == IdTarget::ProgramList) return NormalizedOfProgram(e.program);
  return target.kind == IdTarget::MachineParameter ? e.controllerValue[target.index] : 0.0;
}

v3_result V3_API SetParameterNormalized(void* self, v3_param_id id, double normalized) {
  Effect& e = FromController(self);
  const IdTarget target = TargetOfId(id);
  if (target.kind == IdTarget::Nothing) return V3_INVALID_ARG;
  if (target.kind == IdTarget::MachineParameter) {
    const int index = target.index;
    // The way through the raw value and back stores the position of an actual step, so a later
    // read may differ slightly from what the host set. Only the controller's copy changes here;
    // the machines get their values from the changes handed to Process.
    e.controllerValue[index] = edition::NormalizedFromRaw(edition::RawFromNormalized(normalized, index), index);
    return V3_OK;
  }
  // A program sets every parameter. The host learns the values from the block that applies it
  // (its output changes): some hosts hold a lock around this call that a restart would wait for.
  e.program = ProgramOfNormalized(normalized);
  const NamedSetting& setting = thisEdition.settings[e.program];
  // These are the same setting values that Changes gives the machines for this program, so both
  // sides agree; earlier edits in controllerValue are overwritten.
  for (int i = 0; i < ParameterCount(); ++i) e.controllerValue[i] = edition::NormalizedFromRaw(setting.values[i], i);
  return V3_OK;
}

v3_result V3_API SetComponentHandler(void* self, v3_component_handler** handler) {
  // SetHandler takes its reference to the new handler before dropping the old one, so setting the
  // same handler again cannot release it in between. Null just lets go of the old one.
  SetHandler(FromController(self), handler);
  return V3_OK;
}

v3_plugin_view** V3_API CreateView(void* self, const char* name) {
  if (name == nullptr || std::strcmp(name, "editor") != 0) return nullptr;
#if YORL_VST3_EDITOR
  return CreateEditorView(FromController(self));
#else
  (void)self;
  return nullptr;  // a machine without a skin has no editor
#endif
}

// --- IUnitInfo: the root unit with the named settings as its program list ---------------------------

int32_t V3_API GetUnitCount(void*) { return 1; }

v3_result V3_API GetUnitInfo(void*, int32_t index, v3_unit_info* info) {
  if (index != 0 || info == nullptr) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  info->id = 0;
  info->parent_unit_id = -1;
  edition::CopyBounded(info->name, thisIdentity.pluginName);
  // The id must be the one GetProgramListInfo reports, as it ties the list to this unit; -1 means
  // no list.
  info->program_list_id = HasPrograms() ? ProgramListId : -1;
  return V3_OK;
}

int32_t V3_API GetProgramListCount(void*) { return HasPrograms() ? 1 : 0; }

v3_result V3_API GetProgramListInfo(void*, int32_t index, v3_program_list_info* info) {
  if (index != 0 || !HasPrograms() || info == nullptr) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  info->id = ProgramListId;
  edition::CopyBounded(info->name, "Named settings");
  info->programCount = SettingCount();
  return V3_OK;
}

v3_result V3_API GetProgramName(void*, int32_t listId, int32_t index, v3_str_128 name) {
  // With no settings every index fails this test, even under the right list id.
  if (listId != ProgramListId || index < 0 || index >= SettingCount() || name == nullptr) return V3_INVALID_ARG;
  edition::CopyBounded(name, sizeof(v3_str_128) / sizeof(name[0]), thisEdition.settings[index].name);
  return V3_OK;
}

v3_result V3_API GetProgramInfo(void*, int32_t, int32_t, const char*, v3_str_128) { return V3_FALSE; }
v3_result V3_API HasProgramPitchNames(void*, int32_t, int32_t) { return V3_FALSE; }
v3_result V3_API GetProgramPitchName(void*, int32_t, int32_t, int16_t, v3_str_128) { return V3_FALSE; }
int32_t V3_API GetSelectedUnit(void*) { return 0; }
v3_result V3_API SelectUnit(void*, int32_t id) { return id == 0 ? V3_OK : V3_INVALID_ARG; }
v3_result V3_API GetUnitByBus(void*, int32_t, int32_t, int32_t, int32_t, int32_t* unit) {
  if (unit == nullptr) return V3_INVALID_ARG;
  *unit = 0;
  return V3_OK;
}
v3_result V3_API SetUnitProgramData(void*, int32_t, int32_t, v3_bstream**) { return V3_NOT_IMPLEMENTED; }

// --- IProcessContextRequirements: the tempo, for the texts in ticks ---------------------------------

uint32_t V3_API GetProcessContextRequirements(void*) { return V3_PROCESS_CTX_NEED_TEMPO; }

}  // namespace

// Hosts call these by position, so the order must follow the interface's declaration.
// NormalizedToPlain and PlainToNormalized share a signature: swapped, they would still compile.
// FromController must match the Effect slot that holds this table, because it subtracts that
// slot's offset to find the object.
const v3_edit_controller_cpp controllerTable = {
    YORL_FUNKNOWN(FromController),
    {&Initialize<FromController>, &Terminate<FromController>},
    {&SetComponentState, &ControllerSetState, &ControllerGetState, &GetParameterCount, &GetParameterInfo,
     &GetParameterStringForValue, &GetParameterValueForString, &NormalizedToPlain, &PlainToNormalized,
     &GetParameterNormalized, &SetParameterNormalized, &SetComponentHandler, &CreateView},
};

const v3_unit_information_cpp unitInfoTable = {
    YORL_FUNKNOWN(FromUnitInfo),
    {&GetUnitCount, &GetUnitInfo, &GetProgramListCount, &GetProgramListInfo, &GetProgramName, &GetProgramInfo,
     &HasProgramPitchNames, &GetProgramPitchName, &GetSelectedUnit, &SelectUnit, &GetUnitByBus, &SetUnitProgramData},
};

// The host's answer to this request arrives in Process, which passes the tempo to the instance
// only when the context marks it valid.
const v3_process_context_requirements_cpp contextRequirementsTable = {
    YORL_FUNKNOWN(FromContext),
    {&GetProcessContextRequirements},
};

}  // namespace yorl::vst3
