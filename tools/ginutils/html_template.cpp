/*
 * Parses template files into node trees, fixes at parse time how each reached value will be
 * escaped, and later renders the trees with data. TemplateSet::Parse runs a Parser over every file
 * first, filling one shared map of templates, and then an Analyzer, which carries a Context
 * through text, branches and calls and stores an Escaper in the value nodes it meets. Execute
 * looks up a template and lets an Executor write its nodes, using those stored escapers. The order
 * matters: calls may name templates from later files, and the Executor does no scanning of its
 * own.
 */
#include "tools/ginutils/html_template.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>

#include "tools/ginutils/html_escape.h"

namespace vdm::ginutils {

namespace {

// Where the scanner of the page stands: enough of an HTML tokenizer (and of a JavaScript one
// inside <script>) to tell how a value must be written there.
enum class State : std::uint8_t {
    text,
    tagOpen,         // after "<"
    tagName,
    endTag,          // an end tag, a doctype or anything else skipped to ">"
    markupDecl,      // after "<!"
    comment,
    beforeAttr,
    attrName,
    afterAttrName,
    beforeValue,
    valueDoubleQuoted,
    valueSingleQuoted,
    valueUnquoted,
    rcdata,          // <title>, <textarea>
    style,
    jsCode,
    jsSlash,
    jsDoubleQuoted,
    jsSingleQuoted,
    jsTemplate,
    jsLineComment,
    jsBlockComment,
};

enum class Element : std::uint8_t { none, script, style, title, textarea };
enum class AttrKind : std::uint8_t { normal, url, refused };

// Everything the scanner remembers between two pieces of text. The Analyzer compares whole
// contexts to decide whether branches meet in the same place, so a field left with a stale value
// would make equal places look different; Scan therefore resets fields when they stop mattering.
struct Context {
    State state = State::text;
    Element element = Element::none;  // of the tag being read
    AttrKind attr = AttrKind::normal;
    bool flag = false;  // a value's first character still to come; a JS escape or star; comment dashes
    int dashes = 0;
    std::string buffer;  // the tag, attribute or declaration name being read

