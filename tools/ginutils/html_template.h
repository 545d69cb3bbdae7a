// Page templates with contextual escaping.
//
//   {{.Field}} {{.Field.Sub}} {{.}}            a value, escaped for the place where it stands
//   {{range .List}}...{{end}}                  the body once per element, "." being the element
//   {{if .Flag}}...{{else}}...{{end}}          a branch by the value's truth (see TemplateValue)
//   {{define "name"}}...{{end}}                a named template of the set
//   {{template "name" .}} {{template "name" .Field}}
//   {{/* a comment */}}
//
// Every file of a set is a template named by its file name, and all of them share the named
// templates. Where a value stands is decided when the set is parsed, by following the HTML around
// it: HTML text and quoted attribute values get character references (trusted HTML is written as
// it is in text only); a URL attribute's value must start with a safe scheme; inside <script> a
// value is written as a JSON value that cannot close the element; inside <style> only a small set
// of characters passes. Values in an unquoted attribute, in a tag or attribute name, in an event
// handler or style attribute, in a comment, or inside a script's string or comment are refused
// when parsing, as are branches that end in different places.
//
// Threads: Parse builds the set once; Execute only reads it and may run on any number of threads.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/ginutils/template_value.h"

namespace vdm::ginutils {

struct TemplateFile {
    std::string path;  // shown in errors; its file name part names the template
    std::string text;
};

class TemplateSet {
public:
    struct Node;

    // Errors name the file and line: "templates/index.html:12: unexpected {{end}}".
    static std::expected<TemplateSet, std::string> Parse(const std::vector<TemplateFile>& files);

    // The named template with `data` as ".", or the first execution error (a missing field, a
    // range over something that is not a list, an unknown template).
    std::expected<std::string, std::string> Execute(std::string_view name, const TemplateValue& data) const;

    bool Has(std::string_view name) const { return templates_.contains(std::string(name)); }

    TemplateSet();
    ~TemplateSet();
    TemplateSet(TemplateSet&&) noexcept;
    TemplateSet& operator=(TemplateSet&&) noexcept;

private:
    std::map<std::string, std::shared_ptr<const Node>, std::less<>> templates_;
};

}  // namespace vdm::ginutils
