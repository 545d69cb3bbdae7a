// The engine through its exported C interface, loaded for real: the exports of the library and of
// each variant, instance life, the update loop, state, client requests, the log and the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/environment.h"
#include "tests/reference/engine/engine_fixture.h"
#include "tests/support/file_text.h"

namespace vdm::refengine::test {
namespace {

using vdm::test::FileText;

// Drives the built engine library the way a host does, through functions looked up by name. The
// export test opens the library and each variant itself and compares the symbols it finds with the
// function list and a set of expected gaps. The other tests use the function table and helpers of
// the shared fixture: they create an instance in a scratch folder, send it audio or JSON requests,
// and judge it by its answers, its captured log lines and the state it leaves on disk. An instance
// is given back by Stop when Start made it, otherwise by ExitProcess, and its pointer is not used
// after that.
std::vector<std::string> AllBaseNames() {
    std::vector<std::string> names;
// The list macro applies ENGINE_NAME to each function it holds, and #name turns the name into
// text. A function added to the list is thus checked for export without a change here; group,
// return type and parameters are ignored.
#define ENGINE_NAME(group, name, ret, params) names.push_back(#name);
    TOLVIX_ENGINE_FUNCTIONS(ENGINE_NAME)
#undef ENGINE_NAME
    return names;
}

// The prefix as a host reads it: the record's third pointer-sized field.
std::string PrefixOf(const TolvixProcessInfo* info) {
    // Reads by position and not through the struct's members, so it also pins the layout: the
    // prefix pointer has to sit at two pointer sizes from the start, byte 16 on a 64-bit platform.
    const auto* fields = reinterpret_cast<const uintptr_t*>(info);
    return reinterpret_cast<const char*>(fields[2]);
}

TEST(EngineExportsTest, LibraryAndVariantsExportExactlyTheirFunctions) {
    struct Case {
        std::string folder;  // under engine-variants, empty for the library itself
        std::string file;
        bool processInfo;
        // Base names, without the prefix, that this library must not export.
        std::set<std::string> missing;
        uint32_t channels;
        uint32_t sampleRate;
    };
    // The library's file name as the platform spells it; the variants keep it and differ by
    // folder, except the renamed one, which borrows only the extension.
    const std::string engine = EngineFile(".").filename().string();
    const std::vector<Case> cases{
        {"", engine, true, {}, 1, 48000},
        {"no-process-info", engine, false, {}, 1, 48000},
        {"renamed", "tolvix.other.cl" + EngineFile(".").extension().string(), false, {}, 1, 48000},
        {"no-g4", engine, true,
         {"SetMetadata", "GetMetadataInfos", "FreeMetadataInfos", "SetPresetManager", "PresetManager_InformChange",
          "GetPossibleChunkSizeInFrames", "GetProcessChunkFrames", "InitProcess3"},
         1, 48000},
        {"g2-stops-after-tcp2", engine, true, {"Webserver", "Webserver_Stop", "Webserver_Status"}, 1, 48000},
        {"no-mono-to-stereo-planar", engine, true, {"MonoToStereo_Planar"}, 1, 48000},
        {"tracing-without-process-activity", engine, true, {"SetInstanceTracingProcessActivity"}, 1, 48000},
        {"stereo", engine, true, {}, 2, 48000},
        {"rate-44100", engine, true, {}, 1, 44100},
    };
    for (const Case& c : cases) {
        const std::filesystem::path folder =
            c.folder.empty() ? BinaryFolder() : BinaryFolder() / "engine-variants" / c.folder;
        const auto library = EngineLibrary::Open(folder / c.file);
        // Has to stop the test here, as Bind dereferences the library on the next line.
        ASSERT_NE(library, nullptr) << folder / c.file;
        const EngineApi api = EngineApi::Bind(*library);
        for (const std::string& name : AllBaseNames()) {
            // Compares two truth values, so it fails both ways: when a function is absent without
            // being listed, and when a listed one is present after all.
            EXPECT_EQ(library->Symbol("quorvane_" + name) == nullptr, c.missing.contains(name))
                << c.folder << ": " << name;
        }
        // This function has its own flag instead of an entry in missing. Bind leaves the pointer
        // null when the export is absent, and the assertion guards the call below.
        ASSERT_EQ(api.GetProcessInfo != nullptr, c.processInfo) << c.folder;
        if (c.processInfo) {
            const TolvixProcessInfo* info = api.GetProcessInfo();
            EXPECT_EQ(PrefixOf(info), "quorvane_");
            // The size the library was built with must equal the one this test sees; otherwise the
            // two disagree about the record.
            EXPECT_EQ(info->structSize, sizeof(TolvixProcessInfo));
            EXPECT_STREQ(info->version, api.GetVersion());
        }
        EXPECT_EQ(api.GetChannelCount(), c.channels) << c.folder;
        EXPECT_EQ(api.GetSampleRate(), c.sampleRate) << c.folder;
        EXPECT_EQ(api.GetAudioInputCount(), 1u);
        EXPECT_EQ(api.GetAudioOutputCount(), 1u);
        // Expected of each variant, also at 44100 Hz: the default chunk is a fixed number of
        // frames, not a fixed time.
        EXPECT_EQ(api.GetChunkSizeInFrames(), 480u);
    }
}

class EngineInstanceTest : public EngineTest {
protected:
    // Held by the fixture, so the folder is there for the whole test body, including a second
    // instance that reads what the first one saved.
    ScratchFolder scratch_;
};

TEST_F(EngineInstanceTest, LifeCycleCreatesTheFolderRunsTheUpdateLoopAndKeepsState) {
    // Neither level of this path exists yet, so creating the instance has to make the parent
    // folder as well.
    const std::string folder = scratch_.Utf8("devices/one");
    Running running = Start(folder);
    ASSERT_NE(running.instance, nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(scratch_.Path() / "devices/one"));
    EXPECT_TRUE(LogCapture::Contains(4, "instance created in " + folder));

    float* in = api_.GetBufferIn(running.instance);
    float* out = api_.GetBufferOut(running.instance);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    for (uint32_t i = 0; i < 480; ++i) {
        in[i] = 0.25f;
    }
    api_.ProcessAudio(running.instance, api_.GetBufferIn(running.instance), api_.GetBufferOut(running.instance));
    // Processing must not move the buffers: a host may keep the pointers it fetched once.
    EXPECT_EQ(api_.GetBufferIn(running.instance), in);
    EXPECT_EQ(api_.GetBufferOut(running.instance), out);
    // With a delay of 96 frames, output sample 479 is input sample 383, well inside the constant
    // 0.25. The first 96 outputs would still come from before this chunk.
    EXPECT_EQ(out[479], 0.25f);  // the default preset passes a quiet signal unchanged, delayed
    EXPECT_EQ(api_.GetEstimatedDelay(running.instance), 96u);

    EXPECT_EQ(Request(running.instance, R"({"set":{"processorname":"Studio B","preset":"Voice","operate":false}})"),
              R"({"set":"OK"})");
    // Comes before the log and the file are looked at, since the loop's closing line and the final
    // state are only expected once the instance has ended.
    Stop(running);
    const auto lines = LogCapture::Take();
    // Matches severity and beginning only, leaving the rest of the line free to change.
    const auto logged = [&](int32_t severity, const std::string& prefix) {
        return std::ranges::any_of(lines, [&](const auto& l) { return l.first == severity && l.second.starts_with(prefix); });
    };
    EXPECT_TRUE(logged(5, "update thread started"));
    EXPECT_TRUE(logged(5, "update thread stopped"));

    const nlohmann::json state = nlohmann::json::parse(FileText(scratch_.Path() / "devices/one/state.json"));
    // Compares the whole object, so an extra key in the saved state fails as well as a missing
    // one.
    EXPECT_EQ(state, (nlohmann::json{{"processorname", "Studio B"}, {"preset", "Voice"}, {"operate", false}}));

    // A new instance in the same folder starts where the last one ended.
    Running again = Start(folder);
    ASSERT_NE(again.instance, nullptr);
    EXPECT_EQ(nlohmann::json::parse(Request(again.instance, R"({"get":{"processorname":null,"preset":null,"operate":null}})")),
              (nlohmann::json{{"get", {{"processorname", "Studio B"}, {"preset", "Voice"}, {"operate", false}}}}));
    Stop(again);
}

TEST_F(EngineInstanceTest, UpdateLoopReadinessAndStopOrder) {
    // Created directly and not with Start, which would also run the update loop that this test
    // needs to be absent.
    TolvixInstance* instance = api_.InitProcess2(scratch_.Utf8().c_str(), nullptr);
    ASSERT_NE(instance, nullptr);
    // Nobody runs the loop: readiness times out.
    EXPECT_LT(api_.WaitUpdateThreadReady(instance, 50), 0);
    // A stop that comes first makes the loop return at once, and readiness fails.
    api_.StopUpdateThread(instance);
    // Runs the loop on the test's own thread. It returns only because the stop was requested
    // before; with the two calls swapped, the test would hang here.
    api_.StartUpdateThread(instance, 0);
    EXPECT_LT(api_.WaitUpdateThreadReady(instance, 50), 0);
    EXPECT_EQ(api_.TerminateProcess(instance), 0);
    // Last, because it releases the instance; TerminateProcess before it leaves the pointer valid.
    api_.ExitProcess(instance);
}

TEST_F(EngineInstanceTest, ChunkLengthsAndRefusedCreations) {
    // Room for 16 sizes. Should the engine report more, resize would append zeros, and creation
    // with size 0 is refused, so the loop below would fail rather than overlook it.
    std::vector<uint32_t> sizes(16);
    const uint32_t count = api_.GetPossibleChunkSizeInFrames(sizes.data(), static_cast<uint32_t>(sizes.size()));
    sizes.resize(count);
    EXPECT_NE(std::ranges::find(sizes, 480u), sizes.end());
    for (const uint32_t size : sizes) {
        // A folder per size, so that no instance starts from the state of the one before.
        TolvixInstance* instance = api_.InitProcess3(scratch_.Utf8(std::to_string(size)).c_str(), nullptr, size);
        ASSERT_NE(instance, nullptr) << size;
        EXPECT_EQ(api_.GetProcessChunkFrames(instance), size);
        // The whole buffer is usable: processing writes every sample of it.
        std::fill_n(api_.GetBufferOut(instance), size, 7.0f);
        api_.ProcessAudio(instance, api_.GetBufferIn(instance), api_.GetBufferOut(instance));
        // The input was left untouched and is silent, so the output must be zero. The 7 filled in
        // before can't come from silence; finding it would mean that processing stopped short of
        // the last sample.
        EXPECT_EQ(api_.GetBufferOut(instance)[size - 1], 0.0f);
        api_.ExitProcess(instance);
    }
    // Refused because 333 is not one of the offered sizes; the engine does not round to the
    // nearest.
    EXPECT_EQ(api_.InitProcess3(scratch_.Utf8("odd").c_str(), nullptr, 333), nullptr);
    EXPECT_EQ(api_.InitProcess3(scratch_.Utf8("zero").c_str(), nullptr, 0), nullptr);
    EXPECT_EQ(api_.InitProcess2(nullptr, nullptr), nullptr);
    // A folder that can not be created: its parent is a file.
    std::ofstream(scratch_.Path() / "file") << "x";
    // The stream above is a temporary, closed at the end of its statement, so the file already
    // exists when the engine tries to create a folder beneath it.
    EXPECT_EQ(api_.InitProcess2(scratch_.Utf8("file/sub").c_str(), nullptr), nullptr);
    // One error line from any of the refusals is enough.
    EXPECT_TRUE(std::ranges::any_of(LogCapture::Take(), [](const auto& l) { return l.first == 2; }));
}

TEST_F(EngineInstanceTest, ParametersStoreTextsAndChooseTheStartingState) {
    TolvixParameters* parameters = api_.NewParameters();
    ASSERT_NE(parameters, nullptr);
    // A name that was not set gives null, not an empty text.
    EXPECT_EQ(api_.GetParameter(parameters, "preset"), nullptr);
    api_.SetParameter(parameters, "preset", "Music");
    // Setting a name again replaces its text, which is why "Loud" is expected below.
    api_.SetParameter(parameters, "preset", "Loud");
    api_.SetParameter(parameters, "operate", "false");
    const char* value = api_.GetParameter(parameters, "preset");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "Loud");
    // The returned text is the caller's to give back, by this function and not by free or delete.
    api_.FreeParameterValue(value);