    bool operator==(const Context&) const = default;
};

// `html` must stay first: the text nodes built in ParseList value-initialise this field, which
// gives the enumerator with value 0.
enum class Escaper : std::uint8_t { html, htmlTrusted, attrUrl, script, style };

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view ElementName(Element element) {
    switch (element) {
    case Element::script: return "script";
    case Element::style: return "style";
    case Element::title: return "title";
    case Element::textarea: return "textarea";
    case Element::none: break;
    }
    return {};
}

// Expects a lower-case name, as Scan collects it. Elements outside these four, such as "div", give
// `none`, and their content is scanned as ordinary text.
Element ElementOf(std::string_view name) {
    if (name == "script") return Element::script;
    if (name == "style") return Element::style;
    if (name == "title") return Element::title;
    if (name == "textarea") return Element::textarea;
    return Element::none;
}

// Expects a lower-case name. The result matters only where a template value stands: fixed template
// text in an "onclick" attribute is accepted, while a value there is refused by EscaperFor.
AttrKind AttrKindOf(std::string_view name) {
    if (name.starts_with("on") || name == "style" || name == "srcdoc") return AttrKind::refused;
    static const std::set<std::string_view> kUrls = {"href", "src", "action", "formaction", "poster", "cite",
                                                     "background", "data", "xlink:href", "manifest"};
    return kUrls.contains(name) ? AttrKind::url : AttrKind::normal;
}

// The body of the element whose start tag ends.
Context EnterBody(Element element) {
    // Starts from a fresh Context, which drops the tag's attribute, flag and buffer. The element
    // is kept because EndTagAt needs its name to find the end of the body; with `none` the state
    // stays `text`.
    Context next;
    switch (element) {
    case Element::script: next.state = State::jsCode; break;
    case Element::style: next.state = State::style; break;
    case Element::title:
    case Element::textarea: next.state = State::rcdata; break;
    case Element::none: break;
    }
    next.element = element;
    return next;
}

// The states in which "<" opens no tag and the body's own end tag is the one way out. A new script
// state has to be listed here, or "</script>" would be missed in it.
bool InRawBody(State state) {
    switch (state) {
    case State::rcdata:
    case State::style:
    case State::jsCode:
    case State::jsSlash:
    case State::jsDoubleQuoted:
    case State::jsSingleQuoted:
    case State::jsTemplate:
    case State::jsLineComment:
    case State::jsBlockComment: return true;
    default: return false;
    }
}

// Whether the end tag of `element` starts at text[at] ("</script" then a blank, "/" or ">").
bool EndTagAt(std::string_view text, std::size_t at, Element element) {
    const std::string_view name = ElementName(element);
    if (at + 2 + name.size() > text.size() || text[at] != '<' || text[at + 1] != '/') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (Lower(text[at + 2 + i]) != name[i]) return false;
    }
    const std::size_t after = at + 2 + name.size();
    // The character after the name must end it, so "</scripts>" does not close a script. A name
    // that reaches the end of this piece of text also counts.
    return after == text.size() || IsSpace(text[after]) || text[after] == '/' || text[after] == '>';
}

// Moves `context` over the template's own text.
void Scan(Context& c, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        // Tested before the state switch, because an end tag closes the element even inside a
        // JavaScript string or comment: in `var a = "</script>` the string does not protect it.
        // The rest of the tag is then skipped up to ">".
        if (InRawBody(c.state) && ch == '<' && EndTagAt(text, i, c.element)) {
            c = Context{};
            c.state = State::endTag;
            continue;
        }
        switch (c.state) {
        case State::text:
            if (ch == '<') c.state = State::tagOpen;
            break;
        case State::tagOpen:
            if (IsLetter(ch)) {
                c.state = State::tagName;
                c.buffer.assign(1, Lower(ch));
            } else if (ch == '/' || ch == '?') {
                c.state = State::endTag;
            } else if (ch == '!') {
                c.state = State::markupDecl;
                c.buffer.clear();
            } else {
                c.state = State::text;
                // Reads the character again as text, so in "<<b" the second "<" can still open a
                // tag. At index 0, possible when a template comment splits the text after "<", the
                // unsigned index wraps and the loop's increment brings it back to 0.
                --i;
            }
            break;
        case State::endTag:
            if (ch == '>') c = Context{};
            break;
        case State::markupDecl:
            c.buffer += ch;
            if (c.buffer == "--") {
                c.state = State::comment;
                c.buffer.clear();
                c.dashes = 0;
            } else if (ch == '>') {
                c = Context{};
            } else if (c.buffer.size() >= 2) {
                // Two characters other than "--" rule out a comment, so the declaration is skipped
                // to its ">": "<!DOCTYPE html>" gets here at "DO".
                c.state = State::endTag;
                c.buffer.clear();
            }
            break;
        case State::comment:
            // Dashes are counted in a row, so "--->" closes the comment as well, while "- ->" does
            // not because the blank sets the count back to 0.
            if (ch == '>' && c.dashes >= 2) {
                c = Context{};
            } else {
                c.dashes = ch == '-' ? c.dashes + 1 : 0;
            }
            break;
        case State::tagName:
            if (IsSpace(ch) || ch == '/') {
                c.element = ElementOf(c.buffer);
                c.buffer.clear();
                c.state = State::beforeAttr;
            } else if (ch == '>') {
                c = EnterBody(ElementOf(c.buffer));
            } else {
                c.buffer += Lower(ch);
            }
            break;
        case State::beforeAttr:
            if (ch == '>') {
                c = EnterBody(c.element);
            } else if (!IsSpace(ch) && ch != '/') {
                c.state = State::attrName;
                c.buffer.assign(1, Lower(ch));
            }
            break;
        case State::attrName:
            if (ch == '=') {
                c.attr = AttrKindOf(c.buffer);
                c.buffer.clear();
                c.state = State::beforeValue;
            } else if (IsSpace(ch)) {
                // The buffer keeps the name here, since a "=" may still follow after blanks, as in
                // `href = "x"`; the kind is worked out from it then.
                c.state = State::afterAttrName;
            } else if (ch == '>') {
                c = EnterBody(c.element);
            } else if (ch == '/') {
                c.buffer.clear();
                c.state = State::beforeAttr;
            } else {
                c.buffer += Lower(ch);
            }
            break;
        case State::afterAttrName:
            if (ch == '=') {
                c.attr = AttrKindOf(c.buffer);
                c.buffer.clear();
                c.state = State::beforeValue;
            } else if (ch == '>') {
                c = EnterBody(c.element);
            } else if (!IsSpace(ch)) {
                c.state = State::attrName;
                c.buffer.assign(1, Lower(ch));
            }
            break;
        case State::beforeValue:
            if (ch == '"' || ch == '\'') {
                c.state = ch == '"' ? State::valueDoubleQuoted : State::valueSingleQuoted;
                // Marks that nothing of the value has been read yet. EscaperFor uses this to tell
                // a value that begins a URL from one in its middle.
                c.flag = true;
            } else if (ch == '>') {
                c = EnterBody(c.element);
            } else if (!IsSpace(ch)) {
                c.state = State::valueUnquoted;
            }
            break;
        case State::valueDoubleQuoted:
        case State::valueSingleQuoted:
            if (ch == (c.state == State::valueDoubleQuoted ? '"' : '\'')) {
                c.state = State::beforeAttr;
                // With kind and flag reset, branches that write different attributes, say
                // `class="a"` and `href="b"`, end in equal contexts.
                c.attr = AttrKind::normal;
                c.flag = false;
            } else {
                c.flag = false;
            }
            break;
        case State::valueUnquoted:
            if (IsSpace(ch)) {
                c.state = State::beforeAttr;
                c.attr = AttrKind::normal;
            } else if (ch == '>') {
                c = EnterBody(c.element);
            }
            break;
        case State::rcdata:
        case State::style: break;
        case State::jsSlash:
            if (ch == '/') {
                c.state = State::jsLineComment;
                break;
            }
            if (ch == '*') {
                c.state = State::jsBlockComment;
                c.flag = false;
                break;
            }
            // The slash was an ordinary operator, so this character still has to be handled as
            // code: in `a/"b"` the quote must open a string.
            c.state = State::jsCode;
            [[fallthrough]];
        case State::jsCode:
            if (ch == '"') c.state = State::jsDoubleQuoted;
            if (ch == '\'') c.state = State::jsSingleQuoted;
            if (ch == '`') c.state = State::jsTemplate;
            if (ch == '/') c.state = State::jsSlash;
            c.flag = false;
            break;
        case State::jsDoubleQuoted:
        case State::jsSingleQuoted:
        case State::jsTemplate: {
            const char quote = c.state == State::jsDoubleQuoted ? '"' : c.state == State::jsSingleQuoted ? '\'' : '`';
            // The flag means that the previous character was a backslash, so this one is skipped
            // whatever it is. In `"a\"b"` the middle quote leaves the string open, and in `"a\\"`
            // the last quote closes it.
            if (c.flag) {
                c.flag = false;
            } else if (ch == '\\') {
                c.flag = true;
            } else if (ch == quote) {
                c.state = State::jsCode;
            }
            break;
        }
        case State::jsLineComment:
            if (ch == '\n') c.state = State::jsCode;
            break;
        case State::jsBlockComment:
            if (c.flag && ch == '/') {
                c.state = State::jsCode;
                c.flag = false;
            } else {
                c.flag = ch == '*';
            }
            break;
        }
    }
}

