// The constant records through which a plug-in describes its machine to the host.
//
// The host reads them and never writes them; they live from load to unload. Every field is
// 32 bits wide on the 32-bit target, and their order is the interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "abi.h"

namespace yorl {

// `ParameterDescriptor::type`: the width of the parameter's field in the value block.
enum ParameterType : int32_t {
  ParameterTypeByte = 2,  // one byte, 0..255
  ParameterTypeWord = 3,  // two bytes, 0..65535
};

inline constexpr int32_t MachineKindEffect = 2;
inline constexpr int32_t MachineInterfaceVersion = 12;
inline constexpr uint32_t ParameterFlagsDefault = 2;

struct ParameterDescriptor {
  int32_t type;             // ParameterType
  const char* name;
  const char* description;
  int32_t minValue;
  int32_t maxValue;
  int32_t noValue;          // in the value block: "this parameter does not change"
  uint32_t flags;           // host-defined
  int32_t defaultValue;     // for the host
};

struct MachineDescriptor {
  int32_t kind;
  int32_t interfaceVersion;
  uint32_t reservedA;
  uint32_t reservedB;
  uint32_t reservedC;
  int32_t parameterCount;
  uint32_t reservedD;
  const ParameterDescriptor* const* parameters;  // parameterCount entries, in index order
  int32_t extraCount;
  const void* extraList;
  const char* name;
  const char* shortName;
  const char* author;
  const char* commands;  // command names, or null when the machine has none
};

// Width in bytes of a parameter's field in the value block.
constexpr int ParameterFieldWidth(int32_t type) { return type == ParameterTypeByte ? 1 : 2; }

// What names a machine, written once: its descriptor takes it (DescribeMachine) and so do its named
// settings (frame/named_setting.h), which hosts of our own find by that name.
struct MachineIdentity {
  const char* name;
  const char* shortName;
  const char* author;
  const char* commands = nullptr;  // command names, or null when the machine has none
};

// The bytes that `parameters`' fields take in the value block, one after the other, each as wide as
// its type, padded at the end to the alignment `align` of the block.
template <std::size_t count>
constexpr std::size_t ValueBlockSize(const ParameterDescriptor* const (&parameters)[count], std::size_t align) {
  std::size_t size = 0;
  for (const ParameterDescriptor* parameter : parameters) size += ParameterFieldWidth(parameter->type);
  return (size + align - 1) / align * align;
}

// A machine's descriptor from its identity and its parameter list (a constexpr array of pointers to
// constexpr parameters): the parameter count is the list's, and the value block `ValueBlock` must hold
// exactly the list's fields, so that a parameter added to one and not the other does not compile.
template <class ValueBlock, const auto& parameters>
constexpr MachineDescriptor DescribeMachine(const MachineIdentity& identity) {
  static_assert(ValueBlockSize(parameters, alignof(ValueBlock)) == sizeof(ValueBlock),
                "the value block does not hold exactly the fields of the parameter list");
  return {MachineKindEffect,
          MachineInterfaceVersion,
          0,
          0,
          0,
          static_cast<int32_t>(std::size(parameters)),
          0,
          parameters,
          0,
          nullptr,
          identity.name,
          identity.shortName,
          identity.author,
          identity.commands};
}

#if YORL_TARGET_X86_32
static_assert(sizeof(ParameterDescriptor) == 32);
static_assert(offsetof(ParameterDescriptor, type) == 0);
static_assert(offsetof(ParameterDescriptor, name) == 4);
static_assert(offsetof(ParameterDescriptor, description) == 8);
static_assert(offsetof(ParameterDescriptor, minValue) == 12);
static_assert(offsetof(ParameterDescriptor, maxValue) == 16);
static_assert(offsetof(ParameterDescriptor, noValue) == 20);
static_assert(offsetof(ParameterDescriptor, flags) == 24);
static_assert(offsetof(ParameterDescriptor, defaultValue) == 28);

static_assert(sizeof(MachineDescriptor) == 56);
static_assert(offsetof(MachineDescriptor, kind) == 0);
static_assert(offsetof(MachineDescriptor, interfaceVersion) == 4);
static_assert(offsetof(MachineDescriptor, reservedA) == 8);
static_assert(offsetof(MachineDescriptor, reservedB) == 12);
static_assert(offsetof(MachineDescriptor, reservedC) == 16);
static_assert(offsetof(MachineDescriptor, parameterCount) == 20);
static_assert(offsetof(MachineDescriptor, reservedD) == 24);
static_assert(offsetof(MachineDescriptor, parameters) == 28);
static_assert(offsetof(MachineDescriptor, extraCount) == 32);
static_assert(offsetof(MachineDescriptor, extraList) == 36);
static_assert(offsetof(MachineDescriptor, name) == 40);
static_assert(offsetof(MachineDescriptor, shortName) == 44);
static_assert(offsetof(MachineDescriptor, author) == 48);
static_assert(offsetof(MachineDescriptor, commands) == 52);
#endif

struct MachineBase;

// The plug-in's two exports, plain functions without arguments.
using GetInfoFunction = const MachineDescriptor* (*)();
using CreateMachineFunction = MachineBase* (*)();

}  // namespace yorl