    // The bytes after the first three are zero. Only acceptance of the id is tested, before
    // creation through the parameters and afterwards on the instance.
    const TolvixActivityId loop{{1, 2, 3}};
    api_.SetInstanceTracing(parameters, &loop, &loop);
    TolvixInstance* instance = api_.InitProcess2(scratch_.Utf8().c_str(), parameters);
    ASSERT_NE(instance, nullptr);
    api_.SetInstanceTracingProcessActivity(instance, &loop);
    // The folder holds no saved state, so both values come from the parameters, and the text
    // "false" has become a JSON boolean.
    EXPECT_EQ(nlohmann::json::parse(Request(instance, R"({"get":{"preset":null,"operate":null}})")),
              (nlohmann::json{{"get", {{"preset", "Loud"}, {"operate", false}}}}));
    api_.ExitProcess(instance);
    // Released after the instance, so the parameters outlive everything created from them.
    api_.FreeParameters(parameters);
}

TEST_F(EngineInstanceTest, ClientRequestsAnswerInOrder) {
    TolvixInstance* instance = api_.InitProcess2(scratch_.Utf8().c_str(), nullptr);
    ASSERT_NE(instance, nullptr);
    struct Case {
        std::string request;
        nlohmann::json answer;  // an ERROR answer is matched by its key only
    };
    // The null is a marker for the comparison below, not the value a real answer carries.
    const nlohmann::json error{{"ERROR", nullptr}};
    // One instance answers all rows, so their order matters: a set changes what later rows read.
    // After the refused "Loud" the preset still reads "Neutral"; after the tree-style set, "Music"
    // shows under the tree names and the short name alike. The levels read -100 because this
    // instance has processed no audio.
    const std::vector<Case> cases{
        {R"({"get":{"processorname":null,"preset":null,"operate":null}})",
         {{"get", {{"processorname", ""}, {"preset", "Neutral"}, {"operate", true}}}}},
        {R"({"set":{"processorname":"Käpt'n \"FM\""}})", {{"set", "OK"}}},
        {R"({"get":{"processorname":null}})", {{"get", {{"processorname", "Käpt'n \"FM\""}}}}},
        {R"({"set":{"preset":"Nope"}})", error},
        {R"({"set":{"operate":"yes"}})", error},
        {R"({"set":{"presets":["x"]}})", error},
        // A bad name refuses the whole request: the valid part is not applied either.
        {R"({"set":{"preset":"Loud","volume":3}})", error},
        {R"({"get":{"preset":null,"standby":null}})", {{"get", {{"preset", "Neutral"}, {"standby", true}}}}},
        {R"({"get":{"nothing":null}})", error},
        // The pages' tree names work here too, beside the short ones.
        {R"({"set":{"settings":{"general":{"preset":"Music"}},"operate":false}})", {{"set", "OK"}}},
        {R"({"get":{"settings":{"general":null},"presetinfo":{"name":null},"preset":null}})",
         {{"get", {{"settings", {{"general", {{"operate", false}, {"preset", "Music"}}}}},
                   {"presetinfo", {{"name", "Music"}}}, {"preset", "Music"}}}}},
        {R"({"get":{"input":null}})", {{"get", {{"input", {{"pk", -100.0}, {"hold", -100.0}, {"vu", -100.0}}}}}}},
        {R"({"set":{"latency":1}})", error},
        {R"({"set":{"settings":{"general":{"operate":1}}}})", error},
        {R"({"_auth":{"user":"admin"}})", error},
        {R"({"frobnicate":{}})", error},
        {R"(not json)", error},
        {R"([1,2])", error},
    };
    for (const Case& c : cases) {
        // With exceptions off, an answer that is not JSON becomes a discarded value that fails the
        // checks below, instead of a throw that ends the test.
        const nlohmann::json answer = nlohmann::json::parse(Request(instance, c.request), nullptr, false);
        if (c.answer == error) {
            // Exactly one key, so a refusal can't carry a partial result along; its wording stays
            // free.
            EXPECT_TRUE(answer.is_object() && answer.size() == 1 && answer.contains("ERROR")) << c.request << " → " << answer;
        } else {
            EXPECT_EQ(answer, c.answer) << c.request;
        }
    }
    int32_t status = 0;
    // Without an instance there is no answer text at all, not even an ERROR one, and the failure
    // shows only in the status.
    EXPECT_EQ(api_.ProcessJson(nullptr, "{}", &status), nullptr);
    EXPECT_LT(status, 0);
    api_.ExitProcess(instance);
}

TEST_F(EngineInstanceTest, LogSeverityFiltersAndCallbackCanBeRemoved) {
    api_.SetLogSeverity(3);
    TolvixInstance* quiet = api_.InitProcess2(scratch_.Utf8("a").c_str(), nullptr);
    // Lower numbers are more severe: a limit of 3 holds back the creation line of severity 4, a
    // limit of 4 lets it through.
    EXPECT_TRUE(LogCapture::Take().empty());
    api_.SetLogSeverity(4);
    TolvixInstance* told = api_.InitProcess2(scratch_.Utf8("b").c_str(), nullptr);
    EXPECT_TRUE(LogCapture::Contains(4, "instance created in " + scratch_.Utf8("b")));
    api_.SetLoggerCallback(nullptr);
    api_.ExitProcess(quiet);
    api_.ExitProcess(told);
    // The line left is the creation of "b", which Contains looked at without removing.
    EXPECT_EQ(LogCapture::Take().size(), 1u);  // the closing lines went nowhere
}

// The HTTPS variables may change only while no instance exists: an instance whose variables
// changed in its lifetime says so at its end, naming them; one whose did not stays silent.
TEST_F(EngineInstanceTest, AnInstanceWarnsAtItsEndWhenTheSslVariablesChangedInItsLifetime) {
    struct Case {
        // Names the instance's folder too, so the warning can be checked for the folder it speaks
        // of.
        const char* name;
        const char* certificateAfter;  // null: removed
        const char* keyAfter;
        const char* warning;  // empty: none
    };
    const Case cases[] = {
        {"set again to the same values", "a.pem", "k.pem", ""},
        {"certificate changed", "b.pem", "k.pem", "SSL_CERTIFICATE_PATH changed while"},
        {"key removed", "a.pem", nullptr, "SSL_PRIVATE_PATH changed while"},
        {"both changed", "b.pem", "l.pem", "SSL_CERTIFICATE_PATH and SSL_PRIVATE_PATH changed while"},
    };
    // Null removes the variable, which is a different state from an empty value.
    const auto set = [](const char* name, const char* value) {
        value != nullptr ? platform::SetEnv(name, value) : platform::UnsetEnv(name);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("SSL_CERTIFICATE_PATH", "a.pem");
        set("SSL_PRIVATE_PATH", "k.pem");
        TolvixInstance* instance = api_.InitProcess2(scratch_.Utf8(c.name).c_str(), nullptr);
        ASSERT_NE(instance, nullptr);
        set("SSL_CERTIFICATE_PATH", c.certificateAfter);
        set("SSL_PRIVATE_PATH", c.keyAfter);
        // Drops the lines written at creation, so whatever is found below was logged by
        // ExitProcess.
        LogCapture::Take();
        api_.ExitProcess(instance);
        const auto lines = LogCapture::Take();
        const auto warned = std::ranges::find_if(lines, [](const auto& line) { return line.first == 3; });
        if (*c.warning == '\0') {
            // The streamed text is evaluated only when the check fails, and then warned does point
            // at a line.
            EXPECT_EQ(warned, lines.end()) << warned->second;
        } else {
            // Must stop the test when nothing was found, as the next lines read through the
            // iterator.
            ASSERT_NE(warned, lines.end());
            // A search that may match only at position 0, in effect "starts with". The warning for
            // both variables therefore can't pass as the one for the certificate alone.
            EXPECT_EQ(warned->second.rfind(c.warning, 0), 0u) << warned->second;
            EXPECT_NE(warned->second.find(scratch_.Utf8(c.name)), std::string::npos) << warned->second;
        }
    }
    // The environment belongs to the whole process, so values left here would reach the tests that
    // follow.
    platform::UnsetEnv("SSL_CERTIFICATE_PATH");
    platform::UnsetEnv("SSL_PRIVATE_PATH");
}

TEST_F(EngineInstanceTest, QueuedAudioComesBackInWholeChunks) {
    TolvixInstance* instance = api_.InitProcess2(scratch_.Utf8().c_str(), nullptr);
    ASSERT_NE(instance, nullptr);
    // With operation off the samples pass unchanged and undelayed, which the exact comparison
    // below depends on.
    EXPECT_EQ(Request(instance, R"({"set":{"operate":false}})"), R"({"set":"OK"})");
    std::vector<int16_t> input(1000);
    for (size_t i = 0; i < input.size(); ++i) {
        // Runs from -15000 to 999 * 31 - 15000 = 15969, within 16 bits and without repeats, so a
        // shifted or lost sample can't go unnoticed.
        input[i] = static_cast<int16_t>(i * 31 - 15000);
    }
    EXPECT_EQ(api_.AddAudio(instance, input.data(), 1000, 1), 0);
    // 1000 frames hold two whole chunks of 480; the other 40 wait in the queue and are not
    // counted.
    EXPECT_EQ(api_.GetOutputCount(instance), 960u);
    std::vector<int16_t> output(1000, 0);
    // Asks for more than there is and gets what is ready, with the count as the result.
    EXPECT_EQ(api_.GetAudio(instance, output.data(), 1000, 1), 960u);
    EXPECT_TRUE(std::equal(output.begin(), output.begin() + 960, input.begin()));
    EXPECT_EQ(api_.GetOutputCount(instance), 0u);
    // 40 waiting frames and 440 of padding make 480.
    EXPECT_EQ(api_.AddPadAudio(instance, 440), 0);  // completes the third chunk
    EXPECT_EQ(api_.GetOutputCount(instance), 480u);
    // One frame over the limit, then a format code beyond the known ones: both are refused with a
    // negative result.
    EXPECT_LT(api_.AddAudio(instance, input.data(), api_.GetMaxPacketFrame() + 1, 1), 0);
    EXPECT_LT(api_.AddAudio(instance, input.data(), 10, 9), 0);
    api_.ExitProcess(instance);
}

TEST_F(EngineInstanceTest, MetadataKeepsTextsAndRefusesBadJson) {
    TolvixInstance* instance = api_.InitProcess2(scratch_.Utf8().c_str(), nullptr);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(api_.SetMetadata(instance, "title", "Morning"), 0);
    // Adds the artist and replaces the title set before, leaving names it does not mention alone.
    EXPECT_EQ(api_.SetMetadataMulti(instance, R"({"artist":"Ada","title":"Noon"})"), 0);
    // Values have to be texts. That "Ada" is still there below shows a refused call changes
    // nothing.
    EXPECT_LT(api_.SetMetadataMulti(instance, R"({"artist":3})"), 0);
    EXPECT_LT(api_.SetMetadataMulti(instance, "nope"), 0);
    char* infos = api_.GetMetadataInfos(instance);
    ASSERT_NE(infos, nullptr);
    EXPECT_EQ(nlohmann::json::parse(infos), (nlohmann::json{{"artist", "Ada"}, {"title", "Noon"}}));
    // The text is handed over to the caller and goes back through its own function, after its last
    // use.
    api_.FreeMetadataInfos(infos);
    api_.ExitProcess(instance);
}

TEST_F(EngineInstanceTest, ChannelHelpersRoundTrip) {
    const float mono[3] = {0.5f, -0.25f, 1.0f};
    float stereo[6]{};
    float back[3]{};
    api_.MonoToStereo(mono, stereo, 3);
    EXPECT_EQ(std::vector<float>(stereo, stereo + 6), (std::vector<float>{0.5f, 0.5f, -0.25f, -0.25f, 1.0f, 1.0f}));
    api_.StereoToMono(stereo, back, 3);
    // Both channels are equal here, so their mean gives back the exact input.
    EXPECT_EQ(std::vector<float>(back, back + 3), std::vector<float>(mono, mono + 3));

    float left[3]{}, right[3]{};
    api_.MonoToStereo_Planar(mono, left, right, 3);
    const float otherRight[3] = {-0.5f, 0.25f, 0.0f};
    api_.StereoToMono_Planar(left, otherRight, back, 3);
    // The mean and not the sum: (0.5 - 0.5) / 2 = 0 and (1 + 0) / 2 = 0.5.
    EXPECT_EQ(std::vector<float>(back, back + 3), (std::vector<float>{0.0f, 0.0f, 0.5f}));

    int16_t live[6]{};
    api_.AudioMonoToLiveStereo(mono, live, 3, 1);
    // Scaled by 32768: 0.5 gives 16384 and -0.25 gives -8192, while 1.0 would give 32768, one more
    // than 16 bits hold, and is limited to 32767.
    EXPECT_EQ(std::vector<int16_t>(live, live + 6), (std::vector<int16_t>{16384, 16384, -8192, -8192, 32767, 32767}));
    api_.AudioMonoFromLiveStereo(live, back, 3, 1);
    // Only the first two samples return exactly; the limited third one comes back slightly below
    // 1, so it is left out.
    EXPECT_EQ(back[0], 0.5f);
    EXPECT_EQ(back[1], -0.25f);

    // Format code 5 is a plain copy.
    const float samples[2] = {0.1f, -3.0f};
    unsigned char bytes[8]{};
    api_.AudioConvertTo(samples, bytes, 2, 5);
    // Two floats of four bytes each. The -3 lies outside the range of -1 to 1 and shows that this
    // format does not clip.
    EXPECT_EQ(std::memcmp(bytes, samples, 8), 0);
    EXPECT_EQ(api_.GetBytesFromFormat(3), 3u);
    EXPECT_STREQ(api_.GetFormatName(5), "F32LE");
    EXPECT_EQ(api_.GetFormatFromName("S32BE"), 8);
}

TEST_F(EngineInstanceTest, WebServerWithoutPortsIsNone) {
    TolvixInstance* instance = api_.InitProcess2(scratch_.Utf8().c_str(), nullptr);
    ASSERT_NE(instance, nullptr);
    const TolvixWebserverId id = api_.Webserver(0, 0, instance);
    // Two zero ports mean that no server is wanted, so the id is -1 rather than a running server.
    EXPECT_EQ(id, TolvixWebserverId{-1});  // none
    EXPECT_EQ(api_.Webserver_Status(id), 0u);
    // Stopping the id that stands for no server must be accepted, so a caller needs no check of
    // its own.
    api_.Webserver_Stop(id, 1000);
    // The older entry points start nothing.
    EXPECT_EQ(api_.Webserver_tcp(8080, instance), TolvixWebserverId{-1});
    EXPECT_EQ(api_.Webserver_tcp2(8080, 8443, "127.0.0.1", instance), TolvixWebserverId{-1});
    api_.ExitProcess(instance);
}

}  // namespace
}  // namespace vdm::refengine::test