// How a value is written where `c` stands, or why it may not stand there.
std::expected<Escaper, std::string> EscaperFor(const Context& c) {
    switch (c.state) {
    case State::text: return Escaper::htmlTrusted;
    case State::rcdata: return Escaper::html;
    case State::valueDoubleQuoted:
    case State::valueSingleQuoted:
        if (c.attr == AttrKind::refused) return std::unexpected("a value in an event handler or style attribute");
        // A scheme can only stand at the start of a URL, so the filter applies to
        // `href="{{.Url}}"` but not to `href="/item/{{.Id}}"`, where the "/" has already cleared
        // the flag and plain HTML escaping is used.
        return c.attr == AttrKind::url && c.flag ? Escaper::attrUrl : Escaper::html;
    case State::beforeValue:
    case State::valueUnquoted: return std::unexpected("a value in an unquoted attribute; put the attribute in quotes");
    case State::jsCode:
    // A value right after a single "/" is an operand, as in `total/{{.Count}}`, so it is written
    // like one in plain code.
    case State::jsSlash: return Escaper::script;
    case State::style: return Escaper::style;
    case State::jsDoubleQuoted:
    case State::jsSingleQuoted:
    case State::jsTemplate: return std::unexpected("a value inside a script's string; write it as a script value");
    case State::jsLineComment:
    case State::jsBlockComment: return std::unexpected("a value inside a script comment");
    case State::comment: return std::unexpected("a value inside an HTML comment");
    default: return std::unexpected("a value inside a tag or attribute name");
    }
}

