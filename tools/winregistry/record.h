// How a record describes itself to the mapper: one declarative list of its fields, in order, each
// with its own name, where it lives in the record and its mapping annotation. A record type T is
// mapped when a function RegistryFields(std::type_identity<T>) is found for it (declare it beside
// the record, in its namespace):
//
//     constexpr auto RegistryFields(std::type_identity<Device>) {
//         using namespace vdm::winregistry;
//         return std::tuple(Field("UUID", &Device::UUID, "-"),
//                           Field("Name", &Device::Name),
//                           Field("HttpPort", &Device::HttpPort, "Port,omitempty"));
//     }
//
// The annotation is "name[,option...]": "-" alone leaves the field unmapped; the name is the
// registry name (empty: the field's own name); "omitempty" leaves an empty value out of Save;
// "embed" maps a nested record into the same key instead of a subkey. Options compare exactly and
// unknown ones are ignored. A base class is listed with Embedded<Base>(name, annotation): it maps
// as a nested record named `name`, or into the same key with "embed".
//
// Only what is listed is mapped, so private members simply stay out of the list.
#pragma once

#include <string_view>
#include <type_traits>

namespace vdm::winregistry {

struct Annotation {
    std::string_view name;
    bool unmapped = false;
    bool omitEmpty = false;
    bool embed = false;
};

consteval Annotation ParseAnnotation(std::string_view text) {
    Annotation annotation;
    if (text == "-") {
        annotation.unmapped = true;
        return annotation;
    }
    const std::size_t comma = text.find(',');
    annotation.name = text.substr(0, comma);
    std::string_view options = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    while (!options.empty()) {
        const std::size_t next = options.find(',');
        const std::string_view option = options.substr(0, next);
        if (option == "omitempty") annotation.omitEmpty = true;
        if (option == "embed") annotation.embed = true;
        options = next == std::string_view::npos ? std::string_view() : options.substr(next + 1);
    }
    return annotation;
}

// One data member of Owner.
template <class Owner, class Member>
struct MemberField {
    using Type = Member;
    std::string_view name;
    Member Owner::*member;
    Annotation annotation;

    constexpr std::string_view RegistryName() const { return annotation.name.empty() ? name : annotation.name; }
    Member& Of(Owner& record) const { return record.*member; }
    const Member& Of(const Owner& record) const { return record.*member; }
};

// A base class of the record: the counterpart of an embedded record without a field name.
template <class Base>
struct BaseField {
    using Type = Base;
    std::string_view name;
    Annotation annotation;

    constexpr std::string_view RegistryName() const { return annotation.name.empty() ? name : annotation.name; }
    template <class Owner>
    Base& Of(Owner& record) const {
        static_assert(std::is_base_of_v<Base, Owner>, "Embedded<Base> names a base class of the record");
        return static_cast<Base&>(record);
    }
    template <class Owner>
    const Base& Of(const Owner& record) const {
        static_assert(std::is_base_of_v<Base, Owner>, "Embedded<Base> names a base class of the record");
        return static_cast<const Base&>(record);
    }
};

template <class Owner, class Member>
consteval MemberField<Owner, Member> Field(std::string_view name, Member Owner::*member,
                                           std::string_view annotation = "") {
    return {name, member, ParseAnnotation(annotation)};
}

template <class Base>
consteval BaseField<Base> Embedded(std::string_view name, std::string_view annotation = "") {
    return {name, ParseAnnotation(annotation)};
}

// A type the mapper handles field by field.
template <class T>
concept Record = std::is_class_v<T> && std::is_default_constructible_v<T> &&
                 requires { RegistryFields(std::type_identity<T>{}); };

}  // namespace vdm::winregistry
