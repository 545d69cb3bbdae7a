/*
 * Serves reads and writes of an instance's values by dotted name. A table of leaves holds the
 * functions that read, check and apply the values; from it a tree of nodes is built once and then
 * only read. Read walks that tree along the shape of the request and calls the readers. Writing
 * takes two passes: Collect checks the whole request and gathers the changes, and only then are
 * they applied. Both can start from a second root, which adds the short names and shares the nodes
 * below.
 */
#include "reference/engine/variables.h"

#include <array>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <utility>

#include "reference/engine/instance.h"
#include "reference/engine/presets.h"

namespace vdm::refengine {
namespace {

using Reader = nlohmann::json (*)(const Instance&);
using Checker = std::string (*)(const nlohmann::json&);  // empty when the value is acceptable
using Applier = void (*)(Instance&, const nlohmann::json&);

// check and apply go together: Collect looks only at check to find read-only leaves, and
// WriteVariables then calls apply without a test. check also has to settle the JSON type, since
// the get calls in apply throw on a wrong one.
struct Leaf {
    std::string_view path;
    Reader read;
    Checker check;  // null: read-only
    Applier apply;
};

// Meter levels to a hundredth of a dB: finer steps are noise and only lengthen the answers.
nlohmann::json Level(float db) { return std::round(static_cast<double>(db) * 100.0) / 100.0; }

std::string CheckText(const nlohmann::json& value) { return value.is_string() ? "" : "must be a text"; }
std::string CheckBool(const nlohmann::json& value) { return value.is_boolean() ? "" : "must be true or false"; }
std::string CheckPreset(const nlohmann::json& value) {
    return value.is_string() && PresetIndex(value.get<std::string>()) >= 0 ? "" : "unknown preset";
}
void ApplyPreset(Instance& instance, const nlohmann::json& value) { instance.SelectPreset(value.get<std::string>()); }

// The order here is the order VariablePaths gives. The size must match the entries: a spare one
// would have an empty path and turn the root itself into a leaf. No path may lead on from another
// leaf's path, because Read and Collect stop at a leaf.
const std::array<Leaf, 14> kLeaves{{
    {"processorname", [](const Instance& i) { return nlohmann::json(i.ProcessorName()); }, CheckText,
     [](Instance& i, const nlohmann::json& v) { i.SetProcessorName(v.get<std::string>()); }},
    {"settings.general.operate", [](const Instance& i) { return nlohmann::json(i.Operate()); }, CheckBool,
     [](Instance& i, const nlohmann::json& v) { i.SetOperate(v.get<bool>()); }},
    {"settings.general.preset", [](const Instance& i) { return nlohmann::json(i.PresetName()); }, CheckPreset,
     ApplyPreset},
    {"presetinfo.name", [](const Instance& i) { return nlohmann::json(i.PresetName()); }, CheckPreset, ApplyPreset},
    {"presetinfo.list",
     [](const Instance&) {
         nlohmann::json names = nlohmann::json::array();
         for (const Preset& preset : Presets()) {
             names.push_back(preset.name);
         }
         return names;
     },
     nullptr, nullptr},
    {"vu.in.standby", [](const Instance& i) { return nlohmann::json(i.Meters().standby); }, nullptr, nullptr},
    {"vu.in.vu.pk", [](const Instance& i) { return Level(i.Meters().input.peakDb); }, nullptr, nullptr},
    {"vu.in.vu.hold", [](const Instance& i) { return Level(i.Meters().input.peakHoldDb); }, nullptr, nullptr},
    {"vu.in.vu.vu", [](const Instance& i) { return Level(i.Meters().input.vuDb); }, nullptr, nullptr},
    {"vu.out.vu.pk", [](const Instance& i) { return Level(i.Meters().output.peakDb); }, nullptr, nullptr},
    {"vu.out.vu.hold", [](const Instance& i) { return Level(i.Meters().output.peakHoldDb); }, nullptr, nullptr},
    {"vu.out.vu.vu", [](const Instance& i) { return Level(i.Meters().output.vuDb); }, nullptr, nullptr},
    {"agc.gain", [](const Instance& i) { return Level(i.Meters().agcGainDb); }, nullptr, nullptr},
    {"latency", [](const Instance& i) { return nlohmann::json(i.EstimatedDelay()); }, nullptr, nullptr},
}};

// The short names of client requests and the tree nodes they stand for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kShortNames{{
    {"preset", "settings.general.preset"},
    {"operate", "settings.general.operate"},
    {"presets", "presetinfo.list"},
    {"input", "vu.in.vu"},
    {"output", "vu.out.vu"},
    {"standby", "vu.in.standby"},
}};

struct Node {
    std::string path;  // dotted, empty for a root
    const Leaf* leaf = nullptr;
    // The pointers do not own; the nodes live in Model's nodes_. std::less<> lets find take a
    // string_view without building a string.
    std::map<std::string, Node*, std::less<>> children;
};