// The place after a value written where `c` stands.
Context AfterValue(Context c) {
    // The value separates the slashes around it: in `1/{{.N}}/2` the second "/" must not join the
    // first into a line comment. Clearing the flag records that a quoted attribute value has now
    // begun.
    if (c.state == State::jsSlash) c.state = State::jsCode;
    c.flag = false;
    return c;
}

}  // namespace

// One item of a parsed template; `kind` decides which of the other fields are used. A node holds a
// single escaper, which is why the Analyzer insists that a template is reached in the same place
// of the page wherever it is called.
struct TemplateSet::Node {
    enum class Kind : std::uint8_t { list, text, value, ifBlock, range, call };
    Kind kind = Kind::list;
    std::string text;               // text; template name of a call
    std::vector<std::string> path;  // value, if, range, call: the fields from "."
    std::vector<Node> body;         // list, if, range
    std::vector<Node> otherwise;    // if, range: after {{else}}
    Escaper escaper = Escaper::html;
    std::string where;              // "file:line" for errors
};

namespace {

using Node = TemplateSet::Node;
using Templates = std::map<std::string, std::shared_ptr<Node>, std::less<>>;

std::string FileName(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// "." or ".A.B" into its fields.
std::optional<std::vector<std::string>> ParsePath(std::string_view text) {
    // An empty path stands for the current value itself: Lookup then takes no step and returns "."
    // unchanged.
    if (text == ".") return std::vector<std::string>{};
    std::vector<std::string> path;
    while (!text.empty()) {
        if (text.front() != '.') return std::nullopt;
        text.remove_prefix(1);
        std::size_t length = 0;
        // A digit is accepted after the first character only, so ".A1" is one field and ".1A" is
        // refused. ".User.Name" gives "User" and "Name"; a trailing dot, as in ".User.", fails
        // because the next field has length 0.
        while (length < text.size() && (IsLetter(text[length]) || text[length] == '_' ||
                                        (length > 0 && text[length] >= '0' && text[length] <= '9'))) {
            ++length;
        }
        if (length == 0) return std::nullopt;
        path.emplace_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    if (path.empty()) return std::nullopt;
    return path;
}

// A quoted name at the start of `text`, the rest after it.
std::optional<std::pair<std::string, std::string_view>> QuotedName(std::string_view text) {
    // Names have no escape sequences, so the next quote ends the name, and an empty name is
    // refused. `"row" .Item` gives `row` and the rest `.Item`.
    if (text.size() < 2 || text.front() != '"') return std::nullopt;
    const std::size_t close = text.find('"', 1);
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    return std::pair{std::string(text.substr(1, close - 1)), Trim(text.substr(close + 1))};
}

// Reads one file in a single pass. The recursive ParseList calls share `at_`, so a nested block
// leaves off where its parent goes on; `file` and `templates` are held by reference and must
// outlive the parser.
class Parser {
public:
    Parser(const TemplateFile& file, Templates& templates) : file_(file), templates_(templates) {}

    std::expected<void, std::string> Run() {
        auto top = std::make_shared<Node>();
        auto end = ParseList(top->body, false);
        if (!end) return std::unexpected(end.error());
        if (!end->empty()) return std::unexpected(Where() + ": unexpected {{" + *end + "}}");
        // The directory is dropped, so "pages/list.html" and "mail/list.html" cannot be in one
        // set. A file name also shares its namespace with the names given by {{define}}, in this
        // file and the others.
        const std::string name = FileName(file_.path);
        if (templates_.contains(name)) return std::unexpected(Where() + ": template " + name + " defined twice");
        templates_[name] = top;
        return {};
    }

private:
    std::string Where() const { return file_.path + ":" + std::to_string(line_); }

    void Advance(std::size_t count) {
        // Counts the newlines in the range being skipped, so position and line number stay in step
        // as long as `at_` is moved through here alone.
        line_ += static_cast<int>(std::count(file_.text.begin() + static_cast<std::ptrdiff_t>(at_),
                                             file_.text.begin() + static_cast<std::ptrdiff_t>(at_ + count), '\n'));
        at_ += count;
    }

    // Parses nodes into `into` up to {{end}} or {{else}} (returned) or the end of the file ("").
    std::expected<std::string, std::string> ParseList(std::vector<Node>& into, bool inBlock) {
        const std::string_view text = file_.text;
        while (at_ < text.size()) {
            const std::size_t open = text.find("{{", at_);
            // Text before the next action becomes a node of its own, and the loop then comes back
            // with `open` equal to `at_`. Without a further action, the node takes the rest of the
            // file.
            if (open != at_) {
                const std::size_t length = (open == std::string_view::npos ? text.size() : open) - at_;
                // The initialiser goes by position and so depends on the order of Node's fields.
                // Where() is taken before Advance, so it gives the line on which the text starts.
                into.push_back(Node{Node::Kind::text, std::string(text.substr(at_, length)), {}, {}, {}, {}, Where()});
                Advance(length);
                continue;
            }
            const std::size_t close = text.find("}}", open + 2);
            if (close == std::string_view::npos) return std::unexpected(Where() + ": unclosed action");
            const std::string_view action = Trim(text.substr(open + 2, close - open - 2));
            // Taken before Advance, so errors name the line where the action opens, even when it
            // spans several lines or its block turns out to lack an {{end}} much later.
            const std::string where = Where();
            Advance(close + 2 - at_);
            if (action.starts_with("/*")) {
                if (!action.ends_with("*/")) return std::unexpected(where + ": unclosed comment");
                continue;
            }
            if (action == "end" || action == "else") {
                if (!inBlock) return std::unexpected(where + ": unexpected {{" + std::string(action) + "}}");
                return std::string(action);
            }
            const std::size_t blank = action.find(' ');
            const std::string_view word = action.substr(0, blank);
            const std::string_view rest = blank == std::string_view::npos ? "" : Trim(action.substr(blank + 1));
            Node node;
            node.where = where;
            if (word == "if" || word == "range") {
                auto path = ParsePath(rest);
                if (!path) return std::unexpected(where + ": bad value in {{" + std::string(action) + "}}");
                node.kind = word == "if" ? Node::Kind::ifBlock : Node::Kind::range;
                node.path = std::move(*path);
                // The nested call consumes the text up to the {{end}} or {{else}} of this block,
                // inner blocks included. An empty result means that the file ended first, which is
                // reported below.
                auto end = ParseList(node.body, true);
                if (!end) return end;
                if (*end == "else") {
                    end = ParseList(node.otherwise, true);
                    if (!end) return end;
                    if (*end != "end") return std::unexpected(where + ": {{" + std::string(word) + "}} has two {{else}}");
                }
                if (end->empty()) return std::unexpected(where + ": {{" + std::string(word) + "}} without {{end}}");
            } else if (word == "define") {
                auto name = QuotedName(rest);
                if (!name || !name->second.empty()) return std::unexpected(where + ": bad {{define}}");
                auto defined = std::make_shared<Node>();
                auto end = ParseList(defined->body, true);
                if (!end) return end;
                if (*end != "end") return std::unexpected(where + ": {{define}} without {{end}}");
                if (templates_.contains(name->first)) {
                    return std::unexpected(where + ": template " + name->first + " defined twice");
                }
                templates_[name->first] = defined;
                // A definition adds nothing to the list around it, so it writes nothing where it
                // stands; it is rendered when called by name.
                continue;
            } else if (word == "template") {
                auto name = QuotedName(rest);
                if (!name) return std::unexpected(where + ": bad {{template}}");
                // `path` is empty both for a missing value and for one that does not parse; the
                // test on the rest of the action tells them apart. `{{template "row" .}}` gives a
                // path that is present but has no fields, so the caller's "." is passed on.
                auto path = name->second.empty() ? std::optional<std::vector<std::string>>{} : ParsePath(name->second);
                if (!name->second.empty() && !path) return std::unexpected(where + ": bad value in {{template}}");
                node.kind = Node::Kind::call;
                node.text = name->first;
                if (path) node.path = std::move(*path);
                else node.text += '\0';  // no value: the template runs with nothing as "."
            } else {
                // Takes the whole action, not just its first word, so "{{.A .B}}" is an error and
                // the second part is not silently dropped.
                auto path = ParsePath(action);
                if (!path) return std::unexpected(where + ": unknown action {{" + std::string(action) + "}}");
                node.kind = Node::Kind::value;
                node.path = std::move(*path);
            }
            into.push_back(std::move(node));
        }
        if (inBlock) return std::string();
        return std::string();
    }

    const TemplateFile& file_;
    Templates& templates_;
    std::size_t at_ = 0;
    int line_ = 1;
};

// Decides every value's escaping by following the page's places through the templates.
class Analyzer {
public:
    explicit Analyzer(Templates& templates) : templates_(templates) {}

    // Returns the context after the named template when it is entered at `start`. The result is
    // remembered by name, so a later call from an equal context does not walk the body again.
    std::expected<Context, std::string> Template(const std::string& name, const Context& start, const std::string& where) {
        const auto found = templates_.find(name);
        if (found == templates_.end()) return std::unexpected(where + ": no template named " + name);
        const auto known = starts_.find(name);
        if (known != starts_.end()) {
            // A different start could need other escapers for the same nodes, and the second walk
            // would overwrite those of the first. A template used both in page text and inside a
            // quoted attribute is therefore an error.
            if (!(known->second.first == start)) {
                return std::unexpected(where + ": template " + name + " used in two different places of the page");
            }
            // Still being followed (it calls itself): it must end where it started.
            return known->second.second ? *known->second.second : start;
        }
        // Entered before the body is walked, so that a template that calls itself finds this entry
        // and the walk ends. The missing end context marks it as unfinished.
        starts_[name] = {start, std::nullopt};
        auto end = List(found->second->body, start);
        if (!end) return end;
        starts_[name].second = *end;
        return end;
    }

private:
    // Takes the context by value, so both branches of a block start from the same place. The nodes
    // are changed: this is where value nodes get their escapers.
    std::expected<Context, std::string> List(std::vector<Node>& nodes, Context context) {
        for (Node& node : nodes) {
            switch (node.kind) {
            case Node::Kind::text: Scan(context, node.text); break;
            case Node::Kind::value: {
                auto escaper = EscaperFor(context);
                if (!escaper) return std::unexpected(node.where + ": " + escaper.error());
                node.escaper = *escaper;
                context = AfterValue(context);
                break;
            }
            case Node::Kind::ifBlock:
            case Node::Kind::range: {
                auto body = List(node.body, context);
                if (!body) return body;
                auto other = List(node.otherwise, context);
                if (!other) return other;
                // Either branch may run, so the text after the block needs one place that fits
                // both. Without an {{else}} the other branch is empty and the body must end where
                // it began. A {{range}} body may run many times or not at all, so it must also
                // return to its own start.
                if (!(*body == *other) || (node.kind == Node::Kind::range && !(*body == context))) {
                    return std::unexpected(node.where + ": the branches of {{" +
                                           (node.kind == Node::Kind::range ? std::string("range") : "if") +
                                           "}} end in different places of the page");
                }
                context = *body;
                break;
            }
            case Node::Kind::call: {
                std::string name = node.text;
                if (!name.empty() && name.back() == '\0') name.pop_back();
                auto end = Template(name, context, node.where);
                if (!end) return end;
                context = *end;
                break;
            }
            case Node::Kind::list: break;
            }
        }
        return context;
    }

    Templates& templates_;
    std::map<std::string, std::pair<Context, std::optional<Context>>> starts_;
};

// Limits calls within calls while rendering: the page runs at depth 0, and a call made at depth 64
// fails. A template that keeps calling itself thus ends in an error and does not exhaust the
// stack.
constexpr int kMaxDepth = 64;

// Renders one page into `out`. Blocks pass `depth` on unchanged, as their nesting is bounded by
// the template text; only a call raises it.
class Executor {
public:
    explicit Executor(const std::map<std::string, std::shared_ptr<const Node>, std::less<>>& templates)
        : templates_(templates) {}

    std::expected<void, std::string> List(const std::vector<Node>& nodes, const TemplateValue& dot, int depth) {
        for (const Node& node : nodes) {
            auto done = One(node, dot, depth);
            if (!done) return done;
        }
        return {};
    }

    std::string out;

private:
    // Follows the path from `dot` and returns a pointer to the value, not a copy, so the data must
    // stay alive while it is used. A missing field is an error that names the path walked so far,
    // such as ".User.Name".
    static std::expected<const TemplateValue*, std::string> Lookup(const Node& node, const TemplateValue& dot) {
        const TemplateValue* value = &dot;
        std::string walked;
        for (const std::string& field : node.path) {
            walked += "." + field;
            value = value->Field(field);
            if (value == nullptr) return std::unexpected(node.where + ": no field " + walked);
        }
        return value;
    }

    std::string Write(const Node& node, const TemplateValue& value) {
        // Script values keep their type, so this comes before the conversion to text: a number
        // stays bare, a string gets quotes, and null is written as "null", while elsewhere null
        // becomes empty text.
        if (node.escaper == Escaper::script) return ScriptValue(value);
        std::string text;
        if (const std::string* plain = value.Text()) text = *plain;
        else if (const TrustedHtml* html = value.Trusted()) {
            // Trusted HTML goes out unescaped in page text alone. Inside a title, a textarea or an
            // attribute it is treated like any other text, so its tags show as characters.
            if (node.escaper == Escaper::htmlTrusted) return html->html;
            text = html->html;
        } else if (const std::int64_t* number = value.Number()) text = std::to_string(*number);
        else if (const bool* flag = value.Flag()) text = *flag ? "true" : "false";
        else if (!value.IsNull()) text = ScriptValue(value);
        switch (node.escaper) {
        case Escaper::style: return StyleValue(text);
        // The filter has to see the raw URL: escaping first would turn "'" into "&#39;", and the
        // "#" in that would end FilterUrl's search for a scheme too early.
        case Escaper::attrUrl: return EscapeHtml(FilterUrl(text));
        default: return EscapeHtml(text);
        }
    }

    std::expected<void, std::string> One(const Node& node, const TemplateValue& dot, int depth) {
        switch (node.kind) {
        case Node::Kind::text: out += node.text; return {};
        case Node::Kind::list: return List(node.body, dot, depth);
        case Node::Kind::value: {
            auto value = Lookup(node, dot);
            if (!value) return std::unexpected(value.error());
            out += Write(node, **value);
            return {};
        }
        case Node::Kind::ifBlock: {
            auto value = Lookup(node, dot);
            // A condition on a field that does not exist stops the rendering; it does not count as
            // false.
            if (!value) return std::unexpected(value.error());
            return List((*value)->Truthy() ? node.body : node.otherwise, dot, depth);
        }
        case Node::Kind::range: {
            auto value = Lookup(node, dot);
            if (!value) return std::unexpected(value.error());
            // Null is handled like an empty list and takes the {{else}} branch, whereas another
            // value that is no list is an error.
            if ((*value)->IsNull()) return List(node.otherwise, dot, depth);
            const TemplateValue::List* elements = (*value)->Elements();
            if (elements == nullptr) return std::unexpected(node.where + ": {{range}} over a value that is no list");
            if (elements->empty()) return List(node.otherwise, dot, depth);
            for (const TemplateValue& element : *elements) {
                // Inside the body "." is the element, so fields of the value outside the loop
                // cannot be reached from there.
                auto done = List(node.body, element, depth);
                if (!done) return done;
            }
            return {};
        }
        case Node::Kind::call: {
            if (depth >= kMaxDepth) return std::unexpected(node.where + ": templates nested too deep");
            std::string name = node.text;
            const bool noValue = !name.empty() && name.back() == '\0';
            if (noValue) name.pop_back();
            const auto found = templates_.find(name);
            if (found == templates_.end()) return std::unexpected(node.where + ": no template named " + name);
            // Shared by the calls without a value and constant, so "." has something to refer to
            // in the called template for as long as it runs.
            static const TemplateValue kNothing;
            const TemplateValue* value = &kNothing;
            if (!noValue) {
                auto looked = Lookup(node, dot);
                if (!looked) return std::unexpected(looked.error());
                value = *looked;
            }
            return List(found->second->body, *value, depth + 1);
        }
        }
        return {};
    }

    const std::map<std::string, std::shared_ptr<const Node>, std::less<>>& templates_;
};

}  // namespace

TemplateSet::TemplateSet() = default;
TemplateSet::~TemplateSet() = default;
TemplateSet::TemplateSet(TemplateSet&&) noexcept = default;
TemplateSet& TemplateSet::operator=(TemplateSet&&) noexcept = default;

std::expected<TemplateSet, std::string> TemplateSet::Parse(const std::vector<TemplateFile>& files) {
    Templates templates;
    for (const TemplateFile& file : files) {
        auto parsed = Parser(file, templates).Run();
        if (!parsed) return std::unexpected(parsed.error());
    }
    // Every file is a page of its own: its values are placed from HTML text on.
    Analyzer analyzer(templates);
    // Reuses one Analyzer, so a template called from several pages is walked once. A file that
    // others call must be called from page text, because it is also checked here as a page that
    // starts there.
    for (const TemplateFile& file : files) {
        auto analyzed = analyzer.Template(FileName(file.path), Context{}, file.path);
        if (!analyzed) return std::unexpected(analyzed.error());
    }
    TemplateSet set;
    // Moved only now, because the set holds its nodes as const and the Analyzer still had to write
    // escapers into them.
    for (auto& [name, node] : templates) set.templates_.emplace(name, std::move(node));
    return set;
}

std::expected<std::string, std::string> TemplateSet::Execute(std::string_view name, const TemplateValue& data) const {
    const auto found = templates_.find(name);
    if (found == templates_.end()) return std::unexpected("no template named " + std::string(name));
    // A fresh executor for each call keeps the output and progress local; on an error the part
    // already written is dropped with it.
    Executor executor(templates_);
    auto done = executor.List(found->second->body, data, 0);
    if (!done) return std::unexpected(done.error());
    // `out` is a member, not a local variable, so without the explicit move the page would be
    // copied.
    return std::move(executor.out);
}

}  // namespace vdm::ginutils
