// The "wscloud" protocol without sockets: messages in, answers out, for each access level, on a
// real instance in a scratch folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reference/engine/instance.h"
#include "reference/engine/presets.h"
#include "reference/engine/variables.h"
#include "reference/engine/web/wscloud_protocol.h"
#include "tests/reference/engine/engine_library.h"
#include "tests/reference/engine/manager_subscription.h"

namespace vdm::refengine::test {
namespace {

using nlohmann::json;

// The tree with every leaf replaced by null: what an answer must look like, whatever the values.
json Shape(const json& value) {
    // Only objects are walked. An array counts as a leaf, so the preset list becomes a single null
    // and the shape does not depend on how many presets there are.
    if (!value.is_object()) {
        return nullptr;
    }
    // An explicit object, not a default json (which is null): an empty tree must stay {} so that
    // the answer {"change":{}} differs from a leaf called "change".
    json shape = json::object();
    for (const auto& [name, below] : value.items()) {
        shape[name] = Shape(below);
    }
    return shape;
}

// Defined before kFullShape, which copies it while the constants of this file are initialised in
// order.
const json kMeterShape = {{"pk", nullptr}, {"hold", nullptr}, {"vu", nullptr}};
// The tree that a read of everything must produce. Lists of pairs that begin with a string become
// objects in nlohmann::json. The cases take branches out of this constant with [], which on a
// const object needs the key to exist, so a renamed branch has to be renamed in the cases too.
const json kFullShape = {
    {"processorname", nullptr},
    {"settings", {{"general", {{"operate", nullptr}, {"preset", nullptr}}}}},
    {"presetinfo", {{"name", nullptr}, {"list", nullptr}}},
    {"vu", {{"in", {{"standby", nullptr}, {"vu", kMeterShape}}}, {"out", {{"vu", kMeterShape}}}}},
    {"agc", {{"gain", nullptr}}},
    {"latency", nullptr},
};

// Each test gets a new instance on its own scratch folder, so a name or preset set in one test
// does not reach the next.
class WsCloudProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The meter test passes buffers of 480 floats to Process, matching the 480 and the 1 here,
        // so the sizes must change together.
        instance_ = Instance::Create(scratch_.Utf8(), nullptr, {480, 1, 48000});
        // A fatal failure in SetUp keeps the test body from running, which is why the tests
        // dereference instance_ without a check.
        ASSERT_NE(instance_, nullptr);
    }

    json Answer(Access access, const std::string& message) {
        const std::string text = AnswerWsCloud(*instance_, access, message);
        // With false as the third argument the parser throws nothing. Malformed text gives a
        // discarded value, and the check below reports it together with the raw text.
        const json answer = json::parse(text, nullptr, false);
        EXPECT_FALSE(answer.is_discarded()) << text;
        return answer;
    }

    // {"ERROR":{"command":..., "message":...}} with this command; the message is returned.
    std::string ExpectError(const json& answer, const std::string& command) {
        // The size check makes sure that an error stands alone, with no partial answer beside it.
        EXPECT_TRUE(answer.is_object() && answer.size() == 1 && answer.contains("ERROR")) << answer;
        // The expectation above does not stop the function, and [] with a missing key on a const
        // object is undefined, so it has to leave here.
        if (!answer.contains("ERROR")) {
            return {};
        }
        const json& error = answer["ERROR"];
        EXPECT_EQ(Shape(error), (json{{"command", nullptr}, {"message", nullptr}})) << answer;
        // The fallback "?" makes a missing command fail even where the expected command is the
        // empty string.
        EXPECT_EQ(error.value("command", "?"), command) << answer;
        // The wording is left open here; a caller that cares about it compares the returned text.
        EXPECT_FALSE(error.value("message", "").empty()) << answer;
        return error.value("message", "");
    }

    // Declared before instance_, because members are destroyed in reverse order: the instance has
    // to be gone before its folder object is.
    ScratchFolder scratch_;
    std::unique_ptr<Instance> instance_;
};

