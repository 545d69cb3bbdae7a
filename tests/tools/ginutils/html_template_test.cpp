// The page templates: what the actions do, hostile values in every place a value can stand, and
// the places and mistakes refused when parsing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/ginutils/html_escape.h"
#include "tools/ginutils/html_template.h"

namespace vdm::ginutils {
namespace {

using Record = TemplateValue::Record;
using List = TemplateValue::List;

// Parses the text as a set of one file and runs it over the data. A failure of either step comes
// back as text with a prefix of its own, so a case can compare a page or an error in the same way.
// The file is added as templates/page.html but executed by its name without the folder.
std::string Render(const std::string& text, const TemplateValue& data) {
    auto set = TemplateSet::Parse({{"templates/page.html", text}});
    if (!set) return "parse error: " + set.error();
    auto out = set->Execute("page.html", data);
    return out ? *out : "execute error: " + out.error();
}

TEST(HtmlTemplate, ActionsWalkTheData) {
    const TemplateValue data = Record{
        {"Title", "T"},
        {"On", true},
        {"Off", false},
        {"Inner", Record{{"Name", "deep"}}},
        {"Items", List{Record{{"Name", "a"}, {"Version", "1"}}, Record{{"Name", "b"}, {"Version", "2"}}}},
        {"None", List{}},
        {"Count", 0},
    };
    struct Case {
        std::string text;
        std::string out;
    };
    // Range moves the dot to each item in turn, so .Name inside the loop is the item's field, and
    // its else part runs for an empty list. If takes false and 0 as no. A define writes nothing
    // where it stands; its body comes out at the template call, with the value passed there as the
    // dot.
    for (const Case& one : {
             Case{"<p>{{.Title}}</p>", "<p>T</p>"},
             Case{"{{.Inner.Name}}", "deep"},
             Case{"{{range .Items}}[{{.Name}}={{.Version}}]{{end}}", "[a=1][b=2]"},
             Case{"{{range .None}}x{{else}}empty{{end}}", "empty"},
             Case{"{{if .On}}yes{{else}}no{{end}}|{{if .Off}}yes{{else}}no{{end}}|{{if .Count}}n{{end}}", "yes|no|"},
             Case{"{{define \"item\"}}<b>{{.Name}}</b>{{end}}{{template \"item\" .Inner}}", "<b>deep</b>"},
             Case{"a{{/* a comment */}}b", "ab"},
             Case{"{{range .Items}}{{if .Name}}{{.Name}}{{end}}{{end}}", "ab"},
         }) {
        SCOPED_TRACE(one.text);
        EXPECT_EQ(Render(one.text, data), one.out);
    }
    // A field that is not in the record stops the execution with an error instead of leaving a gap
    // in the page. Parsing cannot find this, as it does not see the data.
    EXPECT_EQ(Render("{{.Missing}}", data), "execute error: templates/page.html:1: no field .Missing");
    // Title is a text, which range cannot walk. The first 13 characters are just the words
    // "execute error", so the rest of the message is free to change.
    EXPECT_EQ(Render("{{range .Title}}{{end}}", data).substr(0, 13), "execute error");
}

TEST(HtmlTemplate, SetsShareNamedTemplatesAcrossFiles) {
    // The base template calls style, which is defined in the file after it. Names can therefore be
    // looked up only once all files of the set have been read.
    auto set = TemplateSet::Parse({
        {"templates/base.html", "{{define \"base\"}}<html><head>{{template \"style\" .}}</head>{{.X}}</html>{{end}}"},
        {"templates/index.html", "{{define \"style\"}}<style>p { color: {{.Color}}; }</style>{{end}}{{template \"base\" .}}"},
    });
    ASSERT_TRUE(set) << set.error();
    // The text of index.html outside its define is a single call of base. The dot is handed on
    // from there to base and then to style, which is how .Color reaches the style element.
    auto out = set->Execute("index.html", Record{{"X", "<x>"}, {"Color", "red"}});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "<html><head><style>p { color: red; }</style></head>&lt;x&gt;</html>");
}

// One hostile value in every place, and the one harmless form it may take there.
TEST(HtmlTemplate, HostileValuesAreEscapedForWhereTheyStand) {
    // The value holds something to break out of each place below: a closing script tag, both kinds
    // of quote, an ampersand and a tag.
    const std::string hostile = "</script><script>alert(1)</script>\"'&<b>";
    struct Case {
        std::string text;
        std::string out;
    };
    for (const Case& one : {
             Case{"<p>{{.V}}</p>",
                  "<p>&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;&#34;&#39;&amp;&lt;b&gt;</p>"},
             Case{"<a title=\"{{.V}}\">", "<a title=\"&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;&#34;&#39;&amp;&lt;b&gt;\">"},
             Case{"<a title='{{.V}}'>", "<a title='&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;&#34;&#39;&amp;&lt;b&gt;'>"},
             Case{"<title>{{.V}}</title>",
                  "<title>&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;&#34;&#39;&amp;&lt;b&gt;</title>"},
             Case{"<script>var v = {{.V}};</script>",
                  "<script>var v = \"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\\\"\\u0027\\u0026\\u003cb\\u003e\";</script>"},
             Case{"<style>p { color: {{.V}}; }</style>", "<style>p { color: ZunsafeZ; }</style>"},
         }) {
        SCOPED_TRACE(one.text);
        EXPECT_EQ(Render(one.text, Record{{"V", hostile}}), one.out);
    }
}

TEST(HtmlTemplate, ScriptValuesAreJsonThatCannotEndTheElementOrALine) {
    // S carries the separators U+2028 and U+2029, which older JavaScript takes as line ends inside
    // a string, along with a newline, a control byte and a backslash. Bad has a byte that is not
    // valid UTF-8.
    const TemplateValue data = Record{
        {"S", "a\u2028b\u2029c\n\x01\\"},
        {"Bad", std::string("x\xff" "y")},
        {"N", -5},
        {"B", true},
        {"L", List{"a", 1}},
        {"R", Record{{"k</", "v"}}},
        {"H", TrustedHtml{"<br>"}},
    };
    EXPECT_EQ(Render("<script>f({{.S}},{{.Bad}},{{.N}},{{.B}},{{.L}},{{.R}},{{.H}})</script>", data),
              "<script>f(\"a\\u2028b\\u2029c\\n\\u0001\\\\\",\"x\\ufffdy\",-5,true,[\"a\",1],{\"k\\u003c/\":\"v\"},"
              "\"\\u003cbr\\u003e\")</script>");
}

TEST(HtmlTemplate, TrustedHtmlIsRawInTextOnly) {
    const TemplateValue data = Record{{"H", TrustedHtml{"A<br>\"B\""}}};
    // Between tags the marked value goes out unchanged, quotes included.
    EXPECT_EQ(Render("<p>{{.H}}</p>", data), "<p>A<br>\"B\"</p>");
    // A raw quote would end the attribute, so the mark does not count here and the value is
    // escaped like plain text.
    EXPECT_EQ(Render("<p title=\"{{.H}}\">", data), "<p title=\"A&lt;br&gt;&#34;B&#34;\">");
    // A title holds text and no elements, so the mark is ignored here as well.
    EXPECT_EQ(Render("<title>{{.H}}</title>", data), "<title>A&lt;br&gt;&#34;B&#34;</title>");
}

TEST(HtmlTemplate, UrlAttributesTakeOnlySafeSchemes) {
    struct Case {
        std::string url;
        std::string out;
    };
    // The scheme is compared without regard to case or a leading blank, and a refused URL is
    // replaced as a whole by #ZunsafeZ. A URL that passes is still escaped for the attribute,
    // which turns & into &amp;.
    for (const Case& one : {
             Case{"javascript:alert(1)", "<a href=\"#ZunsafeZ\">"},
             Case{" JavaScript:alert(1)", "<a href=\"#ZunsafeZ\">"},
             Case{"/dev/x/?a=1&b=2", "<a href=\"/dev/x/?a=1&amp;b=2\">"},
             Case{"https://example.org/", "<a href=\"https://example.org/\">"},
         }) {
        SCOPED_TRACE(one.url);
        EXPECT_EQ(Render("<a href=\"{{.U}}\">", Record{{"U", one.url}}), one.out);
    }
    // After the start of the value the scheme is settled.
    EXPECT_EQ(Render("<a href=\"/x?q={{.U}}\">", Record{{"U", "javascript:1"}}), "<a href=\"/x?q=javascript:1\">");
}

TEST(HtmlTemplate, PlacesWithoutASafeFormAreRefusedWhenParsing) {
    // Without quotes around it a value could end the attribute or the tag, and tag and attribute
    // names have no escaped form. Handlers and style attributes are refused even in quotes. Inside
    // a script string the value's own JSON quotes would end that string. In the last two texts the
    // branch stops in another place than it began, so the place after {{end}} would depend on the
    // data.
    for (const std::string text : {
             "<a title={{.V}}>",
             "<a title=x{{.V}}>",
             "<{{.V}}>",
             "<a {{.V}}=1>",
             "<a onclick=\"f({{.V}})\">",
             "<a style=\"color: {{.V}}\">",
             "<!-- {{.V}} -->",
             "<script>var s = \"{{.V}}\";</script>",
             "<script>var s = '{{.V}}';</script>",
             "<script>var s = `{{.V}}`;</script>",
             "<script>// {{.V}}\n</script>",
             "<script>/* {{.V}} */</script>",
             "{{if .V}}<a title=\"{{end}}x",
             "{{range .V}}<p{{end}}",
         }) {
        SCOPED_TRACE(text);
        const auto set = TemplateSet::Parse({{"templates/page.html", text}});
        // A set that parsed has no error to read, so the test ends here instead of going on to the
        // message.
        ASSERT_FALSE(set);
        EXPECT_TRUE(set.error().starts_with("templates/page.html:1: ")) << set.error();
    }
    // The same places are fine once the element or the quote has ended.
    EXPECT_EQ(Render("<script>var s = \"</script>\";</script><p>{{.V}}</p>", Record{{"V", "<"}}),
              "<script>var s = \"</script>\";</script><p>&lt;</p>");
    // An unquoted attribute is accepted as long as it is fixed text, as c=d is; only an action in
    // its value is refused.
    EXPECT_EQ(Render("<!-- c --><p a=\"b\" c=d>{{.V}}", Record{{"V", "<"}}), "<!-- c --><p a=\"b\" c=d>&lt;");
}

TEST(HtmlTemplate, ParseErrorsNameTheFileAndLine) {
    struct Case {
        std::string text;
        std::string error;
    };
    for (const Case& one : {
             Case{"a\n\n{{end}}", "templates/x.html:3: unexpected {{end}}"},
             Case{"a\n{{if .A}}\nb", "templates/x.html:2: {{if}} without {{end}}"},
             Case{"\n{{.A b}}", "templates/x.html:2: unknown action {{.A b}}"},
             Case{"{{.A", "templates/x.html:1: unclosed action"},
             Case{"\n\n{{template \"none\" .}}", "templates/x.html:3: no template named none"},
             Case{"{{define \"d\"}}{{end}}{{define \"d\"}}{{end}}", "templates/x.html:1: template d defined twice"},
         }) {
        SCOPED_TRACE(one.text);
        const auto set = TemplateSet::Parse({{"templates/x.html", one.text}});
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error(), one.error);
    }
}

TEST(HtmlTemplate, OneNamedTemplateMayNotStandInTwoPlaces) {
    // The dot in v would need the text form inside the paragraph and the JSON form inside the
    // script. One body cannot have both, so the whole set is refused.
    const auto set = TemplateSet::Parse({{"templates/x.html",
                                          "{{define \"v\"}}{{.}}{{end}}<p>{{template \"v\" .A}}</p>"
                                          "<script>{{template \"v\" .A}}</script>"}});
    ASSERT_FALSE(set);
    EXPECT_NE(set.error().find("used in two different places"), std::string::npos) << set.error();
}

}  // namespace
}  // namespace vdm::ginutils
