#pragma once

/// \file
/// How a response class declares its fields for the one JSON mapper of the engine:
/// owned object arrays and the NUNTIO_FIELDS declaration (Boost.Describe).

#include <boost/describe/class.hpp>

#include <memory>
#include <vector>

/// An owned array of response objects; elements are never null. Shared pointers let
/// one object sit in two arrays of the same owner (TPresenceClass) and be freed once.
template <class T>
using TObjectArray = std::vector<std::shared_ptr<T>>;

/// Declares the mapped fields of `Class` (a parenthesised list of its bases, then its
/// field names, which are also the JSON member names). Place it after the class, in
/// the class's namespace. Fields of bases are inherited; a field that hides a base
/// field of the same name replaces it, and a field whose name equals a base field's
/// name without regard to case takes the member instead of the base field.
#define NUNTIO_FIELDS(Class, Bases, ...)             \
  BOOST_DESCRIBE_STRUCT(Class, Bases, (__VA_ARGS__)) \
  [[maybe_unused]] inline const char* NuntioClassName(const Class*) { return #Class; }

/// The JSON mapper of the response classes; only its field table is named in the
/// installed headers.
namespace nuntio::json {
/// The field table of one response class (the mapper's, see FieldTable()).
struct TClassInfo;
}  // namespace nuntio::json