TEST_F(WsCloudProtocolTest, ReadsAnswerTheAskedTreeAndLeaveOutUnknownNames) {
    struct Case {
        std::string message;
        json shape;  // of the answer
    };
    // Each expected shape is the whole answer, with the command's own name as the outer key: a
    // "change" is answered under "change", a "get" under "get".
    const std::vector<Case> cases{
        {kManagerSubscription,
         {{"change",
           {{"processorname", nullptr},
            {"settings", {{"general", {{"operate", nullptr}}}}},
            {"presetinfo", {{"name", nullptr}}},
            {"vu", {{"in", {{"standby", nullptr}, {"vu", kMeterShape}}}, {"out", {{"vu", kMeterShape}}}}}}}}},
        {R"({"get":null})", {{"get", kFullShape}}},
        {R"({"change":null})", {{"change", kFullShape}}},
        {R"({"get":{}})", {{"get", kFullShape}}},
        // A null, empty or non-object value at a branch: everything under it.
        {R"({"get":{"vu":{"in":null,"out":{}}}})", {{"get", {{"vu", kFullShape["vu"]}}}}},
        {R"({"get":{"settings":true}})", {{"get", {{"settings", kFullShape["settings"]}}}}},
        // An object at a leaf reads the leaf.
        {R"({"get":{"latency":{"deep":null}}})", {{"get", {{"latency", nullptr}}}}},
        // Only unknown names: an empty tree, and a known branch with nothing known below is left out.
        {R"({"change":{"stream":null,"vu":{"led":null}}})", {{"change", json::object()}}},
    };
    for (const Case& c : cases) {
        // A read must look the same to both levels; the administrator gets no additional names.
        for (const Access access : {Access::Read, Access::Admin}) {
            EXPECT_EQ(Shape(Answer(access, c.message)), c.shape) << c.message;
        }
    }
}

TEST_F(WsCloudProtocolTest, ReadValuesComeFromTheInstance) {
    // These three values are set on the instance directly and not by a "set" message, so a match
    // proves that the answer is taken from the instance.
    ASSERT_TRUE(instance_->SelectPreset("Music"));
    instance_->SetOperate(false);
    instance_->SetProcessorName("Studio B");
    // This is a copy of one answer. It does not follow the instance, so the meters are asked for
    // again after the audio below.
    const json values = Answer(Access::Read, R"({"get":null})")["get"];
    EXPECT_EQ(values["processorname"], "Studio B");
    EXPECT_EQ(values["settings"]["general"]["operate"], false);
    EXPECT_EQ(values["settings"]["general"]["preset"], "Music");
    EXPECT_EQ(values["presetinfo"]["name"], "Music");
    // Arrays compare element by element, so the answer must list the presets in the order of
    // Presets().
    json names = json::array();
    for (const Preset& preset : Presets()) {
        names.push_back(preset.name);
    }
    EXPECT_EQ(values["presetinfo"]["list"], names);
    // Silence so far: the meters sit at the floor and the gate holds the AGC.
    EXPECT_EQ(values["vu"]["in"]["vu"], (json{{"pk", -100.0}, {"hold", -100.0}, {"vu", -100.0}}));
    EXPECT_EQ(values["vu"]["out"]["vu"]["pk"], -100.0);
    EXPECT_EQ(values["vu"]["in"]["standby"], true);
    // Compared with what the instance reports, so that no fixed figure has to be kept here.
    EXPECT_EQ(values["latency"], instance_->EstimatedDelay());
    EXPECT_TRUE(values["agc"]["gain"].is_number());

    // A loud chunk moves the input meters off the floor and ends the standby.
    instance_->SetOperate(true);
    // A constant 0.5 has its peak at 20 * log10(0.5) = -6.02 dB, the value expected of "pk" and
    // "hold" below.
    std::vector<float> loud(480, 0.5f);
    std::vector<float> out(480);
    // Twenty chunks of 480 samples are 9600 samples, or 0.2 s at 48000 Hz.
    for (int chunk = 0; chunk < 20; ++chunk) {
        instance_->Process(loud.data(), out.data());
    }
    const json in = Answer(Access::Read, R"({"change":{"vu":{"in":null}}})")["change"]["vu"]["in"];
    EXPECT_NEAR(in["vu"]["pk"].get<double>(), -6.02, 0.05);
    EXPECT_NEAR(in["vu"]["hold"].get<double>(), -6.02, 0.05);
    // The "vu" reading gets a loose lower bound, well above the floor of -100, while the two peak
    // readings are checked to within 0.05.
    EXPECT_GT(in["vu"]["vu"].get<double>(), -60.0);
    EXPECT_EQ(in["standby"], false);
}

