// The built-in file table: what is served where, what is refused as damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/ginutils/static_files.h"

namespace vdm::ginutils {
namespace {

// There is no closing zero after these bytes, so a file's length has to come from its size field.
// The entries made by File share this one array.
const unsigned char kBytes[] = {'a', 'b', 'c'};

EmbeddedFile File(const char* path) { return {path, kBytes, sizeof kBytes}; }

TEST(StaticFiles, ServesStaticFilesButHtmlAndListsTopLevelTemplates) {
    // The folder static falls away from the route, so static/js/x.js is served as /js/x.js. HTML
    // is left out whatever the case of its extension. A template is listed only if it lies
    // directly in templates and ends in .html, which rules out sub/deep.html and notes.txt.
    const std::vector<EmbeddedFile> table = {
        File("static/js/x.js"),         File("static/css/y.CSS"),  File("static/page.html"),
        File("static/Upper.HTML"),      File("static/fonts/f.woff2"), File("templates/index.html"),
        File("templates/base.html"),    File("templates/sub/deep.html"), File("templates/notes.txt"),
    };
    const auto files = StaticFiles::Load(table);
    ASSERT_TRUE(files) << files.error();
    const ServedFile* js = files->Find("/js/x.js");
    ASSERT_NE(js, nullptr);
    EXPECT_EQ(js->bytes, "abc");
    EXPECT_EQ(js->contentType, "text/javascript; charset=utf-8");
    ASSERT_NE(files->Find("/css/y.CSS"), nullptr);
    // The extension is matched without regard to case for the content type, while the route keeps
    // the spelling of the path.
    EXPECT_EQ(files->Find("/css/y.CSS")->contentType, "text/css; charset=utf-8");
    // A route has to match whole: the first slash is needed, a closing one is too much, and a
    // folder is not a file. HTML and templates have no route under either spelling.
    for (const char* route : {"/page.html", "/Upper.HTML", "/index.html", "/templates/index.html", "/static/js/x.js",
                              "js/x.js", "/js/x.js/", "/js"}) {
        EXPECT_EQ(files->Find(route), nullptr) << route;
    }
    // These are x.js, y.CSS and f.woff2.
    EXPECT_EQ(files->ServedCount(), 3u);
    std::vector<std::string> templates;
    for (const TemplateFile& file : files->Templates()) templates.push_back(file.path);
    // The list is in order of path, although the table names index.html before base.html.
    EXPECT_EQ(templates, (std::vector<std::string>{"templates/base.html", "templates/index.html"}));
}

TEST(StaticFiles, DamagedTablesAreRefused) {
    // Refused are a null path or null bytes, a folder other than the two known ones, a step
    // upwards, an empty name, a backslash and a path given twice. One bad entry makes the load
    // fail as a whole; it is not just skipped.
    for (const std::vector<EmbeddedFile>& table : {
             std::vector<EmbeddedFile>{{nullptr, kBytes, 3}},
             std::vector<EmbeddedFile>{{"static/x.js", nullptr, 3}},
             std::vector<EmbeddedFile>{File("other/x.js")},
             std::vector<EmbeddedFile>{File("static/../x.js")},
             std::vector<EmbeddedFile>{File("static//x.js")},
             std::vector<EmbeddedFile>{File("static/")},
             std::vector<EmbeddedFile>{File("static/a\\b.js")},
             std::vector<EmbeddedFile>{File("static/x.js"), File("static/x.js")},
         }) {
        const auto files = StaticFiles::Load(table);
        // A null path cannot be printed as text, so the first case needs a stand-by name in the
        // message.
        EXPECT_FALSE(files) << (table[0].path ? table[0].path : "(null)");
        // The check above lets the test go on after a failure, so the error is read only when
        // there is one.
        if (!files) {
            EXPECT_TRUE(files.error().starts_with("built-in file ")) << files.error();
        }
    }
}

TEST(StaticFiles, ContentTypesByExtension) {
    struct Case {
        const char* path;
        const char* type;
    };
    // The extension is looked for in the last part of the path. The dot in dir.v does not count,
    // so noext has none and gets the general type, as the unknown .bin does.
    for (const Case& one : {Case{"a.png", "image/png"}, Case{"a.svg", "image/svg+xml"}, Case{"a.gif", "image/gif"},
                            Case{"a.ttf", "font/ttf"}, Case{"a.woff2", "font/woff2"},
                            Case{"a.xml", "text/xml; charset=utf-8"}, Case{"a.xsl", "text/xsl; charset=utf-8"},
                            Case{"a.ico", "image/x-icon"}, Case{"a.json", "application/json"},
                            Case{"dir.v/noext", "application/octet-stream"}, Case{"a.bin", "application/octet-stream"}}) {
        EXPECT_EQ(ContentTypeFor(one.path), one.type) << one.path;
    }
}

}  // namespace
}  // namespace vdm::ginutils
