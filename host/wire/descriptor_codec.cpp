#include "host/wire/descriptor_codec.h"

#include <cstring>

namespace yorl::wire {
namespace {

constexpr uint32_t NullText = 0xffffffff;

// Each field of a descriptor, in the order it crosses. `Io` is the Encoder (on a const
// descriptor) or the Decoder (on the copy it fills in).
template <class Io, class Parameter>
void TransferParameter(Io& io, Parameter& p) {
  io.Number(p.type);
  io.Text(p.name);
  io.Text(p.description);
  io.Number(p.minValue);
  io.Number(p.maxValue);
  io.Number(p.noValue);
  io.Number(p.flags);
  io.Number(p.defaultValue);
}

template <class Io, class Descriptor>
void TransferDescriptor(Io& io, Descriptor& d) {
  io.Number(d.kind);
  io.Number(d.interfaceVersion);
  io.Number(d.reservedA);
  io.Number(d.reservedB);
  io.Number(d.reservedC);
  io.Number(d.parameterCount);
  io.Number(d.reservedD);
  io.Parameters(d);
  io.Number(d.extraCount);
  io.Address(d.extraList);
  io.Text(d.name);
  io.Text(d.shortName);
  io.Text(d.author);
  io.Text(d.commands);
}

class Encoder {
 public:
  explicit Encoder(std::vector<uint32_t>& words) : words_(words) {}

  template <class Field>
  void Number(const Field& field) {
    words_.push_back(static_cast<uint32_t>(field));
  }
  void Address(const void* address) { words_.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address))); }
  void Text(const char* text) {
    if (text == nullptr) {
      words_.push_back(NullText);
      return;
    }
    uint32_t length = 0;
    while (length < TextLimit && text[length] != 0) ++length;
    words_.push_back(length);
    std::size_t start = words_.size();
    words_.resize(start + (length + 3) / 4, 0);
    std::memcpy(words_.data() + start, text, length);
  }
  // The entries are read only when the count is one a host takes and the list is there.
  void Parameters(const MachineDescriptor& d) {
    words_.push_back(d.parameters != nullptr ? 1 : 0);
    bool usable = d.parameterCount >= 0 && d.parameterCount <= MaximumParameters &&
                  (d.parameterCount == 0 || d.parameters != nullptr);
    int32_t count = usable ? d.parameterCount : 0;
    words_.push_back(static_cast<uint32_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      const ParameterDescriptor* p = d.parameters[i];
      words_.push_back(p != nullptr ? 1 : 0);
      if (p != nullptr) TransferParameter(*this, *p);
    }
  }

 private:
  std::vector<uint32_t>& words_;
};

}  // namespace

class Decoder {
 public:
  Decoder(const uint32_t* words, std::size_t count, DecodedDescriptor& into)
      : words_(words), count_(count), into_(into) {}
  bool ok() const { return ok_; }

  template <class Field>
  void Number(Field& field) {
    field = static_cast<Field>(Word());
  }
  void Address(const void*& address) { address = reinterpret_cast<const void*>(static_cast<uintptr_t>(Word())); }
  void Text(const char*& text) {
    text = nullptr;
    uint32_t length = Word();
    if (!ok_ || length == NullText) return;
    std::size_t wordsLong = (length + 3) / 4;
    if (length > TextLimit || wordsLong > count_ - at_) {
      ok_ = false;
      return;
    }
    into_.texts_.emplace_back(reinterpret_cast<const char*>(words_ + at_), length);
    at_ += wordsLong;
    text = into_.texts_.back().c_str();
  }
  void Parameters(MachineDescriptor& d) {
    bool listThere = Word() != 0;
    uint32_t count = Word();
    // Each entry takes at least a word, so a larger count is a descriptor cut short; and the
    // entries are those the encoder sends for the descriptor's own count, or the words are not
    // the encoder's (the plug-in's code can write over the channel): a host indexes the list by
    // parameterCount.
    const bool usable = d.parameterCount >= 0 && d.parameterCount <= MaximumParameters &&
                        (d.parameterCount == 0 || listThere);
    if (count > count_ - at_ || count != static_cast<uint32_t>(usable ? d.parameterCount : 0)) {
      ok_ = false;
      return;
    }
    for (uint32_t i = 0; ok_ && i < count; ++i) {
      if (Word() == 0) {
        into_.list_.push_back(nullptr);
        continue;
      }
      ParameterDescriptor& p = into_.parameters_.emplace_back();
      TransferParameter(*this, p);
      into_.list_.push_back(&p);
    }
    into_.list_.push_back(nullptr);  // so that an empty list still has an address
    d.parameters = listThere ? into_.list_.data() : nullptr;
  }

 private:
  uint32_t Word() {
    if (at_ >= count_) {
      ok_ = false;
      return 0;
    }
    return words_[at_++];
  }

  const uint32_t* words_;
  std::size_t count_;
  std::size_t at_ = 0;
  bool ok_ = true;
  DecodedDescriptor& into_;
};

void Encode(const MachineDescriptor& descriptor, std::vector<uint32_t>& words) {
  Encoder encoder(words);
  TransferDescriptor(encoder, descriptor);
}

bool DecodedDescriptor::Decode(const uint32_t* words, std::size_t count) {
  descriptor_ = MachineDescriptor{};
  parameters_.clear();
  list_.clear();
  texts_.clear();
  Decoder decoder(words, count, *this);
  TransferDescriptor(decoder, descriptor_);
  return decoder.ok();
}

bool SameDescriptor(const MachineDescriptor* again, const MachineDescriptor* first,
                    const std::vector<uint32_t>& firstWords) {
  if (again != first) return false;
  std::vector<uint32_t> words;
  Encode(*again, words);
  return words == firstWords;
}

}  // namespace yorl::wire
