// Value blocks against their parameter lists, one case a compile (compile_test.py): the blocks that
// match their list compile, and each that does not fails with the message that names its fault.
#include <cstdint>

#include "frame/machine_descriptor.h"

namespace yorl {
namespace {

constexpr MachineIdentity identity{"Fixture", "Fixture", "Yorl"};
constexpr ParameterDescriptor word = {ParameterTypeWord, "w", "a word", 0, 65534, 65535, ParameterFlagsDefault, 0};
constexpr ParameterDescriptor byte = {ParameterTypeByte, "b", "a byte", 0, 254, 255, ParameterFlagsDefault, 0};

constexpr const ParameterDescriptor* wordThenByte[] = {&word, &byte};
constexpr const ParameterDescriptor* byteThenWord[] = {&byte, &word};
constexpr const ParameterDescriptor* oneWord[] = {&word};

#if defined(MATCHING)
// A word and a byte behind it; a byte and a word directly behind it, which only a packed block holds.
struct WordThenByte {
  uint16_t w;
  uint8_t b;
};
struct [[gnu::packed]] PackedByteThenWord {
  uint8_t b;
  uint16_t w;
};
constexpr MachineDescriptor a = DescribeMachine<WordThenByte, wordThenByte>(identity);
constexpr MachineDescriptor b = DescribeMachine<PackedByteThenWord, byteThenWord>(identity);
static_assert(a.parameterCount == 2 && b.parameterCount == 2);
#elif defined(WORD_AT_AN_EVEN_OFFSET)
// The same size as the list's fields, but the word starts at byte 2 where the host writes byte 1.
struct Block {
  uint8_t b;
  uint16_t w;
};
constexpr MachineDescriptor d = DescribeMachine<Block, byteThenWord>(identity);
#elif defined(FIELDS_SWAPPED)
struct Block {
  uint8_t b;
  uint16_t w;
};
constexpr MachineDescriptor d = DescribeMachine<Block, wordThenByte>(identity);
#elif defined(WORD_FOR_A_BYTE)
struct Block {
  uint16_t w;
  uint16_t b;
};
constexpr MachineDescriptor d = DescribeMachine<Block, wordThenByte>(identity);
#elif defined(SIGNED_WORD)
struct Block {
  int16_t w;
};
constexpr MachineDescriptor d = DescribeMachine<Block, oneWord>(identity);
#elif defined(EXTRA_FIELD)
struct Block {
  uint16_t w;
  uint8_t spare;
};
constexpr MachineDescriptor d = DescribeMachine<Block, oneWord>(identity);
#endif

}  // namespace
}  // namespace yorl
