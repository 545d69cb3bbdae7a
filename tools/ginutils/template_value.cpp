/*
 * Reads a value through its typed accessors, each of which gives null unless the value holds that
 * type.
 */
#include "tools/ginutils/template_value.h"

namespace vdm::ginutils {

// Searches in field order, so the first of two equal names wins. The pointer leads into this
// record.
const TemplateValue* TemplateValue::Field(std::string_view name) const noexcept {
    const Record* fields = Fields();
    if (fields == nullptr) return nullptr;
    for (const auto& [fieldName, value] : *fields) {
        if (fieldName == name) return &value;
    }
    return nullptr;
}

bool TemplateValue::Truthy() const noexcept {
    if (const std::string* text = Text()) return !text->empty();
    if (const TrustedHtml* html = Trusted()) return !html->html.empty();
    if (const std::int64_t* number = Number()) return *number != 0;
    if (const bool* flag = Flag()) return *flag;
    if (const List* list = Elements()) return !list->empty();
    if (const Record* record = Fields()) return !record->empty();
    // Only the null value gets here.
    return false;
}

}  // namespace vdm::ginutils
