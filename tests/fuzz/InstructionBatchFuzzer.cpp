// Instruction batches as the page sends them, through a runtime with every node type (the built-in
// ones and the system's own), rendered between batches. Each line of the input is one batch text; the
// first byte picks a block length. A batch that does not parse or that the runtime refuses is fine (the
// binding rejects the page's call with its message); a crash, a sanitizer finding, a hang or an escaped
// exception of another kind is not. The runtime holds two stereo resources the batches may play.

#include <elem/Json.h>
#include <elem/Runtime.h>
#include <engine/SystemNodeTypes.h>
#include <plugin/TransportContext.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;

std::shared_ptr<const elem::AudioBufferResource> makeResource(std::size_t frames)
{
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        channels[0][i] = std::sin(static_cast<float>(i) * 0.05f);
        channels[1][i] = static_cast<float>(i) / static_cast<float>(frames);
    }
    return std::make_shared<const elem::AudioBufferResource>(std::move(channels));
}

void render(elem::Runtime& runtime, std::size_t numSamples, korvex::TransportContext& transport)
{
    std::array<std::vector<float>, 2> inputs {std::vector<float>(numSamples, 1.0f), std::vector<float>(numSamples, 0.0f)};
    for (std::size_t i = 0; i < numSamples; i += 16)
        inputs[1][i] = 1.0f;  // a trigger train on the second input
    std::array<std::vector<float>, 2> outputs {std::vector<float>(numSamples), std::vector<float>(numSamples)};
    const std::array<const float*, 2> in {inputs[0].data(), inputs[1].data()};
    const std::array<float*, 2> out {outputs[0].data(), outputs[1].data()};
    for (int block = 0; block < 3; ++block) {
        runtime.process(in.data(), in.size(), out.data(), out.size(), numSamples, &transport);
        transport.positionBeats += transport.bpm / 60.0 * static_cast<double>(numSamples) / sampleRate;
    }
    runtime.processQueuedEvents([](const std::string&, elem::js::Value) {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Longer than the block size renders in pieces, as a host's oversized block does.
    constexpr std::size_t lengths[] = {1, 17, 64, 200};
    const std::size_t numSamples = lengths[data[0] % 4];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    elem::Runtime runtime(sampleRate, blockSize);
    korvex::registerSystemNodeTypes(runtime);
    runtime.getSharedResources().add("a", makeResource(4096));
    runtime.getSharedResources().add("b", makeResource(3));
    korvex::TransportContext transport {120.0, 0.0, true};

    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
        try {
            const elem::js::Value batch = elem::js::parseJSON(line);
            if (batch.isArray())
                runtime.applyInstructions(batch.getArray());
        } catch (const std::runtime_error&) {
            // not JSON: the page's call is rejected with the parser's message
        } catch (const std::exception&) {
            // an argument of the wrong type or shape where the runtime documents it: the web view
            // turns any exception of a binding into the page's rejection
        }
        render(runtime, numSamples, transport);
        runtime.gc();
    }
    runtime.resetAllNodes();
    render(runtime, numSamples, transport);
    return 0;
}
