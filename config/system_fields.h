#pragma once
// The element tables of the configuration file: for every entry type, its
// tags in file order with the member each fills and the value taken when
// the element is missing or empty. Reading and writing both walk the same
// table, so the two can never disagree on order or names.
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "config/config_records.h"
#include "config/system.h"
#include "config/xml.h"

namespace sm {

template <class R>
struct TextField {
  std::string R::*Member;
  const char* Default;
  size_t Capacity;  // 0: unbounded
};
template <class R>
struct IntField {
  int R::*Member;
  int Default;
};
template <class R>
struct BoolField {
  bool R::*Member;
  bool Default;
};
template <class R>
struct FloatField {
  double R::*Member;
  double Default;
};
// The entry's number: it chooses the slot and is written from the slot.
struct SlotField {
  int Default;
};
// A "^" list, written only while its switch is on, holding the numbers
// from Smallest up.
template <class R>
struct ListField {
  std::variant<NumberList<16> R::*, NumberList<21> R::*, NumberList<31> R::*, NumberList<41> R::*>
      Member;
  bool (*Enabled)(const R&);
  int Smallest;
};

template <class R>
struct Field {
  const char* Tag;
  std::variant<TextField<R>, IntField<R>, BoolField<R>, FloatField<R>, SlotField, ListField<R>>
      Kind;
};

std::span<const Field<SystemSettings>> SystemFields();
std::span<const Field<PartRecord>> PartitionFields();
std::span<const Field<PortRec>> PortFields();
std::span<const Field<PBXRecord>> PbxFields();
std::span<const Field<WorkRecord>> WorkTypeFields();
std::span<const Field<WorkPoolRec>> WorkPoolFields();
std::span<const Field<ItemRec>> ItemFields();
std::span<const Field<ImportRecord>> ImportFields();
std::span<const Field<ExportRecord>> ExportFields();

inline std::string CutText(std::string text, size_t capacity) {
  if (capacity > 0 && text.size() > capacity) text.resize(capacity);
  return text;
}

template <size_t N>
void ReadNumberList(NumberList<N>& list, std::string_view text) {
  list.fill(-1);
  // Only "^"-terminated items count; a non-number takes its place as -1.
  size_t index = 0;
  size_t start = 0;
  for (size_t at = text.find('^'); at != std::string_view::npos && index < N;
       at = text.find('^', start)) {
    list[index++] = GetListItem(text.substr(start, at - start + 1), 0);
    start = at + 1;
  }
}

template <size_t N>
std::string NumberListText(const NumberList<N>& list, int smallest) {
  std::string text;
  for (int value : list)
    if (value >= smallest) text += std::to_string(value) + "^";
  return text;
}

// Fills every field of the entry from the element content.
template <class R>
void ReadFields(R& entry, std::span<const Field<R>> fields, std::string_view content) {
  for (const auto& field : fields) {
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, TextField<R>>) {
            entry.*kind.Member =
                CutText(XmlGetString(field.Tag, content, kind.Default), kind.Capacity);
          } else if constexpr (std::is_same_v<K, IntField<R>>) {
            entry.*kind.Member = XmlGetInt(field.Tag, content, kind.Default);
          } else if constexpr (std::is_same_v<K, BoolField<R>>) {
            entry.*kind.Member = XmlGetBool(field.Tag, content, kind.Default);
          } else if constexpr (std::is_same_v<K, FloatField<R>>) {
            entry.*kind.Member = XmlGetFloat(field.Tag, content, kind.Default);
          } else if constexpr (std::is_same_v<K, ListField<R>>) {
            const std::string text = XmlGetString(field.Tag, content, "");
            std::visit([&](auto member) { ReadNumberList(entry.*member, text); }, kind.Member);
          }
        },
        field.Kind);
  }
}

// The entry's number as the file gives it (the first slot field).
template <class R>
int ReadSlotNumber(std::span<const Field<R>> fields, std::string_view content) {
  for (const auto& field : fields)
    if (const auto* slot = std::get_if<SlotField>(&field.Kind))
      return XmlGetInt(field.Tag, content, slot->Default);
  return 0;
}

// Appends one line per field in table order.
template <class R>
void WriteFields(const R& entry, std::span<const Field<R>> fields, int slot, std::string& text) {
  for (const auto& field : fields) {
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, TextField<R>>) {
            text += XmlStringElement(field.Tag, entry.*kind.Member);
          } else if constexpr (std::is_same_v<K, IntField<R>>) {
            text += XmlIntElement(field.Tag, entry.*kind.Member);
          } else if constexpr (std::is_same_v<K, BoolField<R>>) {
            text += XmlBoolElement(field.Tag, entry.*kind.Member);
          } else if constexpr (std::is_same_v<K, FloatField<R>>) {
            text += XmlFloatElement(field.Tag, entry.*kind.Member);
          } else if constexpr (std::is_same_v<K, SlotField>) {
            text += XmlIntElement(field.Tag, slot);
          } else if constexpr (std::is_same_v<K, ListField<R>>) {
            std::string value;
            if (kind.Enabled(entry))
              std::visit([&](auto member) { value = NumberListText(entry.*member, kind.Smallest); },
                         kind.Member);
            // The numbers never need escaping.
            text += "<" + std::string(field.Tag) + ">" + value + "</" + field.Tag + ">\r\n";
          }
        },
        field.Kind);
  }
}

}  // namespace sm
