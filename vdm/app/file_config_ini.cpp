// The older settings file's reader: Boost.PropertyTree's INI parser.
#include "vdm/app/file_config.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string_view>

namespace vdm::app {

namespace {

// A base-10 integer in the 32-bit range that is not negative, the whole text.
std::optional<int> PlacementNumber(const std::string& text) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // from_chars stops at the first character that does not belong, so the end test refuses
    // "12px". A leading space or plus sign fails at once, 2147483648 is out of range, and "-5"
    // parses but is refused as negative.
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// The usual spellings of a boolean in settings files.
std::optional<bool> Boolean(const std::string& text) {
    // Compared exactly: "yes" or "tRUE" is in neither list and gives no value, which the caller
    // can tell from false.
    static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
    static constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
    for (const auto spelling : kTrue) {
        if (text == spelling) return true;
    }
    for (const auto spelling : kFalse) {
        if (text == spelling) return false;
    }
    return std::nullopt;
}

}  // namespace

// The file is parsed completely into the tree before any field is set, so a parse error halfway
// through leaves the placement untouched.
void FileConfig::LoadOldINI(const std::filesystem::path& iniFile) {
    boost::property_tree::ptree tree;
    try {
        std::ifstream stream(iniFile, std::ios::binary);
        if (!stream) return;
        boost::property_tree::ini_parser::read_ini(stream, tree);
    } catch (const boost::property_tree::ptree_error&) {
        return;
    }
    // Keys outside a [main] section are not looked at.
    const auto main = tree.get_child_optional("main");
    if (!main) return;
    // Each key stands alone: with "width=1280" and "left=-5" the width becomes 1280 and Left keeps
    // its value.
    const auto take = [&](const char* key, int& field) {
        if (const auto text = main->get_optional<std::string>(key)) {
            if (const auto value = PlacementNumber(*text)) field = *value;
        }
    };
    take("width", Main.Width);
    take("height", Main.Height);
    take("left", Main.Left);
    take("top", Main.Top);
    // A missing or unknown spelling leaves Maximize as it was, which is true after the reset in
    // Initialize.
    if (const auto text = main->get_optional<std::string>("maximize")) {
        if (const auto value = Boolean(*text)) Main.Maximize = *value;
    }
}

}  // namespace vdm::app
