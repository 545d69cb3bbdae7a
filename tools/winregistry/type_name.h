// The names of types in load error messages: fixed names for numbers and texts, so that messages
// read the same on every target; composed names for lists, maps and references; the compiler's
// own name for records and other class types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/winregistry/kinds.h"

namespace vdm::winregistry {

namespace detail {
// g++ spells the function as "... TypeNameOf() [with T = ns::Type; ...]".
template <class T>
constexpr std::string_view CompilerTypeName() {
    constexpr std::string_view function = __PRETTY_FUNCTION__;
    constexpr std::string_view marker = "T = ";
    constexpr std::size_t start = function.find(marker) + marker.size();
    constexpr std::size_t end = function.find_first_of(";]", start);
    return function.substr(start, end - start);
}
}  // namespace detail

template <class T>
std::string TypeName() {
    if constexpr (Flag<T>) {
        return "bool";
    } else if constexpr (Integer<T>) {
        return std::string(std::is_signed_v<T> ? "std::int" : "std::uint") + std::to_string(sizeof(T) * 8) + "_t";
    } else if constexpr (std::same_as<T, float> || std::same_as<T, double>) {
        return std::same_as<T, float> ? "float" : "double";
    } else if constexpr (std::same_as<T, std::string>) {
        return "std::string";
    } else if constexpr (List<T>) {
        return "std::vector<" + TypeName<typename detail::ListTraits<T>::Element>() + ">";
    } else if constexpr (Map<T>) {
        return std::string(std::same_as<T, std::map<typename detail::MapTraits<T>::Key,
                                                    typename detail::MapTraits<T>::Value>>
                               ? "std::map<"
                               : "std::unordered_map<") +
               TypeName<typename detail::MapTraits<T>::Key>() + ", " +
               TypeName<typename detail::MapTraits<T>::Value>() + ">";
    } else if constexpr (Reference<T>) {
        using Element = typename detail::ReferenceTraits<T>::Element;
        return std::string(std::same_as<T, std::unique_ptr<Element>> ? "std::unique_ptr<" : "std::shared_ptr<") +
               TypeName<Element>() + ">";
    } else {
        return std::string(detail::CompilerTypeName<T>());
    }
}

}  // namespace vdm::winregistry