TEST_F(WsCloudProtocolTest, AccessDecidesWhatAnswers) {
    struct Case {
        Access access;
        std::string message;
        std::string command;  // of the ERROR; empty: an answer
        std::string answerKey;
    };
    // Sent with None and with Read but not with Admin: an accepted one would change the name that
    // the last check expects to be empty.
    const std::string set = R"({"set":{"processorname":"On air"}})";
    const std::vector<Case> cases{
        {Access::None, R"({"change":{"processorname":null}})", "change", ""},
        {Access::None, R"({"get":null})", "get", ""},
        {Access::None, set, "set", ""},
        {Access::Read, R"({"change":{"processorname":null}})", "", "change"},
        {Access::Read, set, "set", ""},
        {Access::Admin, R"({"get":{"processorname":null}})", "", "get"},
    };
    for (const Case& c : cases) {
        const json answer = Answer(c.access, c.message);
        if (c.command.empty()) {
            EXPECT_TRUE(answer.contains(c.answerKey)) << c.message << " → " << answer;
        } else {
            // The refusal must name the command that was refused, so a client can tell which of
            // its messages failed.
            const std::string message = ExpectError(answer, c.command);
            // Without any access the text is fixed. A reader's refused "set" just needs some
            // message.
            if (c.access == Access::None) {
                EXPECT_EQ(message, "log-in required");
            }
        }
    }
    EXPECT_EQ(instance_->ProcessorName(), "");  // no refused set changed anything
}

TEST_F(WsCloudProtocolTest, AdministratorSetsAndTheValuesShowAfterwards) {
    // Three values in three branches go in with one message, and one "OK" answers for all of them.
    EXPECT_EQ(Answer(Access::Admin, R"({"set":{"processorname":"Studio A","settings":{"general":{"operate":false}},)"
                                    R"("presetinfo":{"name":"Loud"}}})"),
              (json{{"set", "OK"}}));
    // The null at "general" asks for the whole branch, so "preset" comes back although the "set"
    // did not name it there. It shows "Loud" because settings.general.preset and presetinfo.name
    // are two paths to the same preset.
    EXPECT_EQ(Answer(Access::Read, R"({"get":{"processorname":null,"settings":{"general":null},"presetinfo":{"name":null}}})"),
              (json{{"get",
                     {{"processorname", "Studio A"},
                      {"settings", {{"general", {{"operate", false}, {"preset", "Loud"}}}}},
                      {"presetinfo", {{"name", "Loud"}}}}}}));
    EXPECT_EQ(instance_->PresetName(), "Loud");
    EXPECT_FALSE(instance_->Operate());

    // Now the preset is chosen by its other path, and operate goes back from false to true, so
    // both directions of the switch are covered.
    EXPECT_EQ(Answer(Access::Admin, R"({"set":{"settings":{"general":{"preset":"Voice","operate":true}}}})"),
              (json{{"set", "OK"}}));
    EXPECT_EQ(instance_->PresetName(), "Voice");
    EXPECT_TRUE(instance_->Operate());
}

