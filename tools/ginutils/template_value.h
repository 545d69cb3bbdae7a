// The data a page template is executed with: texts, trusted HTML, numbers, flags, lists and records
// whose fields keep their order.
//
// Threads: a plain value; share it read-only between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vdm::ginutils {

// HTML that the program itself made: written as it is where it stands in HTML text, escaped
// everywhere else.
struct TrustedHtml {
    std::string html;
};

class TemplateValue {
public:
    using List = std::vector<TemplateValue>;
    using Record = std::vector<std::pair<std::string, TemplateValue>>;

    TemplateValue() = default;
    TemplateValue(std::string text) : value_(std::move(text)) {}
    TemplateValue(const char* text) : value_(std::string(text)) {}
    TemplateValue(TrustedHtml html) : value_(std::move(html)) {}
    TemplateValue(std::int64_t number) : value_(number) {}
    TemplateValue(int number) : value_(static_cast<std::int64_t>(number)) {}
    TemplateValue(bool flag) : value_(flag) {}
    TemplateValue(List list) : value_(std::move(list)) {}
    TemplateValue(Record record) : value_(std::move(record)) {}

    bool IsNull() const noexcept { return std::holds_alternative<std::monostate>(value_); }
    const std::string* Text() const noexcept { return std::get_if<std::string>(&value_); }
    const TrustedHtml* Trusted() const noexcept { return std::get_if<TrustedHtml>(&value_); }
    const std::int64_t* Number() const noexcept { return std::get_if<std::int64_t>(&value_); }
    const bool* Flag() const noexcept { return std::get_if<bool>(&value_); }
    const List* Elements() const noexcept { return std::get_if<List>(&value_); }
    const Record* Fields() const noexcept { return std::get_if<Record>(&value_); }

    // The field of a record by name; null for anything else or a missing field.
    const TemplateValue* Field(std::string_view name) const noexcept;
    // False, 0, "", an empty list or record, and null are false; everything else is true.
    bool Truthy() const noexcept;

private:
    std::variant<std::monostate, std::string, TrustedHtml, std::int64_t, bool, List, Record> value_;
};

}  // namespace vdm::ginutils
