// The constant records through which a plug-in describes its machine to the host.
//
// The host reads them and never writes them; they live from load to unload. Every field is
// 32 bits wide on the 32-bit target, and their order is the interface.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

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

// Where the host writes parameter `index` in the value block: directly behind the fields before it,
// each as wide as its type.
constexpr std::size_t ValueFieldOffset(const ParameterDescriptor* const* parameters, std::size_t index) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < index; ++i) offset += ParameterFieldWidth(parameters[i]->type);
  return offset;
}

// The bytes that `parameters`' fields take in the value block, padded at the end to the alignment
// `align` of the block.
template <std::size_t count>
constexpr std::size_t ValueBlockSize(const ParameterDescriptor* const (&parameters)[count], std::size_t align) {
  return (ValueFieldOffset(parameters, count) + align - 1) / align * align;
}

namespace value_block {

// The field that holds a parameter of `type`: its values are unsigned.
template <int32_t type>
using FieldType = std::conditional_t<ParameterFieldWidth(type) == 1, uint8_t, uint16_t>;

// Initialises a field of any type: counts the block's fields.
struct AnyField {
  template <class T>
  constexpr operator T() const { return T{}; }
};
template <std::size_t>
using AnyFieldAt = AnyField;

// Initialises a field of exactly parameter `index`'s type, and no other.
template <const auto& parameters, std::size_t index>
struct FieldFor {
  template <class T>
    requires std::is_same_v<T, FieldType<parameters[index]->type>>
  constexpr operator T() const { return T{}; }
};

// The block is an aggregate whose first fields are, in order, of the list's types...
template <class Block, const auto& parameters, std::size_t... index>
constexpr bool HasTheListsTypes(std::index_sequence<index...>) {
  return requires { Block{FieldFor<parameters, index>{}...}; };
}
// ...and it has no further field.
template <class Block, std::size_t... index>
constexpr bool HasMoreFields(std::index_sequence<index...>) {
  return requires { Block{AnyFieldAt<index>{}..., AnyField{}}; };
}

// Where each field of the block starts, found from a block whose bytes are numbered 1, 2, 3...:
// a field's first byte is its own offset plus one.
template <class Field>
constexpr std::size_t StartOf(const Field& field) {
  return std::bit_cast<std::array<unsigned char, sizeof(Field)>>(field)[0] - std::size_t{1};
}
template <class Block, std::size_t count>
constexpr std::array<std::size_t, count> FieldStarts() {
  static_assert(sizeof(Block) < 256 && count <= 16, "DescribeMachine checks value blocks of up to 16 fields");
  std::array<unsigned char, sizeof(Block)> numbered{};
  for (std::size_t i = 0; i < numbered.size(); ++i) numbered[i] = static_cast<unsigned char>(i + 1);
  const Block block = std::bit_cast<Block>(numbered);
  // A block's fields have no names here: structured bindings reach them, one arity at a time.
  if constexpr (count == 0) {
    return {};
  } else if constexpr (count == 1) {
    const auto& [a] = block;
    return {StartOf(a)};
  } else if constexpr (count == 2) {
    const auto& [a, b] = block;
    return {StartOf(a), StartOf(b)};
  } else if constexpr (count == 3) {
    const auto& [a, b, c] = block;
    return {StartOf(a), StartOf(b), StartOf(c)};
  } else if constexpr (count == 4) {
    const auto& [a, b, c, d] = block;
    return {StartOf(a), StartOf(b), StartOf(c), StartOf(d)};
  } else if constexpr (count == 5) {
    const auto& [a, b, c, d, e] = block;
    return {StartOf(a), StartOf(b), StartOf(c), StartOf(d), StartOf(e)};
  } else if constexpr (count == 6) {
    const auto& [a, b, c, d, e, f] = block;
    return {StartOf(a), StartOf(b), StartOf(c), StartOf(d), StartOf(e), StartOf(f)};
  } else if constexpr (count == 7) {
    const auto& [a, b, c, d, e, f, g] = block;
    return {StartOf(a), StartOf(b), StartOf(c), StartOf(d), StartOf(e), StartOf(f), StartOf(g)};
  } else if constexpr (count == 8) {
    const auto& [a, b, c, d, e, f, g, h] = block;
    return {StartOf(a), StartOf(b), StartOf(c), StartOf(d), StartOf(e), StartOf(f), StartOf(g), StartOf(h)};
  } else if constexpr (count == 9) {
    const auto& [a, b, c, d, e, f, g, h, i] = block;
    return {StartOf(a), StartOf(b), StartOf(c), StartOf(d), StartOf(e), StartOf(f), StartOf(g), StartOf(h),
            StartOf(i)};
  } else if constexpr (count == 10) {
    const auto& [a, b, c, d, e, f, g, h, i, j] = block;
    return {StartOf(a), StartOf(b), StartOf(c), StartOf(d), StartOf(e), StartOf(f), StartOf(g), StartOf(h),
            StartOf(i), StartOf(j)};
  } else if constexpr (count == 11) {
    const auto& [a, b, c, d, e, f, g, h, i, j, k] = block;
    return {StartOf(a), StartOf(b), StartOf(c), StartOf(d), StartOf(e), StartOf(f), StartOf(g), StartOf(h),
            StartOf(i), StartOf(j), StartOf(k)};
  } else if constexpr (count == 12) {
    const auto& [a, b, c, d, e, f, g, h, i, j, k, l] = block;
    return {StartOf(a), StartOf(b), StartOf(c), StartOf(d), StartOf(e), StartOf(f), StartOf(g), StartOf(h),
            StartOf(i), StartOf(j), StartOf(k), StartOf(l)};
  } else if constexpr (count == 13) {
    const auto& [a, b, c, d, e, f, g, h, i, j, k, l, m] = block;
    return {StartOf(a), StartOf(b), StartOf(c), StartOf(d), StartOf(e), StartOf(f), StartOf(g), StartOf(h),
            StartOf(i), StartOf(j), StartOf(k), StartOf(l), StartOf(m)};
  } else if constexpr (count == 14) {
    const auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, n] = block;
    return {StartOf(a), StartOf(b), StartOf(c), StartOf(d), StartOf(e), StartOf(f), StartOf(g), StartOf(h),
            StartOf(i), StartOf(j), StartOf(k), StartOf(l), StartOf(m), StartOf(n)};
  } else if constexpr (count == 15) {
    const auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, n, o] = block;
    return {StartOf(a), StartOf(b), StartOf(c), StartOf(d), StartOf(e), StartOf(f), StartOf(g), StartOf(h),
            StartOf(i), StartOf(j), StartOf(k), StartOf(l), StartOf(m), StartOf(n), StartOf(o)};
  } else {
    const auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p] = block;
    return {StartOf(a), StartOf(b), StartOf(c), StartOf(d), StartOf(e), StartOf(f), StartOf(g), StartOf(h),
            StartOf(i), StartOf(j), StartOf(k), StartOf(l), StartOf(m), StartOf(n), StartOf(o), StartOf(p)};
  }
}

