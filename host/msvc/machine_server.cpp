/*
 * Loads a machine DLL, keeps its exports and an encoded copy of its first descriptor, and drives
 * machines through the Msvc call functions, which fill in `stackDelta`. Load has to return Loaded
 * before the descriptor or the exports are used, as later calls do not check them. Each
 * MachineServer lends its machine the timing and services records it holds, so it must outlive the
 * machine's use of them. Texts travel from the machine through those services to the sink.
 */
#include "host/msvc/machine_server.h"

#include <cstring>

#include "host/msvc/msvc_caller.h"
#include "host/wire/descriptor_codec.h"
#include "host/probes/in_process/allocation.h"
#include "host/probes/in_process/calls.h"
#include "host/windows_text/win32_error_text.h"

namespace yorl::msvc {

wire::LoadStatus LibraryServer::Load(const std::wstring& path, std::string* reason) {
  module_ = LoadLibraryW(path.c_str());
  if (module_ == nullptr) {
    *reason = windows_text::Win32ErrorText(GetLastError(), "the DLL");
    return wire::LoadStatus::LoadFailed;
  }
  getInfo_ = reinterpret_cast<GetInfoFunction>(reinterpret_cast<void*>(GetProcAddress(module_, "GetInfo")));
  createMachine_ =
      reinterpret_cast<CreateMachineFunction>(reinterpret_cast<void*>(GetProcAddress(module_, "CreateMachine")));
  if (getInfo_ == nullptr) return wire::LoadStatus::NoGetInfo;
  if (createMachine_ == nullptr) return wire::LoadStatus::NoCreateMachine;
  firstDescriptor_ = getInfo_();
  if (firstDescriptor_ == nullptr) return wire::LoadStatus::NoDescriptor;
  // Keeps the contents as they were at load, since the pointer alone would not show a descriptor
  // changed in place.
  wire::Encode(*firstDescriptor_, firstWords_);
  return wire::LoadStatus::Loaded;
}

bool LibraryServer::GetInfoGivesSameDescriptor() const {
  return wire::SameDescriptor(getInfo_(), firstDescriptor_, firstWords_);
}

bool LibraryServer::AttachAllocationProbe(std::string* error) const {
  return probes::in_process::allocation::AttachToModule(module_, "the DLL", error);
}

bool LibraryServer::AttachCallProbe(std::string* error) const {
  return probes::in_process::calls::AttachToModule(module_, "the DLL", error);
}

const HostServicesOperations MachineServer::servicesOperations = {nullptr, nullptr, &MachineServer::ShowMessage};

void YORL_THISCALL MachineServer::ShowMessage(HostServices* self, const char* text) {
  // `self` is the `services_` member that the constructor handed to the machine, so the cast
  // reaches the sink stored with it. A null text is shown as an empty one.
  static_cast<Services*>(self)->sink->Show(text != nullptr ? text : "");
}

MachineServer::MachineServer(LibraryServer& library, MachineBase* machine, int32_t samplesPerTick,
                             MessageSink& messages)
    : library_(library), machine_(machine) {
  timing_.samplesPerTick = samplesPerTick;
  services_.operations = &servicesOperations;
  services_.sink = &messages;
  machine_->timing = &timing_;
  machine_->services = &services_;
}

void MachineServer::WriteValues(const void* values, uint32_t bytes) {
  // A machine without a value block is left alone. Otherwise `bytes` must fit its block, whose
  // size is not known here.
  if (machine_->values == nullptr) return;
  // A value block is a few bytes, written before every ApplyParameters: copied here rather than
  // through a call into the C runtime.
  auto* to = static_cast<volatile unsigned char*>(machine_->values);
  const auto* from = static_cast<const unsigned char*>(values);
  // The volatile destination keeps the compiler from turning this loop into a memcpy call.
  for (uint32_t i = 0; i < bytes; ++i) to[i] = from[i];
}

void MachineServer::Initialize(uint32_t hostValue, int* stackDelta) { MsvcInitialize(machine_, hostValue, stackDelta); }

void MachineServer::ApplyParameters(int* stackDelta) { MsvcApplyParameters(machine_, stackDelta); }

bool MachineServer::ProcessBlock(float* samples, int32_t count, int32_t mode, int* stackDelta) {
  return MsvcProcessBlock(machine_, samples, count, mode, stackDelta) != 0;
}

void MachineServer::RunCommand(int32_t commandIndex, int* stackDelta) {
  MsvcRunCommand(machine_, commandIndex, stackDelta);
}

bool MachineServer::ParameterText(int32_t parameterIndex, int32_t value, unsigned char (&shown)[wire::ValueTextBytes],
                                  bool* anyShown, int* stackDelta) {
  const char* text = MsvcParameterText(machine_, parameterIndex, value, stackDelta);
  // A null answer leaves the earlier text noted, so `shown` can still be filled while the method
  // returns false.
  if (text != nullptr) library_.NoteText(text);
  *anyShown = false;
  if (const char* last = library_.lastText()) {
    // Up to its terminating zero only: a shorter text may end where readable memory ends.
    uint32_t n = 0;
    while (n < wire::ValueTextBytes && (shown[n] = static_cast<unsigned char>(last[n])) != 0) ++n;
    // For "abc", n stops at 3 and bytes 3 to 15 are cleared. A text of 16 or more characters fills
    // `shown` and leaves it without a terminating zero.
    if (n < wire::ValueTextBytes) std::memset(shown + n, 0, wire::ValueTextBytes - n);
    *anyShown = true;
  }
  return text != nullptr;
}

uint32_t MachineServer::CallHostHook(int32_t entry, const uint32_t (&arguments)[4], int* stackDelta) {
  unsigned words[4] = {arguments[0], arguments[1], arguments[2], arguments[3]};
  return MsvcCallHostHook(machine_, entry, words, stackDelta);
}

void MachineServer::Destroy(int* stackDelta) {
  MsvcDelete(machine_, stackDelta);
  // The other calls use this pointer, so none may follow. This class has no destructor that
  // deletes the machine, so its owner has to call Destroy.
  machine_ = nullptr;
}

}  // namespace yorl::msvc
