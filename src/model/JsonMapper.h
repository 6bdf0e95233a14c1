#pragma once

// The one JSON mapper of the engine. Every response class declares its fields once
// with NUNTIO_FIELDS; MapJson fills any such class from a JSON object text by the
// mapping rule:
// - members are matched to fields by name without regard to ASCII letter case;
//   members without a field are ignored (but must still be valid JSON);
// - a text field takes a string, or the text of a number as written; an object or
//   array given to a text field is ignored;
// - a Boolean takes true/false; integer (32-bit) and real fields take numbers;
// - a text list takes an array of strings (numbers give their text, null an empty
//   entry); an object field takes an object, for which a new object of the field's
//   class is created and filled by the same rule; an object array takes an array of
//   objects (null elements are left out, so arrays never hold null);
// - null clears the field (empty text, false, 0, no object, empty array);
// - any other mismatch is a mapping error: filling stops there, the fields filled so
//   far keep their values, and the rest of the text is still checked for validity.
// A text that is not valid JSON (UTF-8, nothing after the value, nesting at most
// kMaxDepth levels) leaves every field at its initial value.

#include "model/Fields.h"

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace nuntio::json {

// Deepest nesting of objects and arrays accepted; deeper texts count as invalid.
inline constexpr int kMaxDepth = 256;

enum class TMapStatus : std::uint8_t {
  Mapped,        // valid JSON object, every member mapped
  InvalidJson,   // not valid JSON; nothing was filled
  MappingError,  // valid JSON, but a value did not fit its field (or not an object)
};

struct TMapOutcome final {
  TMapStatus FStatus = TMapStatus::InvalidJson;
  QString FError;  // the mapping error's message, names the member and the class
};

enum class TFieldKind : std::uint8_t {
  Text,
  Utf8Text,
  Boolean,
  Real,
  Integer,
  TextList,
  Object,
  ObjectArray
};

struct TClassInfo;

// One mapped field, type-erased so that the parser side needs no class templates.
struct TFieldInfo final {
  std::string FName;       // as declared
  std::string FLowerName;  // ASCII lower case, for matching
  TFieldKind FKind = TFieldKind::Text;
  void* (*FAddress)(void* PObject) = nullptr;            // the member inside the object
  void (*FClear)(void* PMember) = nullptr;               // back to the initial value
  void* (*FNewObject)(void* PMember) = nullptr;          // Object: replace by a new object
  void* (*FAppendObject)(void* PMember) = nullptr;       // ObjectArray: append a new object
  const TClassInfo& (*FElementInfo)() = nullptr;         // Object, ObjectArray
  std::size_t (*FCount)(const void* PMember) = nullptr;  // ObjectArray
  const void* (*FElement)(const void* PMember, std::size_t) = nullptr;  // ObjectArray
  const void* (*FObject)(const void* PMember) = nullptr;                // Object
};

// The field table of one class, with a case-insensitive index.
struct TClassInfo final {
  const char* FName = "";
  std::vector<TFieldInfo> FFields;
  std::vector<std::int16_t> FSlots;  // open addressing over FFields, -1 = free

  // Index of the field named `PName` (any letter case), or -1; `PHash` is
  // Hash(PName, PLength).
  int Find(const char* PName, std::size_t PLength) const {
    return Find(PName, PLength, Hash(PName, PLength));
  }
  int Find(const char* PName, std::size_t PLength, std::uint32_t PHash) const;
  // Blind to ASCII letter case.
  static std::uint32_t Hash(const char* PText, std::size_t PLength);
  // Adds a field; a field whose lower-case name is taken replaces the earlier one.
  void Add(TFieldInfo PField);
  void BuildIndex();
};

// Fills the object at `PTarget`, described by `PInfo`, from the UTF-8 JSON text. The text
// is read once from front to back, in place; beyond the objects it fills, the mapping
// needs no memory that grows with the text.
TMapOutcome MapJsonErased(void* PTarget, const TClassInfo& PInfo, const QByteArray& PText);
// The same, reusing the text's buffer: every field of UTF-8 bytes (Utf8Text) taken from a
// JSON string is decoded where the string stands and shares the buffer instead of being
// copied, so a JSON text carried in a string (tens of MB in a large answer) is never held
// twice. The text then holds those strings decoded in place, no longer its JSON. A text
// held elsewhere too (shared) is left as it is and mapped as by MapJsonErased.
TMapOutcome MapJsonReusing(void* PTarget, const TClassInfo& PInfo, QByteArray& PText);
// Resets every mapped field of the object to its initial value.
void ClearFields(void* PTarget, const TClassInfo& PInfo);
// Writes the mapped fields as a compact JSON object, under their declared names;
// with `PIgnoreEmpty`, empty texts and empty arrays (and absent objects) are left out.
QByteArray ToJsonErased(const void* PSource, const TClassInfo& PInfo, bool PIgnoreEmpty);

namespace detail {

template <class T>
struct TIsUniquePtr : std::false_type {};
template <class T>
struct TIsUniquePtr<std::unique_ptr<T>> : std::true_type {
  using Element = T;
};
template <class T>
struct TIsObjectArray : std::false_type {};
template <class T>
struct TIsObjectArray<TObjectArray<T>> : std::true_type {
  using Element = T;
};
template <class>
inline constexpr bool kAlwaysFalse = false;

std::string LowerAscii(const char* PName);

// How the escapes of a long string (a JSON text carried in a string) are decoded: a
// step per escape, eight bytes packed at a time, or 64 bytes compressed at a time. The
// mapper takes the widest the processor offers; a test narrows it to cover the others.
enum class TStringDecoder : std::uint8_t { Plain, Shuffle, Compress };
TStringDecoder StringDecoder();
// Takes `PWidest`, or the widest below it that the processor offers, which it returns.
TStringDecoder CapStringDecoder(TStringDecoder PWidest);

}  // namespace detail

template <class T>
const TClassInfo& ClassInfoOf();

namespace detail {

template <class T, auto PMember>
void AddField(TClassInfo& PInfo, const char* PName) {
  using M = std::remove_cvref_t<decltype(std::declval<T&>().*PMember)>;
  TFieldInfo LField;
  LField.FName = PName;
  LField.FLowerName = LowerAscii(PName);
  LField.FAddress = [](void* PObject) -> void* { return &(static_cast<T*>(PObject)->*PMember); };
  LField.FClear = [](void* PValue) { *static_cast<M*>(PValue) = M{}; };
  if constexpr (std::is_same_v<M, QString>) {
    LField.FKind = TFieldKind::Text;
  } else if constexpr (std::is_same_v<M, QByteArray>) {
    LField.FKind = TFieldKind::Utf8Text;
  } else if constexpr (std::is_same_v<M, bool>) {
    LField.FKind = TFieldKind::Boolean;
  } else if constexpr (std::is_same_v<M, double>) {
    LField.FKind = TFieldKind::Real;
  } else if constexpr (std::is_same_v<M, int>) {
    LField.FKind = TFieldKind::Integer;
  } else if constexpr (std::is_same_v<M, QStringList>) {
    LField.FKind = TFieldKind::TextList;
  } else if constexpr (TIsUniquePtr<M>::value) {
    using U = typename TIsUniquePtr<M>::Element;
    LField.FKind = TFieldKind::Object;
    LField.FElementInfo = &ClassInfoOf<U>;
    LField.FNewObject = [](void* PValue) -> void* {
      auto& LPtr = *static_cast<M*>(PValue);
      LPtr = std::make_unique<U>();
      return LPtr.get();
    };
    LField.FObject = [](const void* PValue) -> const void* {
      return static_cast<const M*>(PValue)->get();
    };
  } else if constexpr (TIsObjectArray<M>::value) {
    using U = typename TIsObjectArray<M>::Element;
    LField.FKind = TFieldKind::ObjectArray;
    LField.FElementInfo = &ClassInfoOf<U>;
    LField.FAppendObject = [](void* PValue) -> void* {
      return static_cast<M*>(PValue)->emplace_back(std::make_shared<U>()).get();
    };
    LField.FCount = [](const void* PValue) { return static_cast<const M*>(PValue)->size(); };
    LField.FElement = [](const void* PValue, std::size_t PIndex) -> const void* {
      return (*static_cast<const M*>(PValue))[PIndex].get();
    };
  } else {
    static_assert(kAlwaysFalse<M>, "field type has no mapping");
  }
  PInfo.Add(std::move(LField));
}

}  // namespace detail

// The field table of `T`, built once from its NUNTIO_FIELDS declaration.
template <class T>
const TClassInfo& ClassInfoOf() {
  static const TClassInfo LInfo = [] {
    TClassInfo LResult;
    LResult.FName = NuntioClassName(static_cast<const T*>(nullptr));
    using LMembers = boost::describe::describe_members<T, boost::describe::mod_public |
                                                              boost::describe::mod_inherited>;
    boost::mp11::mp_for_each<LMembers>([&](auto PDescriptor) {
      detail::AddField<T, decltype(PDescriptor)::pointer>(LResult, PDescriptor.name);
    });
    LResult.BuildIndex();
    return LResult;
  }();
  return LInfo;
}

template <class T>
TMapOutcome MapJson(T& PTarget, const QByteArray& PText) {
  return MapJsonErased(&PTarget, ClassInfoOf<T>(), PText);
}

template <class T>
TMapOutcome MapJsonReusing(T& PTarget, QByteArray& PText) {
  return MapJsonReusing(&PTarget, ClassInfoOf<T>(), PText);
}

template <class T>
QByteArray ToJson(const T& PSource, bool PIgnoreEmpty) {
  return ToJsonErased(&PSource, ClassInfoOf<T>(), PIgnoreEmpty);
}

}  // namespace nuntio::json