// Every field starts where the host writes its parameter.
template <class Block, const auto& parameters>
constexpr bool FieldsStartWhereTheHostWrites() {
  constexpr std::size_t count = std::size(parameters);
  constexpr std::array<std::size_t, count> starts = FieldStarts<Block, count>();
  for (std::size_t i = 0; i < count; ++i) {
    if (starts[i] != ValueFieldOffset(parameters, i)) return false;
  }
  return true;
}

// Checks `Block` against the list, field by field, each with its own message; true when it holds
// exactly the list's fields, in order, each of its parameter's type and where the host writes it.
template <class Block, const auto& parameters>
constexpr bool CheckLayout() {
  constexpr auto fields = std::make_index_sequence<std::size(parameters)>{};
  constexpr bool listsTypes = HasTheListsTypes<Block, parameters>(fields);
  static_assert(listsTypes,
                "the value block's fields are not, in order, those of the parameter list: a plain struct with "
                "one field per parameter, uint8_t for a byte and uint16_t for a word");
  constexpr bool noMoreFields = !HasMoreFields<Block>(fields);
  static_assert(noMoreFields, "the value block has more fields than the parameter list");
  if constexpr (listsTypes && noMoreFields) {
    static_assert(FieldsStartWhereTheHostWrites<Block, parameters>(),
                  "a field of the value block does not start where the host writes it, directly behind the "
                  "field before (a word behind an odd number of bytes needs a packed block)");
    static_assert(ValueBlockSize(parameters, alignof(Block)) == sizeof(Block),
                  "the value block is larger than its fields");
  }
  return true;
}

}  // namespace value_block

// A machine's descriptor from its identity and its parameter list (a constexpr array of pointers to
// constexpr parameters): the parameter count is the list's, and the value block `ValueBlock` must hold
// exactly the list's fields, in its order, each of its parameter's type and at the offset where the
// host writes it, so that a block that does not match its list does not compile.
template <class ValueBlock, const auto& parameters>
constexpr MachineDescriptor DescribeMachine(const MachineIdentity& identity) {
  static_assert(value_block::CheckLayout<ValueBlock, parameters>());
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