TEST_F(WsCloudProtocolTest, RefusedSetsChangeNothing) {
    // A name of its own makes two mistakes visible: a refused message that was applied would leave
    // "After", and one that reset the name would leave it empty.
    ASSERT_EQ(Answer(Access::Admin, R"({"set":{"processorname":"Before"}})"), (json{{"set", "OK"}}));
    // The last two messages begin with values that would be accepted alone. In the first of them
    // the name and the preset "Loud" are good and "volume" is not, so checking has to be finished
    // before anything is written.
    const std::vector<std::string> refused{
        R"({"set":{"volume":3}})",                                           // unknown
        R"({"set":{"stream":{"vu":{"settings":{"general":{"led":1}}}}}})",   // another engine's plugin
        R"({"set":{"latency":5}})",                                          // read-only
        R"({"set":{"vu":{"in":{"standby":false}}}})",                        // read-only, deep
        R"({"set":{"presetinfo":{"list":["x"]}}})",                          // read-only
        R"({"set":{"settings":{"general":{"operate":"yes"}}}})",             // wrong value
        R"({"set":{"presetinfo":{"name":"Nope"}}})",                         // no such preset
        R"({"set":{"processorname":42}})",                                   // wrong value
        R"({"set":{"settings":5}})",                                         // a branch needs an object
        R"({"set":{"settings":{}}})",                                        // nothing to set
        R"({"set":null})",
        R"({"set":{}})",
        // One bad name refuses the whole message: the good part is not applied either.
        R"({"set":{"processorname":"After","settings":{"general":{"preset":"Loud","volume":1}}}})",
        R"({"set":{"processorname":"After","presetinfo":{"name":"Nope"}}})",
    };
    // Sent as administrator, so each refusal comes from the content of the message and not from
    // missing access.
    for (const std::string& message : refused) {
        ExpectError(Answer(Access::Admin, message), "set");
    }
    EXPECT_EQ(instance_->ProcessorName(), "Before");
    // This test sets neither the preset nor operate successfully, so both must still have the
    // values a new instance starts with.
    EXPECT_EQ(instance_->PresetName(), "Neutral");
    EXPECT_TRUE(instance_->Operate());
}

TEST_F(WsCloudProtocolTest, MessagesThatAreNoCommandAnswerError) {
    struct Case {
        std::string message;
        std::string command;
    };
    // The error repeats a command name exactly as it was sent, "CHANGE" included, since names are
    // case-sensitive. Where no single name can be picked out (no JSON, no object, no member or two
    // members) it is empty. A list or a text directly under "get" or "change" is refused, although
    // a plain value at a branch further down reads the whole branch.
    const std::vector<Case> cases{
        {"hello", ""},
        {"", ""},
        {"[1,2]", ""},
        {"42", ""},
        {"{}", ""},
        {R"({"get":null,"set":{"processorname":"x"}})", ""},
        {R"({"frobnicate":{}})", "frobnicate"},
        {R"({"CHANGE":null})", "CHANGE"},
        {R"({"get":[1]})", "get"},
        {R"({"change":"processorname"})", "change"},
    };
    for (const Case& c : cases) {
        // The command in the error must not depend on the access level. The message may, so it is
        // not compared.
        for (const Access access : {Access::None, Access::Read, Access::Admin}) {
            SCOPED_TRACE(c.message);
            ExpectError(Answer(access, c.message), c.command);
        }
    }
}

// Client requests (ProcessJson) read and set the same variables, by tree or short names.
TEST_F(WsCloudProtocolTest, TreeAndShortNamesReachTheSameVariables) {
    // WriteVariables returns an empty text on success and a reason otherwise. The value goes in by
    // its short name and is read back below by its path in the tree.
    EXPECT_EQ(WriteVariables(*instance_, {{"preset", "Music"}}, VariableNames::WithShortNames), "");
    EXPECT_EQ(ReadVariables(*instance_, {{"settings", {{"general", {{"preset", nullptr}}}}}}),
              (json{{"settings", {{"general", {{"preset", "Music"}}}}}}));
    // Short names are not part of the pages' tree.
    EXPECT_NE(WriteVariables(*instance_, {{"preset", "Voice"}}), "");
    // Without the flag a short name is an unknown name: reading leaves it out and gives {}, while
    // writing it is an error.
    EXPECT_EQ(ReadVariables(*instance_, {{"preset", nullptr}, {"operate", nullptr}}), json::object());
    // A short name can stand for a branch as well: "input" gives the three meter readings.
    EXPECT_EQ(Shape(ReadVariables(*instance_, {{"input", nullptr}}, VariableNames::WithShortNames)),
              (json{{"input", kMeterShape}}));
    for (const std::string& path : VariablePaths()) {
        // The part before the first dot must be a known name, "settings" for
        // settings.general.preset. A path without a dot is taken whole, because find then returns
        // npos.
        EXPECT_TRUE(IsVariableName(path.substr(0, path.find('.')))) << path;
    }
    EXPECT_FALSE(IsVariableName("preset"));
    EXPECT_TRUE(IsVariableName("preset", VariableNames::WithShortNames));
}

}  // namespace
}  // namespace vdm::refengine::test