// The tree, built once from the leaves, and a second root that adds the short names.
class Model {
public:
    Model() {
        Node& tree = nodes_.emplace_back();
        tree_ = &tree;
        for (const Leaf& leaf : kLeaves) {
            Node* node = &tree;
            std::string_view rest = leaf.path;
            // Goes down one name at a time and makes the nodes that are missing. After
            // vu.in.standby has made vu and vu.in, vu.in.vu.pk adds only vu.in.vu and vu.in.vu.pk.
            while (!rest.empty()) {
                const size_t dot = rest.find('.');
                const std::string_view name = rest.substr(0, dot);
                rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
                auto found = node->children.find(name);
                if (found == node->children.end()) {
                    Node& child = nodes_.emplace_back();
                    child.path = node->path.empty() ? std::string(name) : node->path + "." + std::string(name);
                    found = node->children.emplace(std::string(name), &child).first;
                }
                node = found->second;
            }
            node->leaf = &leaf;
            paths_.emplace_back(leaf.path);
        }
        // The copy takes over the child pointers, not the nodes, so both roots lead to the same
        // leaves. It has to come after the loop, or top-level names added later would be missing
        // from it.
        Node& extended = nodes_.emplace_back(tree);
        for (const auto& [name, path] : kShortNames) {
            // Find gives null for a path that is not in the tree, and Read and Collect follow
            // child pointers without a test, so each short name needs an existing target.
            extended.children.emplace(std::string(name), Find(path));
        }
        extended_ = &extended;
    }

    const Node& Root(VariableNames names) const { return names == VariableNames::Tree ? *tree_ : *extended_; }
    const std::vector<std::string>& Paths() const { return paths_; }

private:
    Node* Find(std::string_view path) const {
        Node* node = tree_;
        while (node != nullptr && !path.empty()) {
            const size_t dot = path.find('.');
            const auto found = node->children.find(path.substr(0, dot));
            node = found == node->children.end() ? nullptr : found->second;
            path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
        }
        return node;
    }

    std::deque<Node> nodes_;  // stable addresses
    Node* tree_ = nullptr;
    const Node* extended_ = nullptr;
    std::vector<std::string> paths_;
};

const Model& TheModel() {
    // Built at the first call, which C++ guards against several threads, and const from then on,
    // so readers need no lock.
    static const Model model;
    return model;
}

nlohmann::json Read(const Instance& instance, const Node& node, const nlohmann::json& wanted) {
    if (node.leaf != nullptr) {
        return node.leaf->read(instance);
    }
    nlohmann::json values = nlohmann::json::object();
    if (wanted.is_object() && !wanted.empty()) {
        for (const auto& [name, below] : wanted.items()) {
            const auto child = node.children.find(name);
            if (child == node.children.end()) {
                continue;  // not a variable of this engine (e.g. another engine's plugin)
            }
            nlohmann::json value = Read(instance, *child->second, below);
            // A branch in which no requested name was known is dropped. A leaf stays even when its
            // value is empty, as a preset list without entries would be.
            if (child->second->leaf != nullptr || !value.empty()) {
                // The key is the name asked for, not the node's path: {"input":{"pk":null}} gives
                // {"input":{"pk":-12.35}}.
                values[name] = std::move(value);
            }
        }
    } else {
        for (const auto& [name, child] : node.children) {
            // From the root with short names this gives those too, so the preset appears both as
            // preset and under settings.
            values[name] = Read(instance, *child, nullptr);
        }
    }
    return values;
}

// Collects the leaves to set; empty on success, otherwise why the request is refused.
std::string Collect(const Node& node, const nlohmann::json& values,
                    std::vector<std::pair<const Leaf*, const nlohmann::json*>>& changes) {
    if (!values.is_object() || values.empty()) {
        return (node.path.empty() ? std::string("set") : node.path) + " needs an object of values";
    }
    for (const auto& [name, value] : values.items()) {
        const auto child = node.children.find(name);
        if (child == node.children.end()) {
            return "unknown variable " + (node.path.empty() ? name : node.path + "." + name);
        }
        const Node& target = *child->second;
        if (target.leaf == nullptr) {
            if (std::string refused = Collect(target, value, changes); !refused.empty()) {
                return refused;
            }
            continue;
        }
        if (target.leaf->check == nullptr) {
            // Messages use the node's full path, so setting standby by its short name is refused
            // with "vu.in.standby is read-only".
            return target.path + " is read-only";
        }
        if (std::string refused = target.leaf->check(value); !refused.empty()) {
            return target.path + " " + refused;
        }
        // Points into the caller's JSON, which has to outlive changes.
        changes.emplace_back(target.leaf, &value);
    }
    return {};
}

}  // namespace

const std::vector<std::string>& VariablePaths() { return TheModel().Paths(); }

bool IsVariableName(std::string_view name, VariableNames names) {
    const Node& root = TheModel().Root(names);
    return root.children.find(name) != root.children.end();
}

nlohmann::json ReadVariables(const Instance& instance, const nlohmann::json& wanted, VariableNames names) {
    return Read(instance, TheModel().Root(names), wanted);
}

std::string WriteVariables(Instance& instance, const nlohmann::json& values, VariableNames names) {
    std::vector<std::pair<const Leaf*, const nlohmann::json*>> changes;
    if (std::string refused = Collect(TheModel().Root(names), values, changes); !refused.empty()) {
        return refused;
    }
    // When one request holds both preset and settings.general.preset, both are applied; JSON
    // objects are sorted by key, so the settings value comes last and stays.
    for (const auto& [leaf, value] : changes) {
        leaf->apply(instance, *value);
    }
    return {};
}

}  // namespace vdm::refengine
